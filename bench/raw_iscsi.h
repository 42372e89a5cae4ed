// Commands sent with the iSCSI library alone, synchronously, to measure what the
// host and the driver add to a command.
#pragma once

#include <memory>
#include <string>

namespace bench {

class RawIscsi {
 public:
  virtual ~RawIscsi() = default;
  // True when the drive answered GOOD.
  virtual bool TestUnitReady() = 0;
  // REWIND, and WRITE(6) of one variable block of Length bytes, answered
  // GOOD.
  virtual bool Rewind() = 0;
  virtual bool WriteVariable(const unsigned char *data, unsigned length) = 0;
  // READ(6) of one variable block of Length bytes into the library's own
  // buffer, answered GOOD.
  virtual bool ReadVariable(unsigned length) = 0;
  // READ(6) of one variable block, asking Length bytes, straight into
  // Buffer, as a program that keeps the data reads it: answered GOOD, or
  // (a shorter block) CHECK CONDITION with NO SENSE.
  virtual bool ReadVariableInto(unsigned char *buffer, unsigned length) = 0;
  // The longest block READ BLOCK LIMITS states; 0 when it was refused.
  virtual unsigned LongestBlock() = 0;
  // WRITE FILEMARKS(6) of one filemark, answered GOOD.
  virtual bool WriteFilemark() = 0;
};

// Logs in to iscsi://HOST:PORT/IQN/LUN; nullptr with Error set.
std::unique_ptr<RawIscsi> OpenRawIscsi(const std::string &url, std::string *error);

}  // namespace bench
