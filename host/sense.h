// SCSI status and sense data, and how the class driver turns them into a
// TAPE_STATUS.
#pragma once

#include <cstdint>

#include "tape_platform.h"
#include "transport.h"

namespace tape {

// The class driver's status for a command's outcome. Short transfers are
// success; the caller adjusts DataTransferLength from the residual.
TAPE_STATUS MapScsiResult(const ScsiResult &result);

// A drive that reports a unit attention did not carry the command out.
bool IsUnitAttention(const ScsiResult &result);

}  // namespace tape
