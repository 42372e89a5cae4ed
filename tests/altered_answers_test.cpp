// The one-command requests (motion, load, erase, marks, status) against a
// drive whose answer is altered: mark, end-of-medium and length bits,
// inconsistent or unreadable sense, other status bytes. Each ends with the
// class driver's reading of the answer and sends nothing more.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/fixture.h"
#include "tests/motion_support.h"

namespace tape::testing {
namespace {

// Builds a check-condition answer from a sense key, its flag bits and an optional additional sense
// code and qualifier; ScsiSense takes them in the order key, code, qualifier, flags.
ScsiResult Sense(uint8_t key, uint8_t flags, uint8_t asc = 0, uint8_t ascq = 0) {
  return CheckCondition(ScsiSense{key, asc, ascq, flags});
}

// Hands the driver sense bytes exactly as given, so a case can offer sense that is empty, one byte
// long or all 0xFF; the table expects each of these to end as TAPE_STATUS_IO_DEVICE_ERROR.
ScsiResult RawSense(const Bytes &bytes) {
  ScsiResult result;
  result.status = SCSISTAT_CHECK_CONDITION;
  result.SetSense(bytes);
  return result;
}

// An answer with only a status byte and no sense, for busy, reservation conflict and the reserved
// value 0x04.
ScsiResult Status(uint8_t status) {
  ScsiResult result;
  result.status = status;
  return result;
}

using Send = std::function<RequestResult(HostedDrive &)>;

// Each Send issues one request of its kind and returns the class driver's result; this one spaces
// three blocks forward, which the five blocks written before each case make a valid request.
const Send kSpaceBlocks = [](HostedDrive &h) {
  return SetPosition(h, TAPE_SPACE_RELATIVE_BLOCKS, 3);
};
// A negative count spaces one filemark backward; the beginning-of-medium case uses it.
const Send kSpaceFilemarks = [](HostedDrive &h) {
  return SetPosition(h, TAPE_SPACE_FILEMARKS, -1);
};
const Send kLocate = [](HostedDrive &h) { return SetPosition(h, TAPE_LOGICAL_BLOCK, 2); };
const Send kRewind = [](HostedDrive &h) { return SetPosition(h, TAPE_REWIND); };
const Send kLoad = [](HostedDrive &h) { return Prepare(h, TAPE_LOAD); };
const Send kUnload = [](HostedDrive &h) { return Prepare(h, TAPE_UNLOAD); };
// The second member is the erase's Immediate flag, left false.
const Send kErase = [](HostedDrive &h) {
  TAPE_ERASE erase{TAPE_ERASE_LONG, FALSE};
  return h.Run(Request::Erase, &erase);
};
// Two filemarks in one request; the table still expects a single command to be sent.
const Send kMarks = [](HostedDrive &h) { return WriteMarksRequest(h, TAPE_FILEMARKS, 2); };
// GetStatus takes no parameter block, so none is passed.
const Send kStatus = [](HostedDrive &h) { return h.Run(Request::GetStatus, nullptr); };

TEST(AlteredAnswers, OneCommandRequestsEndWithTheClassDriversReading) {
  // Pairs a request with the one answer the hook gives to every command it sends and with the
  // status the request must end with.
  struct Case {
    const char *name;
    Send send;
    ScsiResult answer;
    TAPE_STATUS status;
  };
  const Case cases[] = {
      {"space met a filemark", kSpaceBlocks, Sense(SCSI_SENSE_NO_SENSE, SCSI_SENSE_FILEMARK, 0, 1),
       TAPE_STATUS_FILEMARK_DETECTED},
      {"space with the filemark bit alone", kSpaceBlocks,
       Sense(SCSI_SENSE_NO_SENSE, SCSI_SENSE_FILEMARK), TAPE_STATUS_FILEMARK_DETECTED},
      {"space met the end of medium", kSpaceBlocks,
       Sense(SCSI_SENSE_NO_SENSE, SCSI_SENSE_END_OF_MEDIUM), TAPE_STATUS_END_OF_MEDIA},
      {"space met the beginning", kSpaceFilemarks, Sense(SCSI_SENSE_NO_SENSE, 0, 0, 4),
       TAPE_STATUS_BEGINNING_OF_MEDIA},
      {"space with the length bit", kSpaceBlocks,
       Sense(SCSI_SENSE_NO_SENSE, SCSI_SENSE_INCORRECT_LENGTH), TAPE_STATUS_INVALID_BLOCK_LENGTH},
      {"space past the end of data", kSpaceBlocks, Sense(SCSI_SENSE_BLANK_CHECK, 0, 0, 5),
       TAPE_STATUS_NO_DATA_DETECTED},
      {"space with every bit: the filemark wins", kSpaceFilemarks,
       Sense(SCSI_SENSE_NO_SENSE,
             SCSI_SENSE_FILEMARK | SCSI_SENSE_END_OF_MEDIUM | SCSI_SENSE_INCORRECT_LENGTH),
       TAPE_STATUS_FILEMARK_DETECTED},
      {"space with a setmark code and the end-of-medium bit", kSpaceFilemarks,
       Sense(SCSI_SENSE_NO_SENSE, SCSI_SENSE_END_OF_MEDIUM, 0, 3), TAPE_STATUS_SETMARK_DETECTED},
      {"locate on a medium error", kLocate, Sense(SCSI_SENSE_MEDIUM_ERROR, 0, 0x14, 1),
       TAPE_STATUS_DEVICE_DATA_ERROR},
      {"locate with end of medium under a medium error", kLocate,
       Sense(SCSI_SENSE_MEDIUM_ERROR, SCSI_SENSE_END_OF_MEDIUM, 0x14),
       TAPE_STATUS_DEVICE_DATA_ERROR},
      {"locate refused", kLocate, Sense(SCSI_SENSE_ILLEGAL_REQUEST, 0, 0x24),
       TAPE_STATUS_INVALID_DEVICE_REQUEST},
      // A check condition that reports nothing went wrong.
      {"locate with empty no sense", kLocate, Sense(SCSI_SENSE_NO_SENSE, 0), TAPE_STATUS_SUCCESS},
      {"rewind with a recovered error", kRewind, Sense(SCSI_SENSE_RECOVERED_ERROR, 0, 0x17),
       TAPE_STATUS_SUCCESS},
      {"rewind with sense of one byte", kRewind, RawSense({0x70}), TAPE_STATUS_IO_DEVICE_ERROR},
      {"rewind without sense", kRewind, RawSense({}), TAPE_STATUS_IO_DEVICE_ERROR},
      {"rewind with garbage sense", kRewind, RawSense(Bytes(18, 0xFF)),
       TAPE_STATUS_IO_DEVICE_ERROR},
      {"rewind with a hardware error", kRewind, Sense(SCSI_SENSE_HARDWARE_ERROR, 0, 0x44),
       TAPE_STATUS_IO_DEVICE_ERROR},
      {"rewind answered busy", kRewind, Status(SCSISTAT_BUSY), TAPE_STATUS_DEVICE_BUSY},
      {"rewind answered with a reserved status", kRewind, Status(0x04),
       TAPE_STATUS_IO_DEVICE_ERROR},
      {"load without a cartridge", kLoad, Sense(SCSI_SENSE_NOT_READY, 0, 0x3A),
       TAPE_STATUS_NO_MEDIA},
      {"load of a cleaning cartridge", kLoad, Sense(SCSI_SENSE_NOT_READY, 0, 0x30, 3),
       TAPE_STATUS_CLEANER_CARTRIDGE_INSTALLED},
      {"load of an unknown medium", kLoad, Sense(SCSI_SENSE_MEDIUM_ERROR, 0, 0x30),
       TAPE_STATUS_UNRECOGNIZED_MEDIA},
      {"unload with removal prevented", kUnload, Sense(SCSI_SENSE_ILLEGAL_REQUEST, 0, 0x53, 2),
       TAPE_STATUS_INVALID_DEVICE_REQUEST},
      {"erase of a protected cartridge", kErase, Sense(SCSI_SENSE_DATA_PROTECT, 0, 0x27),
       TAPE_STATUS_MEDIA_WRITE_PROTECTED},
      {"erase aborted", kErase, Sense(SCSI_SENSE_ABORTED_COMMAND, 0), TAPE_STATUS_IO_DEVICE_ERROR},
      {"marks past the early warning", kMarks, Sense(SCSI_SENSE_NO_SENSE, SCSI_SENSE_END_OF_MEDIUM),
       TAPE_STATUS_END_OF_MEDIA},
      {"marks past the end of the medium", kMarks,
       Sense(SCSI_SENSE_VOLUME_OVERFLOW, SCSI_SENSE_END_OF_MEDIUM, 0, 2), TAPE_STATUS_EOM_OVERFLOW},
      {"marks with the length bit", kMarks, Sense(SCSI_SENSE_NO_SENSE, SCSI_SENSE_INCORRECT_LENGTH),
       TAPE_STATUS_INVALID_BLOCK_LENGTH},
      {"status of a drive becoming ready", kStatus, Sense(SCSI_SENSE_NOT_READY, 0, 4, 1),
       TAPE_STATUS_DEVICE_NOT_READY},
      {"status under a reservation", kStatus, Status(SCSISTAT_RESERVATION_CONFLICT),
       TAPE_STATUS_DEVICE_BUSY},
      {"status with a filemark", kStatus, Sense(SCSI_SENSE_NO_SENSE, SCSI_SENSE_FILEMARK),
       TAPE_STATUS_FILEMARK_DETECTED},
  };
  // Each case runs on its own drive, so no answer or position from an earlier case carries into
  // the next.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostedDrive hosted;
    // The hook overwrites every command's answer, so these blocks only give the request something
    // to act on.
    WriteBlocks(hosted.drive, 5);
    // Captures c by reference; the hook is replaced or dropped along with hosted before the loop
    // moves to the next case.
    hosted.hook = [&](const ScsiCommand &, ScsiResult *result) { *result = c.answer; };
    const RequestResult result = c.send(hosted);
    // For example, the case with filemark, end-of-medium and length bits all set expects
    // TAPE_STATUS_FILEMARK_DETECTED, so the filemark bit is read ahead of the other two.
    EXPECT_EQ(result.status, c.status);
    // One command, and the request ended with it.
    EXPECT_EQ(hosted.recorder.commands.size(), 1u);
  }
}

// A unit attention is retried as the class driver's count allows, and then
// ends the request; no retry follows any other answer.
TEST(AlteredAnswers, UnitAttentionOnEveryAttempt) {
  // Four requests of the kinds that end after one command in the table above.
  for (const Send &send : {kRewind, kLoad, kErase, kMarks}) {
    HostedDrive hosted;
    // Every command, the first attempt and each retry alike, is met by the same unit attention.
    hosted.hook = [](const ScsiCommand &, ScsiResult *result) {
      *result = Sense(SCSI_SENSE_UNIT_ATTENTION, 0, 0x29);
    };
    // The request gives up with the bus-reset status rather than the media-changed one the 0x28
    // cases in the conversation tests reach.
    EXPECT_EQ(send(hosted).status, TAPE_STATUS_BUS_RESET);
    // One first attempt plus kDefaultRetries retries; with a count of 2, three commands would be
    // recorded.
    EXPECT_EQ(hosted.recorder.commands.size(), kDefaultRetries + 1);
  }
}

}  // namespace
}  // namespace tape::testing
