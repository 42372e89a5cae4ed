// The host's one seam: each answer read once into typed facts, a request's
// report bounded, and each command outside a request told with its origin;
// the data path watched only by an observer that asks for it.
#include "host/request_report.h"

#include <gtest/gtest.h>

#include "tests/fixture.h"

namespace tape::testing {
namespace {

Bytes LogSense(uint8_t page) {
  Bytes cdb(CDB10GENERIC_LENGTH);
  ScsiBuildLogSense(cdb.data(), page, 512);
  return cdb;
}

Bytes ReadPosition(uint8_t form) {
  Bytes cdb(CDB10GENERIC_LENGTH);
  ScsiBuildReadPosition(cdb.data(), form);
  return cdb;
}

Bytes ReadBlockLimits() {
  Bytes cdb(CDB6GENERIC_LENGTH);
  ScsiBuildReadBlockLimits(cdb.data());
  return cdb;
}

// A log page of the given parameters, each (code, value bytes).
Bytes LogPage(uint8_t page, const std::vector<std::pair<uint16_t, Bytes>> &parameters) {
  size_t length = 0;
  for (const auto &parameter : parameters) {
    length += LOG_PARAMETER_HEADER_LENGTH + parameter.second.size();
  }
  Bytes out(LOG_HEADER_LENGTH + length);
  ScsiPutLogHeader(out.data(), page, static_cast<uint16_t>(length));
  size_t at = LOG_HEADER_LENGTH;
  for (const auto &[code, value] : parameters) {
    ScsiPutLogParameterHeader(&out[at], code, 0, static_cast<uint8_t>(value.size()));
    at += LOG_PARAMETER_HEADER_LENGTH;
    for (const uint8_t byte : value) out[at++] = byte;
  }
  return out;
}

TEST(DecodeAnswer, ReadsLogPagesOnlyAsAskedAndWhole) {
  const Bytes alerts = LogPage(LOG_PAGE_TAPE_ALERT, {{3, {0x01}}, {5, {0x00}}, {64, {0, 0x80}}});
  AnswerFacts facts = DecodeAnswer(LogSense(LOG_PAGE_TAPE_ALERT), alerts, ScsiResult{});
  EXPECT_EQ(facts.page, LOG_PAGE_TAPE_ALERT);
  EXPECT_TRUE(facts.logPage);
  EXPECT_EQ(facts.tapeAlertFlags, (uint64_t{1} << 2) | (uint64_t{1} << 63));
  EXPECT_EQ(facts.wholeParameters, (std::vector<uint16_t>{3, 5, 64}));

  // Another page than the one asked for is no answer to it.
  facts = DecodeAnswer(LogSense(LOG_PAGE_TAPE_CAPACITY), alerts, ScsiResult{});
  EXPECT_FALSE(facts.logPage);
  EXPECT_FALSE(facts.tapeAlertFlags);
  EXPECT_TRUE(facts.wholeParameters.empty());

  // A parameter the answer cuts is not whole; one past what came is absent.
  Bytes capacity = LogPage(LOG_PAGE_TAPE_CAPACITY, {{1, {0, 0, 0, 9}}, {3, {0, 0, 0, 9}}});
  capacity.resize(capacity.size() - 2);
  facts = DecodeAnswer(LogSense(LOG_PAGE_TAPE_CAPACITY), capacity, ScsiResult{});
  EXPECT_EQ(facts.wholeParameters, (std::vector<uint16_t>{1}));
  EXPECT_FALSE(facts.tapeAlertFlags);

  // A refused command's buffer holds nothing the drive sent.
  facts = DecodeAnswer(LogSense(LOG_PAGE_TAPE_ALERT), alerts,
                       CheckCondition(SCSI_SENSE_ILLEGAL_REQUEST, SCSI_ASC_INVALID_FIELD_IN_CDB));
  EXPECT_FALSE(facts.good);
  EXPECT_FALSE(facts.logPage);
  EXPECT_FALSE(facts.tapeAlertFlags);
  ASSERT_TRUE(facts.sense);
  EXPECT_EQ(facts.sense->key, SCSI_SENSE_ILLEGAL_REQUEST);
}

TEST(DecodeAnswer, ReadsPositionsLimitsAndSense) {
  Bytes shortForm(READ_POSITION_SHORT_LENGTH);
  ScsiPosition at;
  at.flags = READ_POSITION_BOP;
  at.block = 7;
  ScsiPutShortPosition(shortForm.data(), at);
  AnswerFacts facts = DecodeAnswer(ReadPosition(READ_POSITION_SHORT_FORM), shortForm, ScsiResult{});
  ASSERT_TRUE(facts.position);
  EXPECT_EQ(facts.position->block, 7u);
  EXPECT_TRUE(facts.position->blockKnown);
  EXPECT_FALSE(facts.position->fileKnown);
  EXPECT_EQ(facts.positionForm, READ_POSITION_SHORT_FORM);
  // Each form is read as the form asked for: twelve bytes hold the short
  // form's block, not the long form's.
  const Bytes twelve(shortForm.begin(), shortForm.begin() + 12);
  EXPECT_TRUE(DecodeAnswer(ReadPosition(READ_POSITION_SHORT_FORM), twelve, ScsiResult{}).position);
  EXPECT_FALSE(DecodeAnswer(ReadPosition(READ_POSITION_LONG_FORM), twelve, ScsiResult{}).position);
  Bytes longForm(READ_POSITION_LONG_LENGTH);
  at.file = 2;
  ScsiPutLongPosition(longForm.data(), at);
  facts = DecodeAnswer(ReadPosition(READ_POSITION_LONG_FORM), longForm, ScsiResult{});
  ASSERT_TRUE(facts.position);
  EXPECT_EQ(facts.position->block, 7u);
  EXPECT_TRUE(facts.position->fileKnown);
  EXPECT_EQ(facts.position->file, 2u);

  const Bytes limits{0x00, 0x10, 0x00, 0x00, 0x00, 0x01};
  facts = DecodeAnswer(ReadBlockLimits(), limits, ScsiResult{});
  ASSERT_TRUE(facts.blockLimits);
  EXPECT_EQ(facts.blockLimits->maximum, 0x100000u);
  EXPECT_FALSE(
      DecodeAnswer(ReadBlockLimits(), Bytes(limits.begin(), limits.end() - 1), ScsiResult{})
          .blockLimits);

  const struct {
    ScsiSense sense;
    bool cleaning;
  } kCases[] = {
      {{SCSI_SENSE_NO_SENSE, SCSI_ASC_NO_ADDITIONAL_SENSE, SCSI_ASCQ_CLEANING_REQUESTED}, true},
      {{SCSI_SENSE_RECOVERED_ERROR, SCSI_ASC_NO_ADDITIONAL_SENSE, SCSI_ASCQ_CLEANING_REQUESTED},
       false},
      {{SCSI_SENSE_NO_SENSE, SCSI_ASC_NO_ADDITIONAL_SENSE, SCSI_ASCQ_NO_ADDITIONAL_SENSE}, false},
  };
  for (const auto &c : kCases) {
    RequestReport report;
    CommandTrace command;
    command.facts = DecodeAnswer(kTestUnitReady, {}, CheckCondition(c.sense));
    report.Keep(command);
    EXPECT_EQ(report.CleaningRequested(), c.cleaning) << int{c.sense.key};
  }
}

TEST(RequestReport, KeepsABoundedNumberOfCommands) {
  RequestReport report;
  EXPECT_TRUE(report.SentNothing());
  for (size_t i = 0; i < kReportedCommands + 3; i++) {
    CommandTrace command;
    command.cdb = i == 0 ? ReadBlockLimits() : kTestUnitReady;
    report.Keep(command);
  }
  EXPECT_EQ(report.commands.size(), kReportedCommands);
  EXPECT_EQ(report.commandsNotKept, 3u);
  EXPECT_FALSE(report.SentNothing());
  EXPECT_EQ(report.Last(SCSIOP_READ_BLOCK_LIMITS), &report.commands.front());
  EXPECT_EQ(report.Last(SCSIOP_SPACE), nullptr);
  report.Clear();
  EXPECT_TRUE(report.SentNothing());
}

// Tells what it is told, and whether it watches the data path.
class Watcher : public ConversationObserver {
 public:
  explicit Watcher(bool dataPath) : dataPath_(dataPath) {}
  void OnCommand(const CommandTrace &command) override { commands.push_back(command); }
  bool WatchesDataPath() const override { return dataPath_; }
  std::vector<CommandTrace> commands;

 private:
  bool dataPath_;
};

TEST(Seam, TellsEachCommandOutsideARequestWithItsOrigin) {
  for (const bool dataPath : {false, true}) {
    SCOPED_TRACE(dataPath);
    HostedDrive hosted;
    Watcher watcher(dataPath);
    BindStatus status{};
    std::unique_ptr<Device> device =
        Device::Bind(hosted.registration, hosted.relay, &status, &watcher, "binding here");
    ASSERT_EQ(status, BindStatus::Bound);
    ASSERT_EQ(watcher.commands.size(), 1u);
    EXPECT_EQ(watcher.commands[0].origin, CommandOrigin::Binding);
    EXPECT_EQ(watcher.commands[0].why, "binding here");
    EXPECT_EQ(watcher.commands[0].cdb[0], SCSIOP_INQUIRY);

    // The tool's own LOG SENSE, its answer decoded from the whole buffer.
    Bytes cdb = LogSense(LOG_PAGE_SUPPORTED_PAGES);
    Bytes buffer(512);
    device->Direct({cdb, DataDirection::In, buffer, 60}, "pages");
    ASSERT_EQ(watcher.commands.size(), 2u);
    EXPECT_EQ(watcher.commands[1].origin, CommandOrigin::Direct);
    EXPECT_EQ(watcher.commands[1].why, "pages");
    EXPECT_TRUE(watcher.commands[1].facts.logPage);

    // A data command is seen only by an observer that watches the data path.
    Bytes write(CDB6GENERIC_LENGTH);
    ScsiBuildWrite6(write.data(), ScsiTransfer6{false, false, 100});
    Bytes data(100, 0x5A);
    device->Send({write, DataDirection::Out, data, 60});
    ASSERT_EQ(watcher.commands.size(), dataPath ? 3u : 2u);
    if (dataPath) {
      EXPECT_EQ(watcher.commands[2].origin, CommandOrigin::DataPath);
      EXPECT_EQ(watcher.commands[2].dataOut.size(), kTracedDataBytes);
    }

    // A transport's own command reaches the same observer.
    TransportObserver &asTransport = watcher;
    asTransport.OnTransportCommand(
        "after login", {kTestUnitReady, DataDirection::None, {}, 5},
        CheckCondition(SCSI_SENSE_UNIT_ATTENTION, SCSI_ASC_POWER_ON_OR_RESET));
    EXPECT_EQ(watcher.commands.back().origin, CommandOrigin::Transport);
    EXPECT_EQ(watcher.commands.back().why, "after login");
    EXPECT_EQ(watcher.commands.back().status, TAPE_STATUS_BUS_RESET);
  }
}

}  // namespace
}  // namespace tape::testing
