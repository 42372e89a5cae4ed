// The simulated drive over time and under events: immediate motions that
// take time, power and resets, cartridges going in, wear and cleaning, and
// faults injected on the next command of a kind.
#include <gtest/gtest.h>

#include <vector>

#include "lto.h"
#include "sim/state_file.h"
#include "tests/motion_support.h"

namespace tape::testing {
namespace {

using sim::Cartridge;
using sim::CommandClass;
using sim::Fault;
using sim::FaultKind;
using sim::Medium;
using sim::Profile;

constexpr uint32_t kOneMb = 1000000;

struct Sense3 {
  uint8_t key = 0, asc = 0, ascq = 0;
  bool operator==(const Sense3 &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Sense3 &s) {
  return out << int{s.key} << "/" << std::hex << int{s.asc} << "/" << int{s.ascq};
}

Sense3 OutcomeOf(const ScsiResult &result) {
  if (result.status == SCSISTAT_GOOD) return {};
  const ScsiSense sense = SenseOf(result);
  return {sense.key, sense.asc, sense.ascq};
}

const Sense3 kGood{};
const Sense3 kInProgress{SCSI_SENSE_NOT_READY, 0x04, 0x07};
const Bytes kRequestSense{0x03, 0, 0, 0, 18, 0};
const Bytes kInquiry{0x12, 0, 0, 0, 36, 0};
const Bytes kReadPosition{0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The progress indication of fixed sense data, or -1 without SKSV.
int Progress(const ScsiResult &result) {
  if ((result.senseData[15] & 0x80) == 0) return -1;
  return (result.senseData[16] << 8) | result.senseData[17];
}

// A 100 MB cartridge half written, the tape at end of data.
class Timed : public ::testing::Test {
 protected:
  Timed() : hosted(HalfWritten()) {}
  static Profile HalfWritten() {
    Profile profile;
    profile.capacityMb = 100;
    return profile;
  }
  void SetUp() override { WriteBlocks(hosted.drive, 50, kOneMb); }

  ScsiResult Send(const Bytes &cdb, size_t room = 0) {
    return SendToDrive(hosted.drive, cdb, room ? DataDirection::In : DataDirection::None,
                       Bytes(room))
        .result;
  }

  HostedDrive hosted;
};

TEST_F(Timed, ImmediateMotionsTakeTimeByDistanceAndReportProgress) {
  const struct {
    const char *name;
    Bytes cdb;
    uint64_t durationMs;
    uint64_t position;  // when it is over
    Sense3 after;       // TEST UNIT READY when it is over
  } cases[] = {
      // clang-format off
      // At LTO-8 speed: a long erase of the whole tape takes 1333333 ms,
      // searching over it 300 times less, threading 600 ms.
      {"rewind from the middle", {0x01, 0x01, 0, 0, 0, 0}, 2222, 0, kGood},
      {"locate back 40%", {0x2B, 0x01, 0, 0, 0, 0, 10, 0, 0, 0}, 1777, 10, kGood},
      {"long erase of the second half", {0x19, 0x03, 0, 0, 0, 0}, 666666, 50, kGood},
      {"unload: rewind and unthread", {0x1B, 0x01, 0, 0, 0, 0}, 2822, 0, {SCSI_SENSE_NOT_READY, 0x04, 0x02}},
      // clang-format on
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    hosted.drive.State().position = 50;
    hosted.drive.State().loaded = true;
    ASSERT_EQ(Send(c.cdb).status, SCSISTAT_GOOD);

    ScsiResult busy = Send(kTestUnitReady);
    EXPECT_EQ(OutcomeOf(busy), kInProgress);
    EXPECT_EQ(Progress(busy), 0);
    hosted.clock.now += c.durationMs / 2;
    busy = Send(kTestUnitReady);
    EXPECT_EQ(OutcomeOf(busy), kInProgress);
    EXPECT_NEAR(Progress(busy), 0x8000, 0x40);
    EXPECT_EQ(OutcomeOf(Send(kReadPosition, 20)), kInProgress);
    // What a drive still answers while its tape moves.
    DriveAnswer sense = SendToDrive(hosted.drive, kRequestSense, DataDirection::In, Bytes(18));
    ASSERT_EQ(sense.result.status, SCSISTAT_GOOD);
    EXPECT_EQ(sense.data[2] & 0x0F, SCSI_SENSE_NO_SENSE);
    EXPECT_EQ(sense.data[12], 0x00);
    EXPECT_EQ(sense.data[13], 0x16);  // operation in progress
    EXPECT_EQ(sense.data[15], 0x80);
    EXPECT_NEAR((sense.data[16] << 8) | sense.data[17], 0x8000, 0x40);
    EXPECT_EQ(Send(kInquiry, 36).status, SCSISTAT_GOOD);
    EXPECT_EQ(Send({0x4D, 0, 0x71, 0, 0, 0, 0, 0, 0x24, 0}, 36).status, SCSISTAT_GOOD);
    // The driver hears that the drive is not ready.
    TAPE_GET_POSITION position{TAPE_LOGICAL_POSITION, 0, {}};
    EXPECT_EQ(hosted.Run(Request::GetPosition, &position).status, TAPE_STATUS_DEVICE_NOT_READY);

    hosted.clock.now += c.durationMs - c.durationMs / 2;
    EXPECT_EQ(OutcomeOf(Send(kTestUnitReady)), c.after);
    EXPECT_EQ(hosted.drive.State().position, c.position);
  }
}

TEST_F(Timed, WithoutTheImmediateBitTheMotionIsOverWhenTheDriveAnswers) {
  for (const Bytes &cdb : {Bytes{0x01, 0, 0, 0, 0, 0}, Bytes{0x2B, 0, 0, 0, 0, 0, 30, 0, 0, 0},
                           Bytes{0x19, 0x01, 0, 0, 0, 0}}) {
    EXPECT_EQ(Send(cdb).status, SCSISTAT_GOOD);
    EXPECT_EQ(OutcomeOf(Send(kTestUnitReady)), kGood);
  }
  // And through the driver: an immediate rewind leaves the drive busy, for
  // no time at all when the tape is at its beginning already.
  hosted.drive.State().position = 0;
  EXPECT_EQ(SetPosition(hosted, TAPE_REWIND, 0, TRUE).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(hosted.Run(Request::GetStatus, nullptr).status, TAPE_STATUS_SUCCESS);
  hosted.drive.State().position = 20;
  EXPECT_EQ(SetPosition(hosted, TAPE_REWIND, 0, TRUE).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(hosted.Run(Request::GetStatus, nullptr).status, TAPE_STATUS_DEVICE_NOT_READY);
  hosted.clock.now += 60000;
  EXPECT_EQ(hosted.Run(Request::GetStatus, nullptr).status, TAPE_STATUS_SUCCESS);
}

TEST_F(Timed, AMotionGoesOnBetweenRunsOfTheStateFile) {
  ASSERT_EQ(Send({0x01, 0x01, 0, 0, 0, 0}).status, SCSISTAT_GOOD);
  const std::string text = sim::FormatStateFile(hosted.drive.GetProfile(), hosted.drive.State());
  sim::SavedDrive saved;
  std::string error;
  ASSERT_TRUE(sim::ParseStateFile(text, &saved, &error)) << error;
  TestClock later;
  later.now = hosted.clock.now + 1666;  // of 2222
  sim::SimDrive next(saved.profile, later.Source());
  next.State() = saved.state;
  EXPECT_NEAR(next.Progress().value_or(0), 0xC000, 0x40);
  EXPECT_EQ(OutcomeOf(SendToDrive(next, kTestUnitReady).result), kInProgress);
  later.now += 556;
  EXPECT_EQ(OutcomeOf(SendToDrive(next, kTestUnitReady).result), kGood);
  EXPECT_FALSE(next.Progress().has_value());
}

// A drive in motion refuses to unload, from the bus or from its button; the
// erase goes on to its end.
TEST_F(Timed, AnImmediateEraseKeepsTheCartridgeInUntilItEnds) {
  hosted.drive.State().position = 0;
  ASSERT_EQ(Send({0x19, 0x03, 0, 0, 0, 0}).status, SCSISTAT_GOOD);
  hosted.clock.now += 1000;
  EXPECT_EQ(OutcomeOf(Send({0x1B, 0x01, 0, 0, 0, 0})), kInProgress);
  EXPECT_EQ(OutcomeOf(Send({0x1B, 0, 0, 0, 0, 0})), kInProgress);
  EXPECT_FALSE(hosted.drive.RemoveCartridge());
  EXPECT_TRUE(hosted.drive.State().present);
  EXPECT_EQ(hosted.drive.State().motion.kind, sim::MotionKind::Erase);
  hosted.clock.now += 1333333;
  EXPECT_EQ(OutcomeOf(Send({0x1B, 0, 0, 0, 0, 0})), kGood);
  EXPECT_TRUE(hosted.drive.RemoveCartridge());
  EXPECT_FALSE(hosted.drive.State().present);
}

// A motion that would start after the clock's time (a clock set back, a
// file from elsewhere) starts when it is first seen, and lasts no longer.
TEST_F(Timed, AMotionFromTheFutureLastsOnlyItsDuration) {
  hosted.drive.State().motion =
      sim::Motion{sim::MotionKind::Rewind, hosted.clock.now + 86400000, 2000};
  EXPECT_EQ(OutcomeOf(Send(kTestUnitReady)), kInProgress);
  hosted.clock.now += 1999;
  EXPECT_EQ(OutcomeOf(Send(kTestUnitReady)), kInProgress);
  hosted.clock.now += 1;
  EXPECT_EQ(OutcomeOf(Send(kTestUnitReady)), kGood);
}

// Motion times follow the generation's speed: a newer drive erases its
// (larger) tape at its own rate.
TEST(SimEvents, MotionTimesFollowTheGenerationsSpeed) {
  const struct {
    uint8_t generation;
    uint64_t eraseMs;  // a long erase of the whole tape
  } cases[] = {{5, 428571}, {7, 800000}, {8, 1333333}, {9, 1800000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(int{c.generation});
    Profile profile;
    profile.generation = c.generation;
    TestClock clock;
    sim::SimDrive drive(profile, clock.Source());
    ASSERT_EQ(SendToDrive(drive, {0x19, 0x03, 0, 0, 0, 0}).result.status, SCSISTAT_GOOD);
    EXPECT_EQ(drive.State().motion.durationMs, c.eraseMs);
    EXPECT_LE(drive.State().motion.durationMs, sim::MotionLimitMs());
  }
}

TEST(SimEvents, PowerResetsAndCartridgesRaiseTheirUnitAttentions) {
  const struct {
    const char *name;
    void (*happen)(sim::SimDrive &);
    Sense3 attention;
    TAPE_STATUS driverSees;
    uint64_t position;     // after it
    uint32_t blockLength;  // after it
    bool locked;
  } cases[] = {
      // clang-format off
      {"power cycle", [](sim::SimDrive &d) { d.PowerCycle(); }, {SCSI_SENSE_UNIT_ATTENTION, 0x29, 0x00}, TAPE_STATUS_BUS_RESET, 0, 0, false},
      {"reset", [](sim::SimDrive &d) { d.Reset(); }, {SCSI_SENSE_UNIT_ATTENTION, 0x29, 0x00}, TAPE_STATUS_BUS_RESET, 3, 512, false},
      {"new cartridge", [](sim::SimDrive &d) { d.InsertCartridge(Cartridge::Of(7, Medium::Data)); }, {SCSI_SENSE_UNIT_ATTENTION, 0x28, 0x00}, TAPE_STATUS_MEDIA_CHANGED, 0, 512, true},
      // clang-format on
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    HostedDrive hosted;
    WriteBlocks(hosted.drive, 5);
    hosted.drive.State().position = 3;
    hosted.drive.State().blockLength = 512;
    hosted.drive.State().preventRemoval = true;
    c.happen(hosted.drive);
    EXPECT_EQ(hosted.Run(Request::GetStatus, nullptr).status, c.driverSees);
    EXPECT_EQ(hosted.Run(Request::GetStatus, nullptr).status, TAPE_STATUS_SUCCESS);
    EXPECT_EQ(hosted.drive.State().position, c.position);
    EXPECT_EQ(hosted.drive.State().blockLength, c.blockLength);
    EXPECT_EQ(hosted.drive.State().preventRemoval, c.locked);

    c.happen(hosted.drive);
    EXPECT_EQ(OutcomeOf(SendToDrive(hosted.drive, kInquiry, DataDirection::In, Bytes(36)).result),
              kGood);  // INQUIRY does not take the attention
    EXPECT_EQ(OutcomeOf(SendToDrive(hosted.drive, kTestUnitReady).result), c.attention);
  }
}

// A health query of the driver, as the class driver would make it.
WMI_TAPE_PROBLEM_WARNING Health(HostedDrive &hosted, ULONG method) {
  WMI_TAPE_PROBLEM_WARNING warning{};
  TAPE_WMI_OPERATIONS operation{method, sizeof(warning), &warning};
  EXPECT_EQ(hosted.Run(Request::WmiOperations, &operation).status, TAPE_STATUS_SUCCESS);
  return warning;
}

TEST(SimEvents, InjectedFaultsAnswerAndAreCountedAsARealDriveDoes) {
  using E = WMI_TAPE_PROBLEM_DEVICE_ERROR;
  using Io = WMI_TAPE_PROBLEM_IO_ERROR;
  using IoField = ULONG Io::*;
  const Bytes write{0x0A, 0, 0, 0x02, 0, 0};
  const Bytes space{0x11, 0, 0, 0, 1, 0};
  const Bytes load{0x1B, 0, 0, 0, 1, 0};
  const Bytes rewind{0x01, 0, 0, 0, 0, 0};
  const struct {
    const char *name;
    Fault fault;
    Bytes cdb;
    Sense3 answer;
    bool carriedOut;
    std::vector<BOOLEAN E::*> flags;
    std::vector<IoField> counters;  // each 1
  } cases[] = {
      // clang-format off
      {"recovered write", {FaultKind::Recovered, CommandClass::Write}, write, {SCSI_SENSE_RECOVERED_ERROR, 0x17, 0x01}, true, {&E::WriteWarning}, {&Io::WriteTotalCorrectedErrors, &Io::WriteCorrectionAlgorithmProcessed, &Io::WriteTotalErrors}},
      {"recovered read", {FaultKind::Recovered, CommandClass::Read}, space, {SCSI_SENSE_RECOVERED_ERROR, 0x17, 0x01}, true, {&E::ReadWarning}, {&Io::ReadTotalCorrectedErrors, &Io::ReadCorrectionAlgorithmProcessed, &Io::ReadTotalErrors}},
      {"write error", {FaultKind::Medium, CommandClass::Write}, write, {SCSI_SENSE_MEDIUM_ERROR, 0x0C, 0x00}, false, {&E::HardError, &E::WriteFailure}, {&Io::WriteTotalUncorrectedErrors, &Io::WriteCorrectionAlgorithmProcessed, &Io::WriteTotalErrors}},
      {"unrecovered read error", {FaultKind::Medium, CommandClass::Any}, space, {SCSI_SENSE_MEDIUM_ERROR, 0x11, 0x00}, false, {&E::HardError, &E::ReadFailure}, {&Io::ReadTotalUncorrectedErrors, &Io::ReadCorrectionAlgorithmProcessed, &Io::ReadTotalErrors}},
      {"load failure", {FaultKind::Medium, CommandClass::Load}, load, {SCSI_SENSE_MEDIUM_ERROR, 0x53, 0x00}, false, {&E::DriveHardwareError}, {}},
      {"hardware error", {FaultKind::Hardware, CommandClass::Any}, rewind, {SCSI_SENSE_HARDWARE_ERROR, 0x44, 0x00}, false, {&E::DriveHardwareError}, {}},
      {"worn cartridge", {FaultKind::MediaLife, CommandClass::Write}, write, kGood, true, {&E::MediaLife}, {}},
      // clang-format on
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    HostedDrive hosted;
    WriteBlocks(hosted.drive, 2);
    hosted.drive.State().position = 1;
    hosted.drive.InjectFault(c.fault);
    // Commands that touch no tape pass untouched.
    EXPECT_EQ(OutcomeOf(SendToDrive(hosted.drive, kTestUnitReady).result), kGood);
    const ScsiResult result =
        SendToDrive(hosted.drive, c.cdb, DataDirection::Out, Bytes(size_t{c.cdb[3]} << 8)).result;
    EXPECT_EQ(OutcomeOf(result), c.answer);
    if (c.cdb == write) {
      EXPECT_EQ(hosted.drive.State().tape.Objects(), 2u);
      EXPECT_EQ(hosted.drive.State().position, c.carriedOut ? 2u : 1u);
    }
    // Once only.
    EXPECT_EQ(hosted.drive.State().fault, Fault{});

    const WMI_TAPE_PROBLEM_WARNING devices = Health(hosted, TAPE_QUERY_DEVICE_ERROR_DATA);
    E expectedFlags{};
    for (BOOLEAN E::*flag : c.flags) expectedFlags.*flag = TRUE;
    EXPECT_EQ(0, std::memcmp(devices.TapeData, &expectedFlags, sizeof(E)));
    const WMI_TAPE_PROBLEM_WARNING io = Health(hosted, TAPE_QUERY_IO_ERROR_DATA);
    WMI_TAPE_PROBLEM_IO_ERROR expectedIo{};
    for (IoField counter : c.counters) expectedIo.*counter = 1;
    EXPECT_EQ(0, std::memcmp(io.TapeData, &expectedIo, sizeof(expectedIo)));
  }
}

// With no cartridge in, the drive's first health query (its TapeAlert
// probe a MODE SENSE) finds TapeAlert and the need to clean.
TEST(SimEvents, AnEmptyDriveTellsItWantsCleaning) {
  Profile empty;
  empty.cartridgeLoaded = false;
  HostedDrive hosted(empty);
  hosted.drive.Wear(empty.cleaningIntervalMb * kOneMb);
  EXPECT_EQ(Health(hosted, TAPE_CHECK_FOR_DRIVE_PROBLEM).DriveProblemType, TapeDriveCleanDriveNow);
  EXPECT_EQ(hosted.Extension().TapeAlertState, LTO_TAPEALERT_PRESENT);
  // And again: the need lasts until a cleaning cartridge has run.
  EXPECT_EQ(Health(hosted, TAPE_CHECK_FOR_DRIVE_PROBLEM).DriveProblemType, TapeDriveCleanDriveNow);
}

TEST(SimEvents, WearAsksForCleaningUntilACleaningCartridgeHasRun) {
  Profile profile;
  profile.cleaningIntervalMb = 3;
  HostedDrive hosted(profile);
  WriteBlocks(hosted.drive, 2, kOneMb);
  EXPECT_EQ(OutcomeOf(SendToDrive(hosted.drive, kTestUnitReady).result), kGood);
  WriteBlocks(hosted.drive, 1, kOneMb);
  // Cleaning requested, once, as information: the driver still succeeds.
  EXPECT_EQ(OutcomeOf(SendToDrive(hosted.drive, kTestUnitReady).result),
            (Sense3{SCSI_SENSE_NO_SENSE, 0x00, 0x17}));
  EXPECT_EQ(hosted.Run(Request::GetStatus, nullptr).status, TAPE_STATUS_SUCCESS);
  // Clean now stays raised while the drive is dirty.
  for (int i = 0; i < 2; i++) {
    const WMI_TAPE_PROBLEM_WARNING health = Health(hosted, TAPE_QUERY_DEVICE_ERROR_DATA);
    EXPECT_EQ(health.DriveProblemType, TapeDriveCleanDriveNow);
  }
  // Every unload and load says it again, and so does the first TEST UNIT
  // READY after each load or new cartridge.
  const Sense3 cleaningRequested{SCSI_SENSE_NO_SENSE, 0x00, 0x17};
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(OutcomeOf(SendToDrive(hosted.drive, {0x1B, 0, 0, 0, 0, 0}).result),
              cleaningRequested);
    EXPECT_EQ(OutcomeOf(SendToDrive(hosted.drive, {0x1B, 0, 0, 0, 1, 0}).result),
              cleaningRequested);
    EXPECT_EQ(OutcomeOf(SendToDrive(hosted.drive, kTestUnitReady).result), cleaningRequested);
    EXPECT_EQ(OutcomeOf(SendToDrive(hosted.drive, kTestUnitReady).result), kGood);
  }
  hosted.drive.RemoveCartridge();
  hosted.drive.InsertCartridge(Cartridge::Of(8, Medium::Data));
  EXPECT_EQ(OutcomeOf(SendToDrive(hosted.drive, kTestUnitReady).result).asc, 0x28);  // attention
  EXPECT_EQ(OutcomeOf(SendToDrive(hosted.drive, kTestUnitReady).result), cleaningRequested);

  hosted.drive.RemoveCartridge();
  Cartridge cleaner = Cartridge::Of(8, Medium::Cleaning);
  cleaner.cleaningsLeft = 1;
  hosted.drive.InsertCartridge(cleaner);
  EXPECT_EQ(hosted.drive.State().cartridge.cleaningsLeft, 0u);
  EXPECT_EQ(Health(hosted, TAPE_QUERY_DEVICE_ERROR_DATA).DriveProblemType, TapeDriveProblemNone);
  hosted.drive.RemoveCartridge();
  hosted.drive.InsertCartridge(Cartridge::Of(8, Medium::Data));
  (void)SendToDrive(hosted.drive, kTestUnitReady);  // the unit attention
  EXPECT_EQ(OutcomeOf(SendToDrive(hosted.drive, kTestUnitReady).result), kGood);
  EXPECT_EQ(OutcomeOf(SendToDrive(hosted.drive, {0x1B, 0, 0, 0, 0, 0}).result), kGood);
  hosted.drive.RemoveCartridge();
  hosted.drive.InsertCartridge(cleaner);

  // A spent cleaning cartridge cleans nothing and says it has expired.
  hosted.drive.Wear(uint64_t{5} * kOneMb);
  hosted.drive.RemoveCartridge();
  hosted.drive.InsertCartridge(hosted.drive.State().cartridge);
  const WMI_TAPE_PROBLEM_WARNING health = Health(hosted, TAPE_QUERY_DEVICE_ERROR_DATA);
  const auto &fields = *reinterpret_cast<const WMI_TAPE_PROBLEM_DEVICE_ERROR *>(health.TapeData);
  EXPECT_EQ(fields.MediaLife, TRUE);
  EXPECT_EQ(fields.DriveRequiresCleaning, TRUE);
}

}  // namespace
}  // namespace tape::testing
