// Words for what a drive's sense data says, from the SCSI library's tables.
#pragma once

#include <cstdint>
#include <string>

namespace tape {

// "Invalid command operation code" for ASC/ASCQ 20h/00h.
std::string AdditionalSenseText(uint8_t asc, uint8_t ascq);

}  // namespace tape
