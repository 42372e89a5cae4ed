// State file: a version line, one "key value" line per setting, the log
// counters and the tape's contents run-length encoded, then "end".
#include "sim/state_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <span>

namespace tape::sim {

namespace {

// How a key's value is spelled: Bool as no or yes, Number in decimal, DriveKind and FormSupport
// through this file's name tables, and Named through the key's own names.
enum class KeyKind { Bool, Number, DriveKind, FormSupport, Named };

// A drive being saved, seen without copying it.
struct SavedView {
  // References only, so a view must not outlive the profile and state it was made from.
  const Profile &profile;
  const DriveState &state;
};

// One scalar setting: its name in the file and how to reach it, as a number;
// a Named one is written as one of Names.
struct Key {
  std::string_view name;
  KeyKind kind;
  // The largest value accepted when reading; for number keys it is the field type's maximum, so a
  // value that would not fit is refused rather than cut short by set.
  uint64_t max;
  // Reads the value from the drive being saved, widened to 64 bits.
  uint64_t (*get)(const SavedView &);
  // Stores a parsed value into the drive being read, already checked against max.
  void (*set)(SavedDrive &, uint64_t);
  // Set only for Named keys; the position of a name in this list is the value it stands for.
  std::span<const std::string_view> (*names)() = nullptr;
};

// Field is spelled with s and compiled twice, once against a SavedView and once against a
// SavedDrive, so it must name a member that both reach through profile or state.
#define LTO_KEY(Name, Kind, Type, Field)                                  \
  Key {                                                                   \
    Name, Kind, std::numeric_limits<Type>::max(),                         \
        [](const SavedView &s) { return static_cast<uint64_t>(Field); },  \
        [](SavedDrive &s, uint64_t v) { (Field) = static_cast<Type>(v); } \
  }
#define LTO_BOOL(Name, Field) LTO_KEY(Name, KeyKind::Bool, bool, Field)
#define LTO_NUMBER(Name, Type, Field) LTO_KEY(Name, KeyKind::Number, Type, Field)
// Max is the last index of Names, so a value read back always indexes a name.
#define LTO_NAMED(Name, Type, Field, Names)                                      \
  Key {                                                                          \
    Name, KeyKind::Named, Names().size() - 1,                                    \
        [](const SavedView &s) { return static_cast<uint64_t>(Field); },         \
        [](SavedDrive &s, uint64_t v) { (Field) = static_cast<Type>(v); }, Names \
  }

// Every field of Profile and DriveState but the lists, in file order.
const Key kKeys[] = {
    Key{"profile.kind", KeyKind::DriveKind, 3,
        [](const SavedView &s) { return static_cast<uint64_t>(s.profile.kind); },
        [](SavedDrive &s, uint64_t v) { s.profile.kind = static_cast<DriveKind>(v); }},
    LTO_NUMBER("profile.generation", uint8_t, s.profile.generation),
    LTO_BOOL("profile.multi-port", s.profile.multiPort),
    Key{"profile.long-forms", KeyKind::FormSupport, 2,
        [](const SavedView &s) { return static_cast<uint64_t>(s.profile.longForms); },
        [](SavedDrive &s, uint64_t v) { s.profile.longForms = static_cast<FormSupport>(v); }},
    LTO_BOOL("profile.tapealert", s.profile.tapeAlert),
    LTO_BOOL("profile.compression-capable", s.profile.compressionCapable),
    LTO_BOOL("profile.compression-page", s.profile.compressionPage),
    LTO_BOOL("profile.honours-dbd", s.profile.honoursDbd),
    LTO_BOOL("profile.capacity-page", s.profile.capacityPage),
    LTO_BOOL("profile.cartridge-memory", s.profile.cartridgeMemory),
    LTO_NUMBER("profile.max-block-length", uint32_t, s.profile.maxBlockLength),
    LTO_NUMBER("profile.min-block-length", uint16_t, s.profile.minBlockLength),
    LTO_BOOL("profile.cartridge-loaded", s.profile.cartridgeLoaded),
    LTO_BOOL("profile.write-protected", s.profile.writeProtected),
    LTO_NAMED("profile.cartridge-kind", Medium, s.profile.cartridgeKind, MediumNames),
    LTO_NUMBER("profile.capacity-mb", uint64_t, s.profile.capacityMb),
    LTO_NUMBER("profile.cartridge-generation", uint8_t, s.profile.cartridgeGeneration),
    LTO_NUMBER("profile.cleaning-interval-mb", uint64_t, s.profile.cleaningIntervalMb),
    Key{"profile.serial-number", KeyKind::Number, kSerialNumbers - 1,
        [](const SavedView &s) { return uint64_t{s.profile.serialNumber}; },
        [](SavedDrive &s, uint64_t v) { s.profile.serialNumber = static_cast<uint32_t>(v); }},
    LTO_BOOL("state.present", s.state.present),
    LTO_BOOL("state.loaded", s.state.loaded),
    LTO_BOOL("state.prevent-removal", s.state.preventRemoval),
    LTO_NUMBER("state.pending-attention", uint8_t, s.state.pendingAttention),
    LTO_NUMBER("state.pending-attention-qualifier", uint8_t, s.state.pendingAttentionQualifier),
    LTO_NUMBER("cartridge.generation", uint8_t, s.state.cartridge.generation),
    LTO_BOOL("cartridge.write-protected", s.state.cartridge.writeProtected),
    LTO_NAMED("cartridge.kind", Medium, s.state.cartridge.kind, MediumNames),
    LTO_NUMBER("cartridge.capacity-mb", uint64_t, s.state.cartridge.capacityMb),
    LTO_NUMBER("cartridge.density-code", uint8_t, s.state.cartridge.densityCode),
    LTO_NUMBER("cartridge.cleanings-left", uint32_t, s.state.cartridge.cleaningsLeft),
    LTO_NUMBER("cartridge.serial-number", uint32_t, s.state.cartridge.memory.serialNumber),
    LTO_NAMED("cartridge.manufacturer", uint8_t, s.state.cartridge.memory.manufacturer,
              MediumMakers),
    LTO_NUMBER("cartridge.load-count", uint64_t, s.state.cartridge.memory.loadCount),
    LTO_NUMBER("cartridge.bytes-written", uint64_t, s.state.cartridge.memory.bytesWritten),
    LTO_NUMBER("cartridge.bytes-read", uint64_t, s.state.cartridge.memory.bytesRead),
    LTO_NUMBER("state.position", uint64_t, s.state.position),
    LTO_BOOL("state.position-unknown", s.state.positionUnknown),
    // Where the data file's bytes begin on the tape; earlier files kept no
    // data, and all their blocks read as the fill pattern.
    LTO_NUMBER("tape.data-from", uint64_t, s.state.dataFrom),
    LTO_NAMED("motion.kind", MotionKind, s.state.motion.kind, MotionNames),
    // On the wall clock, so that a motion goes on between runs.
    LTO_NUMBER("motion.started-ms", uint64_t, s.state.motion.startedMs),
    LTO_NUMBER("motion.duration-ms", uint64_t, s.state.motion.durationMs),
    LTO_NAMED("fault.kind", FaultKind, s.state.fault.kind, FaultNames),
    LTO_NAMED("fault.on", CommandClass, s.state.fault.on, CommandClassNames),
    LTO_NUMBER("state.usage-bytes", uint64_t, s.state.usageBytes),
    LTO_BOOL("state.cleaning-reported", s.state.cleaningReported),
    LTO_NUMBER("mode.block-length", uint32_t, s.state.blockLength),
    LTO_BOOL("mode.report-setmarks", s.state.reportSetmarks),
    LTO_BOOL("mode.compression-enabled", s.state.compressionEnabled),
    LTO_BOOL("mode.decompression-enabled", s.state.decompressionEnabled),
    LTO_NUMBER("mode.compression-algorithm", uint32_t, s.state.compressionAlgorithm),
    LTO_NUMBER("log.tapealert-flags", uint64_t, s.state.tapeAlertFlags),
};

#undef LTO_NAMED
#undef LTO_NUMBER
#undef LTO_BOOL
#undef LTO_KEY

// Indexed by the FormSupport value; profile.long-forms has max 2, matching these three names.
constexpr std::string_view kFormNames[] = {"supported", "refused", "overrun"};
// Looked up by position, both in ValueName and in ParseName, so this order must match the
// DriveKind values that profile.kind casts to and from, with max 3 for four names.
const std::string_view kDriveKindNames[] = {
    DriveKindName(DriveKind::Morvale), DriveKindName(DriveKind::Tolbrink),
    DriveKindName(DriveKind::Zeldran), DriveKindName(DriveKind::Unknown)};

// These keys are not in kKeys: each line gives one code and may appear once per code.
constexpr std::string_view kWriteErrorKey = "log.write-error";
constexpr std::string_view kReadErrorKey = "log.read-error";
constexpr std::string_view kTapeAlertValueKey = "log.tapealert-value";
constexpr std::string_view kEndKey = "end";

// What earlier versions wrote for the kind of the cartridge in the drive
// (and of the one it powers on with), as switches.
struct LegacyKind {
  std::string_view name;
  Medium kind;
  bool ofProfile;
};
// Only a yes changes anything, so a file that says no for each switch keeps whatever
// cartridge.kind or profile.cartridge-kind set.
constexpr LegacyKind kLegacyKinds[] = {
    {"cartridge.worm", Medium::Worm, false},
    {"cartridge.unknown-format", Medium::UnknownFormat, false},
    {"cartridge.cleaning", Medium::Cleaning, false},
    {"profile.worm", Medium::Worm, true},
    {"profile.cleaning", Medium::Cleaning, true},
};

struct EntryKey {
  std::string_view name;
  TapeEntry::Kind kind;
};
// WriteTape indexes this by the run's kind, so the order must follow the TapeEntry::Kind values.
constexpr EntryKey kEntryKeys[] = {
    {"tape.block", TapeEntry::Block},
    {"tape.filemark", TapeEntry::Filemark},
    {"tape.setmark", TapeEntry::Setmark},
};

// A word of the file as an error message quotes it: short, and with
// nothing a terminal would act on.
std::string Quoted(std::string_view word) {
  // Printable limits the excerpt to this length, so a long line is quoted only in part.
  constexpr size_t kExcerpt = 40;
  std::string quoted(1, '\'');
  quoted += Printable(word, kExcerpt);
  quoted += '\'';
  return quoted;
}

std::string TapeLimitsText() {
  return "the tape holds more than " + std::to_string(kMaxTapeObjects) + " objects or " +
         std::to_string(kMaxTapeRuns) + " runs";
}

// Appends to Out and returns a view of it, which stays valid only while Out is unchanged;
// ParseValue copies it into a string at once.
std::string_view NameList(std::span<const std::string_view> names, std::string *out) {
  for (size_t i = 0; i < names.size(); i++) {
    if (i > 0) *out += ", ";
    *out += names[i];
  }
  return *out;
}

// The name a value of a key other than a number is written as.
std::string_view ValueName(const Key &key, uint64_t value) {
  switch (key.kind) {
    case KeyKind::Bool:
      return value ? "yes" : "no";
    case KeyKind::DriveKind:
      return kDriveKindNames[value];
    case KeyKind::FormSupport:
      return kFormNames[value];
    case KeyKind::Named:
      return key.names()[value];
    case KeyKind::Number:
      break;
  }
  // Numbers have no name; the writer puts their digits instead.
  return {};
}

bool ParseNumber(std::string_view text, uint64_t max, uint64_t *value) {
  // Only plain digits: empty text, a sign or leading spaces fail here. With the whole-text check,
  // '12x' fails, '007' reads as 7, ParseNumber("256", 255) fails on max, and anything above 2^64-1
  // fails as a range error.
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size() && *value <= max;
}

// The first name that matches exactly gives its index; case counts, so Yes is not yes.
bool ParseName(std::span<const std::string_view> names, std::string_view text, uint64_t *value) {
  for (size_t i = 0; i < names.size(); i++) {
    if (names[i] == text) {
      *value = i;
      return true;
    }
  }
  return false;
}

// Why Text is not a value of Key, or empty when it is one.
std::string ParseValue(const Key &key, std::string_view text, uint64_t *value) {
  // Filled only when the value is wrong, to list what would have been right.
  std::string names;
  switch (key.kind) {
    case KeyKind::Bool:
      // No is index 0 and yes is index 1, so the value is false or true.
      if (ParseName(std::array<std::string_view, 2>{"no", "yes"}, text, value)) return {};
      return "wants yes or no";
    case KeyKind::DriveKind:
      if (ParseName(kDriveKindNames, text, value)) return {};
      return "wants one of " + std::string(NameList(kDriveKindNames, &names));
    case KeyKind::FormSupport:
      if (ParseName(kFormNames, text, value)) return {};
      return "wants one of " + std::string(NameList(kFormNames, &names));
    case KeyKind::Named:
      if (ParseName(key.names(), text, value)) return {};
      return "wants one of " + std::string(NameList(key.names(), &names));
    case KeyKind::Number:
      if (ParseNumber(text, key.max, value)) return {};
      return "wants a decimal number from 0 to " + std::to_string(key.max);
  }
  return "has no value";
}

// The words of a line, without allocating: the first kMostWords, and
// whether there were more.
struct Words {
  // Every accepted line has at most three words, so a fourth word is enough to report that a line
  // is too long.
  static constexpr size_t kMostWords = 4;
  std::array<std::string_view, kMostWords> word;
  size_t count = 0;  // kMostWords + 1 when there were more

  // Spaces, tabs and carriage returns all separate words, so lines ending in CR LF read like lines
  // ending in LF.
  explicit Words(std::string_view line) {
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) i++;
      const size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') i++;
      // Only trailing blanks leave an empty word; the loop then ends.
      if (i == start) continue;
      // Stops at a fifth word, marking the count as one more than kept, so 'tape.block 512 3 x y'
      // gives size 5.
      if (count == kMostWords) {
        count++;
        return;
      }
      word[count++] = line.substr(start, i - start);
    }
  }
  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  std::string_view operator[](size_t index) const { return word[index]; }
};

// Why what the file claims cannot be: more written than the cartridge
// holds, a cartridge larger than its generation makes, a motion longer than
// any drive's. Empty when it can be.
std::string ClaimsProblem(const SavedDrive &saved) {
  const DriveState &state = saved.state;
  const Cartridge &cartridge = state.cartridge;
  const Generation *format = FindGeneration(cartridge.generation);
  // Cleaning cartridges and unknown generations skip this check.
  if (!cartridge.Cleaning() && format != nullptr && cartridge.capacityMb > format->capacityMb) {
    return "cartridge.capacity-mb " + std::to_string(cartridge.capacityMb) +
           " is more than an LTO-" + std::to_string(format->number) + " cartridge holds (" +
           std::to_string(format->capacityMb) + ")";
  }
  // Megabytes are decimal: 2500 MB allows 2,500,000,000 bytes. A cleaning cartridge allows none,
  // so any data on it is refused.
  const uint64_t capacity = cartridge.Cleaning() ? 0 : cartridge.capacityMb * 1000000;
  if (state.tape.Bytes() > capacity) {
    return "the tape holds " + std::to_string(state.tape.Bytes()) +
           " bytes, more than the cartridge's " + std::to_string(capacity);
  }
  // Only a motion in progress is bounded; with no motion the duration is not checked.
  if (state.motion.kind != MotionKind::None && state.motion.durationMs > MotionLimitMs()) {
    return "motion.duration-ms " + std::to_string(state.motion.durationMs) +
           " is longer than any motion of a drive (" + std::to_string(MotionLimitMs()) + ")";
  }
  return {};
}

}  // namespace

// Reads a state file a line at a time into a drive; nothing is allocated
// for a line that is well formed.
class StateFileParser::Impl {
 public:
  // Why the line is wrong, or empty.
  std::string Line(std::string_view line) {
    // Blank and comment lines are counted too, so the line number in a message matches the file.
    lineNumber_++;
    const Words words(line);
    // Skipped before the version check, so comments and blank lines may come before the version
    // line; a word is never empty, so front() is safe.
    if (words.empty() || words[0].front() == '#') return {};
    std::string problem;
    if (endSeen_) {
      problem = "nothing may follow 'end'";
    } else if (!versionSeen_) {
      problem = CheckVersion(words);
      // Only the first meaningful line is checked as the version; after a bad one the caller stops
      // reading.
      versionSeen_ = true;
    } else if (words[0] == kEndKey && words.size() == 1) {
      endSeen_ = true;
    } else {
      problem = ParseLine(words);
    }
    if (problem.empty()) return {};
    return "line " + std::to_string(lineNumber_) + ": " + problem;
  }

  // Tape lines append to this tape, so a caller can hand one in before feeding lines.
  void UseTape(Tape tape) { tape_ = std::move(tape); }

  std::string Finish(SavedDrive *out) {
    if (!versionSeen_) {
      return "empty file: the first line must be '" + std::string(kStateFileMagic) + " " +
             std::to_string(kStateFileVersion) + "'";
    }
    if (!endSeen_) return "the file ends before its 'end' line (cut short?)";
    SavedDrive &saved = saved_;
    // The position counts objects, so a position equal to the number of objects means the end of
    // data, which is allowed.
    if (saved.state.position > tape_.Objects()) {
      return "state.position " + std::to_string(saved.state.position) +
             " lies beyond the end of data (" + std::to_string(tape_.Objects()) +
             " objects on the tape)";
    }
    // A drive of a kind is of its kind's generation unless the file says
    // otherwise.
    if (!seen_[KeyIndex("profile.generation")]) {
      // Profile::For gives the defaults for a drive kind, so profile.kind must be read first; any
      // line order works since this runs at the end.
      saved.profile.generation = Profile::For(saved.profile.kind).generation;
    }
    // Files from before the cartridge's memory: the kind says whether the
    // drive reads it.
    if (!seen_[KeyIndex("profile.cartridge-memory")]) {
      saved.profile.cartridgeMemory = Profile::For(saved.profile.kind).cartridgeMemory;
    }
    if (!DriveGenerationValid(saved.profile.generation)) {
      return "profile.generation " + std::to_string(saved.profile.generation) +
             " is not a drive generation (" + std::to_string(kOldestDrive) + " to " +
             std::to_string(kNewestGeneration) + ")";
    }
    // A file without tape.data-from puts the start at the tape's end, so every block it lists
    // reads as the fill pattern.
    if (!seen_[KeyIndex("tape.data-from")]) {
      saved.state.dataFrom = tape_.Bytes();
    } else if (saved.state.dataFrom > tape_.Bytes()) {
      return "tape.data-from " + std::to_string(saved.state.dataFrom) +
             " lies beyond the end of data (" + std::to_string(tape_.Bytes()) +
             " bytes on the tape)";
    }
    // The tape is moved into the drive before ClaimsProblem, which reads its size from
    // saved.state.tape.
    tape_.Compact();
    saved.state.tape = std::move(tape_);
    if (std::string problem = ClaimsProblem(saved); !problem.empty()) return problem;
    *out = std::move(saved);
    return {};
  }

 private:
  // A linear search over a short table; a name not found gives the table's size, which callers
  // treat as absent.
  static size_t KeyIndex(std::string_view name) {
    for (size_t i = 0; i < std::size(kKeys); i++) {
      if (kKeys[i].name == name) return i;
    }
    return std::size(kKeys);
  }

  // The version is compared as text, so '01' is refused even though it reads as 1.
  static std::string CheckVersion(const Words &words) {
    if (words.size() != 2 || words[0] != kStateFileMagic) {
      return "not a simulated drive state file: the first line must be '" +
             std::string(kStateFileMagic) + " " + std::to_string(kStateFileVersion) + "'";
    }
    if (words[1] != std::to_string(kStateFileVersion)) {
      return "state file version " + Quoted(words[1]) + " is not supported (only " +
             std::to_string(kStateFileVersion) + ")";
    }
    return {};
  }

  // Tape lines are tried first, then settings, the two counter keys, TapeAlert values and the
  // switches of earlier versions.
  std::string ParseLine(const Words &words) {
    for (const EntryKey &entry : kEntryKeys) {
      if (entry.name == words[0]) return ParseEntries(entry.kind, words);
    }
    const size_t index = KeyIndex(words[0]);
    if (index < std::size(kKeys)) return ParseKey(kKeys[index], index, words);
    if (words[0] == kWriteErrorKey || words[0] == kReadErrorKey) return ParseCounter(words);
    if (words[0] == kTapeAlertValueKey) return ParseTapeAlertValue(words);
    for (const LegacyKind &legacy : kLegacyKinds) {
      if (legacy.name == words[0]) return ParseLegacyKind(legacy, words);
    }
    return "unknown key " + Quoted(words[0]);
  }

  std::string ParseKey(const Key &k, size_t index, const Words &words) {
    const std::string key(words[0]);
    if (words.size() != 2) return "'" + key + "' wants exactly one value";
    // A setting may appear only once; counters and TapeAlert values track repeats per code
    // instead.
    if (seen_[index]) return "'" + key + "' is given twice";
    seen_[index] = true;
    uint64_t value = 0;
    std::string problem = ParseValue(k, words[1], &value);
    // For example: 'state.loaded' wants yes or no, not 'maybe'.
    if (!problem.empty()) return "'" + key + "' " + problem + ", not " + Quoted(words[1]);
    k.set(saved_, value);
    return {};
  }

  std::string ParseCounter(const Words &words) {
    const std::string key(words[0]);
    auto &counters = words[0] == kWriteErrorKey ? saved_.state.writeErrorCounters
                                                : saved_.state.readErrorCounters;
    uint64_t code = 0, value = 0;
    if (words.size() != 3 || !ParseNumber(words[1], 0xFFFF, &code) ||
        !ParseNumber(words[2], std::numeric_limits<uint64_t>::max(), &value)) {
      return "'" + key + "' wants a parameter code (0 to 65535) and a decimal count";
    }
    // The map keeps one count per parameter code, and a second line for the same code is refused
    // rather than replacing the first.
    if (!counters.emplace(static_cast<uint16_t>(code), value).second) {
      return "'" + key + "' gives parameter " + std::to_string(code) + " twice";
    }
    return {};
  }

  std::string ParseTapeAlertValue(const Words &words) {
    const std::string key(words[0]);
    uint64_t flag = 0, value = 0;
    if (words.size() != 3 || !ParseNumber(words[1], 0xFFFF, &flag) ||
        !ParseNumber(words[2], 0xFF, &value)) {
      return "'" + key + "' wants a flag (0 to 65535) and a value byte (0 to 255)";
    }
    // One value per flag; a repeated flag is refused the same way.
    if (!saved_.state.tapeAlertValueOverrides
             .emplace(static_cast<uint16_t>(flag), static_cast<uint8_t>(value))
             .second) {
      return "'" + key + "' gives flag " + std::to_string(flag) + " twice";
    }
    return {};
  }

  // A file of an earlier version: "yes" makes the cartridge of that kind.
  std::string ParseLegacyKind(const LegacyKind &legacy, const Words &words) {
    uint64_t yes = 0;
    if (words.size() != 2 ||
        !ParseName(std::array<std::string_view, 2>{"no", "yes"}, words[1], &yes)) {
      const std::string key(words[0]);
      return "'" + key + "' wants yes or no";
    }
    if (yes == 0) return {};
    (legacy.ofProfile ? saved_.profile.cartridgeKind : saved_.state.cartridge.kind) = legacy.kind;
    return {};
  }

  std::string ParseEntries(TapeEntry::Kind kind, const Words &words) {
    const bool block = kind == TapeEntry::Block;
    // Accepted forms: 'tape.block 512', 'tape.block 512 3', 'tape.filemark' and 'tape.filemark 2';
    // a count of 0 or above kMaxTapeObjects is refused.
    const size_t fixed = block ? 2 : 1;  // the key, and a block's length
    uint64_t length = 0, count = 1;
    if (words.size() < fixed || words.size() > fixed + 1 ||
        (block && !ParseNumber(words[1], std::numeric_limits<uint32_t>::max(), &length)) ||
        (words.size() == fixed + 1 &&
         (!ParseNumber(words[fixed], kMaxTapeObjects, &count) || count == 0))) {
      const std::string key(words[0]);
      return block ? "'" + key + "' wants a length in bytes and an optional count from 1"
                   : "'" + key + "' wants an optional count from 1";
    }
    // Append returns how many entries fit; fewer than asked means a tape limit was reached.
    if (tape_.Append(TapeEntry{kind, static_cast<uint32_t>(length)}, count) != count) {
      return TapeLimitsText();
    }
    return {};
  }

  SavedDrive saved_;
  // One flag per kKeys entry, in the same order, to catch repeats and to let Finish tell given
  // settings from defaults.
  std::array<bool, std::size(kKeys)> seen_{};
  Tape tape_;
  size_t lineNumber_ = 0;
  bool versionSeen_ = false;
  bool endSeen_ = false;
};

// Each public call is forwarded to Impl, so all parsing state lives behind impl_.
StateFileParser::StateFileParser() : impl_(std::make_unique<Impl>()) {}
StateFileParser::~StateFileParser() = default;
std::string StateFileParser::Line(std::string_view line) { return impl_->Line(line); }
void StateFileParser::UseTape(Tape tape) { impl_->UseTape(std::move(tape)); }
std::string StateFileParser::Finish(SavedDrive *saved) { return impl_->Finish(saved); }

namespace {

// Builds one line in place and hands it on: nothing is allocated per line.
class LineWriter {
 public:
  // Holds the sink by reference, so the sink must outlive the writer.
  explicit LineWriter(const StateFileSink &sink) : sink_(sink) {}
  LineWriter &Word(std::string_view word) {
    if (length_ != 0) Put(" ");
    Put(word);
    return *this;
  }
  LineWriter &Number(uint64_t value) {
    // 24 characters are more than the 20 digits of the largest uint64.
    std::array<char, 24> digits{};
    const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    return Word(std::string_view(digits.data(), static_cast<size_t>(end - digits.data())));
  }
  // The view passed on includes the newline and points into line_, which the next line reuses, so
  // a sink must copy what it keeps.
  void End() {
    Put("\n");
    sink_(std::string_view(line_.data(), length_));
    length_ = 0;
  }

 private:
  void Put(std::string_view text) {
    // Keys, names and numbers are short; a line never comes near the end.
    const size_t room = line_.size() - length_;
    // Text past the 256-character buffer is dropped without any error.
    const size_t taken = std::min(room, text.size());
    std::copy_n(text.data(), taken, line_.data() + length_);
    length_ += taken;
  }
  const StateFileSink &sink_;
  std::array<char, 256> line_{};
  size_t length_ = 0;
};

// One line per run: the length only for blocks and the count only above 1, so three 512-byte
// blocks give 'tape.block 512 3', which ParseEntries reads back with 1 as the default count.
void WriteTape(const Tape &tape, LineWriter *line) {
  for (size_t i = 0; i < tape.RunCount(); i++) {
    const Tape::Run run = tape.RunAt(i);
    line->Word(kEntryKeys[run.entry.kind].name);
    if (run.entry.kind == TapeEntry::Block) line->Number(run.entry.length);
    if (run.count > 1) line->Number(run.count);
    line->End();
  }
}

}  // namespace

// Writes the version, each setting in kKeys order, the counters and TapeAlert values in map order,
// the tape runs and then 'end'; the parser accepts settings in any order but needs the version
// first and 'end' last.
void WriteStateFile(const Profile &profile, const DriveState &state, const StateFileSink &sink) {
  const SavedView saved{profile, state};
  LineWriter line(sink);
  line.Word(kStateFileMagic).Number(kStateFileVersion).End();
  for (const Key &key : kKeys) {
    line.Word(key.name);
    const uint64_t value = key.get(saved);
    if (key.kind == KeyKind::Number) {
      line.Number(value);
    } else {
      line.Word(ValueName(key, value));
    }
    line.End();
  }
  for (auto [code, value] : state.writeErrorCounters) {
    line.Word(kWriteErrorKey).Number(code).Number(value).End();
  }
  for (auto [code, value] : state.readErrorCounters) {
    line.Word(kReadErrorKey).Number(code).Number(value).End();
  }
  for (auto [flag, value] : state.tapeAlertValueOverrides) {
    line.Word(kTapeAlertValueKey).Number(flag).Number(value).End();
  }
  WriteTape(state.tape, &line);
  line.Word(kEndKey).End();
}

std::string FormatStateFile(const Profile &profile, const DriveState &state) {
  std::string out;
  // Gathers every line into one string, newlines included.
  WriteStateFile(profile, state, [&out](std::string_view text) { out += text; });
  return out;
}

bool ParseStateFile(std::string_view text, SavedDrive *saved, std::string *error) {
  StateFileParser parser;
  while (!text.empty()) {
    // Each line ends at a newline or at the end of the text, so a last line without a newline is
    // still read, and a final newline adds no empty line.
    const size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    // Stops at the first wrong line; Finish is never reached then.
    if (std::string problem = parser.Line(line); !problem.empty()) {
      *error = std::move(problem);
      return false;
    }
  }
  std::string problem = parser.Finish(saved);
  if (problem.empty()) return true;
  *error = std::move(problem);
  return false;
}

// Checks the tape limits that ParseEntries enforces and the position check that Finish makes; it
// does not run ClaimsProblem.
std::string UnsavableReason(const DriveState &state) {
  const Tape &tape = state.tape;
  if (tape.Objects() > kMaxTapeObjects || tape.RunCount() > kMaxTapeRuns) {
    return TapeLimitsText();
  }
  if (state.position > tape.Objects()) {
    return "the position lies beyond the end of data";
  }
  return {};
}

}  // namespace tape::sim
