// The class driver's side of a request: what each call finds and what each
// answer of a routine makes it do.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>

#include "host/class_driver.h"
#include "host/sense.h"
#include "tests/fixture.h"

namespace {

using tape::DataDirection;
using tape::Device;
using tape::Registration;
using tape::Request;
using tape::RequestResult;
using tape::ScsiCommand;
using tape::ScsiResult;
using tape::testing::CheckCondition;

// A drive that answers from a script and records what it was sent.
class ScriptedTransport : public tape::Transport {
 public:
  // One scripted reply: the result to hand back and the bytes to copy into a data-in buffer.
  struct Answer {
    ScsiResult result;
    std::vector<uint8_t> dataIn;
  };

  // Records each command before answering it. INQUIRY, which Bind sends, gets a default result
  // without consuming a scripted answer, and so does any command that arrives after the script
  // runs out.
  ScsiResult Execute(const ScsiCommand &command) override {
    sent.push_back({std::vector<uint8_t>(command.cdb.begin(), command.cdb.end()), command.direction,
                    command.data.size(), command.timeoutSeconds,
                    std::vector<uint8_t>(command.data.begin(), command.data.end())});
    if (command.cdb[0] == 0x12) {  // INQUIRY, for binding
      return ScsiResult{};
    }
    if (answers.empty()) return ScsiResult{};
    Answer answer = answers.front();
    answers.pop_front();
    // Copies the smaller of the scripted bytes and the command's buffer; three bytes scripted into
    // a 20-byte buffer fill only its first three and leave the rest as they were.
    std::copy_n(answer.dataIn.begin(), std::min(answer.dataIn.size(), command.data.size()),
                command.data.begin());
    return answer.result;
  }

  // A copy of one command as it left the class driver; dataOut copies the buffer as it was when
  // sent, whatever the direction.
  struct Sent {
    std::vector<uint8_t> cdb;
    DataDirection direction;
    size_t length;
    uint32_t timeout;
    std::vector<uint8_t> dataOut;
  };
  std::deque<Answer> answers;
  // Cleared after binding, so only the commands of the request under test are counted.
  std::vector<Sent> sent;
};

// What one call of the fake routine saw.
struct Seen {
  // The call index, 0 on the first call of a request and counting up from there.
  ULONG call;
  // The status the class driver passed in, which the routine sees as the outcome of its previous
  // step.
  TAPE_STATUS last;
  ULONG srbFlags;
  ULONG timeout;
  ULONG length;
  std::vector<uint8_t> cdb;
  // Only DataTransferLength bytes are copied, taken as they stand when the routine is called; the
  // copy is empty when no buffer is attached.
  std::vector<uint8_t> data;
  // The first ULONG of the command extension; CommandExtensionSize is set to 8, so one ULONG fits.
  ULONG commandExtension;
};

// The routine and the error hook reach the script through g_script, which SetUp sets and TearDown
// clears. seen and errors pile up across runs, so a test that runs twice clears them between runs.
struct Script {
  std::function<TAPE_STATUS(ULONG call, PSCSI_REQUEST_BLOCK srb, PULONG retry, PULONG ext)> step;
  std::vector<Seen> seen;
  std::vector<TAPE_STATUS> errors;  // what TapeError was told
  // Left at success, FakeError only records; set to anything else, it replaces the status the
  // class driver computed with this one.
  TAPE_STATUS rewriteError = TAPE_STATUS_SUCCESS;
} *g_script = nullptr;

// Records what the class driver set up for this call, then lets the test's step decide what to
// return.
TAPE_STATUS FakeRoutine(PVOID, PVOID commandExtension, PVOID, PSCSI_REQUEST_BLOCK srb, ULONG call,
                        TAPE_STATUS last, PULONG retry) {
  auto *ext = static_cast<PULONG>(commandExtension);
  auto *data = static_cast<uint8_t *>(srb->DataBuffer);
  g_script->seen.push_back(
      {call, last, srb->SrbFlags, srb->TimeOutValue, srb->DataTransferLength,
       std::vector<uint8_t>(srb->Cdb, srb->Cdb + srb->CdbLength),
       data ? std::vector<uint8_t>(data, data + srb->DataTransferLength) : std::vector<uint8_t>{},
       *ext});
  return g_script->step(call, srb, retry, ext);
}

// Writing through status lets the registered error routine change the status the request goes on
// with.
VOID FakeError(PVOID, PSCSI_REQUEST_BLOCK, PTAPE_STATUS status) {
  g_script->errors.push_back(*status);
  if (g_script->rewriteError != TAPE_STATUS_SUCCESS) *status = g_script->rewriteError;
}

VOID FakeInit(PVOID, PINQUIRYDATA, PMODE_CAPABILITIES_PAGE) {}

class Conversation : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = &script;
    // Non-zero extension sizes, so the extension pointer handed to FakeRoutine points at real
    // storage.
    registration.data.MinitapeExtensionSize = 16;
    registration.data.CommandExtensionSize = 8;
    // The timeout each call of the routine starts from; a timeout the routine sets lasts for one
    // command only.
    registration.data.DefaultTimeOutValue = 4200;
    registration.data.ExtensionInit = FakeInit;
    registration.data.TapeError = FakeError;
    // Only the GetStatus slot has a routine; every other request reaches an empty slot.
    registration.data.GetStatus = FakeRoutine;
    tape::BindStatus status;
    device = Device::Bind(registration, drive, &status);
    ASSERT_EQ(status, tape::BindStatus::Bound);
    // Drops the INQUIRY that binding sent, so each test's counts start at zero.
    drive.sent.clear();
  }
  void TearDown() override { g_script = nullptr; }

  // Installs the step and runs one GetStatus request, the only slot with a routine.
  RequestResult Run(decltype(Script::step) step) {
    script.step = std::move(step);
    return device->Run(Request::GetStatus, nullptr);
  }

  Script script;
  Registration registration;
  ScriptedTransport drive;
  std::unique_ptr<Device> device;
};

TEST_F(Conversation, CommandBlockDataAndLengthCarryOverButFlagsAndTimeoutReset) {
  // Three bytes scripted for a 20-byte read.
  drive.answers.push_back({ScsiResult{}, {0xAA, 0xBB, 0xCC}});
  // A residual of 17 on a 20-byte transfer leaves 20 - 17 = 3 bytes moved, the length the next
  // call sees.
  drive.answers.back().result.residual = 17;  // a short transfer
  RequestResult result = Run([](ULONG call, PSCSI_REQUEST_BLOCK srb, PULONG, PULONG) {
    if (call > 0) return TAPE_STATUS_SUCCESS;
    // The routine sets no direction flag; the test expects the read to go out as data-in, from the
    // SRB_FLAGS_DATA_IN every call starts with.
    EXPECT_TRUE(TapeClassAllocateSrbBuffer(srb, 20));
    srb->CdbLength = 6;
    srb->Cdb[0] = 0x1A;
    srb->Cdb[4] = 20;
    // This timeout reaches the drive as 77 but is back to 4200 by the next call.
    srb->TimeOutValue = 77;
    return TAPE_STATUS_SEND_SRB_AND_CALLBACK;
  });
  EXPECT_EQ(result.status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(result.calls, 2u);
  ASSERT_EQ(drive.sent.size(), 1u);
  EXPECT_EQ(drive.sent[0].direction, DataDirection::In);
  EXPECT_EQ(drive.sent[0].length, 20u);
  EXPECT_EQ(drive.sent[0].timeout, 77u);
  ASSERT_EQ(script.seen.size(), 2u);
  EXPECT_EQ(script.seen[0].srbFlags, ULONG{SRB_FLAGS_DATA_IN});
  EXPECT_EQ(script.seen[0].timeout, 4200u);
  const Seen &after = script.seen[1];
  EXPECT_EQ(after.last, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(after.srbFlags, ULONG{SRB_FLAGS_DATA_IN});
  EXPECT_EQ(after.timeout, 4200u);
  // The command block and buffer from the first call are still there on the second.
  EXPECT_EQ(after.cdb, (std::vector<uint8_t>{0x1A, 0, 0, 0, 20, 0}));
  EXPECT_EQ(after.length, 3u);
  EXPECT_EQ(after.data, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
}

TEST_F(Conversation, DataOutIsSentAndDataOutFlagDoesNotCarryOver) {
  RequestResult result = Run([](ULONG call, PSCSI_REQUEST_BLOCK srb, PULONG, PULONG) {
    if (call > 0) return TAPE_STATUS_SUCCESS;
    EXPECT_TRUE(TapeClassAllocateSrbBuffer(srb, 4));
    static_cast<uint8_t *>(srb->DataBuffer)[3] = 0x42;
    srb->CdbLength = 6;
    srb->Cdb[0] = 0x15;
    // Adds data-out on top of the data-in flag each call starts with; the test expects the command
    // to go out as data-out.
    srb->SrbFlags |= SRB_FLAGS_DATA_OUT;
    return TAPE_STATUS_SEND_SRB_AND_CALLBACK;
  });
  EXPECT_EQ(result.status, TAPE_STATUS_SUCCESS);
  ASSERT_EQ(drive.sent.size(), 1u);
  EXPECT_EQ(drive.sent[0].direction, DataDirection::Out);
  EXPECT_EQ(drive.sent[0].dataOut, (std::vector<uint8_t>{0, 0, 0, 0x42}));
  // The next call starts with data-in alone again.
  EXPECT_EQ(script.seen[1].srbFlags, ULONG{SRB_FLAGS_DATA_IN});
}

TEST_F(Conversation, FailureEndsTheRequestUnlessExactlyReturnErrors) {
  // Runs twice on one fixture, so the seen and errors left by the first run are cleared before the
  // second.
  for (bool returnErrors : {false, true}) {
    SCOPED_TRACE(returnErrors);
    script.seen.clear();
    script.errors.clear();
    drive.answers.push_back({CheckCondition(SCSI_SENSE_ILLEGAL_REQUEST, 0x24), {}});
    RequestResult result =
        Run([returnErrors](ULONG call, PSCSI_REQUEST_BLOCK srb, PULONG retry, PULONG) {
          if (call > 0) return TAPE_STATUS_SUCCESS;
          srb->CdbLength = 6;
          // Only RETURN_ERRORS itself turns the failure into a status passed back to the routine.
          if (returnErrors) *retry = RETURN_ERRORS;
          return TAPE_STATUS_SEND_SRB_AND_CALLBACK;
        });
    // TapeError hears of the failure whether or not the routine asked for its errors.
    EXPECT_EQ(script.errors, std::vector<TAPE_STATUS>{TAPE_STATUS_INVALID_DEVICE_REQUEST});
    if (returnErrors) {
      // The routine saw the failure as last and returned success, and its answer ends the request.
      EXPECT_EQ(result.status, TAPE_STATUS_SUCCESS);
      ASSERT_EQ(script.seen.size(), 2u);
      EXPECT_EQ(script.seen[1].last, TAPE_STATUS_INVALID_DEVICE_REQUEST);
    } else {
      EXPECT_EQ(result.status, TAPE_STATUS_INVALID_DEVICE_REQUEST);
      EXPECT_EQ(script.seen.size(), 1u);
    }
  }
}

TEST_F(Conversation, TapeErrorMayChangeTheStatus) {
  // FakeError will replace the hardware-error status with not-ready.
  script.rewriteError = TAPE_STATUS_DEVICE_NOT_READY;
  drive.answers.push_back({CheckCondition(SCSI_SENSE_HARDWARE_ERROR, 0x44), {}});
  RequestResult result = Run([](ULONG, PSCSI_REQUEST_BLOCK srb, PULONG, PULONG) {
    srb->CdbLength = 6;
    return TAPE_STATUS_SEND_SRB_AND_CALLBACK;
  });
  // The request ends with the status TapeError left, not the one the class driver first computed.
  EXPECT_EQ(result.status, TAPE_STATUS_DEVICE_NOT_READY);
}

TEST_F(Conversation, UnitAttentionIsRetriedByCountButReturnedToRoutinesThatAsk) {
  // Default retry count: the plain request gets past a cartridge change.
  drive.answers.push_back({CheckCondition(SCSI_SENSE_UNIT_ATTENTION, 0x28), {}});
  RequestResult plain = Run([](ULONG call, PSCSI_REQUEST_BLOCK, PULONG, PULONG) {
    // Asks for TEST UNIT READY on the first call; the unit attention is retried under the default
    // count, and the retry gets the script's default success.
    return call == 0 ? TAPE_STATUS_CHECK_TEST_UNIT_READY : TAPE_STATUS_SUCCESS;
  });
  EXPECT_EQ(plain.status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(drive.sent.size(), 2u);
  // One unit attention and one retry make two commands.
  EXPECT_EQ(plain.commands, 2u);

  // A routine that asks for its errors sees the unit attention itself.
  drive.sent.clear();
  script.seen.clear();
  drive.answers.push_back({CheckCondition(SCSI_SENSE_UNIT_ATTENTION, 0x29), {}});
  // Here the one attention with code 0x29 goes back to the routine, with no retry.
  RequestResult asking = Run([](ULONG call, PSCSI_REQUEST_BLOCK, PULONG retry, PULONG) {
    if (call > 0) return TAPE_STATUS_SUCCESS;
    *retry = RETURN_ERRORS;
    return TAPE_STATUS_CHECK_TEST_UNIT_READY;
  });
  EXPECT_EQ(asking.status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(drive.sent.size(), 1u);
  // The attention reaches the routine's second call as last.
  EXPECT_EQ(script.seen[1].last, TAPE_STATUS_BUS_RESET);

  // Unit attentions beyond the count stand.
  drive.sent.clear();
  // Three attentions queued, one for the first attempt and one for each of the two retries the
  // routine allows.
  for (int i = 0; i < 3; i++)
    drive.answers.push_back({CheckCondition(SCSI_SENSE_UNIT_ATTENTION, 0x28), {}});
  RequestResult exhausted = Run([](ULONG, PSCSI_REQUEST_BLOCK, PULONG retry, PULONG) {
    *retry = 2;
    return TAPE_STATUS_CHECK_TEST_UNIT_READY;
  });
  // After the first try and two retries, the request ends with the attention's status; the routine
  // returns TEST UNIT READY each time, but no further call follows.
  EXPECT_EQ(exhausted.status, TAPE_STATUS_MEDIA_CHANGED);
  EXPECT_EQ(drive.sent.size(), 3u);
}

TEST_F(Conversation, TestUnitReadyAndCallbackSteps) {
  RequestResult result = Run([](ULONG call, PSCSI_REQUEST_BLOCK srb, PULONG, PULONG) {
    switch (call) {
      case 0:
        // The buffer is allocated, yet the test expects TEST UNIT READY to go out with six zero
        // bytes and no data.
        EXPECT_TRUE(TapeClassAllocateSrbBuffer(srb, 8));
        return TAPE_STATUS_CHECK_TEST_UNIT_READY;
      case 1:
        // Asks to be called again without a command being sent.
        return TAPE_STATUS_CALLBACK;
      default:
        return TAPE_STATUS_SUCCESS;
    }
  });
  EXPECT_EQ(result.status, TAPE_STATUS_SUCCESS);
  ASSERT_EQ(drive.sent.size(), 1u);  // the callback sent nothing
  EXPECT_EQ(drive.sent[0].cdb, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(drive.sent[0].direction, DataDirection::None);
  ASSERT_EQ(script.seen.size(), 3u);
  EXPECT_EQ(script.seen[1].call, 1u);
  EXPECT_EQ(script.seen[2].call, 2u);
  // After a plain callback, last carries TAPE_STATUS_CALLBACK itself.
  EXPECT_EQ(script.seen[2].last, TAPE_STATUS_CALLBACK);
}

TEST_F(Conversation, CommandExtensionLivesForTheRequest) {
  RequestResult result = Run([](ULONG call, PSCSI_REQUEST_BLOCK, PULONG, PULONG ext) {
    // The value stored on the first call must still be there on the third.
    if (call == 0) *ext = 0x1234;
    if (call == 2) {
      EXPECT_EQ(*ext, 0x1234u);
    }
    // Calls 0 and 1 ask for a callback and call 2 ends the request, three calls in all.
    return call < 2 ? TAPE_STATUS_CALLBACK : TAPE_STATUS_SUCCESS;
  });
  EXPECT_EQ(result.status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(result.calls, 3u);
}

TEST_F(Conversation, RequestThatNeverEndsIsCutOffAsAHang) {
  RequestResult result =
      Run([](ULONG, PSCSI_REQUEST_BLOCK, PULONG, PULONG) { return TAPE_STATUS_CALLBACK; });
  EXPECT_TRUE(result.hung);
  EXPECT_EQ(result.calls, tape::kMaxCalls);
  EXPECT_NE(result.status, TAPE_STATUS_SUCCESS);
}

TEST_F(Conversation, OverrunIsAFailureThatAskingRoutinesSee) {
  ScsiResult overrun;
  // No sense and no check condition, only the overrun flag, yet the routine is told
  // TAPE_STATUS_DATA_OVERRUN.
  overrun.overrun = true;
  drive.answers.push_back({overrun, {}});
  RequestResult result = Run([](ULONG call, PSCSI_REQUEST_BLOCK srb, PULONG retry, PULONG) {
    if (call > 0) return TAPE_STATUS_SUCCESS;
    EXPECT_TRUE(TapeClassAllocateSrbBuffer(srb, 20));
    srb->CdbLength = 10;
    *retry = RETURN_ERRORS;
    return TAPE_STATUS_SEND_SRB_AND_CALLBACK;
  });
  EXPECT_EQ(result.status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(script.seen[1].last, TAPE_STATUS_DATA_OVERRUN);
  // The length stays at the 20 bytes allocated after an overrun.
  EXPECT_EQ(script.seen[1].length, 20u);
}

TEST_F(Conversation, RefusedBufferIsReportedToTheRoutine) {
  // Refuses the second allocation of the request (index 1) and grants every other.
  device->SetAllocationPolicy([](ULONG index, ULONG) { return index != 1; });
  RequestResult result = Run([](ULONG call, PSCSI_REQUEST_BLOCK srb, PULONG, PULONG) {
    // On refusal the routine ends the request itself, with TAPE_STATUS_INSUFFICIENT_RESOURCES.
    if (!TapeClassAllocateSrbBuffer(srb, 12)) return TAPE_STATUS_INSUFFICIENT_RESOURCES;
    EXPECT_EQ(srb->DataTransferLength, 12u);
    return call == 0 ? TAPE_STATUS_CALLBACK : TAPE_STATUS_SUCCESS;
  });
  EXPECT_EQ(result.status, TAPE_STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(result.calls, 2u);
}

TEST_F(Conversation, EmptySlotIsNotImplemented) {
  // Erase has no routine registered, so it is not implemented.
  EXPECT_EQ(device->Run(Request::Erase, nullptr).status, TAPE_STATUS_NOT_IMPLEMENTED);
}

}  // namespace
