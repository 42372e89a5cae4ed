// The global options: one row each, for the parser and for the help.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <utility>
#include <vector>

#include "host/transports/iscsi_transport.h"
#include "sim/generation.h"
#include "tools/command_table.h"

namespace ltoctl {

namespace {

using tape::sim::DriveKind;
using tape::sim::FormSupport;

// Looks Value up by exact, case-sensitive name and returns the first match. When nothing matches,
// the names collected along the way are the whole table, so the error lists every choice in table
// order: Choice("--cartridge", "tape", kCartridges) throws "--cartridge wants one of data, worm,
// cleaning, none, not 'tape'".
template <typename T, size_t N>
T Choice(const std::string &option, const std::string &value,
         const std::pair<const char *, T> (&choices)[N]) {
  std::vector<std::string> names;
  for (const auto &[name, choice] : choices) {
    if (value == name) return choice;
    names.emplace_back(name);
  }
  throw UsageError{
      fmt::format("{} wants one of {}, not '{}'", option, fmt::join(names, ", "), value)};
}

// The order of these rows is the order of the names in Choice's error and in DriveKindNames.
constexpr std::pair<const char *, DriveKind> kKinds[] = {
    {"morvale", DriveKind::Morvale},
    {"tolbrink", DriveKind::Tolbrink},
    {"zeldran", DriveKind::Zeldran},
    {"unknown", DriveKind::Unknown},
};
// Each row pairs a word typed after --long-forms with the FormSupport it stores in the profile.
constexpr std::pair<const char *, FormSupport> kForms[] = {
    {"supported", FormSupport::Supported},
    {"refused", FormSupport::Refused},
    {"overrun", FormSupport::Overrun},
};
// Here none is a word like any other, mapped to Cartridge::None for a drive that starts with no
// cartridge.
constexpr std::pair<const char *, ProfileOptions::Cartridge> kCartridges[] = {
    {"data", ProfileOptions::Cartridge::Data},
    {"worm", ProfileOptions::Cartridge::Worm},
    {"cleaning", ProfileOptions::Cartridge::Cleaning},
    {"none", ProfileOptions::Cartridge::None},
};

// Returns Name unchanged when tape::IsIscsiName accepts it. Otherwise the UsageError carries the
// option, the value and the reason IsIscsiName wrote into why.
std::string CheckedIscsiName(const std::string &name) {
  std::string why;
  if (!tape::IsIscsiName(name, &why)) throw UsageError{"--initiator-name '" + name + "': " + why};
  return name;
}

}  // namespace

// Keeps only the first of each pair, in table order: morvale, tolbrink, zeldran, unknown.
std::vector<std::string> DriveKindNames() {
  std::vector<std::string> names;
  for (const auto &[kind, value] : kKinds) names.emplace_back(kind);
  return names;
}

// Built once, on the first call, and kept for the life of the program, so the returned reference
// stays valid. Each row gives the option's names, the placeholder for its value (nullptr for a
// flag that takes none), its help text, a flag that is true on exactly the rows that set
// o.profile, and the setter the parser calls with the value. Several setters check the value as
// they store it, so a bad value throws UsageError during parsing.
const std::vector<GlobalOption> &Globals() {
  // clang-format off
  static const std::vector<GlobalOption> options = {
      {"-f,--device", "DEVICE", "the drive: sim: (a simulated drive living one run), sim:PATH (one kept in the file PATH), iscsi://HOST[:PORT]/TARGET-IQN/LUN, /dev/sgN or /dev/nstN; default: $TAPE, else the simulated drive kept in the state directory", false, [](Options &o, const std::string &v) { o.device = v; }},
      {"--json", nullptr, "print every result as one JSON document on standard output", false, [](Options &o, const std::string &) { o.json = true; }},
      {"--trace", nullptr, "print every request's conversation on standard error", false, [](Options &o, const std::string &) { o.trace = true; }},
      {"--system-version", "MAJOR.MINOR", "the system version the driver is loaded on (default 10.0; below 5.0 the driver registers the legacy record)", false, [](Options &o, const std::string &v) { o.systemVersion = ParseSystemVersion(v); }},
      {"--driver", "PATH", "run the driver from the kernel image at PATH (ltotape.sys) instead of the one built into ltoctl", false, [](Options &o, const std::string &v) { o.driver = v; }},
      {"--initiator-name", "IQN", "the iSCSI initiator name to log in as (default iqn.2026-12.ltotape:ltoctl); only for iscsi:// devices", false, [](Options &o, const std::string &v) { o.initiator = CheckedIscsiName(v); }},
      {"--sim-rate", "RATE", "the simulated drive moves data at RATE bytes per second this run (K, M, G: powers of 1000), as a slow drive does; default: as fast as the host", false, [](Options &o, const std::string &v) { o.simRate = ParseSize(v, "--sim-rate"); }},
      {"--version", nullptr, "print the version and exit", false, [](Options &o, const std::string &) { o.version = true; }},
      {"--drive", "KIND", "simulated drive: morvale (default), tolbrink, zeldran or unknown", true, [](Options &o, const std::string &v) { o.profile.kind = Choice("--drive", v, kKinds); }},
      {"--generation", "N", "the simulated drive's LTO generation, 5 to 9 (default: the kind's own: morvale 8, tolbrink 6, zeldran 5, unknown 6); its cartridge is of the same generation", true, [](Options &o, const std::string &v) { o.profile.generation = ParseGeneration(v, "--generation", tape::sim::kOldestDrive); }},
      {"--long-forms", "supported|refused|overrun", "how the drive answers the long READ POSITION forms (default: supported; refused for an unknown drive)", true, [](Options &o, const std::string &v) { o.profile.longForms = Choice("--long-forms", v, kForms); }},
      {"--tapealert", "on|off", "TapeAlert support (default: on; off for an unknown drive)", true, [](Options &o, const std::string &v) { o.profile.tapeAlert = ParseOnOff(v, "--tapealert"); }},
      {"--compression-capable", "on|off", "the drive can compress data (default: on)", true, [](Options &o, const std::string &v) { o.profile.compressionCapable = ParseOnOff(v, "--compression-capable"); }},
      {"--multi-port", nullptr, "a dual-port drive on a Fibre Channel fabric", true, [](Options &o, const std::string &) { o.profile.multiPort = true; }},
      {"--cartridge", "data|worm|cleaning|none", "the cartridge in the drive at power-on (default: data)", true, [](Options &o, const std::string &v) { o.profile.cartridge = Choice("--cartridge", v, kCartridges); }},
      {"--write-protected", nullptr, "the cartridge is write protected", true, [](Options &o, const std::string &) { o.profile.writeProtected = true; }},
  };
  // clang-format on
  return options;
}

// "-v,--verbose" names both -v and --verbose.
bool NamesOption(const std::string &names, const std::string &option) {
  // Walks the comma-separated pieces and compares each whole piece with Option, so a prefix never
  // matches. For "-v,--verbose", "-v" matches at start 0, "--verbose" matches at start 3, and "-"
  // matches neither.
  size_t start = 0;
  // The loop runs while start <= size so that the piece after the last comma is still compared;
  // after it, start becomes size + 1 and the loop ends.
  while (start <= names.size()) {
    size_t end = names.find(',', start);
    // With no comma left, the piece runs to the end of the string.
    if (end == std::string::npos) end = names.size();
    if (names.compare(start, end - start, option) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace ltoctl
