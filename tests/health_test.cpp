// Health queries end to end: the TapeAlert probe, the routing of each query,
// the error counter report and the TapeAlert report.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "host/platform.h"
#include "tests/fixture.h"

namespace tape::testing {
namespace {

// The exact command blocks the driver must send; tests compare recorded commands to these byte for
// byte, so a change to any block the driver builds has to be made here too.
const Bytes kProbe = {0x1A, 0x08, 0x1C, 0x00, 0x10, 0x00};
const Bytes kWritePage = {0x4D, 0x00, 0x42, 0x00, 0x00, 0x00, 0x00, 0x01, 0x04, 0x00};
const Bytes kReadPage = {0x4D, 0x00, 0x43, 0x00, 0x00, 0x00, 0x00, 0x01, 0x04, 0x00};
const Bytes kTapeAlertPage = {0x4D, 0x00, 0x6E, 0x00, 0x00, 0x00, 0x00, 0x01, 0x44, 0x00};

// A method number the router does not handle. On a fresh drive it still triggers the probe, which
// Probe relies on, then ends with TAPE_STATUS_INVALID_DEVICE_REQUEST without touching the record.
constexpr ULONG kUnsupportedMethod = 99;
constexpr uint8_t kStale = 0xEE;  // what the record holds before a query

// Only the tapeAlert switch differs from a default profile, so each test picks whether the
// simulated drive answers the probe and the TapeAlert page.
sim::Profile TapeAlert(bool supported) {
  sim::Profile profile;
  profile.tapeAlert = supported;
  return profile;
}

// A health query and the record it fills, stale until the driver writes it.
struct Query {
  // Every byte of the record starts as kStale, so any ULONG field the driver never writes reads
  // 0xEEEEEEEE. That lets tests tell a cleared or written field from an untouched one. DataBuffer
  // points into this object, which is why copying is deleted below.
  explicit Query(ULONG method) {
    std::memset(&warning, kStale, sizeof(warning));
    operation.Method = method;
    operation.DataBufferSize = sizeof(warning);
    operation.DataBuffer = &warning;
  }
  // A copy would keep operation.DataBuffer pointing at the original's warning, so the driver would
  // fill the wrong record.
  Query(const Query &) = delete;
  Query &operator=(const Query &) = delete;

  // Views the TapeData bytes as the I/O error record. The reference points into this query and
  // lives only as long as it does.
  const WMI_TAPE_PROBLEM_IO_ERROR &IoErrors() const {
    return *reinterpret_cast<const WMI_TAPE_PROBLEM_IO_ERROR *>(warning.TapeData);
  }
  // Copies just the device error record's bytes from TapeData, so they can be compared as a whole
  // with the record DeviceErrors(fields) builds.
  Bytes DeviceErrors() const {
    return Bytes(warning.TapeData, warning.TapeData + sizeof(WMI_TAPE_PROBLEM_DEVICE_ERROR));
  }
  // All bytes of the record, DriveProblemType included, for tests that require the driver to have
  // changed nothing at all.
  Bytes Whole() const {
    const auto *bytes = reinterpret_cast<const uint8_t *>(&warning);
    return Bytes(bytes, bytes + sizeof(warning));
  }

  // Zero-initialised, so every operation field the constructor does not set is zero when the
  // request is sent.
  TAPE_WMI_OPERATIONS operation{};
  WMI_TAPE_PROBLEM_WARNING warning;
};

// Every query goes to the hosted drive as a WMI operations request; the returned status is the
// request's final status.
RequestResult Ask(HostedDrive &hosted, Query &query) {
  return hosted.Run(Request::WmiOperations, &query.operation);
}

// Settles the device's TapeAlert state with a first query.
void Probe(HostedDrive &hosted) {
  // The unsupported method makes the first request run the probe but no report, leaving the record
  // stale. The ASSERT below returns only from this helper on failure, so the calling test
  // continues unless it checks for fatal failures.
  Query query(kUnsupportedMethod);
  Ask(hosted, query);
  ASSERT_NE(hosted.Extension().TapeAlertState, LTO_TAPEALERT_UNPROBED);
}

// The device error record with the given fields TRUE.
using DeviceErrorField = BOOLEAN WMI_TAPE_PROBLEM_DEVICE_ERROR::*;
// Starts from a zeroed record and sets each listed field TRUE. A repeated field is simply set
// twice, and an empty list gives the all-FALSE record that means no device errors.
Bytes DeviceErrors(const std::vector<DeviceErrorField> &fields) {
  WMI_TAPE_PROBLEM_DEVICE_ERROR record{};
  for (DeviceErrorField field : fields) record.*field = TRUE;
  const auto *bytes = reinterpret_cast<const uint8_t *>(&record);
  return Bytes(bytes, bytes + sizeof(record));
}

// Code 1 maps to bit 0, so Flag(0x14) is 1 << 19. The tests use codes 1 to 64, which together fill
// all 64 bits.
uint64_t Flag(int code) { return uint64_t{1} << (code - 1); }

// The record of a query that ended early: no problem named, no device
// errors, and of the I/O errors no more than Expected.
void ExpectEndedEarly(const Query &query, ULONG method, const WMI_TAPE_PROBLEM_IO_ERROR &expected) {
  // The problem type must be cleared even though the request failed. For device errors the record
  // must be all FALSE. Otherwise memcmp compares every byte of the I/O record, so any field still
  // stale fails unless expected holds the same value.
  EXPECT_EQ(query.warning.DriveProblemType, ULONG{TapeDriveProblemNone});
  if (method == TAPE_QUERY_DEVICE_ERROR_DATA) {
    EXPECT_EQ(query.DeviceErrors(), DeviceErrors({}));
  } else {
    EXPECT_EQ(std::memcmp(&query.IoErrors(), &expected, sizeof(expected)), 0);
  }
}

// The I/O error record with only the write page's counters.
WMI_TAPE_PROBLEM_IO_ERROR WriteHalf(ULONG corrected, ULONG algorithm, ULONG uncorrected) {
  // The shape of a record whose write page was parsed before the read page failed, with the read
  // half zero. For example, WriteHalf(0x5000, 2, 0x9000) has a write total of 0xE000.
  WMI_TAPE_PROBLEM_IO_ERROR io{};
  io.WriteTotalCorrectedErrors = corrected;
  io.WriteCorrectionAlgorithmProcessed = algorithm;
  io.WriteTotalUncorrectedErrors = uncorrected;
  io.WriteTotalErrors = corrected + uncorrected;
  return io;
}

// ---------------------------------------------------------------------------
// Routing and the probe.

struct Conversation {
  // One routing case: the commands and final state expected for the first query on a fresh drive
  // and for the same query asked again.
  const char *name;
  bool tapeAlert;
  ULONG method;
  std::vector<Bytes> first;  // commands of the device's first query
  std::vector<Bytes> later;  // and of the same query asked again
  TAPE_STATUS status;
  LONG state;
};

TEST(HealthQuery, EachMethodTakesItsRouteAndTheProbeIsSentOnce) {
  // In the last row method 0 stands in for kUnsupportedMethod, so two unhandled numbers are
  // covered. A device error query without TapeAlert sends only the probe, then reports
  // TAPE_STATUS_NOT_IMPLEMENTED.
  const Conversation kConversations[] = {
      // clang-format off
      {"drive problem, TapeAlert", true, TAPE_CHECK_FOR_DRIVE_PROBLEM, {kProbe, kTapeAlertPage}, {kTapeAlertPage}, TAPE_STATUS_SUCCESS, LTO_TAPEALERT_PRESENT},
      {"drive problem, no TapeAlert", false, TAPE_CHECK_FOR_DRIVE_PROBLEM, {kProbe, kWritePage, kReadPage}, {kWritePage, kReadPage}, TAPE_STATUS_SUCCESS, LTO_TAPEALERT_ABSENT},
      {"I/O errors, TapeAlert", true, TAPE_QUERY_IO_ERROR_DATA, {kProbe, kWritePage, kReadPage}, {kWritePage, kReadPage}, TAPE_STATUS_SUCCESS, LTO_TAPEALERT_PRESENT},
      {"I/O errors, no TapeAlert", false, TAPE_QUERY_IO_ERROR_DATA, {kProbe, kWritePage, kReadPage}, {kWritePage, kReadPage}, TAPE_STATUS_SUCCESS, LTO_TAPEALERT_ABSENT},
      {"device errors, TapeAlert", true, TAPE_QUERY_DEVICE_ERROR_DATA, {kProbe, kTapeAlertPage}, {kTapeAlertPage}, TAPE_STATUS_SUCCESS, LTO_TAPEALERT_PRESENT},
      {"device errors, no TapeAlert", false, TAPE_QUERY_DEVICE_ERROR_DATA, {kProbe}, {}, TAPE_STATUS_NOT_IMPLEMENTED, LTO_TAPEALERT_ABSENT},
      {"unsupported method, TapeAlert", true, kUnsupportedMethod, {kProbe}, {}, TAPE_STATUS_INVALID_DEVICE_REQUEST, LTO_TAPEALERT_PRESENT},
      {"unsupported method, no TapeAlert", false, 0, {kProbe}, {}, TAPE_STATUS_INVALID_DEVICE_REQUEST, LTO_TAPEALERT_ABSENT},
      // clang-format on
  };
  for (const Conversation &c : kConversations) {
    SCOPED_TRACE(c.name);
    HostedDrive hosted(TapeAlert(c.tapeAlert));
    // A fresh hosted drive starts unprobed, so the first query of every row must carry the probe.
    ASSERT_EQ(hosted.Extension().TapeAlertState, LTO_TAPEALERT_UNPROBED);
    // The query is run three times. The first expects the probe, and the repeats show it is never
    // sent again once the state is settled.
    for (const auto &expected : {c.first, c.later, c.later}) {
      Query query(c.method);
      RequestResult result = Ask(hosted, query);
      EXPECT_EQ(result.status, c.status);
      // Cdbs() holds only the latest request's commands, which is why the later lists leave out
      // the probe.
      EXPECT_EQ(hosted.Cdbs(), expected);
      EXPECT_EQ(hosted.Extension().TapeAlertState, c.state);
    }
    // Once settled, call 0 asks for nothing.
    ASSERT_FALSE(hosted.recorder.calls.empty());
    // On a settled device, call 0 of the last request returns TAPE_STATUS_CALLBACK instead of
    // sending a command. This holds even for rows whose request then sends nothing.
    EXPECT_EQ(hosted.recorder.calls[0].result, TAPE_STATUS_CALLBACK);
  }
}

// Four different methods run in sequence on one drive, and the probe is counted across all of
// their requests: only the first may send it.
TEST(HealthQuery, TheProbeIsSentOnceWhateverTheMethodsThatFollow) {
  const ULONG kMethods[] = {kUnsupportedMethod, TAPE_QUERY_IO_ERROR_DATA,
                            TAPE_QUERY_DEVICE_ERROR_DATA, TAPE_CHECK_FOR_DRIVE_PROBLEM};
  HostedDrive hosted;
  size_t probes = 0;
  for (ULONG method : kMethods) {
    Query query(method);
    Ask(hosted, query);
    // The bool comparison adds 0 or 1 for each recorded command equal to the probe.
    for (const Bytes &cdb : hosted.Cdbs()) probes += cdb == kProbe;
  }
  EXPECT_EQ(probes, 1u);
}

// Only the unsupported method leaves the record untouched, DriveProblemType and all, even though
// the probe ran on this fresh drive.
TEST(HealthQuery, AnUnsupportedMethodLeavesTheRecordAlone) {
  HostedDrive hosted;
  Query query(kUnsupportedMethod);
  const Bytes before = query.Whole();
  EXPECT_EQ(Ask(hosted, query).status, TAPE_STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(query.Whole(), before);
}

// Unlike the unsupported method, this gated query clears the problem type and device errors before
// refusing with TAPE_STATUS_NOT_IMPLEMENTED.
TEST(HealthQuery, DeviceErrorsWithoutTapeAlertLeaveAClearedRecord) {
  HostedDrive hosted(TapeAlert(false));
  Query query(TAPE_QUERY_DEVICE_ERROR_DATA);
  EXPECT_EQ(Ask(hosted, query).status, TAPE_STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(query.warning.DriveProblemType, ULONG{TapeDriveProblemNone});
  EXPECT_EQ(query.DeviceErrors(), DeviceErrors({}));
}

// The probe is sent with RETURN_ERRORS, so its failure comes back to the routine instead of being
// retried. The pages use kDefaultRetries. Every command shares the default timeout and SRB flags.
TEST(HealthQuery, CommandBlocksBuffersAndRetryFlags) {
  struct Expected {
    Bytes cdb;
    ULONG length;
    ULONG retryFlags;
  };
  const struct {
    bool tapeAlert;
    ULONG method;
    std::vector<Expected> commands;
  } kCases[] = {
      // clang-format off
      {true, TAPE_CHECK_FOR_DRIVE_PROBLEM, {{kProbe, 16, RETURN_ERRORS}, {kTapeAlertPage, 324, kDefaultRetries}}},
      {false, TAPE_CHECK_FOR_DRIVE_PROBLEM, {{kProbe, 16, RETURN_ERRORS}, {kWritePage, 260, kDefaultRetries}, {kReadPage, 260, kDefaultRetries}}},
      // clang-format on
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.tapeAlert ? "TapeAlert" : "no TapeAlert");
    HostedDrive hosted(TapeAlert(c.tapeAlert));
    Query query(c.method);
    Ask(hosted, query);
    const auto &sent = hosted.recorder.commands;
    // The counts must match before indexing, or sent[i] and c.commands[i] could run past the
    // shorter list.
    ASSERT_EQ(sent.size(), c.commands.size());
    for (size_t i = 0; i < sent.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(sent[i].cdb, c.commands[i].cdb);
      EXPECT_EQ(sent[i].requestedLength, c.commands[i].length);
      EXPECT_EQ(sent[i].retryFlags, c.commands[i].retryFlags);
      EXPECT_EQ(sent[i].timeoutSeconds, ULONG{LTO_DEFAULT_TIMEOUT});
      EXPECT_EQ(sent[i].srbFlags, kDefaultSrbFlags);
    }
  }
}

// Each arrangement makes the probe end with a non-success status. The drive problem query must
// still succeed by falling back to the two counter pages, and the state must become absent for
// good.
TEST(HealthQuery, AFailedProbeRecordsNoTapeAlertForGood) {
  const struct {
    const char *name;
    std::function<void(HostedDrive &)> arrange;
    TAPE_STATUS probeStatus;
  } kFailures[] = {
      {"page refused", [](HostedDrive &hosted) { hosted.drive.MutableProfile().tapeAlert = false; },
       TAPE_STATUS_INVALID_DEVICE_REQUEST},
      // Passing conditions count too: the probe is not retried. (A drive
      // that answers MODE SENSE only with a cartridge in it.)
      {"no cartridge",
       [](HostedDrive &hosted) {
         // The hook answers the probe with a not-ready check condition; the pages that follow are
         // still answered and the query succeeds.
         hosted.drive.RemoveCartridge();
         hosted.hook = AnswerTo(kProbe, CheckCondition(SCSI_SENSE_NOT_READY, 0x3A));
       },
       TAPE_STATUS_NO_MEDIA},
      {"unit attention", [](HostedDrive &hosted) { hosted.drive.RaiseUnitAttention(0x29); },
       TAPE_STATUS_BUS_RESET},
      {"data overrun", [](HostedDrive &hosted) { hosted.hook = AnswerTo(kProbe, Overrun()); },
       TAPE_STATUS_DATA_OVERRUN},
  };
  for (const auto &f : kFailures) {
    SCOPED_TRACE(f.name);
    HostedDrive hosted(TapeAlert(true));
    f.arrange(hosted);
    Query first(TAPE_CHECK_FOR_DRIVE_PROBLEM);
    EXPECT_EQ(Ask(hosted, first).status, TAPE_STATUS_SUCCESS);
    // The failed probe plus the write and read pages; no TapeAlert page is sent.
    ASSERT_EQ(hosted.recorder.commands.size(), 3u);
    // commands[0].status is the status the probe's answer mapped to, so each arrangement is
    // checked against its own mapping.
    EXPECT_EQ(hosted.recorder.commands[0].status, f.probeStatus);
    EXPECT_EQ(hosted.Cdbs(), (std::vector<Bytes>{kProbe, kWritePage, kReadPage}));
    EXPECT_EQ(hosted.Extension().TapeAlertState, LTO_TAPEALERT_ABSENT);

    // The drive would answer now; it is not asked again.
    hosted.drive.MutableProfile().tapeAlert = true;
    // The drive now supports TapeAlert, yet the settled absent state keeps the query on the
    // counter pages with no new probe.
    Query later(TAPE_CHECK_FOR_DRIVE_PROBLEM);
    EXPECT_EQ(Ask(hosted, later).status, TAPE_STATUS_SUCCESS);
    EXPECT_EQ(hosted.Cdbs(), (std::vector<Bytes>{kWritePage, kReadPage}));
  }
}

// Drives LtoWmiOperations directly, one call at a time, to see that a data overrun on the probe is
// taken as a failure inside the routine itself, not only by the host.
TEST(HealthQuery, AnOverrunProbeSeenByTheRoutineCountsAsFailed) {
  LTO_MINITAPE_EXTENSION extension{};
  extension.TapeAlertState = LTO_TAPEALERT_UNPROBED;
  // Supplies the SRB the routine fills; its Cdb bytes are read back after call 1 to see which
  // command it built next.
  platform::RequestBlock block;
  Query query(TAPE_CHECK_FOR_DRIVE_PROBLEM);
  ULONG retryFlags = kDefaultRetries;
  // Call 0 on an unprobed extension builds the probe and asks to send it and be called back,
  // switching the retry flags to RETURN_ERRORS.
  ASSERT_EQ(LTO_UNDER_TEST(LtoWmiOperations)(&extension, nullptr, &query.operation, &block.srb, 0,
                                             TAPE_STATUS_SUCCESS, &retryFlags),
            TAPE_STATUS_SEND_SRB_AND_CALLBACK);
  EXPECT_EQ(retryFlags, ULONG{RETURN_ERRORS});

  // Reset to the defaults before call 1, which gets the probe's overrun status.
  retryFlags = kDefaultRetries;
  EXPECT_EQ(LTO_UNDER_TEST(LtoWmiOperations)(&extension, nullptr, &query.operation, &block.srb, 1,
                                             TAPE_STATUS_DATA_OVERRUN, &retryFlags),
            TAPE_STATUS_SEND_SRB_AND_CALLBACK);
  // Call 1 settles the state as absent and reuses the same SRB for the write page in the same
  // pass.
  EXPECT_EQ(extension.TapeAlertState, LTO_TAPEALERT_ABSENT);
  EXPECT_EQ(Bytes(block.srb.Cdb, block.srb.Cdb + block.srb.CdbLength), kWritePage);

  // A later query starts without a probe.
  EXPECT_EQ(LTO_UNDER_TEST(LtoWmiOperations)(&extension, nullptr, &query.operation, &block.srb, 0,
                                             TAPE_STATUS_SUCCESS, &retryFlags),
            TAPE_STATUS_CALLBACK);
}

// The state values are fed straight into LtoReportDeviceErrors. Only the present state sends a
// command; absent and 1 report not implemented, and the rest report invalid parameter.
TEST(HealthQuery, DeviceErrorGateOnEveryTapeAlertState) {
  const struct {
    LONG state;
    TAPE_STATUS status;
  } kGates[] = {
      // The driver sets only the three named states; -2, 1 and 3 stand for a corrupted
      // extension, which must still send nothing.
      {-2, TAPE_STATUS_INVALID_PARAMETER},
      {LTO_TAPEALERT_UNPROBED, TAPE_STATUS_INVALID_PARAMETER},
      {LTO_TAPEALERT_ABSENT, TAPE_STATUS_NOT_IMPLEMENTED},
      {1, TAPE_STATUS_NOT_IMPLEMENTED},
      {LTO_TAPEALERT_PRESENT, TAPE_STATUS_SEND_SRB_AND_CALLBACK},
      {3, TAPE_STATUS_INVALID_PARAMETER},
  };
  for (const auto &g : kGates) {
    SCOPED_TRACE(g.state);
    LTO_MINITAPE_EXTENSION extension{};
    extension.TapeAlertState = g.state;
    platform::RequestBlock block;
    Query query(TAPE_QUERY_DEVICE_ERROR_DATA);
    ULONG retryFlags = kDefaultRetries;
    EXPECT_EQ(LTO_UNDER_TEST(LtoReportDeviceErrors)(&extension, nullptr, &query.warning, &block.srb,
                                                    0, TAPE_STATUS_SUCCESS, &retryFlags),
              g.status);
    // The record is cleared on every state, including the present one, and the retry flags stay as
    // passed.
    EXPECT_EQ(query.warning.DriveProblemType, ULONG{TapeDriveProblemNone});
    EXPECT_EQ(query.DeviceErrors(), DeviceErrors({}));
    EXPECT_EQ(retryFlags, kDefaultRetries);
  }
}

// ---------------------------------------------------------------------------
// Error counters.

ULONG Limited(uint64_t value) { return value > 0xFFFFFFFF ? 0xFFFFFFFF : ULONG(value); }

// A corrected count of 0x4000 or more on either page gives a warning, and an uncorrected count of
// 0x8000 or more gives an error, which outranks the warning. Counters clamp to 0xFFFFFFFF rather
// than truncate: 0x1000000000 has zero low 32 bits, so truncation would report 0 and no problem.
TEST(IoErrorReport, ThresholdsAndCountersWiderThan32Bits) {
  const struct {
    const char *name;
    uint64_t writeCorrected, writeUncorrected, readCorrected, readUncorrected;
    ULONG problem;
  } kCases[] = {
      {"no errors", 0, 0, 0, 0, TapeDriveProblemNone},
      {"just below both limits", 0x3FFF, 0x7FFF, 0x3FFF, 0x7FFF, TapeDriveProblemNone},
      {"write uncorrected at the limit", 0, 0x8000, 0, 0, TapeDriveReadWriteError},
      {"read uncorrected at the limit", 0, 0, 0, 0x8000, TapeDriveReadWriteError},
      {"uncorrected outranks corrected", 0x4000, 0x7FFF, 0x4000, 0x8000, TapeDriveReadWriteError},
      {"write corrected at the limit", 0x4000, 0x7FFF, 0x3FFF, 0x7FFF, TapeDriveReadWriteWarning},
      {"read corrected at the limit", 0, 0, 0x4000, 0, TapeDriveReadWriteWarning},
      {"corrected wider than 32 bits", uint64_t{1} << 32, 0, 0, 0, TapeDriveReadWriteWarning},
      {"uncorrected of 8 bytes", 0, 0, 0, 0xFFFFFFFFFFFFFFFF, TapeDriveReadWriteError},
      {"wide value with zero high bits", 0, 0, 0x1000000000, 0x7FFF, TapeDriveReadWriteWarning},
  };
  // One drive serves all cases; each case replaces both counter maps before its query, so nothing
  // carries over.
  HostedDrive hosted;
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    auto &state = hosted.drive.State();
    // As OnlyThreeCountersOfEachPageAreRead shows, code 0x0003 feeds the corrected count and
    // 0x0006 the uncorrected one.
    state.writeErrorCounters = {{0x0003, c.writeCorrected}, {0x0006, c.writeUncorrected}};
    state.readErrorCounters = {{0x0003, c.readCorrected}, {0x0006, c.readUncorrected}};
    Query query(TAPE_QUERY_IO_ERROR_DATA);
    EXPECT_EQ(Ask(hosted, query).status, TAPE_STATUS_SUCCESS);
    const WMI_TAPE_PROBLEM_IO_ERROR &io = query.IoErrors();
    EXPECT_EQ(io.WriteTotalCorrectedErrors, Limited(c.writeCorrected));
    EXPECT_EQ(io.WriteTotalUncorrectedErrors, Limited(c.writeUncorrected));
    EXPECT_EQ(io.ReadTotalCorrectedErrors, Limited(c.readCorrected));
    EXPECT_EQ(io.ReadTotalUncorrectedErrors, Limited(c.readUncorrected));
    EXPECT_EQ(query.warning.DriveProblemType, c.problem);
  }
}

// Without TapeAlert, the drive problem query answers from the counters: a read uncorrected count
// of 0x8000 names a read/write error and also fills the I/O record.
TEST(IoErrorReport, DrivesWithoutTapeAlertAnswerDriveProblemsFromTheCounters) {
  HostedDrive hosted(TapeAlert(false));
  hosted.drive.State().readErrorCounters = {{0x0006, 0x8000}};
  Query query(TAPE_CHECK_FOR_DRIVE_PROBLEM);
  EXPECT_EQ(Ask(hosted, query).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(query.warning.DriveProblemType, ULONG{TapeDriveReadWriteError});
  EXPECT_EQ(query.IoErrors().ReadTotalUncorrectedErrors, 0x8000u);
}

// Only codes 0x0003, 0x0004 and 0x0006 are taken. Each total is corrected plus uncorrected, not
// counting 0x0004: 14 + 17 = 31 for the write page, 24 + 27 = 51 for the read page.
TEST(IoErrorReport, OnlyThreeCountersOfEachPageAreRead) {
  HostedDrive hosted;
  // Every counter a drive keeps, and one of its own, hold something.
  hosted.drive.State().writeErrorCounters = {{0x0000, 11}, {0x0001, 12}, {0x0002, 13},
                                             {0x0003, 14}, {0x0004, 15}, {0x0005, 16},
                                             {0x0006, 17}, {0x8000, 18}};
  hosted.drive.State().readErrorCounters = {{0x0000, 21}, {0x0001, 22}, {0x0002, 23}, {0x0003, 24},
                                            {0x0004, 25}, {0x0005, 26}, {0x0006, 27}, {0x8000, 28}};
  Query query(TAPE_QUERY_IO_ERROR_DATA);
  EXPECT_EQ(Ask(hosted, query).status, TAPE_STATUS_SUCCESS);
  const WMI_TAPE_PROBLEM_IO_ERROR &io = query.IoErrors();
  EXPECT_EQ(io.WriteTotalCorrectedErrors, 14u);
  EXPECT_EQ(io.WriteCorrectionAlgorithmProcessed, 15u);
  EXPECT_EQ(io.WriteTotalUncorrectedErrors, 17u);
  EXPECT_EQ(io.WriteTotalErrors, 31u);
  EXPECT_EQ(io.ReadTotalCorrectedErrors, 24u);
  EXPECT_EQ(io.ReadCorrectionAlgorithmProcessed, 25u);
  EXPECT_EQ(io.ReadTotalUncorrectedErrors, 27u);
  EXPECT_EQ(io.ReadTotalErrors, 51u);
  // Fields no page supplies must be zero, not stale, so the driver clears the whole record before
  // parsing.
  for (ULONG unread :
       {io.ReadCorrectedWithoutDelay, io.ReadCorrectedWithDelay, io.WriteCorrectedWithoutDelay,
        io.WriteCorrectedWithDelay, io.NonMediumErrors}) {
    EXPECT_EQ(unread, 0u);
  }
  EXPECT_EQ(query.warning.DriveProblemType, ULONG{TapeDriveProblemNone});
}

// The total adds the clamped counts with saturation. For example, 0x80000000 + 0x80000000 gives
// 0xFFFFFFFF, and 1 << 40 clamps to 0xFFFFFFFF before the 5 is added, so the total stays there.
TEST(IoErrorReport, TotalErrorsSaturateInsteadOfWrapping) {
  const struct {
    uint64_t corrected, uncorrected;
    ULONG total;
  } kCases[] = {
      {10, 20, 30},
      {0xFFFFFFFE, 1, 0xFFFFFFFF},
      {0xFFFFFFFF, 0, 0xFFFFFFFF},
      {0x80000000, 0x80000000, 0xFFFFFFFF},  // would wrap to 0
      {uint64_t{1} << 40, 5, 0xFFFFFFFF},    // limited to 0xFFFFFFFF, would wrap to 4
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},  // would wrap to 0xFFFFFFFE
  };
  HostedDrive hosted;
  for (const auto &c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.corrected << " + " << c.uncorrected);
    // The read half takes the same counts the other way round.
    hosted.drive.State().writeErrorCounters = {{0x0003, c.corrected}, {0x0006, c.uncorrected}};
    // The swapped maps check that the sum saturates whichever addend is the larger.
    hosted.drive.State().readErrorCounters = {{0x0003, c.uncorrected}, {0x0006, c.corrected}};
    Query query(TAPE_QUERY_IO_ERROR_DATA);
    EXPECT_EQ(Ask(hosted, query).status, TAPE_STATUS_SUCCESS);
    EXPECT_EQ(query.IoErrors().WriteTotalErrors, c.total);
    EXPECT_EQ(query.IoErrors().ReadTotalErrors, c.total);
  }
}

// A page that lacks a counter: parsed by hand, since a drive always sends
// all of them.
TEST(IoErrorReport, AMissingCounterReadsAsZeroAndTheOtherHalfIsLeftAlone) {
  // Only codes 0x0003 and 0x0006 are present; 0x0004 is left out to see it read as zero.
  const Bytes kPage = {0x03, 0x00, 0x00, 0x10,                           // header
                       0x00, 0x03, 0x60, 0x04, 0x00, 0x00, 0x01, 0x2C,   // corrected 300
                       0x00, 0x06, 0x60, 0x04, 0x00, 0x00, 0x00, 0x07};  // uncorrected 7
  platform::RequestBlock block;
  // The buffer comes from the tape class allocator and must exist before the page is copied into
  // it.
  ASSERT_TRUE(TapeClassAllocateSrbBuffer(&block.srb, 260));
  std::memcpy(block.srb.DataBuffer, kPage.data(), kPage.size());
  // The parser reads only as many bytes as the transfer length says came back, which is the 20
  // bytes of kPage here.
  block.srb.DataTransferLength = static_cast<ULONG>(kPage.size());

  WMI_TAPE_PROBLEM_IO_ERROR io;
  std::memset(&io, kStale, sizeof(io));
  // TRUE selects the read half, as the fields checked below show. The total is 300 + 7 = 307, with
  // the missing counter counted as 0.
  LTO_UNDER_TEST(LtoParseErrorCounterPage)(&io, &block.srb, TRUE);
  EXPECT_EQ(io.ReadTotalCorrectedErrors, 300u);
  EXPECT_EQ(io.ReadTotalUncorrectedErrors, 7u);
  EXPECT_EQ(io.ReadCorrectionAlgorithmProcessed, 0u);
  EXPECT_EQ(io.ReadTotalErrors, 307u);
  // kStale repeated in each of a ULONG's four bytes. Every write field and every field no page
  // supplies must keep it, so the parser touches only its own half.
  const ULONG stale = 0xEEEEEEEE;
  for (ULONG untouched :
       {io.ReadCorrectedWithoutDelay, io.ReadCorrectedWithDelay, io.WriteCorrectedWithoutDelay,
        io.WriteCorrectedWithDelay, io.WriteTotalErrors, io.WriteTotalCorrectedErrors,
        io.WriteTotalUncorrectedErrors, io.WriteCorrectionAlgorithmProcessed, io.NonMediumErrors}) {
    EXPECT_EQ(untouched, stale);
  }
}

// ---------------------------------------------------------------------------
// TapeAlert flags.

struct FlagRow {
  // One TapeAlert code, the device error field it sets and the problem type it names. Codes with
  // no row are ignored.
  int code;
  DeviceErrorField field;
  ULONG problem;
};

using E = WMI_TAPE_PROBLEM_DEVICE_ERROR;
// Several codes share a field, such as 0x0D and 0x0E for TapeSnapped, so setting both flags still
// sets one field.
const FlagRow kFlagTable[] = {
    {0x01, &E::ReadWarning, TapeDriveReadWarning},
    {0x02, &E::WriteWarning, TapeDriveWriteWarning},
    {0x03, &E::HardError, TapeDriveHardwareError},
    {0x05, &E::ReadFailure, TapeDriveReadError},
    {0x06, &E::WriteFailure, TapeDriveWriteError},
    {0x07, &E::MediaLife, TapeDriveMediaLifeExpired},
    {0x0C, &E::UnsupportedFormat, TapeDriveUnsupportedMedia},
    {0x0D, &E::TapeSnapped, TapeDriveSnappedTape},
    {0x0E, &E::TapeSnapped, TapeDriveSnappedTape},
    {0x14, &E::DriveRequiresCleaning, TapeDriveCleanDriveNow},
    {0x15, &E::TimetoCleanDrive, TapeDriveTimetoClean},
    {0x16, &E::MediaLife, TapeDriveMediaLifeExpired},
    {0x1E, &E::DriveHardwareError, TapeDriveHardwareError},
    {0x1F, &E::DriveHardwareError, TapeDriveHardwareError},
    {0x20, &E::ScsiInterfaceError, TapeDriveScsiConnectionError},
    {0x28, &E::DriveHardwareError, TapeDriveHardwareError},
    {0x2A, &E::DriveHardwareError, TapeDriveHardwareError},
    {0x2C, &E::DriveHardwareError, TapeDriveHardwareError},
};

// Linear search returning the first row with the code, or null when the driver is expected to
// ignore it.
const FlagRow *RowFor(int code) {
  for (const FlagRow &row : kFlagTable) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// The drive is probed once, so every query in the loop reads only the TapeAlert page. The flags
// are set afresh on each pass because reading the page clears them.
TEST(TapeAlertReport, EveryFlagAloneSetsItsFieldOrNothing) {
  HostedDrive hosted;
  Probe(hosted);
  for (int code = 1; code <= 64; code++) {
    SCOPED_TRACE(::testing::Message() << "flag " << code);
    hosted.drive.State().tapeAlertFlags = Flag(code);
    Query query(TAPE_QUERY_DEVICE_ERROR_DATA);
    EXPECT_EQ(Ask(hosted, query).status, TAPE_STATUS_SUCCESS);
    const FlagRow *row = RowFor(code);
    if (row != nullptr) {
      EXPECT_EQ(query.DeviceErrors(), DeviceErrors({row->field}));
      EXPECT_EQ(query.warning.DriveProblemType, row->problem);
    } else {
      EXPECT_EQ(query.DeviceErrors(), DeviceErrors({}));
      EXPECT_EQ(query.warning.DriveProblemType, ULONG{TapeDriveProblemNone});
    }
  }
}

// ignored gathers every code without a row, and all sets all 64 bits. The problem comes from the
// highest set code in the table, not the gravest: 0x03 with 0x15 names TimetoClean. Every flag
// names the problem of 0x2C. A value byte other than 0 counts as set, as the 0x02 and 0x80 cases
// show, but still not for an ignored code.
TEST(TapeAlertReport, CombinationsAccumulateFieldsAndTheHighestFlagNamesTheProblem) {
  uint64_t ignored = 0;
  uint64_t all = 0;
  for (int code = 1; code <= 64; code++) {
    all |= Flag(code);
    if (RowFor(code) == nullptr) ignored |= Flag(code);
  }
  const std::vector<DeviceErrorField> kEveryField = {
      &E::ReadWarning,        &E::WriteWarning,          &E::HardError,
      &E::ReadFailure,        &E::WriteFailure,          &E::UnsupportedFormat,
      &E::TapeSnapped,        &E::DriveRequiresCleaning, &E::TimetoCleanDrive,
      &E::DriveHardwareError, &E::ScsiInterfaceError,    &E::MediaLife};
  const struct {
    const char *name;
    uint64_t flags;
    std::map<uint16_t, uint8_t> values;  // value bytes other than 0 and 1
    std::vector<DeviceErrorField> fields;
    ULONG problem;
  } kCases[] = {
      // clang-format off
      {"none", 0, {}, {}, TapeDriveProblemNone},
      {"read warning and clean now", Flag(0x01) | Flag(0x14), {}, {&E::ReadWarning, &E::DriveRequiresCleaning}, TapeDriveCleanDriveNow},
      {"interface and loader", Flag(0x20) | Flag(0x2C), {}, {&E::ScsiInterfaceError, &E::DriveHardwareError}, TapeDriveHardwareError},
      {"two media life flags", Flag(0x07) | Flag(0x16), {}, {&E::MediaLife}, TapeDriveMediaLifeExpired},
      {"two snapped tape flags", Flag(0x0D) | Flag(0x0E), {}, {&E::TapeSnapped}, TapeDriveSnappedTape},
      {"highest flag, not the gravest", Flag(0x03) | Flag(0x15), {}, {&E::HardError, &E::TimetoCleanDrive}, TapeDriveTimetoClean},
      {"interface above hardware", Flag(0x16) | Flag(0x1E) | Flag(0x20), {}, {&E::MediaLife, &E::DriveHardwareError, &E::ScsiInterfaceError}, TapeDriveScsiConnectionError},
      {"ignored flags above the last of the table", Flag(0x14) | Flag(0x2D) | Flag(0x40), {}, {&E::DriveRequiresCleaning}, TapeDriveCleanDriveNow},
      {"every ignored flag", ignored, {}, {}, TapeDriveProblemNone},
      {"every flag", all, {}, kEveryField, TapeDriveHardwareError},
      {"value byte 0x02", 0, {{0x03, 0x02}}, {&E::HardError}, TapeDriveHardwareError},
      {"value byte 0x80 beside a set flag", Flag(0x01), {{0x14, 0x80}}, {&E::ReadWarning, &E::DriveRequiresCleaning}, TapeDriveCleanDriveNow},
      {"value byte 0x02 of an ignored flag", 0, {{0x04, 0x02}}, {}, TapeDriveProblemNone},
      // clang-format on
  };
  HostedDrive hosted;
  Probe(hosted);
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    hosted.drive.State().tapeAlertFlags = c.flags;
    // Overrides are replaced on each pass, so an empty map clears the previous case's value bytes.
    hosted.drive.State().tapeAlertValueOverrides = c.values;
    Query query(TAPE_CHECK_FOR_DRIVE_PROBLEM);
    EXPECT_EQ(Ask(hosted, query).status, TAPE_STATUS_SUCCESS);
    // With the state settled present, the drive problem query sends only the TapeAlert page.
    EXPECT_EQ(hosted.Cdbs(), std::vector<Bytes>{kTapeAlertPage});
    EXPECT_EQ(query.DeviceErrors(), DeviceErrors(c.fields));
    EXPECT_EQ(query.warning.DriveProblemType, c.problem);
  }
}

// A default drive supports TapeAlert. The simulated drive clears its flags once the page is read,
// so the second query finds no problem and an all-FALSE record.
TEST(TapeAlertReport, ReadingThePageClearsTheDrivesFlags) {
  HostedDrive hosted;
  hosted.drive.State().tapeAlertFlags = Flag(0x14);
  Query first(TAPE_QUERY_DEVICE_ERROR_DATA);
  Ask(hosted, first);
  EXPECT_EQ(first.warning.DriveProblemType, ULONG{TapeDriveCleanDriveNow});
  Query second(TAPE_QUERY_DEVICE_ERROR_DATA);
  Ask(hosted, second);
  EXPECT_EQ(second.warning.DriveProblemType, ULONG{TapeDriveProblemNone});
  EXPECT_EQ(second.DeviceErrors(), DeviceErrors({}));
}

// ---------------------------------------------------------------------------
// Failures of the reports' own commands.

TEST(HealthQuery, AFailingLogSenseEndsTheRequestWithItsStatus) {
  // A check condition on one page ends the request with the status its sense maps to, and no
  // further page is sent. A failure on the read page leaves the write half already parsed in the
  // record.
  const struct {
    const char *name;
    ULONG method;
    Bytes failing;
    uint8_t key, asc;
    TAPE_STATUS status;
    std::vector<Bytes> sent;
    bool writeHalf;  // the write counters reached the record
  } kCases[] = {
      // clang-format off
      {"write page", TAPE_QUERY_IO_ERROR_DATA, kWritePage, SCSI_SENSE_HARDWARE_ERROR, 0x44, TAPE_STATUS_IO_DEVICE_ERROR, {kWritePage}, false},
      {"read page", TAPE_QUERY_IO_ERROR_DATA, kReadPage, SCSI_SENSE_MEDIUM_ERROR, 0x11, TAPE_STATUS_DEVICE_DATA_ERROR, {kWritePage, kReadPage}, true},
      {"TapeAlert page", TAPE_QUERY_DEVICE_ERROR_DATA, kTapeAlertPage, SCSI_SENSE_NOT_READY, 0x04, TAPE_STATUS_DEVICE_NOT_READY, {kTapeAlertPage}, false},
      // clang-format on
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    HostedDrive hosted(TapeAlert(true));
    // Probing first keeps the probe out of the failing request, so Cdbs() shows only the pages.
    Query probe(kUnsupportedMethod);
    Ask(hosted, probe);
    hosted.hook = AnswerTo(c.failing, CheckCondition(c.key, c.asc));
    auto &state = hosted.drive.State();
    // These counts and flag would name a problem if the report finished: 0x9000 is past 0x8000 and
    // flag 0x03 sets HardError. The record must still show none.
    state.writeErrorCounters = {{0x0003, 0x5000}, {0x0004, 2}, {0x0006, 0x9000}};
    state.readErrorCounters = {{0x0003, 0x5000}, {0x0006, 0x9000}};
    state.tapeAlertFlags = Flag(0x03);

    Query query(c.method);
    EXPECT_EQ(Ask(hosted, query).status, c.status);
    EXPECT_EQ(hosted.Cdbs(), c.sent);
    // A write page failure must leave the I/O record all zero. A read page failure must leave
    // exactly the write half, with a total of 0x5000 + 0x9000.
    ExpectEndedEarly(query, c.method,
                     c.writeHalf ? WriteHalf(0x5000, 2, 0x9000) : WMI_TAPE_PROBLEM_IO_ERROR{});
  }
}

// Each case refuses one buffer allocation, counted from 0 within the request, so the request ends
// with TAPE_STATUS_INSUFFICIENT_RESOURCES at that step.
TEST(HealthQuery, NoDataBufferAtEachStep) {
  const struct {
    const char *name;
    bool probed;  // a query has settled the TapeAlert state already
    ULONG method;
    ULONG refused;  // index of the refused buffer in the request
    std::vector<Bytes> sent;
    LONG state;
    bool writeHalf;
  } kCases[] = {
      // clang-format off
      {"probe", false, TAPE_CHECK_FOR_DRIVE_PROBLEM, 0, {}, LTO_TAPEALERT_UNPROBED, false},
      {"write page after the probe", false, TAPE_QUERY_IO_ERROR_DATA, 1, {kProbe}, LTO_TAPEALERT_PRESENT, false},
      {"write page", true, TAPE_QUERY_IO_ERROR_DATA, 0, {}, LTO_TAPEALERT_PRESENT, false},
      {"read page", true, TAPE_QUERY_IO_ERROR_DATA, 1, {kWritePage}, LTO_TAPEALERT_PRESENT, true},
      {"TapeAlert page", true, TAPE_QUERY_DEVICE_ERROR_DATA, 0, {}, LTO_TAPEALERT_PRESENT, false},
      // clang-format on
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    HostedDrive hosted;
    if (c.probed) Probe(hosted);
    hosted.drive.State().writeErrorCounters = {{0x0003, 0x10}, {0x0004, 0x30}, {0x0006, 0x20}};
    hosted.drive.State().readErrorCounters = {{0x0003, 0x4000}};
    hosted.drive.State().tapeAlertFlags = Flag(0x01);
    // Returning false refuses the allocation with the given index; the second argument is ignored.
    hosted.device->SetAllocationPolicy(
        [refused = c.refused](ULONG index, ULONG) { return index != refused; });

    Query query(c.method);
    const Bytes stale = query.Whole();
    EXPECT_EQ(Ask(hosted, query).status, TAPE_STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(hosted.Cdbs(), c.sent);
    EXPECT_EQ(hosted.Extension().TapeAlertState, c.state);
    // Only a probe that was never sent leaves the state unprobed. A sent probe that fails is
    // final, as AFailedProbeRecordsNoTapeAlertForGood shows.
    if (c.state == LTO_TAPEALERT_UNPROBED) {
      // Nothing reached a report: the record is as it was, and the next
      // query probes again.
      EXPECT_EQ(query.Whole(), stale);
      // An empty policy lets every allocation through again, so the next query can probe and read
      // the TapeAlert page.
      hosted.device->SetAllocationPolicy({});
      Query next(c.method);
      EXPECT_EQ(Ask(hosted, next).status, TAPE_STATUS_SUCCESS);
      EXPECT_EQ(hosted.Cdbs(), (std::vector<Bytes>{kProbe, kTapeAlertPage}));
      continue;
    }
    // The read counter of 0x4000 would give a warning had the read page been parsed, so a problem
    // type of none shows that it was not.
    ExpectEndedEarly(query, c.method,
                     c.writeHalf ? WriteHalf(0x10, 0x30, 0x20) : WMI_TAPE_PROBLEM_IO_ERROR{});
  }
}

}  // namespace
}  // namespace tape::testing
