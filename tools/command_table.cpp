/*
 * Turns each command's parsed words into its typed options, and holds the table that names every
 * command. Each row of CommandTable pairs a name, aliases, synopsis, help, option specs and
 * argument bounds with a finish function. That function reads the Given (flags, values, positional
 * arguments), checks how they combine, and stores one alternative in Command::options, or throws
 * UsageError. FindCommand and CommandNames walk the rows in table order, and LogPageCode and
 * LogPageKeys translate logs page words through kTapeLogPages.
 */
#include "tools/command_table.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tape_facts.h"

namespace ltoctl {

namespace {

// The pattern test writes when no SIZE is given.
constexpr uint64_t kDefaultTestBytes = 100000000;

// ---------------------------------------------------------------------------
// How each command reads its arguments into its options.

// A command with nothing to choose.
template <class Options>
void Plain(const Given &, Command *c) {
  // Stores a default-built options value, so the alternative held in the variant is the only thing
  // that reaches the runner.
  c->options = Options{};
}

// Shared by every finish function whose row lists kImmediate; a row without that option never has
// the flag set.
bool ImmediateGiven(const Given &given) { return given.Flag("--immediate"); }

// Operation is the driver's prepare request for the row, so load, unload, tension, lock and unlock
// share one function and differ only in the constant they instantiate it with.
template <ULONG Operation>
void FinishPrepare(const Given &given, Command *c) {
  c->options = PrepareOptions{Operation, ImmediateGiven(given)};
}

// The count of an mt word: 1 when left out.
ULONG CountOrOne(const Given &given) {
  // Only the first positional argument is read; the weof and wset rows allow at most one.
  return given.Args().empty() ? 1 : ParseMtCount(given.Args()[0], "count");
}

// The count of an mt motion: 1 when left out. A negative count moves the
// other way, as mt takes it (fsf -2 is bsf 2).
int64_t MotionOrOne(const Given &given, int sign) {
  // Sign comes from the row. bsf 3 gives -1 * 3 = -3, and bsf -2 gives -1 * -2 = 2, which moves
  // forward.
  return sign * (given.Args().empty() ? 1 : ParseMtMotion(given.Args()[0], "count"));
}

// immediate keeps SetPositionOptions' default here, because the mt-style space rows list no
// options.
template <ULONG Method, int Sign>
void FinishMtSpace(const Given &given, Command *c) {
  SetPositionOptions space;
  space.method = Method;
  space.offset = MotionOrOne(given, Sign);
  c->options = space;
}

// fsfm, bsfm: over filemarks, then back over the last.
template <int Sign>
void FinishStepBack(const Given &given, Command *c) {
  c->options = StepBackOptions{MotionOrOne(given, Sign)};
}

// weof and wset reach this with Setmarks false and true; the count defaults to 1 through
// CountOrOne.
template <bool Setmarks>
void FinishMtMarks(const Given &given, Command *c) {
  c->options = MarksOptions{Setmarks, CountOrOne(given), ImmediateGiven(given)};
}

// Maps the word after 'space' to the driver's space method. FinishSpace and SpaceKindNames both
// read this one array, so the words accepted and the words listed stay the same.
struct SpaceKind {
  const char *name;
  ULONG method;
};
// clang-format off
constexpr SpaceKind kSpaceKinds[] = {
    {"blocks", TAPE_SPACE_RELATIVE_BLOCKS},
    {"filemarks", TAPE_SPACE_FILEMARKS},
    {"seqfilemarks", TAPE_SPACE_SEQUENTIAL_FMKS},
    {"setmarks", TAPE_SPACE_SETMARKS},
    {"seqsetmarks", TAPE_SPACE_SEQUENTIAL_SMKS},
    {"eod", TAPE_SPACE_END_OF_DATA},
};
// clang-format on

}  // namespace

// The names come out in the array's order: blocks, filemarks, seqfilemarks, setmarks, seqsetmarks,
// eod.
std::vector<std::string> SpaceKindNames() {
  std::vector<std::string> names;
  for (const SpaceKind &kind : kSpaceKinds) names.emplace_back(kind.name);
  return names;
}

namespace {

// The space row allows 1 to 2 arguments, and args[0] is read here without a check on that basis.
void FinishSpace(const Given &given, Command *c) {
  SetPositionOptions space;
  space.immediate = ImmediateGiven(given);
  const std::vector<std::string> &args = given.Args();
  for (const SpaceKind &kind : kSpaceKinds) {
    // Each kind's name is compared with the first word, and the first match decides the method.
    if (args[0] != kind.name) continue;
    space.method = kind.method;
    // eod takes no count. 'space eod' keeps the default offset, while 'space eod 2' is refused.
    if (kind.method == TAPE_SPACE_END_OF_DATA) {
      if (args.size() > 1) throw UsageError{"eod takes no count"};
      c->options = space;
      return;
    }
    // For example, 'space filemarks' alone is refused, and 'space filemarks -3' sets the offset
    // from ParseMtMotion("-3"), where a negative value means backwards.
    if (args.size() < 2) throw UsageError{"missing count N after '" + args[0] + "'"};
    space.offset = ParseMtMotion(args[1], "count");
    c->options = space;
    return;
  }
  // Reached only when no kind matched, for example 'space records 2'.
  throw UsageError{"unknown kind '" + args[0] +
                   "' (blocks, filemarks, seqfilemarks, setmarks, seqsetmarks or eod)"};
}

void FinishErase(const Given &given, Command *c) {
  EraseOptions erase;
  erase.immediate = ImmediateGiven(given);
  const bool shortErase = given.Flag("--short");
  erase.longErase = given.Flag("--long");
  // Exactly one of the two flags must be given. Neither flag, or both, makes the two booleans
  // equal, and both cases are refused.
  if (shortErase == erase.longErase) {
    throw UsageError{
        "give --short (end of data written here) or --long (the tape erased from here to its "
        "end, as mt erase does)"};
  }
  c->options = erase;
}

void FinishSetDrive(const Given &given, Command *c) {
  const std::optional<std::string> compression = given.Value("--compression");
  const std::optional<std::string> setmarks = given.Value("--setmarks");
  // Missing either value is refused, because one driver request carries both settings.
  if (!compression || !setmarks) {
    throw UsageError{
        "give both --compression on|off and --setmarks on|off: the driver's request sets both"};
  }
  c->options = SetDriveOptions{ParseOnOff(*compression, "--compression"),
                               ParseOnOff(*setmarks, "--setmarks")};
}

void FinishHealth(const Given &given, Command *c) {
  const std::pair<const char *, ULONG> methods[] = {
      {"--check", TAPE_CHECK_FOR_DRIVE_PROBLEM},
      {"--io", TAPE_QUERY_IO_ERROR_DATA},
      {"--device", TAPE_QUERY_DEVICE_ERROR_DATA},
  };
  HealthOptions health;
  int chosen = 0;
  // Counts every flag given; method ends as the last one found. With none given, method keeps
  // HealthOptions' default.
  for (const auto &[flag, method] : methods) {
    if (!given.Flag(flag)) continue;
    chosen++;
    health.method = method;
  }
  // Two or more flags, such as --io --device, are refused.
  if (chosen > 1) throw UsageError{"give only one of --check, --io, --device"};
  c->options = health;
}

void FinishLogs(const Given &given, Command *c) {
  LogsOptions logs;
  // Pages stay in the order given, and a repeated page is kept twice. Each word goes through
  // LogPageCode, so 'temperature', '0x0d' and '13' are all accepted forms.
  for (const std::string &arg : given.values.at("--page")) {
    const std::optional<uint8_t> page = LogPageCode(arg);
    if (!page) throw UsageError{"unknown page '" + arg + "' (" + LogPageKeys() + ")"};
    logs.pages.push_back(*page);
  }
  logs.list = given.Flag("--list");
  logs.raw = given.Flag("--raw");
  // --raw combines with either form. Only --list together with at least one --page is refused.
  if (logs.list && !logs.pages.empty()) throw UsageError{"give --list or --page, not both"};
  c->options = std::move(logs);
}

void FinishWait(const Given &given, Command *c) {
  WaitOptions wait;
  // Without --timeout, timeoutSeconds keeps WaitOptions' default.
  if (auto timeout = given.Value("--timeout")) {
    wait.timeoutSeconds = ParseUlong(*timeout, "--timeout");
  }
  c->options = wait;
}

void FinishStatus(const Given &given, Command *c) {
  // The flag is looked up by its "-v,--verbose" spelling, the same string the status row's
  // OptionSpec uses.
  c->options = StatusOptions{given.Flag("-v,--verbose")};
}

void FinishMark(const Given &given, Command *c) {
  // The mark row requires exactly one argument, so args[0] is present. The count has no default
  // here, unlike weof.
  c->options = MarksOptions{given.Flag("--setmarks"), ParseMtCount(given.Args()[0], "count"),
                            ImmediateGiven(given)};
}

void FinishPosition(const Given &given, Command *c) {
  c->options = PositionOptions{given.Flag("--absolute")};
}

void FinishRewind(const Given &given, Command *c) {
  SetPositionOptions rewind;
  rewind.method = TAPE_REWIND;
  rewind.immediate = ImmediateGiven(given);
  c->options = rewind;
}

void FinishLocate(const Given &given, Command *c) {
  SetPositionOptions locate;
  locate.immediate = ImmediateGiven(given);
  locate.absolute = given.Flag("--absolute");
  // --absolute picks both the flag and the driver method: absolute block versus logical block.
  locate.method = locate.absolute ? TAPE_ABSOLUTE_BLOCK : TAPE_LOGICAL_BLOCK;
  locate.offset = ParseOffset(given.Args()[0], "block");
  c->options = locate;
}

// The eod row lists no options, so Given is ignored and immediate stays at its default.
void FinishEod(const Given &, Command *c) {
  SetPositionOptions eod;
  eod.method = TAPE_SPACE_END_OF_DATA;
  c->options = eod;
}

void FinishCompression(const Given &given, Command *c) {
  // No argument means on, and the || short-circuits so ParseOnOff never runs. The second field,
  // setmark reporting, is always false, matching the row's help.
  c->options =
      SetDriveOptions{given.Args().empty() || ParseOnOff(given.Args()[0], "compression"), false};
}

// Typed as mt's setblk, the size is read as mt reads it (64k).
void FinishBlockSize(const Given &given, Command *c) {
  // c->name must already hold the word typed, alias included. 'setblk 64k' is read by
  // ParseMtCount, while 'block-size' reads its argument with ParseUlong.
  c->options = BlockSizeOptions{c->name == "setblk" ? ParseMtCount(given.Args()[0], "size")
                                                    : ParseUlong(given.Args()[0], "size")};
}

void FinishAsf(const Given &given, Command *c) {
  // The unsigned count from CountOrOne is widened to the signed offset AbsoluteFileOptions holds.
  c->options = AbsoluteFileOptions{static_cast<int64_t>(CountOrOne(given))};
}

// Shared by write, read and test, each of which fills a DataRequest base. Only the values actually
// given overwrite the request's defaults.
void FinishDataOptions(const Given &given, DataRequest *data) {
  if (auto size = given.Value("--block-size")) {
    const ULONG blockSize = ParseUlong(*size, "--block-size");
    // 0 passes this check and means variable blocks. Any value above READ_WRITE6_MAX_LENGTH is
    // refused.
    if (blockSize > READ_WRITE6_MAX_LENGTH) {
      throw UsageError{fmt::format("--block-size {} is more than a block can be ({})", *size,
                                   READ_WRITE6_MAX_LENGTH)};
    }
    data->blockSize = blockSize;
  }
  if (auto count = given.Value("--count")) data->count = ParseSize(*count, "--count");
  if (auto buffer = given.Value("--buffer")) data->buffer = ParseSize(*buffer, "--buffer");
  if (auto most = given.Value("--max-transfer")) {
    const ULONG bytes = ParseUlong(*most, "--max-transfer");
    // Unlike --block-size, 0 is refused here; the accepted range is 1 to READ_WRITE6_MAX_LENGTH.
    if (bytes == 0 || bytes > READ_WRITE6_MAX_LENGTH) {
      throw UsageError{fmt::format("--max-transfer {} is not from 1 to {}, what a transfer can be",
                                   *most, READ_WRITE6_MAX_LENGTH)};
    }
    data->maxTransfer = bytes;
  }
}

void FinishRead(const Given &given, Command *c) {
  ReadOptions read;
  FinishDataOptions(given, &read);
  if (!given.Args().empty()) read.path = given.Args()[0];
  c->options = std::move(read);
}

void FinishWrite(const Given &given, Command *c) {
  WriteOptions write;
  FinishDataOptions(given, &write);
  if (!given.Args().empty()) write.path = given.Args()[0];
  // No data, only the filemark: where data follows the position, that ends
  // the data there, which nobody asks for by writing nothing.
  if (write.count == uint64_t{0}) {
    throw UsageError{
        "write --count 0 would write no data, only a filemark, which ends the data at the "
        "position; give 'weof' to write the filemark alone"};
  }
  c->options = std::move(write);
}

void FinishTest(const Given &given, Command *c) {
  TestOptions test;
  FinishDataOptions(given, &test);
  // FinishDataOptions accepts --count for every data command, so test rejects it here by hand; the
  // test size comes from SIZE instead.
  if (test.count) throw UsageError{"test takes a SIZE, not --count"};
  test.overwrite = given.Flag("--overwrite");
  // With no SIZE, the test size is kDefaultTestBytes (100000000).
  test.testBytes = given.Args().empty() ? kDefaultTestBytes : ParseSize(given.Args()[0], "SIZE");
  // An explicit SIZE of 0 (for example '0') is refused.
  if (test.testBytes == 0) throw UsageError{"test SIZE must be more than 0"};
  c->options = std::move(test);
}

// Every positional argument, portal or device, is kept in order.
void FinishScan(const Given &given, Command *c) { c->options = ScanOptions{given.Args()}; }

void FinishMetrics(const Given &given, Command *c) {
  MetricsOptions metrics{given.Args(), {}};
  // Without --textfile, metrics.textfile stays empty.
  if (const std::optional<std::string> directory = given.Value("--textfile")) {
    metrics.textfile = *directory;
  }
  c->options = std::move(metrics);
}

// Shared by each row that accepts --immediate, so the flag's name and help read the same in every
// place.
const OptionSpec kImmediate{"--immediate", nullptr,
                            "return once the drive has started; see 'wait'"};

}  // namespace

// One row per command, kept on one line each so that the table reads as one.
// clang-format off
const std::vector<CommandSpec> &CommandTable() {
  // A function-local static is built on the first call and then shared. The front row must stay
  // info, because InfoCommand returns front(). FindCommand and CommandNames walk the rows in this
  // order. A maxArgs of SIZE_MAX leaves scan and metrics without an upper bound on arguments.
  static const std::vector<CommandSpec> table = {
      {"info", {}, "info", "report everything about the drive (the default)", {}, 0, 0, Plain<InfoOptions>},
      {"status", {}, "status [-v|--verbose]", "the drive's state as mt shows it: file and block, flags (BOT, EOF, EOD, EOT, WR_PROT, ONLINE, DR_OPEN, CLN), density, block size; exits 2 when the drive is not ready; --verbose adds the driver's view of the drive", {{"-v,--verbose", nullptr, "add the driver's registration and the drive's features"}}, 0, 0, FinishStatus},
      {"load", {}, "load [--immediate]", "load the cartridge", {kImmediate}, 0, 0, FinishPrepare<TAPE_LOAD>},
      {"unload", {"offline", "eject"}, "unload [--immediate]", "unload the cartridge", {kImmediate}, 0, 0, FinishPrepare<TAPE_UNLOAD>},
      {"rewoffl", {}, "rewoffl", "rewind, then unload the cartridge", {}, 0, 0, Plain<RewindUnloadOptions>},
      {"tension", {"retension"}, "tension [--immediate]", "retension the tape", {kImmediate}, 0, 0, FinishPrepare<TAPE_TENSION>},
      {"lock", {}, "lock [--immediate]", "prevent removal of the cartridge", {kImmediate}, 0, 0, FinishPrepare<TAPE_LOCK>},
      {"unlock", {}, "unlock [--immediate]", "allow removal of the cartridge", {kImmediate}, 0, 0, FinishPrepare<TAPE_UNLOCK>},
      {"erase", {}, "erase --short|--long [--immediate]", "erase from the position on; the choice is required: --short writes end of data here, --long erases to the end of the tape (mt's erase is long)", {{"--short", nullptr, "write end of data at the position"}, {"--long", nullptr, "erase from the position to the end of the tape"}, kImmediate}, 0, 0, FinishErase},
      {"mark", {}, "mark [--setmarks] [--immediate] N", "write N filemarks (or setmarks)", {{"--setmarks", nullptr, "write setmarks"}, kImmediate}, 1, 1, FinishMark},
      {"weof", {"eof"}, "weof [--immediate] [N]", "write N filemarks (default 1)", {kImmediate}, 0, 1, FinishMtMarks<false>},
      {"wset", {}, "wset [--immediate] [N]", "write N setmarks (default 1)", {kImmediate}, 0, 1, FinishMtMarks<true>},
      {"position", {"tell"}, "position [--absolute]", "show the logical (or absolute) block position", {{"--absolute", nullptr, "the absolute block"}}, 0, 0, FinishPosition},
      {"rewind", {}, "rewind [--immediate]", "rewind to the beginning of the tape", {kImmediate}, 0, 0, FinishRewind},
      {"locate", {"seek"}, "locate [--absolute] [--immediate] N", "move to logical (or absolute) block N", {{"--absolute", nullptr, "an absolute block"}, kImmediate}, 1, 1, FinishLocate},
      {"space", {}, "space [--immediate] KIND N | space eod", "space over N blocks, filemarks, seqfilemarks, setmarks or seqsetmarks (N < 0: backwards), or to end of data", {kImmediate}, 1, 2, FinishSpace},
      {"fsf", {}, "fsf [N]", "space forwards over N filemarks (default 1)", {}, 0, 1, FinishMtSpace<TAPE_SPACE_FILEMARKS, 1>},
      {"bsf", {}, "bsf [N]", "space backwards over N filemarks (default 1)", {}, 0, 1, FinishMtSpace<TAPE_SPACE_FILEMARKS, -1>},
      {"fsfm", {}, "fsfm [N]", "space forwards over N filemarks, then back over the last (default 1)", {}, 0, 1, FinishStepBack<1>},
      {"bsfm", {}, "bsfm [N]", "space backwards over N filemarks, then forwards over the last (default 1)", {}, 0, 1, FinishStepBack<-1>},
      {"fss", {}, "fss [N]", "space forwards over N setmarks (default 1)", {}, 0, 1, FinishMtSpace<TAPE_SPACE_SETMARKS, 1>},
      {"bss", {}, "bss [N]", "space backwards over N setmarks (default 1)", {}, 0, 1, FinishMtSpace<TAPE_SPACE_SETMARKS, -1>},
      {"fsr", {}, "fsr [N]", "space forwards over N blocks (default 1)", {}, 0, 1, FinishMtSpace<TAPE_SPACE_RELATIVE_BLOCKS, 1>},
      {"bsr", {}, "bsr [N]", "space backwards over N blocks (default 1)", {}, 0, 1, FinishMtSpace<TAPE_SPACE_RELATIVE_BLOCKS, -1>},
      {"eod", {"seod"}, "eod", "space to end of data", {}, 0, 0, FinishEod},
      {"asf", {}, "asf [N]", "rewind, then space forwards over N filemarks: to the start of file N (default 1)", {}, 0, 1, FinishAsf},
      {"drive", {}, "drive", "show the drive parameters", {}, 0, 0, Plain<DriveOptions>},
      {"set-drive", {}, "set-drive --compression on|off --setmarks on|off", "set compression and setmark reporting; the driver's request sets both, so both are given", {{"--compression", "on|off", "compression"}, {"--setmarks", "on|off", "setmark reporting"}}, 0, 0, FinishSetDrive},
      {"compression", {}, "compression [on|off]", "turn compression on (default) or off; setmark reporting goes off with it, as the driver's request sets both", {}, 0, 1, FinishCompression},
      {"media", {}, "media", "show the medium's parameters", {}, 0, 0, Plain<MediaOptions>},
      {"block-size", {"setblk"}, "block-size N", "set the medium's block size to N bytes (0: variable)", {}, 1, 1, FinishBlockSize},
      {"media-types", {}, "media-types", "list the media types, the mounted one marked", {}, 0, 0, Plain<MediaTypesOptions>},
      {"tapealert", {}, "tapealert", "read the TapeAlert log page (sent directly: the driver has no request for it) and name every flag set; reading clears the flags on the drive", {}, 0, 0, Plain<TapeAlertOptions>},
      {"logs", {}, "logs [--list | --page PAGE...] [--raw]", "the drive's log pages: with no page, the list the drive keeps (page 0x00) and every page on it; pages the tool knows decoded, others as hexadecimal parameters; LOG SENSE is sent directly, as the driver has no request for it", {{"--page", "PAGE", "a page by name (write-errors, read-errors, sequential-access, temperature, device-statistics, tapealert, capacity, supported-pages) or number (0x2e, 46); may be given more than once"}, {"--list", nullptr, "the list of pages the drive keeps, alone"}, {"--raw", nullptr, "each page's bytes in hexadecimal too"}}, 0, 0, FinishLogs},
      {"write", {}, "write [--block-size N] [--count N] [--buffer SIZE] [--max-transfer N] [FILE]", "write FILE (default: standard input) to the tape from its position, then a filemark, in fixed blocks of the medium's size (--block-size N sets it first; 0: variable blocks) or variable blocks of 256 KiB; --count N writes at most N blocks; the input is read ahead into a buffer of SIZE (default 16M) while the drive writes", {{"--block-size", "N", "set the medium's block size first (0: variable)"}, {"--count", "N", "write at most N blocks (at least 1: 'weof' writes a filemark alone)"}, {"--buffer", "SIZE", "read the input ahead into SIZE bytes of buffers (default 16M)"}, {"--max-transfer", "N", "send no transfer of more than N bytes (variable blocks of at most N)"}}, 0, 1, FinishWrite},
      {"read", {}, "read [--block-size N] [--count N] [--buffer SIZE] [--max-transfer N] [FILE]", "read from the tape's position into FILE (default: standard output, the report then on standard error) until a filemark (the tape past it, as a tape device stops), end of data or N blocks; the drive reads on into a buffer of SIZE (default 16M) while the output catches up", {{"--block-size", "N", "set the medium's block size first (0: variable)"}, {"--count", "N", "read at most N blocks"}, {"--buffer", "SIZE", "read the tape ahead into SIZE bytes of buffers (default 16M)"}, {"--max-transfer", "N", "ask no transfer for more than N bytes (default: the drive's longest block and what the path takes)"}}, 0, 1, FinishRead},
      {"test", {}, "test [--block-size N] [--overwrite] [--max-transfer N] [SIZE]", "write SIZE bytes of a pattern (default 100M) from the position, space back, read them back and compare, and report the throughput each way; refused unless the tape is at end of data or --overwrite is given (the data after the position is lost); exits 14 on a miscompare", {{"--block-size", "N", "set the medium's block size first (0: variable)"}, {"--overwrite", nullptr, "write even where data follows the position"}, {"--max-transfer", "N", "no transfer of more than N bytes"}}, 0, 1, FinishTest},
      {"attributes", {}, "attributes", "show the cartridge's memory: serial number, manufacturer, loads, data written and read over its life, volume names (READ ATTRIBUTE is sent directly, as the driver has no request for it)", {}, 0, 0, Plain<AttributesOptions>},
      {"wait", {}, "wait [--timeout SECONDS]", "wait until a motion started with --immediate has ended (progress on standard error when it is a terminal)", {{"--timeout", "SECONDS", "give up after this long (default 4200)"}}, 0, 0, FinishWait},
      {"health", {}, "health [--check|--io|--device]", "check for a drive problem (default; exits 121 when there is one), or show the I/O error counters or the device errors", {{"--check", nullptr, "check for a drive problem"}, {"--io", nullptr, "the I/O error counters"}, {"--device", nullptr, "the device errors (TapeAlert)"}}, 0, 0, FinishHealth},
      {"scan", {}, "scan [iscsi://HOST[:PORT] | DEVICE]...", "list the tape drives this host reaches, one line each: device, tape node, vendor, product, serial number, firmware, whether a cartridge is loaded; with nothing named, those the Linux SCSI layer holds (sysfs), else the tape drives of each iSCSI portal and each device named (-f's too); exits 15 when none is found", {}, 0, SIZE_MAX, FinishScan},
      {"metrics", {}, "metrics [--textfile DIR] [iscsi://HOST[:PORT] | DEVICE]...", "each drive's health in the Prometheus text format (whether it was read, identity, cartridge, position, TapeAlert flags, cleaning, error counters, temperature, the cartridge's loads and bytes), of the drives scan finds; reading clears the drives' TapeAlert flags", {{"--textfile", "DIR", "write DIR/ltoctl.prom whole (a file of its own, then renamed), for node_exporter's textfile collector"}}, 0, SIZE_MAX, FinishMetrics},
      {"sim", {}, "sim ACTION [ARGS]", "act on the simulated drive as an operator on a real one (see 'Simulated drive actions'); only sim: devices take it, any other exits 1", SimOptions(), 1, 2, FinishSim},
  };
  return table;
}
// clang-format on

const CommandSpec &InfoCommand() { return CommandTable().front(); }

// A linear scan over names and then aliases, row by row. If a word matched two rows, the earlier
// row would win.
const CommandSpec *FindCommand(const std::string &name) {
  for (const CommandSpec &entry : CommandTable()) {
    if (name == entry.name) return &entry;
    for (const char *alias : entry.aliases) {
      if (name == alias) return &entry;
    }
  }
  return nullptr;
}

// Every name a command answers to: its own and its aliases.
std::vector<std::pair<std::string, const CommandSpec *>> CommandNames() {
  std::vector<std::pair<std::string, const CommandSpec *>> names;
  // Each row's own name comes before its aliases, so unload yields "unload", "offline" and then
  // "eject".
  for (const CommandSpec &entry : CommandTable()) {
    names.emplace_back(entry.name, &entry);
    for (const char *alias : entry.aliases) names.emplace_back(alias, &entry);
  }
  return names;
}

std::optional<uint8_t> LogPageCode(const std::string &key) {
  // Names are tried first, so a page named by key never reaches the number parse.
  for (const TapeLogPage &name : kTapeLogPages) {
    if (key == name.key) return name.code;
  }
  // A page code in hexadecimal (0x2e) or decimal (46).
  const bool hex = key.size() > 2 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X');
  const char *first = key.data() + (hex ? 2 : 0);
  const char *last = key.data() + key.size();
  unsigned code = 0;
  // For example, "0x2e" is parsed in base 16 from "2e", giving 46; "46" in base 10 also gives 46.
  const auto [end, ec] = std::from_chars(first, last, code, hex ? 16 : 10);
  // Refuses a parse error, trailing characters ("46a"), an empty number, or a code above
  // SCSI_PAGE_CODE_MASK.
  if (ec != std::errc() || end != last || first == last || code > SCSI_PAGE_CODE_MASK)
    return std::nullopt;
  return static_cast<uint8_t>(code);
}

std::string LogPageKeys() {
  std::vector<std::string> keys;
  for (const TapeLogPage &name : kTapeLogPages) keys.emplace_back(name.key);
  // The keys are joined with ", " in kTapeLogPages order, then the numeric form is appended for
  // the error message FinishLogs builds.
  return fmt::format("{}", fmt::join(keys, ", ")) + ", or a page code from 0 to 63 (0x00 to 0x3F)";
}

}  // namespace ltoctl
