// The one way the class driver reaches a drive: send a command block, with
// data in or out, and get the drive's status, sense data and residual.
// Hosted code (it uses the standard library): shared by the host, the
// transports and the simulated drive, never included by the driver.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "scsi.h"

namespace tape {

enum class DataDirection { None, In, Out };

struct ScsiCommand {
  std::span<const uint8_t> cdb;
  DataDirection direction = DataDirection::None;
  // In: room for what the drive sends; Out: what is sent. Empty for None.
  std::span<uint8_t> data;
  uint32_t timeoutSeconds = 0;
};

// How far the command got before the drive answered.
enum class Delivery {
  Delivered,  // the drive answered: status, sense and residual are its own
  Timeout,    // no answer within the command's time-out
  NoDevice,   // the device is gone or cannot be reached
  Reset,      // the bus or session was reset under the command: its fate is unknown
  Busy,       // the path to the drive was busy: the command was not carried out
  Failed,     // the path to the drive failed the command
};

struct ScsiResult {
  Delivery delivery = Delivery::Delivered;
  uint8_t status = 0;  // SCSI status byte
  // Sense data as the drive returned it: the first senseLength bytes.
  std::array<uint8_t, SCSI_SENSE_BUFFER_LENGTH> senseData{};
  uint8_t senseLength = 0;
  // Bytes of the buffer that were not transferred.
  uint32_t residual = 0;
  // The drive had more data than the buffer held.
  bool overrun = false;

  std::span<const uint8_t> Sense() const { return {senseData.data(), senseLength}; }
  // Keeps what fits of Bytes.
  void SetSense(std::span<const uint8_t> bytes) {
    senseLength = static_cast<uint8_t>(std::min(bytes.size(), senseData.size()));
    std::copy_n(bytes.begin(), senseLength, senseData.begin());
  }
  void SetSense(const ScsiSense &sense) {
    ScsiEncodeSense(sense, senseData.data());
    senseLength = SCSI_SENSE_FIXED_LENGTH;
  }
  // Reads fixed- or descriptor-format sense (the information and stream
  // commands descriptors included), only from the bytes received. False when
  // there is no sense key to read. Defined with the host's sense mapping.
  bool DecodeSense(ScsiSense *sense) const;
  // Whether the drive answered with a unit attention; its sense in Sense.
  bool UnitAttention(ScsiSense *sense) const {
    return delivery == Delivery::Delivered && status == SCSISTAT_CHECK_CONDITION &&
           DecodeSense(sense) && sense->key == SCSI_SENSE_UNIT_ATTENTION;
  }
};

// Told of every command a transport sends on its own, outside any request
// (after logging in, say), so that a trace can show every command on the
// wire. Why says what the command is for.
class TransportObserver {
 public:
  virtual ~TransportObserver() = default;
  virtual void OnTransportCommand(std::string_view why, const ScsiCommand &command,
                                  const ScsiResult &result) {
    (void)why;
    (void)command;
    (void)result;
  }
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual ScsiResult Execute(const ScsiCommand &command) = 0;
  // The most data one command may carry on this path, in bytes; 0 when the
  // path sets no limit of its own. A transfer past it is refused by the
  // path before the drive sees it.
  virtual uint32_t MaxTransferBytes() const { return 0; }
  // The path's own word on the last command it could not deliver (the
  // device and the errno), for messages; empty when it has none.
  virtual std::string PathError() const { return {}; }
  // Where the commands the transport sends on its own are told; nullptr:
  // nowhere. A transport that sends none ignores it.
  void SetObserver(TransportObserver *observer) { observer_ = observer; }

 protected:
  void TellOwnCommand(std::string_view why, const ScsiCommand &command,
                      const ScsiResult &result) const {
    if (observer_ != nullptr) observer_->OnTransportCommand(why, command, result);
  }

 private:
  TransportObserver *observer_ = nullptr;
};

}  // namespace tape
