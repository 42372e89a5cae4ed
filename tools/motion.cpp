// Motion: load and its kin, erase, marks, position, rewind, locate, space.
#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "tools/families.h"
#include "tools/names.h"

namespace ltoctl {

namespace {

using tape::Request;

struct PrepareName {
  ULONG operation;
  const char *symbol;
  const char *done;
  // The verb used when --immediate is given, passed to Started, for example "Load started; ...".
  const char *motion;  // with --immediate the drive has only begun it
};

// RunPrepare indexes this table by the operation's value and never reads the operation member, so
// row N must be the operation whose constant is N (TAPE_LOAD through TAPE_UNLOCK count up from
// zero); a reordered row would print another operation's words.
constexpr PrepareName kPrepareNames[] = {
    {TAPE_LOAD, "TAPE_LOAD", "Loaded.", "Load"},
    {TAPE_UNLOAD, "TAPE_UNLOAD", "Unloaded.", "Unload"},
    {TAPE_TENSION, "TAPE_TENSION", "Tensioned.", "Retension"},
    {TAPE_LOCK, "TAPE_LOCK", "Locked: removal of the cartridge is prevented.", "Lock"},
    {TAPE_UNLOCK, "TAPE_UNLOCK", "Unlocked: removal of the cartridge is allowed.", "Unlock"},
};

// An immediate motion has only started when the request ends: 'ltoctl wait'
// tells when it has ended.
std::string Started(const std::string &what) {
  // For example Started("Rewind") gives "Rewind started; 'ltoctl wait' waits for its end."
  return what + " started; 'ltoctl wait' waits for its end.";
}

uint64_t Magnitude(int64_t offset) {
  // Negating after the cast to unsigned keeps the most negative int64_t defined: it becomes 2^63,
  // where signed negation would overflow. For example -5 gives 5 and 5 gives 5.
  return offset < 0 ? 0 - static_cast<uint64_t>(offset) : static_cast<uint64_t>(offset);
}

// Marks written past the early-warning point: the drive wrote them and
// says, with no error, that the end of the tape nears.
bool WrittenInEarlyWarning(const RequestEnd &end) {
  // Only an end-of-media status qualifies, and only when the last WRITE FILEMARKS sent carried
  // sense with key NO SENSE and the end-of-medium flag set; any other sense key means the marks
  // were not written, and this returns false.
  if (end.status != TAPE_STATUS_END_OF_MEDIA) return false;
  const tape::CommandTrace *sent = end.report.Last(SCSIOP_WRITE_FILEMARKS);
  return sent != nullptr && sent->facts.sense && sent->facts.sense->key == SCSI_SENSE_NO_SENSE &&
         (sent->facts.sense->flags & SCSI_SENSE_END_OF_MEDIUM) != 0;
}

// One row per counted SPACE method: its constant, the symbol given in JSON, and the unit in the
// singular and plural for Plural.
struct SpaceName {
  ULONG method;
  const char *symbol;
  const char *one;
  const char *many;
};

// clang-format off
constexpr SpaceName kSpaceNames[] = {
    {TAPE_SPACE_RELATIVE_BLOCKS, "TAPE_SPACE_RELATIVE_BLOCKS", "block", "blocks"},
    {TAPE_SPACE_FILEMARKS, "TAPE_SPACE_FILEMARKS", "filemark", "filemarks"},
    {TAPE_SPACE_SEQUENTIAL_FMKS, "TAPE_SPACE_SEQUENTIAL_FMKS", "sequential filemark", "sequential filemarks"},
    {TAPE_SPACE_SETMARKS, "TAPE_SPACE_SETMARKS", "setmark", "setmarks"},
    {TAPE_SPACE_SEQUENTIAL_SMKS, "TAPE_SPACE_SEQUENTIAL_SMKS", "sequential setmark", "sequential setmarks"},
};
// clang-format on

// The method's constant and what the motion reads as when done.
struct MotionWords {
  // The constant's name as text, turned into a JSON name by RunSetPosition.
  std::string method;
  std::string done;
};

MotionWords LocateWords(const SetPositionOptions &options) {
  // For example, immediate, absolute, offset 100 gives "Locate to absolute block 100 started;
  // ..."; not immediate, logical, offset 7 gives "Located logical block 7."
  std::string done = fmt::format("{} {} block {}", options.immediate ? "Locate to" : "Located",
                                 options.absolute ? "absolute" : "logical", options.offset);
  return {options.absolute ? "TAPE_ABSOLUTE_BLOCK" : "TAPE_LOGICAL_BLOCK",
          options.immediate ? Started(done) : done + "."};
}

MotionWords SpaceWords(const SetPositionOptions &options) {
  // Spacing to end of data takes no count, so the offset is not shown.
  if (options.method == TAPE_SPACE_END_OF_DATA) {
    return {"TAPE_SPACE_END_OF_DATA", "Spaced to end of data."};
  }
  for (const SpaceName &name : kSpaceNames) {
    if (name.method != options.method) continue;
    // The sign of the offset picks the direction and Magnitude the count: TAPE_SPACE_FILEMARKS
    // with offset -3 gives "Spaced over 3 filemarks backwards.". Immediate is not shown for a
    // space.
    return {name.symbol, "Spaced over " + Plural(Magnitude(options.offset), name.one, name.many) +
                             (options.offset < 0 ? " backwards." : " forwards.")};
  }
  // A method in no row gives empty symbol and text.
  return {};
}

MotionWords SetPositionWords(const SetPositionOptions &options) {
  // Rewind and the two locate methods are named here; every other method is treated as a space.
  switch (options.method) {
    case TAPE_REWIND:
      return {"TAPE_REWIND", options.immediate ? Started("Rewind") : "Rewound."};
    case TAPE_LOGICAL_BLOCK:
    case TAPE_ABSOLUTE_BLOCK:
      return LocateWords(options);
    default:
      return SpaceWords(options);
  }
}

// A count or address the driver refused before sending anything: the
// limit of the command's field it broke.
struct FieldLimit {
  // Names the command and field in the message and in JSON.
  const char *field;
  // Both bounds are inclusive.
  int64_t minimum;
  int64_t maximum;
};

std::optional<FieldLimit> LimitOf(ULONG method, bool marks) {
  // Marks take the WRITE FILEMARKS limit whatever the method; RunMarks passes method 0 for this
  // reason.
  if (marks) return FieldLimit{"WRITE FILEMARKS(6) count", 0, SCSI_WRITE_FILEMARKS6_COUNT_MAXIMUM};
  switch (method) {
    case TAPE_ABSOLUTE_BLOCK:
    case TAPE_LOGICAL_BLOCK:
      return FieldLimit{"LOCATE(10) block address", 0, SCSI_LOCATE10_BLOCK_MAXIMUM};
    case TAPE_REWIND:
    case TAPE_SPACE_END_OF_DATA:
      // Neither rewind nor space-to-end-of-data carries a count or address, so there is nothing to
      // exceed.
      return std::nullopt;
    default:
      return FieldLimit{"SPACE(6) count", SCSI_SPACE6_COUNT_MINIMUM, SCSI_SPACE6_COUNT_MAXIMUM};
  }
}

void TellLimit(ULONG method, bool marks, int64_t given, const RequestEnd &end, Outcome *outcome) {
  // Only a driver refusal of the parameter, before any command reached the drive, is explained
  // here; a refusal from the drive itself has its own sense.
  if (end.status != TAPE_STATUS_INVALID_PARAMETER || !end.report.SentNothing()) return;
  const std::optional<FieldLimit> limit = LimitOf(method, marks);
  // A value inside the range means the refusal had another cause, and nothing is added rather than
  // a wrong explanation.
  if (!limit || (given >= limit->minimum && given <= limit->maximum)) return;
  outcome->detail = fmt::format("{} is beyond what the {} carries ({} to {})", given, limit->field,
                                limit->minimum, limit->maximum);
  Record facts;
  facts.JsonOnly("field", std::string(limit->field))
      .JsonOnly("given", given)
      .JsonOnly("minimum", limit->minimum)
      .JsonOnly("maximum", limit->maximum);
  // The bounds go into the failure as a "limit" object, in JSON only; the text reads, for example,
  // "-1 is beyond what the LOCATE(10) block address carries (0 to ...)".
  outcome->failure.Object("limit", "", std::move(facts));
}

// A SPACE that stopped early: the drive's information field holds what it
// did not do (the residue), so what it passed is told.
void TellResidue(const SetPositionOptions &options, const RequestEnd &end, Outcome *outcome) {
  const tape::CommandTrace *sent = end.report.Last(SCSIOP_SPACE);
  // Needs a failed request, a counted method, a SPACE actually sent, and sense whose information
  // field is valid; otherwise there is no residue to read.
  if (end.ok() || options.method == TAPE_SPACE_END_OF_DATA || sent == nullptr ||
      !sent->facts.sense || !sent->facts.sense->infoValid) {
    return;
  }
  const uint64_t asked = Magnitude(options.offset);
  // Both are taken without sign, so a backward space compares like a forward one.
  const uint64_t residue = Magnitude(sent->facts.sense->information);
  const SpaceName *name = nullptr;
  for (const SpaceName &candidate : kSpaceNames) {
    if (candidate.method == options.method) name = &candidate;
  }
  // A residue larger than the request cannot be a count of what was left undone, so nothing is
  // claimed.
  if (name == nullptr || residue > asked) return;
  // For example, 10 filemarks asked with residue 3 gives "stopped after 7 of 10 filemarks (residue
  // 3)".
  const uint64_t passed = asked - residue;
  outcome->detail =
      fmt::format("stopped after {} of {} {} (residue {})", passed, asked, name->many, residue);
  Record facts;
  facts.JsonOnly("requested", asked)
      .JsonOnly("passed", passed)
      .JsonOnly("residue", residue)
      .JsonOnly("unit", SnakeCase(name->many));
  outcome->failure.Object("stopped_early", "", std::move(facts));
}

// A LOCATE that stopped short (at end of data, say) gives no residue: where
// the tape stands is asked of the drive instead.
void TellWhereLocateStopped(DriveSession &session, const Command &command,
                            const SetPositionOptions &options, const RequestEnd &end,
                            Outcome *outcome) {
  // Only a locate is handled here; a space's shortfall is told by TellResidue.
  const bool locate = options.method == TAPE_LOGICAL_BLOCK || options.method == TAPE_ABSOLUTE_BLOCK;
  // What stops a motion on the way: a mark, end of data, an end of the tape.
  constexpr TAPE_STATUS kStops[] = {TAPE_STATUS_NO_DATA_DETECTED, TAPE_STATUS_END_OF_MEDIA,
                                    TAPE_STATUS_EOM_OVERFLOW,     TAPE_STATUS_FILEMARK_DETECTED,
                                    TAPE_STATUS_SETMARK_DETECTED, TAPE_STATUS_BEGINNING_OF_MEDIA};
  // Returns unless a failed locate actually sent LOCATE and ended on one of the stops; other
  // failures leave the position in doubt and are not followed up.
  if (end.ok() || !locate || end.report.Last(SCSIOP_LOCATE) == nullptr ||
      std::find(std::begin(kStops), std::end(kStops), end.status) == std::end(kStops)) {
    return;
  }
  // A second request, READ POSITION, goes to the drive here; only its block is used, and its own
  // failure is dropped silently.
  const PositionFacts stopped = GatherPosition(session, options.absolute, command.name);
  if (!stopped.block.known()) return;
  const char *type = options.absolute ? "absolute" : "logical";
  // For example, a logical locate to 500 that ended at 120 reads "stopped at logical block 120 of
  // the 500 asked for".
  outcome->detail = fmt::format("stopped at {} block {} of the {} asked for", type,
                                stopped.block.value(), options.offset);
  Record facts;
  facts.JsonOnly("type", std::string(type)).JsonOnly("block", stopped.block.value());
  outcome->failure.Object("stopped_at", "", std::move(facts));
}

// Where the motion left the tape, as a tape class driver follows it.
void Land(DriveSession &session, const SetPositionOptions &options, const RequestEnd &end) {
  DriveSession::Landing &landing = session.Landed();
  // Cleared first, so each motion starts from no landing and a failed one other than end of data
  // leaves none.
  landing = {};
  // A failure reporting no data means the tape stands at end of data.
  if (end.status == TAPE_STATUS_NO_DATA_DETECTED) landing.atEndOfData = true;
  if (end.ok()) {
    // On success only a space to end of data is at end of data, and only a forward filemark space
    // lands just after a filemark; a rewind or locate clears both.
    landing.atEndOfData = options.method == TAPE_SPACE_END_OF_DATA;
    landing.afterFilemark = options.method == TAPE_SPACE_FILEMARKS && options.offset > 0;
  }
}

}  // namespace

std::string OnOff(bool value) { return value ? "on" : "off"; }

std::string Bytes(uint64_t value) {
  // For example 1 gives "1 byte" and 0 gives "0 bytes".
  return std::to_string(value) + (value == 1 ? " byte" : " bytes");
}

std::string Plural(uint64_t count, const std::string &one, const std::string &many) {
  // Only a count of exactly 1 takes the singular, so 0 reads as "0 filemarks".
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

void Append(Record *to, const Record &from) {
  // Appends the fields in order after those already there; the title of from is not copied.
  to->fields.insert(to->fields.end(), from.fields.begin(), from.fields.end());
}

Outcome RunPrepare(DriveSession &session, const Command &command, const PrepareOptions &options) {
  TAPE_PREPARE prepare{};
  prepare.Operation = options.operation;
  prepare.Immediate = options.immediate;
  const RequestEnd end = session.Send(Request::Prepare, &prepare, command.name);
  // Relies on the table order: the operation's value is the row index.
  const PrepareName &name = kPrepareNames[options.operation];
  Record r;
  // The title is set whatever the drive answered; Outcome::Of weighs the request's end.
  r.title = options.immediate ? Started(name.motion) : std::string(name.done);
  r.JsonOnly("operation", JsonName(name.symbol)).JsonOnly("immediate", options.immediate);
  return Outcome::Of(command.name, end, std::move(r));
}

Outcome RunErase(DriveSession &session, const Command &command, const EraseOptions &options) {
  TAPE_ERASE erase{};
  // The long/short choice is both sent and shown from the same flag, so the words match the
  // request.
  erase.Type = options.longErase ? TAPE_ERASE_LONG : TAPE_ERASE_SHORT;
  erase.Immediate = options.immediate;
  const RequestEnd end = session.Send(Request::Erase, &erase, command.name);
  const std::string type = options.longErase ? "long" : "short";
  Record r;
  r.title = options.immediate ? Started("Erase (" + type + ")") : "Erased (" + type + ").";
  r.JsonOnly("type", type).JsonOnly("immediate", options.immediate);
  return Outcome::Of(command.name, end, std::move(r));
}

Outcome RunMarks(DriveSession &session, const Command &command, const MarksOptions &options) {
  TAPE_WRITE_MARKS marks{};
  marks.Type = options.setmarks ? TAPE_SETMARKS : TAPE_FILEMARKS;
  marks.Count = options.count;
  marks.Immediate = options.immediate;
  RequestEnd end = session.Send(Request::WriteMarks, &marks, command.name);
  // Past the early-warning point the marks are written: a success the
  // operator is warned of, and the run goes on.
  const bool earlyWarning = WrittenInEarlyWarning(end);
  // Turned into success before anything reads the status, so the landing below is set and
  // Outcome::Of reports success; the warning is added at the end.
  if (earlyWarning) end.status = TAPE_STATUS_SUCCESS;
  // Marks end the data where they are written.
  session.Landed() = {};
  // Only a successful write of at least one mark sets a landing; zero marks or a failure leave it
  // cleared.
  if (end.ok() && options.count > 0) session.Landed() = {!options.setmarks, true};
  const std::string written = options.setmarks ? Plural(options.count, "setmark", "setmarks")
                                               : Plural(options.count, "filemark", "filemarks");
  Record r;
  r.title = options.immediate ? Started("Writing " + written) : "Wrote " + written + ".";
  r.JsonOnly("type", std::string(options.setmarks ? "setmarks" : "filemarks"))
      .JsonOnly("count", uint64_t{options.count})
      .JsonOnly("immediate", options.immediate)
      .JsonOnly("early_warning", earlyWarning);
  Outcome outcome = Outcome::Of(command.name, end, std::move(r));
  // Method 0 is ignored because marks is true; the count is widened so the limit check compares it
  // as signed.
  TellLimit(0, true, int64_t{options.count}, end, &outcome);
  if (earlyWarning) {
    outcome.warnings.emplace_back(
        "past the early-warning point: the marks are written, and the tape nears its end");
  }
  return outcome;
}

PositionFacts GatherPosition(DriveSession &session, bool absolute, const std::string &command) {
  TAPE_GET_POSITION position{};
  position.Type = absolute ? TAPE_ABSOLUTE_POSITION : TAPE_LOGICAL_POSITION;
  PositionFacts facts;
  facts.end = session.Send(Request::GetPosition, &position, command);
  const tape::CommandTrace *read = facts.end.report.Last(SCSIOP_READ_POSITION);
  // The drive's answer is parsed only if READ POSITION was actually sent.
  if (read != nullptr) facts.answer = PositionAnswerOf(*read);
  // Three outcomes: a number on success, the drive's own "unknown position" reason, or the refusal
  // text of the failed request.
  if (facts.end.ok()) {
    // The drive reports an unsigned block number; the record holds it signed.
    facts.block = Fact<uint64_t>::Known(static_cast<uint64_t>(position.Offset.QuadPart));
  } else if (facts.answer && facts.answer->unknown) {
    // A drive that answers but does not know where it is has a reason of
    // its own, shown instead of a number.
    facts.block = Fact<uint64_t>::Unknown(kPositionUnknown);
  } else {
    facts.block = Fact<uint64_t>::Unknown(facts.end.refusal.text);
  }
  return facts;
}

Record DescribePosition(const PositionFacts &facts, bool absolute) {
  Record r;
  const std::string label = absolute ? "Absolute block" : "Logical block";
  // The partition is always given as 0.
  r.JsonOnly("type", std::string(absolute ? "absolute" : "logical")).JsonOnly("partition", 0);
  if (facts.block.known()) {
    r.Number("block", label, facts.block.value());
  } else {
    AddUnknown(&r, "block", label, facts.block.why());
  }
  return r;
}

Outcome RunPosition(DriveSession &session, const Command &command, const PositionOptions &options) {
  const PositionFacts facts = GatherPosition(session, options.absolute, command.name);
  Outcome outcome = Outcome::Of(command.name, facts.end, DescribePosition(facts, options.absolute));
  // A drive that answered but does not know its position is made a medium or hardware failure
  // refused by the drive, overriding what Outcome::Of chose.
  if (facts.answer && facts.answer->unknown) {
    outcome.exitCode = kExitMediumHardware;
    outcome.error = kPositionUnknown;
    outcome.refusal = {Refusal::By::Drive, kPositionUnknown, kExitMediumHardware};
  }
  return outcome;
}

Outcome RunSetPosition(DriveSession &session, const Command &command,
                       const SetPositionOptions &options) {
  TAPE_SET_POSITION position{};
  position.Method = options.method;
  position.Offset.QuadPart = options.offset;
  position.Immediate = options.immediate;
  // The words depend only on the options, so they are built before the request is sent.
  const MotionWords words = SetPositionWords(options);
  const RequestEnd end = session.Send(Request::SetPosition, &position, command.name);
  // The landing is taken from this motion's own end, before TellWhereLocateStopped sends READ
  // POSITION.
  Land(session, options, end);
  Record r;
  r.title = words.done;
  r.JsonOnly("method", JsonName(words.method))
      .JsonOnly("offset", int64_t{options.offset})
      .JsonOnly("immediate", options.immediate);
  Outcome outcome = Outcome::Of(command.name, end, std::move(r));
  // TellLimit looks only at a request that sent nothing and the other two at one whose SPACE or
  // LOCATE was sent, so one of them at most writes the detail.
  TellLimit(options.method, false, options.offset, end, &outcome);
  TellResidue(options, end, &outcome);
  TellWhereLocateStopped(session, command, options, end, &outcome);
  return outcome;
}

// Spaces over the filemarks asked, then one filemark the other way, leaving the tape on the near
// side of the last one: 3 spaces +3 then -1, and -2 spaces -2 then +1.
Outcome RunSpaceAndStepBack(DriveSession &session, const Command &command,
                            const StepBackOptions &options) {
  SetPositionOptions space;
  space.method = TAPE_SPACE_FILEMARKS;
  space.offset = options.filemarks;
  Outcome outcome = RunSetPosition(session, command, space);
  // A failed or hung first space is returned as it is, with no step back.
  if (outcome.status != TAPE_STATUS_SUCCESS || outcome.hung) return outcome;
  SetPositionOptions back = space;
  back.offset = options.filemarks < 0 ? 1 : -1;
  Outcome stepped = RunSetPosition(session, command, back);
  // The failed step back is returned with context saying which half failed.
  if (stepped.status != TAPE_STATUS_SUCCESS || stepped.hung) {
    stepped.context = "stepping back over the last filemark";
    return stepped;
  }
  const uint64_t count = Magnitude(options.filemarks);
  // On success the first space's outcome is returned with a title covering both motions; the step
  // back's record is dropped.
  outcome.record.title = fmt::format("Spaced over {} {} {}, then {} over the last one.", count,
                                     count == 1 ? "filemark" : "filemarks",
                                     options.filemarks < 0 ? "backwards" : "forwards",
                                     options.filemarks < 0 ? "forwards" : "back");
  return outcome;
}

namespace {

bool Ended(const Outcome &outcome) {
  // A hung request counts as not ended even when its status is success.
  return outcome.status == TAPE_STATUS_SUCCESS && !outcome.hung;
}

// The rewind that asf and rewoffl begin with; its failure says so.
Outcome RewindFirst(DriveSession &session, const Command &command) {
  SetPositionOptions rewind;
  rewind.method = TAPE_REWIND;
  Outcome rewound = RunSetPosition(session, command, rewind);
  // The context is set only on failure, so a good rewind keeps its plain title.
  if (!Ended(rewound)) rewound.context = "rewinding first";
  return rewound;
}

}  // namespace

Outcome RunAbsoluteFile(DriveSession &session, const Command &command,
                        const AbsoluteFileOptions &options) {
  Outcome rewound = RewindFirst(session, command);
  // File 0 is the start of the tape, so the rewind's own outcome is the answer.
  if (!Ended(rewound) || options.file == 0) return rewound;
  SetPositionOptions space;
  space.method = TAPE_SPACE_FILEMARKS;
  space.offset = options.file;
  Outcome outcome = RunSetPosition(session, command, space);
  if (Ended(outcome)) {
    // For example file 3 reads "Rewound, then spaced over 3 filemarks: at file 3."; a failed space
    // keeps its own title.
    outcome.record.title =
        fmt::format("Rewound, then spaced over {}: at file {}.",
                    Plural(Magnitude(options.file), "filemark", "filemarks"), options.file);
  }
  return outcome;
}

Outcome RunRewindUnload(DriveSession &session, const Command &command) {
  Outcome rewound = RewindFirst(session, command);
  if (!Ended(rewound)) return rewound;
  // The unload waits for its end, not immediate, so the outcome tells whether the cartridge left.
  Outcome outcome = RunPrepare(session, command, PrepareOptions{TAPE_UNLOAD, false});
  // The combined title replaces the unload's only when it ended well.
  if (Ended(outcome)) outcome.record.title = "Rewound and unloaded.";
  return outcome;
}

}  // namespace ltoctl
