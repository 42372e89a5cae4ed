// Helpers for the motion and position tests: blocks and marks written
// straight to a drive, and requests with their parameters.
#pragma once

#include "tests/fixture.h"

namespace tape::testing {

// WRITE(6) of Count variable-length blocks of Length bytes each.
inline void WriteBlocks(Transport &drive, uint32_t count, uint32_t length = 512) {
  for (uint32_t i = 0; i < count; i++) {
    const Bytes cdb{0x0A,
                    0x00,
                    static_cast<uint8_t>(length >> 16),
                    static_cast<uint8_t>(length >> 8),
                    static_cast<uint8_t>(length),
                    0x00};
    ASSERT_EQ(SendToDrive(drive, cdb, DataDirection::Out, Bytes(length, 0x5A)).result.status,
              SCSISTAT_GOOD);
  }
}

// WRITE FILEMARKS(6) of Count filemarks, or setmarks.
inline void WriteMarks(Transport &drive, uint8_t count, bool setmarks = false) {
  const Bytes cdb{0x10, static_cast<uint8_t>(setmarks ? 0x02 : 0x00), 0, 0, count, 0};
  ASSERT_EQ(SendToDrive(drive, cdb).result.status, SCSISTAT_GOOD);
}

inline RequestResult Prepare(HostedDrive &hosted, ULONG operation, BOOLEAN immediate = FALSE) {
  TAPE_PREPARE prepare{operation, immediate};
  return hosted.Run(Request::Prepare, &prepare);
}

inline RequestResult SetPosition(HostedDrive &hosted, ULONG method, LONGLONG offset = 0,
                                 BOOLEAN immediate = FALSE) {
  TAPE_SET_POSITION request{};
  request.Method = method;
  request.Offset.QuadPart = offset;
  request.Immediate = immediate;
  return hosted.Run(Request::SetPosition, &request);
}

inline RequestResult WriteMarksRequest(HostedDrive &hosted, ULONG type, ULONG count,
                                       BOOLEAN immediate = FALSE) {
  TAPE_WRITE_MARKS marks{type, count, immediate};
  return hosted.Run(Request::WriteMarks, &marks);
}

// The logical position as the driver reports it.
inline LONGLONG LogicalPosition(HostedDrive &hosted) {
  TAPE_GET_POSITION position{TAPE_LOGICAL_POSITION, 0, {}};
  RequestResult result = hosted.Run(Request::GetPosition, &position);
  EXPECT_EQ(result.status, TAPE_STATUS_SUCCESS);
  return position.Offset.QuadPart;
}

}  // namespace tape::testing
