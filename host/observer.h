// The one seam through which the host lets others watch a drive: each
// command it sends (a routine's, its own, the data path's, one sent for its
// user, one a transport sends on its own) and its answer, bounded, with what
// the answer says decoded once. The trace, the request report and the
// tool's memory of the run all read it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tape_platform.h"
#include "transport.h"

namespace tape {

// The data of a data command (the data path's READ and WRITE) in a trace:
// not copied whole, so that tracing keeps memory flat however much moves.
// The trace keeps the first kTracedDataBytes, and of the whole the length
// and a hash, so that it still shows what moved.
inline constexpr size_t kTracedDataBytes = 64;
// Of any other command, at most this much is kept: more than any of the
// driver's buffers, and more than a 16-bit allocation length asks for.
inline constexpr size_t kKeptDataBytes = 65536;
struct DataDigest {
  uint64_t length = 0;  // bytes moved: out, or known to have come back
  uint64_t hash = 0;    // DataHash of those bytes
};
// 64-bit FNV-1a of Data.
uint64_t DataHash(std::span<const uint8_t> data);

// Who sent a command.
enum class CommandOrigin {
  Routine,      // the driver's routine, in a request
  ClassDriver,  // the class driver, for TAPE_STATUS_CHECK_TEST_UNIT_READY
  DataPath,     // the class driver's READ and WRITE
  Binding,      // the class driver binding the device (its INQUIRY)
  Direct,       // the host's user, outside any request
  Transport,    // the transport, on its own (after logging in, say)
};

// What an answer says, read once where it came back, through the shared
// readers, from the whole answer (not the bounded copy).
struct AnswerFacts {
  // Delivered with GOOD status.
  bool good = false;
  // The sense of a CHECK CONDITION, when it holds a sense key.
  std::optional<ScsiSense> sense;
  // MODE SENSE and LOG SENSE: the page asked for.
  std::optional<uint8_t> page;
  // LOG SENSE answered with the page asked for: its parameters, those the
  // answer holds whole, and for the TapeAlert page its flags (bit n-1 for
  // flag n, set when the flag's value has a byte that is not zero).
  bool logPage = false;
  std::vector<uint16_t> wholeParameters;
  std::optional<uint64_t> tapeAlertFlags;
  // READ POSITION answered in the form asked for.
  std::optional<ScsiPosition> position;
  uint8_t positionForm = 0;
  // READ BLOCK LIMITS answered.
  std::optional<ScsiBlockLimits> blockLimits;

  // Whether the answer was NO SENSE with "cleaning requested": a drive's
  // word that it wants cleaning, given as mere information.
  bool CleaningRequested() const;
};

// One command as it went to the drive and came back.
struct CommandTrace {
  CommandOrigin origin = CommandOrigin::Routine;
  std::string why;  // Binding, Direct, Transport: what it was sent for
  ULONG callNumber = 0;
  ULONG attempt = 0;  // 0 first, then unit attention retries
  std::vector<uint8_t> cdb;
  DataDirection direction = DataDirection::None;
  // What went out and what came back: up to kKeptDataBytes of a command,
  // the first kTracedDataBytes of a data command, whose digest is set.
  std::vector<uint8_t> dataOut;
  std::vector<uint8_t> dataIn;
  std::optional<DataDigest> digest;
  ULONG requestedLength = 0;
  ULONG timeoutSeconds = 0;
  ULONG srbFlags = 0;
  ULONG retryFlags = 0;
  ScsiResult result;
  TAPE_STATUS status = TAPE_STATUS_SUCCESS;
  AnswerFacts facts;

  // Sent for TAPE_STATUS_CHECK_TEST_UNIT_READY.
  bool ClassDriverTestUnitReady() const { return origin == CommandOrigin::ClassDriver; }
  // Sent in a request (by the routine or for it), not outside one.
  bool InRequest() const {
    return origin == CommandOrigin::Routine || origin == CommandOrigin::ClassDriver;
  }
  // Answered so that its data holds the answer (GOOD, or more data than
  // asked).
  bool Answered() const {
    return status == TAPE_STATUS_SUCCESS || status == TAPE_STATUS_DATA_OVERRUN;
  }
};

struct CallTrace {
  ULONG callNumber = 0;
  TAPE_STATUS lastStatus = TAPE_STATUS_SUCCESS;
  TAPE_STATUS result = TAPE_STATUS_SUCCESS;
  ULONG retryFlags = 0;
};

// The TapeAlert flags of a TapeAlert page (bit n-1 for flag n): a flag is
// set when its value has a byte that is not zero.
uint64_t TapeAlertFlagsOf(const ScsiLogHeader &page);

// Reads what Answer (the bytes that came back, whole) says of Command.
AnswerFacts DecodeAnswer(std::span<const uint8_t> cdb, std::span<const uint8_t> answer,
                         const ScsiResult &result);

// The trace of a command sent outside a request: its data kept up to
// kKeptDataBytes (the first kTracedDataBytes and a digest for a data
// command), its answer decoded.
CommandTrace TraceOutside(CommandOrigin origin, std::string_view why, const ScsiCommand &command,
                          const ScsiResult &result);

// The one observer: told of each call of a routine and of each command with
// its answer. As a transport's observer it is told of the commands the
// transport sends on its own, as commands of origin Transport.
class ConversationObserver : public TransportObserver {
 public:
  virtual void OnCall(const CallTrace &) {}
  virtual void OnCommand(const CommandTrace &) {}
  // Whether it is told of the data path's READ and WRITE: only a trace
  // needs them, and watching them costs a copy of each.
  virtual bool WatchesDataPath() const { return true; }

  void OnTransportCommand(std::string_view why, const ScsiCommand &command,
                          const ScsiResult &result) final {
    OnCommand(TraceOutside(CommandOrigin::Transport, why, command, result));
  }
};

}  // namespace tape
