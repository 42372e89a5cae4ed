/*
 * Finds tape drives in three kinds of place and opens each one to report its identity, its serial
 * number and whether a cartridge is in it. With no place named, sysfs is read: SCSI generic nodes
 * and no-rewind tape nodes are merged per SCSI address, generic first, and then sorted by the
 * numbers of the address. An iSCSI portal URL is expanded into one device per tape LUN, and any
 * other place is taken as a device name. FindDrives drops repeated devices; RunScan then opens
 * each drive through Sight and LookAt, and ScanRecord lays the results out as aligned text lines
 * with JSON fields beside them.
 */
#include "tools/scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "host/transports/iscsi_discovery.h"
#include "host/transports/iscsi_transport.h"
#include "sim/state_file.h"
#include "tools/families.h"
#include "tools/names.h"

namespace ltoctl {

namespace fs = std::filesystem;

namespace {

// Peripheral device type 1 is the SCSI sequential-access (tape) type; both the sysfs type file and
// the portal's INQUIRY data are compared with it.
constexpr uint8_t kTapeDrive = 1;  // the peripheral device type

// The first line of a sysfs attribute, without the spaces that pad it;
// empty when it cannot be read.
std::string Attribute(const fs::path &file) {
  // A missing file leaves the stream failed, so getline yields an empty line rather than throwing.
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\n')) line.pop_back();
  return line;
}

// "sg3" is Prefix and a number; "nst0l" and "st0" are not "nst" and one.
bool Numbered(const std::string &name, const std::string &prefix) {
  // The rfind at position 0 is a prefix test. The size check demands at least one digit, so "sg"
  // alone fails, and any non-digit after the prefix (the "l" in "nst0l") fails too.
  return name.size() > prefix.size() && name.rfind(prefix, 0) == 0 &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// The SCSI device a class node belongs to: the name of the directory its
// device link leads to (host:channel:target:LUN), or the link when it
// leads nowhere.
std::string AddressOf(const fs::path &device) {
  std::error_code ec;
  // canonical follows the whole link chain, and its last component is the address directory, such
  // as "2:0:3:0". On error, the link path itself becomes the key; it contains '/', which
  // SysfsDrives uses to leave address empty.
  const fs::path target = fs::canonical(device, ec);
  return ec ? device.string() : target.filename().string();
}

DriveIdentity SysfsIdentity(const fs::path &device) {
  return {Attribute(device / "vendor"), Attribute(device / "model"), Attribute(device / "rev")};
}

// host:channel:target:LUN in the order of their numbers.
bool AddressBefore(const std::string &a, const std::string &b) {
  // Splits on ':' into numbers; a part that is not a number reads as 0, so an unresolved link path
  // becomes a single 0.
  const auto numbers = [](const std::string &address) {
    std::vector<unsigned long> parts;
    size_t start = 0;
    // The <= lets the loop take the part after the last colon. For "2:0:3:0", start reaches 6,
    // find fails, end becomes 7 and start becomes 8, which ends the loop.
    while (start <= address.size()) {
      const size_t end = std::min(address.find(':', start), address.size());
      parts.push_back(std::strtoul(address.substr(start, end - start).c_str(), nullptr, 10));
      start = end + 1;
    }
    return parts;
  };
  const auto left = numbers(a), right = numbers(b);
  // The numbers are compared first, so "10:0:0:0" follows "2:0:0:0", unlike in string order; the
  // string comparison breaks ties between keys that parse the same.
  return left != right ? left < right : a < b;
}

// The entries of a class directory; none when it is missing.
std::vector<fs::path> Entries(const fs::path &directory) {
  std::vector<fs::path> entries;
  std::error_code ec;
  // A missing directory sets ec at construction, so the loop never runs; an error part-way stops
  // it with what was gathered so far.
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  return entries;
}

void AddPortal(const std::string &place, const std::string &initiator, Findings *findings) {
  tape::IscsiAddress portal;
  std::string error;
  // A malformed portal URL, or one whose units cannot be listed, is recorded as a problem, and the
  // search goes on with the other places.
  if (!tape::ParseIscsiPortalUrl(place, &portal, &error)) {
    findings->problems.push_back(error);
    return;
  }
  portal.initiator = initiator;
  tape::IscsiPortalUnits units;
  if (!tape::ListIscsiUnits(portal, &units, &error)) {
    // Messages name the place through IscsiUrlWithoutUser, so who logs in is not shown.
    findings->problems.push_back(tape::IscsiUrlWithoutUser(place) + ": " + error);
    return;
  }
  for (const std::string &problem : units.problems) {
    findings->problems.push_back(tape::IscsiUrlWithoutUser(place) + ": " + problem);
  }
  std::string base = place;
  // Dropping a trailing slash keeps "//" out of the device built from base, target and LUN.
  if (base.back() == '/') base.pop_back();
  for (const tape::IscsiUnit &unit : units.units) {
    // Only units with qualifier 0 and the tape type become drives; device keeps the login, while
    // shown leaves it out.
    if (unit.qualifier != 0 || unit.deviceType != kTapeDrive) continue;
    FoundDrive drive;
    drive.device = fmt::format("{}/{}/{}", base, unit.target, unit.lun);
    drive.shown = tape::IscsiUrlWithoutUser(drive.device);
    drive.identity = {unit.vendor, unit.product, unit.revision};
    findings->drives.push_back(std::move(drive));
  }
}

}  // namespace

fs::path SysfsRoot() {
  const char *root = std::getenv("LTOCTL_SYSFS");
  // An unset variable and an empty one both mean /sys.
  return root != nullptr && *root != '\0' ? fs::path(root) : fs::path("/sys");
}

namespace {

using ByAddress = std::map<std::string, FoundDrive>;

// SCSI generic nodes of tape drives.
void AddGenericNodes(const fs::path &root, ByAddress *drives) {
  for (const fs::path &node : Entries(root / "class" / "scsi_generic")) {
    const std::string name = node.filename().string();
    const fs::path device = node / "device";
    // The type attribute is compared as text with "1"; nodes of any other device type are skipped.
    if (!Numbered(name, "sg") || Attribute(device / "type") != std::to_string(kTapeDrive)) {
      continue;
    }
    // operator[] creates the entry on first sight. It is keyed by SCSI address, so a tape node of
    // the same device lands on this entry later.
    FoundDrive &drive = (*drives)[AddressOf(device)];
    drive.device = drive.shown = "/dev/" + name;
    drive.identity = SysfsIdentity(device);
  }
}

// The tape driver binds only tape drives; each has a node per mode, with
// and without rewinding, and the first mode's no-rewind node is the one.
void AddTapeNodes(const fs::path &root, ByAddress *drives) {
  for (const fs::path &node : Entries(root / "class" / "scsi_tape")) {
    const std::string name = node.filename().string();
    // Only no-rewind nodes are taken; Numbered rejects mode-suffixed ones like "nst0l", and the
    // rewinding "st0" lacks the prefix.
    if (!Numbered(name, "nst")) continue;
    const fs::path device = node / "device";
    FoundDrive &drive = (*drives)[AddressOf(device)];
    drive.tapeNode = "/dev/" + name;
    // A generic node found first keeps its device and identity, and the tape node is only recorded
    // beside it; without one, the tape node becomes the device.
    if (drive.device.empty()) {
      drive.device = drive.shown = drive.tapeNode;
      drive.identity = SysfsIdentity(device);
    }
  }
}

}  // namespace

std::vector<FoundDrive> SysfsDrives(const fs::path &root) {
  ByAddress byAddress;
  // Generic nodes must be added before tape nodes; swapping the two calls would make the tape node
  // the device whenever both exist.
  AddGenericNodes(root, &byAddress);
  AddTapeNodes(root, &byAddress);
  // std::map orders its keys as strings, so the entries are copied out and sorted again by
  // AddressBefore.
  std::vector<std::pair<std::string, FoundDrive>> sorted(byAddress.begin(), byAddress.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const auto &a, const auto &b) { return AddressBefore(a.first, b.first); });
  std::vector<FoundDrive> drives;
  for (auto &[address, drive] : sorted) {
    // A key containing '/' is an unresolved link path, not an address, so address stays empty.
    drive.address = address.find('/') == std::string::npos ? address : std::string();
    drives.push_back(std::move(drive));
  }
  return drives;
}

Findings FindDrives(const std::vector<std::string> &places, const std::string &initiator) {
  Findings findings;
  // sysfs is searched only when no place is named; naming even one place skips it.
  if (places.empty()) findings.drives = SysfsDrives(SysfsRoot());
  for (const std::string &place : places) {
    if (tape::IsIscsiPortalUrl(place)) {
      AddPortal(place, initiator, &findings);
    } else {
      FoundDrive drive;
      drive.device = place;
      drive.shown = tape::IscsiUrlWithoutUser(place);
      findings.drives.push_back(std::move(drive));
    }
  }
  // A drive read twice would lose its TapeAlert flags to the first reading.
  std::set<std::string> seen;
  // Keeps the first drive of each device string and removes later repeats. The match is on the
  // exact device string, so one drive reached under two names stays twice.
  std::erase_if(findings.drives,
                [&seen](const FoundDrive &drive) { return !seen.insert(drive.device).second; });
  return findings;
}

std::vector<std::string> PlacesOf(const Options &options, const std::vector<std::string> &named) {
  std::vector<std::string> places = named;
  // -f's device is searched after the named places.
  if (!options.device.empty()) places.push_back(options.device);
  return places;
}

std::unique_ptr<DriveSession> OpenFound(const Options &options, const FoundDrive &drive,
                                        TracePrinter *trace, OpenFailure *failure) {
  SessionOptions session = SessionOptions::Of(options);
  // Only the device differs from the session options the run gives.
  session.device = drive.device;
  return DriveSession::Open(session, trace, failure);
}

Presence LookAt(DriveSession &session, const std::string &command) {
  Presence presence;
  presence.ready = session.Send(tape::Request::GetStatus, nullptr, command);
  // A session new to the drive may first be told of a reset or a new
  // cartridge.
  const TAPE_STATUS status = presence.ready.status;
  // These two statuses are retried once; if the second answer is again one of them, it is kept.
  if (status == TAPE_STATUS_MEDIA_CHANGED || status == TAPE_STATUS_BUS_RESET) {
    presence.ready = session.Send(tape::Request::GetStatus, nullptr, command);
  }
  // Answered means something came back from the drive, even a refusal; a hang or a path failure
  // means nothing did.
  presence.answered = !presence.ready.hung && presence.ready.refusal.by != Refusal::By::Path;
  switch (presence.ready.status) {
    case TAPE_STATUS_SUCCESS:
    // A cleaning cartridge counts as loaded. Any other status leaves loaded unknown, with the
    // refusal's words (possibly empty) as the reason.
    case TAPE_STATUS_CLEANER_CARTRIDGE_INSTALLED:
      presence.loaded = Fact<bool>::Known(true);
      break;
    case TAPE_STATUS_NO_MEDIA:
      presence.loaded = Fact<bool>::Known(false);
      break;
    default:
      presence.loaded = Fact<bool>::Unknown(presence.ready.refusal.text);
      break;
  }
  // The serial is read only from a drive that answered; otherwise it keeps Fact's default reason,
  // "not asked of the drive".
  if (presence.answered) presence.serial = ReadSerialNumber(session);
  return presence;
}

std::string NothingFound(const std::vector<std::string> &places) {
  if (places.empty()) {
    // With no places, the message lists both sysfs class directories that were searched under the
    // current root.
    return fmt::format(
        "no tape drive found: the Linux SCSI layer holds none ({}); name an iSCSI portal "
        "(iscsi://HOST[:PORT]) or a device, such as the simulated drive (sim:PATH)",
        (SysfsRoot() / "class" / "scsi_generic").string() + ", " +
            (SysfsRoot() / "class" / "scsi_tape").string());
  }
  std::vector<std::string> shown;
  for (const std::string &place : places) shown.push_back(tape::IscsiUrlWithoutUser(place));
  return "no tape drive found at " + Join(shown, ", ");
}

namespace {

// What scan tells of one drive.
struct Sighting {
  FoundDrive found;
  bool opened = false;
  std::string error;  // why it could not be opened
  DriveIdentity identity;
  Presence presence;
};

Sighting Sight(const Options &options, const FoundDrive &found, TracePrinter *trace,
               std::vector<std::string> *warnings) {
  // identity starts as the one found before opening and is replaced by the drive's INQUIRY once it
  // opens; a failed open keeps it and records the message.
  Sighting sighting;
  sighting.found = found;
  sighting.identity = found.identity;
  OpenFailure failure;
  std::unique_ptr<DriveSession> session = OpenFound(options, found, trace, &failure);
  if (session == nullptr) {
    sighting.error = failure.message;
    return sighting;
  }
  sighting.opened = true;
  sighting.identity = IdentityOf(session->Device().Inquiry());
  sighting.presence = LookAt(*session, "scan");
  std::string error;
  // A failed Save is only a warning; the sighting still counts as opened.
  if (!session->Save(&error)) warnings->push_back(found.shown + ": " + error);
  return sighting;
}

const char *CartridgeWord(const Fact<bool> &loaded) {
  if (!loaded.known()) return "unknown";
  return loaded.value() ? "loaded" : "none";
}

// A column's text: the value, or '-' for one not known.
std::string Cell(const std::string &value) {
  // An empty value becomes "-"; any other value passes through Printable before it goes into the
  // column.
  return value.empty() ? std::string("-") : tape::sim::Printable(value);
}

std::vector<std::string> Cells(const Sighting &s) {
  // The serial is shown only when the drive was opened and its serial is known.
  const bool serial = s.opened && s.presence.serial.known();
  // CARTRIDGE reads "-" for a drive that was not opened, and "unknown" for an opened one whose
  // state is not known.
  return {Cell(s.found.shown),
          Cell(s.found.tapeNode),
          Cell(s.identity.vendor),
          Cell(s.identity.product),
          Cell(serial ? s.presence.serial.value() : std::string()),
          Cell(s.identity.revision),
          s.opened ? CartridgeWord(s.presence.loaded) : "-"};
}

Json OrNull(const std::string &value) { return value.empty() ? Json(nullptr) : Json(value); }

Record SightingRecord(const Sighting &s) {
  Record r;
  r.JsonOnly("device", s.found.shown)
      .JsonOnly("tape_node", OrNull(s.found.tapeNode))
      .JsonOnly("scsi_address", OrNull(s.found.address))
      .JsonOnly("vendor", OrNull(s.identity.vendor))
      .JsonOnly("product", OrNull(s.identity.product))
      .JsonOnly("firmware_revision", OrNull(s.identity.revision))
      .JsonOnly("opened", s.opened);
  // A drive that was not opened gets a null serial and cartridge with no _unknown reasons; error
  // holds the one reason instead.
  if (!s.opened) {
    r.JsonOnly("serial_number", nullptr)
        .JsonOnly("cartridge_loaded", nullptr)
        .JsonOnly("error", s.error);
    return r;
  }
  const Fact<std::string> &serial = s.presence.serial;
  r.JsonOnly("serial_number", serial.known() ? Json(serial.value()) : Json(nullptr));
  if (!serial.known()) r.JsonOnly("serial_number_unknown", serial.why());
  const Fact<bool> &loaded = s.presence.loaded;
  r.JsonOnly("cartridge_loaded", loaded.known() ? Json(loaded.value()) : Json(nullptr));
  if (!loaded.known()) r.JsonOnly("cartridge_loaded_unknown", loaded.why());
  return r;
}

// The rows as lines, each column as wide as its widest cell.
std::vector<std::string> Aligned(const std::vector<std::vector<std::string>> &rows) {
  // The widths take their count from the heading row; each row from Cells has the same seven
  // columns.
  std::vector<size_t> widths(rows.front().size(), 0);
  for (const auto &row : rows) {
    for (size_t i = 0; i < row.size(); i++) widths[i] = std::max(widths[i], row[i].size());
  }
  std::vector<std::string> lines;
  for (const auto &row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); i++) {
      // Every column but the last is padded to its width plus two spaces, and the last is left as
      // it is. For example, with widths 6 and 4, "SG" and "X" give "SG      X".
      line += i + 1 < row.size() ? fmt::format("{:<{}}  ", row[i], widths[i]) : row[i];
    }
    lines.push_back(line);
  }
  return lines;
}

// One line a drive, in columns under a heading; a drive that could not be
// opened says why at the end of its line.
Record ScanRecord(const std::vector<Sighting> &sightings) {
  std::vector<std::vector<std::string>> rows = {
      {"DEVICE", "TAPE NODE", "VENDOR", "PRODUCT", "SERIAL", "FIRMWARE", "CARTRIDGE"}};
  for (const Sighting &s : sightings) rows.push_back(Cells(s));
  const std::vector<std::string> lines = Aligned(rows);
  Record heading;
  heading.title = lines.front();
  std::vector<Record> drives;
  for (size_t i = 0; i < sightings.size(); i++) {
    Record drive = SightingRecord(sightings[i]);
    // lines[0] is the heading, so drive i's line is lines[i + 1].
    drive.title = lines[i + 1];
    if (!sightings[i].opened) {
      // The reason is added after alignment, so it never widens a column.
      drive.title += "  (cannot open: " + tape::sim::Printable(sightings[i].error) + ")";
    }
    drives.push_back(std::move(drive));
  }
  Record r;
  // The heading is listed only when there are drives; with none, the drives list is still added,
  // empty.
  if (!drives.empty()) r.List("", "", {heading});
  r.List("drives", "", std::move(drives));
  return r;
}

}  // namespace

Outcome RunScan(const Options &options, const Command &command, const ScanOptions &scan) {
  const std::vector<std::string> places = PlacesOf(options, scan.places);
  const Findings findings = FindDrives(places, options.initiator);
  std::unique_ptr<TracePrinter> trace;
  if (options.trace) trace = std::make_unique<TracePrinter>(stderr);
  Outcome outcome;
  outcome.command = command.name;
  // Search problems become warnings first, and Sight adds Save failures after them.
  outcome.warnings = findings.problems;
  std::vector<Sighting> sightings;
  for (const FoundDrive &found : findings.drives) {
    sightings.push_back(Sight(options, found, trace.get(), &outcome.warnings));
  }
  outcome.record = ScanRecord(sightings);
  // Finding nothing is a failure with kExitCannotOpen. Drives that were found but could not be
  // opened still give an Outcome that counts as Ok, with their errors in their rows.
  if (sightings.empty()) {
    outcome.exitCode = kExitCannotOpen;
    outcome.error = NothingFound(places);
  }
  return outcome;
}

}  // namespace ltoctl
