// status, in the shape operators know from mt, and wait. status sends only
// what it shows: the driver's status and position requests, and one MODE
// SENSE of the block descriptor for the density, block size and write
// protection.
#include <fmt/format.h>
#include <scsi/sg_lib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "host/sense.h"
#include "tools/families.h"
#include "tools/names.h"

namespace ltoctl {

namespace {

using tape::Request;

// What status shows, each as the drive gave it in this run or absent with
// the reason.
struct StatusFacts {
  RequestEnd ready;
  bool online = false;
  PositionFacts position;
  Fact<uint64_t> file;
  Fact<uint64_t> blockInFile;
  Fact<ScsiModeHeader> medium;
  std::optional<uint64_t> warningZone;  // the drive's, when its page was read
  Fact<bool> cleaning;
  DriveSession::Landing landing;
};

// Whether cleaning was asked for: a drive may say so as mere information
// (NO SENSE, cleaning requested), which the request takes as success; by
// status; by TapeAlert flags 20 and 21 read in this run; and, asked here,
// by the sequential access page's cleaning parameter, which reading does
// not clear, so that every run tells the same.
// The page read also gives the drive's own warning zone (parameter 6, the
// megabytes from early warning to the end), into Zone.
Fact<bool> Cleaning(DriveSession &session, const RequestEnd &ready, std::optional<uint64_t> *zone) {
  constexpr uint16_t kEarlyWarningToEnd = 6;
  constexpr uint64_t kMb = 1000000;
  const bool told =
      ready.status == TAPE_STATUS_REQUIRES_CLEANING || ready.report.CleaningRequested();
  if (told || (session.TapeAlertSeen() & TAPE_ALERT_CLEANING_FLAGS) != 0) {
    return Fact<bool>::Known(true);
  }
  const LogPage page = ReadLogPage(session, LOG_PAGE_SEQUENTIAL_ACCESS, "sequential access");
  for (const LogParameter &parameter : page.parameters) {
    const std::optional<uint64_t> megabytes = parameter.Number();
    if (parameter.code == kEarlyWarningToEnd && megabytes && *megabytes <= UINT64_MAX / kMb) {
      *zone = *megabytes * kMb;
    }
  }
  for (const LogParameter &parameter : page.parameters) {
    if (parameter.code != LOG_PARAMETER_CLEANING_REQUIRED) continue;
    if (const std::optional<uint64_t> value = parameter.Number()) {
      return Fact<bool>::Known(*value != 0);
    }
  }
  if (session.TapeAlertRead()) return Fact<bool>::Known(false);
  return Fact<bool>::Unknown(
      (page.ok() ? "the drive's sequential access page holds no cleaning parameter"
                 : page.refusal.text) +
      ", the drive did not say so otherwise in this run, and its TapeAlert flags were not read "
      "('ltoctl tapealert' reads them)");
}

void GatherPlace(DriveSession &session, const std::string &command, StatusFacts *facts) {
  facts->position = GatherPosition(session, false, command);
  facts->landing = session.Landed();
  const std::optional<PositionAnswer> &answer = facts->position.answer;
  if (!facts->position.block.known()) {
    facts->file = Fact<uint64_t>::Unknown(facts->position.block.why());
  } else if (answer && answer->file) {
    facts->file = Fact<uint64_t>::Known(*answer->file);
  } else if (answer && answer->beginning) {
    facts->file = Fact<uint64_t>::Known(0);  // no filemark lies before the beginning
  } else {
    facts->file = Fact<uint64_t>::Unknown(
        "the drive gave its position in the short READ POSITION form, which holds no file");
  }
  if (facts->landing.afterFilemark) {
    facts->blockInFile = Fact<uint64_t>::Known(0);
  } else if (facts->file.known() && facts->file.value() == 0) {
    facts->blockInFile = Fact<uint64_t>::Known(facts->position.block.value());
  } else {
    facts->blockInFile = Fact<uint64_t>::Unknown(
        facts->file.known() ? "the drive gives no block within a file past the first"
                            : facts->file.why());
  }
}

StatusFacts GatherStatus(DriveSession &session, const Command &command) {
  StatusFacts facts;
  facts.ready = session.Send(Request::GetStatus, nullptr, command.name);
  facts.online = facts.ready.ok();
  facts.cleaning = Cleaning(session, facts.ready, &facts.warningZone);
  if (!facts.online) return facts;
  GatherPlace(session, command.name, &facts);
  facts.medium = ReadBlockDescriptor(session);
  return facts;
}

std::vector<std::string> Flags(const StatusFacts &facts) {
  std::vector<std::string> flags;
  const std::optional<PositionAnswer> &answer = facts.position.answer;
  const bool placed = facts.position.block.known() && answer.has_value();
  if (placed && answer->beginning) flags.emplace_back("BOT");
  if (facts.landing.afterFilemark) flags.emplace_back("EOF");
  if (facts.landing.atEndOfData) flags.emplace_back("EOD");
  if (placed && answer->end) flags.emplace_back("EOT");
  if (facts.medium.known() && facts.medium.value().writeProtected) flags.emplace_back("WR_PROT");
  flags.emplace_back("ONLINE");
  if (facts.cleaning.known() && facts.cleaning.value()) flags.emplace_back("CLN");
  return flags;
}

void AddNumber(Record *r, const std::string &key, const std::string &label,
               const Fact<uint64_t> &fact) {
  if (fact.known()) {
    r->Number(key, label, fact.value());
  } else {
    AddUnknown(r, key, label, fact.why());
  }
}

void DescribeMedium(const Fact<ScsiModeHeader> &medium, Record *r) {
  if (!medium.known()) {
    AddUnknown(r, "density_code", "Density code", medium.why());
    AddUnknown(r, "block_size", "Block size", medium.why());
    return;
  }
  const ScsiModeHeader &d = medium.value();
  r->Add("density_code", "Density code", uint64_t{d.densityCode},
         fmt::format("0x{:02X} ({})", d.densityCode, DensityName(d.densityCode)))
      .JsonOnly("density", SnakeCase(DensityName(d.densityCode)))
      .Number("block_size", "Block size", d.blockLength,
              d.blockLength == 0 ? "variable" : Bytes(d.blockLength));
}

// Not ready: only what the drive's answer tells is shown.
void DescribeNotReady(const StatusFacts &facts, Record *r) {
  if (facts.ready.status == TAPE_STATUS_NO_MEDIA) {
    std::vector<std::string> flags = {"DR_OPEN"};
    if (facts.cleaning.known() && facts.cleaning.value()) flags.emplace_back("CLN");
    r->Add("flags", "Flags", flags, Join(flags, " "));
    return;
  }
  const bool attention = facts.ready.status == TAPE_STATUS_MEDIA_CHANGED ||
                         facts.ready.status == TAPE_STATUS_BUS_RESET;
  AddUnknown(r, "flags", "Flags",
             (attention ? "not read because of a unit attention: " : "the drive is not ready: ") +
                 facts.ready.refusal.text);
}

Record DescribeStatus(const StatusFacts &facts) {
  Record r;
  r.title = "Drive status";
  if (facts.online) {
    AddNumber(&r, "file_number", "File number", facts.file);
    AddNumber(&r, "block_in_file", "Block in file", facts.blockInFile);
    AddNumber(&r, "block", "Block", facts.position.block);
    const std::vector<std::string> flags = Flags(facts);
    r.Add("flags", "Flags", flags, Join(flags, " "));
    DescribeMedium(facts.medium, &r);
  } else {
    DescribeNotReady(facts, &r);
  }
  if (facts.cleaning.known()) {
    r.YesNo("cleaning_requested", "Cleaning requested", facts.cleaning.value());
  } else {
    AddUnknown(&r, "cleaning_requested", "Cleaning requested", facts.cleaning.why());
  }
  return r;
}

}  // namespace

Outcome RunStatus(DriveSession &session, const Command &command, const StatusOptions &options) {
  const StatusFacts facts = GatherStatus(session, command);
  Outcome outcome = Outcome::Of(command.name, facts.ready, DescribeStatus(facts));
  outcome.shown = true;  // why the drive is not ready is part of its status
  if (facts.online && facts.position.answer && facts.position.answer->unknown) {
    outcome.exitCode = kExitMediumHardware;
    outcome.error = kPositionUnknown;
    outcome.refusal = {Refusal::By::Drive, kPositionUnknown, kExitMediumHardware};
  }
  if (options.verbose) {
    DriveFacts drive = GatherDrive(session, command.name);
    drive.driveWarningZone = facts.warningZone;
    outcome.record.Object("binding", "Driver", BindingRecord(session));
    if (drive.end.ok()) {
      outcome.record.Object("drive", "Drive parameters", DescribeDrive(drive));
      outcome.record.fields.back().records.front().title.clear();
    }
  }
  return outcome;
}

// ---------------------------------------------------------------------------
// wait: until a motion started with --immediate has ended.

namespace {

bool StillMoving(const DirectAnswer &answer) {
  ScsiSense sense{};
  const bool hasSense = answer.result.DecodeSense(&sense);
  // Becoming ready, or an operation in progress: the motion goes on.
  return answer.result.delivery == tape::Delivery::Delivered &&
         (answer.result.status == SCSISTAT_BUSY ||
          (hasSense && sense.key == SCSI_SENSE_NOT_READY && sense.asc == 0x04 &&
           (sense.ascq == 0x01 || sense.ascq == 0x07)));
}

void ShowProgress(const DirectAnswer &answer) {
  int progress = 0;
  std::string text = "waiting for the drive";
  if (sg_get_sense_progress_fld(answer.result.senseData.data(), answer.result.senseLength,
                                &progress)) {
    text += fmt::format(": {:.0f}%", progress * 100.0 / 65536);
  }
  (void)std::fprintf(stderr, "\r%s ", text.c_str());
}

}  // namespace

Outcome RunWait(DriveSession &session, const Command &command, const WaitOptions &options) {
  Outcome outcome;
  outcome.command = command.name;
  const bool terminal = isatty(STDERR_FILENO) != 0;
  const auto start = std::chrono::steady_clock::now();
  for (unsigned polls = 1;; polls++) {
    const DirectAnswer answer =
        session.Direct("whether the drive is still busy (TEST UNIT READY)", TestUnitReadyCdb(), 0);
    if (!StillMoving(answer)) {
      outcome.status = tape::MapScsiResult(answer.result);
      if (outcome.status != TAPE_STATUS_SUCCESS) {
        outcome.refusal = AnswerRefusal(answer.result, "TEST UNIT READY");
      }
      outcome.record.title = "The drive has ended its motion.";
      outcome.record.JsonOnly("polls", uint64_t{polls});
      if (terminal) (void)std::fputs("\n", stderr);
      return outcome;
    }
    if (terminal) ShowProgress(answer);
    if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(options.timeoutSeconds)) {
      outcome.status = TAPE_STATUS_DEVICE_BUSY;
      outcome.context = fmt::format("still busy after {} s", options.timeoutSeconds);
      outcome.exitCode = kExitTimeout;
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(options.intervalMs));
  }
}

}  // namespace ltoctl
