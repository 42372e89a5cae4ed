// LOG SENSE: the page header and allocation length are common to all pages.
#include <algorithm>

#include "scsi.h"
#include "sim/drive.h"

namespace tape::sim {

ScsiResult SimDrive::LogSense(const ScsiCommand &command) {
  const uint8_t pageControl = command.cdb[2] >> 6;
  const uint8_t page = command.cdb[2] & 0x3F;
  // Parameter pointer and the saving of parameters are not supported.
  if ((command.cdb[1] & 0x03) != 0 || command.cdb[5] != 0 || command.cdb[6] != 0 ||
      pageControl != 1) {
    return IllegalField();
  }
  std::vector<uint8_t> body;
  bool known = false;
  switch (page) {
    case LOG_PAGE_WRITE_ERRORS:
      known = ErrorCounterLogPage(false, &body);
      break;
    case LOG_PAGE_READ_ERRORS:
      known = ErrorCounterLogPage(true, &body);
      break;
    case LOG_PAGE_TAPE_ALERT:
      known = TapeAlertLogPage(&body);
      break;
    case LOG_PAGE_TAPE_CAPACITY:
      known = CapacityLogPage(&body);
      break;
    default:
      break;
  }
  if (!known) {
    return IllegalField();
  }
  std::vector<uint8_t> data(4, 0);
  data[0] = page;
  ScsiPutBigEndian(&data[2], body.size(), 2);
  data.insert(data.end(), body.begin(), body.end());
  const size_t allocation = ScsiGetBigEndian(&command.cdb[7], 2);
  data.resize(std::min(data.size(), allocation));
  return DataIn(command, data);
}

}  // namespace tape::sim
