#include "tools/metrics.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include "tools/families.h"
#include "tools/names.h"
#include "tools/scan.h"

namespace ltoctl {

namespace {

// ---------------------------------------------------------------------------
// The metric families, one row each, in the order they are written.

enum Metric : size_t {
  kUp,
  kInfo,
  kLoaded,
  kPosition,
  kTapeAlertFlag,
  kTapeAlertFlagsSet,
  kCleaningNeeded,
  kCorrectedErrors,
  kUncorrectedErrors,
  kTemperature,
  kCartridgeLoads,
  kCartridgeWritten,
  kCartridgeRead,
  kMetrics,
};

struct Family {
  const char *name;
  const char *type;
  const char *help;
};

// clang-format off
constexpr std::array<Family, kMetrics> kFamilies = {{
    {"ltoctl_up", "gauge", "Whether ltoctl read the drive: 1 when it answered, 0 when it could not be opened or did not answer."},
    {"ltoctl_drive_info", "gauge", "The drive's identity from its INQUIRY data and serial number page, as labels; always 1."},
    {"ltoctl_cartridge_loaded", "gauge", "Whether a cartridge is in the drive: 1 or 0."},
    {"ltoctl_tape_position_blocks", "gauge", "The logical block position of the tape."},
    {"ltoctl_tapealert_flag", "gauge", "A TapeAlert flag set when ltoctl read the TapeAlert page, which clears it on the drive; always 1."},
    {"ltoctl_tapealert_flags_set", "gauge", "How many TapeAlert flags were set when ltoctl read the TapeAlert page."},
    {"ltoctl_cleaning_needed", "gauge", "Whether the drive asks to be cleaned: 1 or 0."},
    {"ltoctl_corrected_errors_total", "counter", "Errors the drive corrected, from its write and read error counter pages."},
    {"ltoctl_uncorrected_errors_total", "counter", "Errors the drive could not correct, from its write and read error counter pages."},
    {"ltoctl_temperature_celsius", "gauge", "The drive's temperature."},
    {"ltoctl_cartridge_loads_total", "counter", "Times the cartridge in the drive was loaded in its life, from its memory."},
    {"ltoctl_cartridge_written_bytes_total", "counter", "Bytes written to the cartridge in the drive in its life, from its memory."},
    {"ltoctl_cartridge_read_bytes_total", "counter", "Bytes read from the cartridge in the drive in its life, from its memory."},
}};
// clang-format on

// A label value as the format quotes it. Bytes that are not printable
// ASCII become '?': a label value must be UTF-8, and a device may be named
// with anything.
std::string Quoted(const std::string &value) {
  std::string out = "\"";
  for (const char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c >= 0x20 && c < 0x7F ? c : '?';
    }
  }
  return out + "\"";
}

// The labels of one sample, in the order added; a label with no value is
// left out, as the format reads it anyway.
class Labels {
 public:
  explicit Labels(const std::string &device) { Add("device", device); }
  Labels &Add(const std::string &name, const std::string &value) {
    if (!value.empty()) text_ += (text_.empty() ? "" : ",") + name + "=" + Quoted(value);
    return *this;
  }
  std::string Text() const { return "{" + text_ + "}"; }

 private:
  std::string text_;
};

// The samples of every drive, written family by family: each family's
// lines stand together, after its HELP and TYPE.
class Exposition {
 public:
  void Add(Metric metric, const Labels &labels, uint64_t value) {
    samples_[metric] += fmt::format("{}{} {}\n", kFamilies[metric].name, labels.Text(), value);
  }
  void Add(Metric metric, const Labels &labels, const std::optional<uint64_t> &value) {
    if (value) Add(metric, labels, *value);
  }
  void Add(Metric metric, const Labels &labels, const std::optional<bool> &value) {
    if (value) Add(metric, labels, uint64_t{*value ? 1U : 0U});
  }
  std::string Text() const {
    std::string text;
    for (size_t metric = 0; metric < kMetrics; metric++) {
      if (samples_[metric].empty()) continue;
      const Family &family = kFamilies[metric];
      text += fmt::format("# HELP {} {}\n# TYPE {} {}\n", family.name, family.help, family.name,
                          family.type);
      text += samples_[metric];
    }
    return text;
  }

 private:
  std::array<std::string, kMetrics> samples_;
};

// ---------------------------------------------------------------------------
// What is read of a drive: each value as the drive gave it in this run, or
// absent.

constexpr uint8_t kNoTemperature = 0xFF;   // the drive does not know it
constexpr uint64_t kBytesPerMb = 1000000;  // the cartridge memory counts in MB

enum Operation : size_t { kWrite, kRead, kOperations };
constexpr const char *kOperationNames[kOperations] = {"write", "read"};
constexpr uint8_t kErrorPages[kOperations] = {LOG_PAGE_WRITE_ERRORS, LOG_PAGE_READ_ERRORS};

struct ErrorCounts {
  std::optional<uint64_t> corrected;
  std::optional<uint64_t> uncorrected;
};

struct Reading {
  std::string device;  // as labels show it
  bool up = false;
  std::string why;  // when it did not answer
  DriveIdentity identity;
  std::optional<std::string> serial;
  std::optional<bool> loaded;
  std::optional<uint64_t> block;
  std::optional<uint64_t> tapeAlert;  // bit n-1 for flag n
  std::optional<bool> cleaning;
  std::array<ErrorCounts, kOperations> errors;
  std::optional<uint64_t> temperature;
  // From the cartridge's memory.
  std::optional<std::string> cartridge;  // its serial number
  std::optional<uint64_t> loads;
  std::optional<uint64_t> written;
  std::optional<uint64_t> read;
};

template <class T>
std::optional<T> Optional(const Fact<T> &fact) {
  return fact.known() ? std::optional<T>(fact.value()) : std::nullopt;
}

// The pages metrics reads, of those the drive lists; none when it gives
// no list, so that a drive without LOG SENSE is asked once.
std::map<uint8_t, LogPage> ReadLogPages(DriveSession &session) {
  constexpr std::pair<uint8_t, const char *> kWanted[] = {
      {LOG_PAGE_WRITE_ERRORS, "write error counter"},
      {LOG_PAGE_READ_ERRORS, "read error counter"},
      {LOG_PAGE_SEQUENTIAL_ACCESS, "sequential access"},
      {LOG_PAGE_TEMPERATURE, "temperature"},
      {LOG_PAGE_TAPE_ALERT, "TapeAlert"},
  };
  std::map<uint8_t, LogPage> pages;
  const LogPage list = ReadLogPage(session, LOG_PAGE_SUPPORTED_PAGES, "supported pages");
  if (!list.ok()) return pages;
  for (size_t at = LOG_HEADER_LENGTH; at < list.bytes.size(); at++) {
    const uint8_t code = list.bytes[at] & SCSI_PAGE_CODE_MASK;
    for (const auto &[wanted, what] : kWanted) {
      if (code == wanted && pages.count(code) == 0) {
        LogPage page = ReadLogPage(session, code, what);
        if (page.ok()) pages.emplace(code, std::move(page));
      }
    }
  }
  return pages;
}

std::optional<uint64_t> ParameterOf(const std::map<uint8_t, LogPage> &pages, uint8_t page,
                                    uint16_t code) {
  const auto found = pages.find(page);
  if (found == pages.end()) return std::nullopt;
  for (const LogParameter &parameter : found->second.parameters) {
    if (parameter.code == code) return parameter.Number();
  }
  return std::nullopt;
}

// The drive asks for cleaning by its status, by NO SENSE with "cleaning
// requested", by TapeAlert flags 20 and 21, or in its sequential access
// page; it does not when one of those pages was read and none says so.
std::optional<bool> CleaningNeeded(const Presence &presence, const std::optional<uint64_t> &flags,
                                   const std::optional<uint64_t> &required) {
  const bool told = presence.ready.status == TAPE_STATUS_REQUIRES_CLEANING ||
                    presence.ready.report.CleaningRequested();
  if (told || (flags && (*flags & TAPE_ALERT_CLEANING_FLAGS) != 0) ||
      (required && *required != 0)) {
    return true;
  }
  if (flags || required) return false;
  return std::nullopt;
}

// The temperature byte of the temperature page's first parameter.
std::optional<uint64_t> Celsius(const std::optional<uint64_t> &parameter) {
  if (!parameter || (*parameter & 0xFF) == kNoTemperature) return std::nullopt;
  return *parameter & 0xFF;
}

std::optional<uint64_t> Megabytes(uint64_t count) {
  if (count > std::numeric_limits<uint64_t>::max() / kBytesPerMb) return std::nullopt;
  return count * kBytesPerMb;
}

// The cartridge's serial number, loads and the data written and read over
// its life (READ ATTRIBUTE, sent directly).
void ReadCartridgeMemory(DriveSession &session, Reading *reading) {
  constexpr uint32_t kAllocation = 32768;  // the whole memory of any generation
  std::vector<uint8_t> cdb(CDB16GENERIC_LENGTH);
  ScsiBuildReadAttribute(cdb.data(), READ_ATTRIBUTE_VALUES, 0, 0, kAllocation);
  const DirectAnswer answer =
      session.Direct("the cartridge's memory (READ ATTRIBUTE)", cdb, kAllocation);
  ScsiAttributeHeader header;
  if (!answer.ok() || !ScsiReadAttributeHeader(answer.data.data(), answer.data.size(), &header)) {
    return;
  }
  ScsiAttributeIterator attributes(header);
  for (ScsiAttribute attribute; attributes.Next(&attribute);) {
    uint64_t number = 0;
    if (attribute.cut) continue;
    if (attribute.id == ATTRIBUTE_MEDIUM_SERIAL_NUMBER &&
        attribute.format != ATTRIBUTE_FORMAT_BINARY) {
      std::string text(reinterpret_cast<const char *>(attribute.value.data),
                       attribute.value.length);
      text.erase(text.find_last_not_of(std::string(" \0", 2)) + 1);
      if (!text.empty()) reading->cartridge = text;
    }
    if (!ScsiAttributeNumber(attribute, &number)) continue;
    if (attribute.id == ATTRIBUTE_LOAD_COUNT) reading->loads = number;
    if (attribute.id == ATTRIBUTE_WRITTEN_IN_LIFE) reading->written = Megabytes(number);
    if (attribute.id == ATTRIBUTE_READ_IN_LIFE) reading->read = Megabytes(number);
  }
}

// Reads what the drive keeps, each value once: whether it answers and holds
// a cartridge, its serial number, the position, its log pages, the
// cartridge's memory.
void ReadDrive(DriveSession &session, Reading *reading) {
  const std::string command = "metrics";
  reading->identity = IdentityOf(session.Device().Inquiry());
  const Presence presence = LookAt(session, command);
  reading->up = presence.answered;
  if (!presence.answered) {
    reading->why = presence.ready.refusal.text;
    return;
  }
  reading->serial = Optional(presence.serial);
  reading->loaded = Optional(presence.loaded);
  if (reading->loaded.value_or(false)) {
    reading->block = Optional(GatherPosition(session, false, command).block);
  }
  const std::map<uint8_t, LogPage> pages = ReadLogPages(session);
  if (const auto tapeAlert = pages.find(LOG_PAGE_TAPE_ALERT); tapeAlert != pages.end()) {
    reading->tapeAlert = TapeAlertBits(tapeAlert->second);
  }
  for (size_t operation = 0; operation < kOperations; operation++) {
    reading->errors[operation] = {
        ParameterOf(pages, kErrorPages[operation], LOG_PARAMETER_TOTAL_CORRECTED),
        ParameterOf(pages, kErrorPages[operation], LOG_PARAMETER_TOTAL_UNCORRECTED)};
  }
  reading->temperature =
      Celsius(ParameterOf(pages, LOG_PAGE_TEMPERATURE, LOG_PARAMETER_TEMPERATURE));
  reading->cleaning = CleaningNeeded(
      presence, reading->tapeAlert,
      ParameterOf(pages, LOG_PAGE_SEQUENTIAL_ACCESS, LOG_PARAMETER_CLEANING_REQUIRED));
  if (reading->loaded.value_or(false)) ReadCartridgeMemory(session, reading);
}

Reading Read(const Options &options, const FoundDrive &found, TracePrinter *trace,
             std::vector<std::string> *warnings) {
  Reading reading;
  reading.device = found.shown;
  OpenFailure failure;
  std::unique_ptr<DriveSession> session = OpenFound(options, found, trace, &failure);
  if (session == nullptr) {
    warnings->push_back(failure.message);  // it names the device
    return reading;
  }
  ReadDrive(*session, &reading);
  if (!reading.up) warnings->push_back(found.shown + ": no answer: " + reading.why);
  // Reading cleared the simulated drive's TapeAlert flags as a real drive's:
  // its state is kept.
  std::string error;
  if (!session->Save(&error)) warnings->push_back(found.shown + ": " + error);
  return reading;
}

// ---------------------------------------------------------------------------
// The readings as samples.

void DescribeTapeAlert(const Reading &r, Exposition *out) {
  if (!r.tapeAlert) return;
  uint64_t set = 0;
  for (const TapeAlertFlag &flag : TapeAlertFlags()) {
    if ((*r.tapeAlert & (uint64_t{1} << (flag.number - 1))) == 0) continue;
    set++;
    out->Add(kTapeAlertFlag,
             Labels(r.device)
                 .Add("flag", std::to_string(flag.number))
                 .Add("name", flag.name)
                 .Add("class", SeverityName(flag.severity)),
             uint64_t{1});
  }
  out->Add(kTapeAlertFlagsSet, Labels(r.device), set);
}

void Describe(const Reading &r, Exposition *out) {
  const Labels drive(r.device);
  out->Add(kUp, drive, uint64_t{r.up ? 1U : 0U});
  if (!r.up) return;
  out->Add(kInfo,
           Labels(r.device)
               .Add("vendor", r.identity.vendor)
               .Add("product", r.identity.product)
               .Add("serial", r.serial.value_or(""))
               .Add("firmware", r.identity.revision),
           uint64_t{1});
  out->Add(kLoaded, drive, r.loaded);
  out->Add(kPosition, drive, r.block);
  DescribeTapeAlert(r, out);
  out->Add(kCleaningNeeded, drive, r.cleaning);
  for (size_t operation = 0; operation < kOperations; operation++) {
    Labels labels(r.device);
    labels.Add("operation", kOperationNames[operation]);
    out->Add(kCorrectedErrors, labels, r.errors[operation].corrected);
    out->Add(kUncorrectedErrors, labels, r.errors[operation].uncorrected);
  }
  out->Add(kTemperature, drive, r.temperature);
  // Each cartridge counts on its own: its series carry its serial number.
  Labels cartridge(r.device);
  cartridge.Add("cartridge", r.cartridge.value_or(""));
  out->Add(kCartridgeLoads, cartridge, r.loads);
  out->Add(kCartridgeWritten, cartridge, r.written);
  out->Add(kCartridgeRead, cartridge, r.read);
}

}  // namespace

bool WriteAtomically(const std::string &directory, const std::string &name, const std::string &text,
                     std::string *error) {
  // Not ending in .prom: the collector passes it by until it is renamed.
  std::string temporary = directory + "/." + name + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    *error = "cannot write in " + directory + ": " + std::strerror(errno);
    return false;
  }
  // The collector runs as a user of its own.
  constexpr mode_t kReadable = 0644;
  int failed = fchmod(fd, kReadable) == 0 ? 0 : errno;  // the first step's that failed
  for (size_t done = 0; failed == 0 && done < text.size();) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      failed = wrote < 0 ? errno : EIO;
    } else {
      done += static_cast<size_t>(wrote);
    }
  }
  if (failed == 0 && fsync(fd) != 0) failed = errno;
  if (close(fd) != 0 && failed == 0) failed = errno;
  const std::string path = directory + "/" + name;
  if (failed == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) failed = errno;
  if (failed == 0) return true;
  *error = "cannot write " + path + ": " + std::strerror(failed);
  (void)unlink(temporary.c_str());
  return false;
}

Outcome RunMetrics(const Options &options, const Command &command, const MetricsOptions &metrics) {
  Outcome outcome;
  outcome.command = command.name;
  if (options.json) {
    outcome.exitCode = kExitUsage;
    outcome.error = "metrics writes the Prometheus text format, not JSON: give it without --json";
    return outcome;
  }
  const std::vector<std::string> places = PlacesOf(options, metrics.places);
  const Findings findings = FindDrives(places, options.initiator);
  outcome.warnings = findings.problems;
  std::unique_ptr<TracePrinter> trace;
  if (options.trace) trace = std::make_unique<TracePrinter>(stderr);
  Exposition exposition;
  for (const FoundDrive &found : findings.drives) {
    Describe(Read(options, found, trace.get(), &outcome.warnings), &exposition);
  }
  if (findings.drives.empty()) {
    outcome.exitCode = kExitCannotOpen;
    outcome.error = NothingFound(places);
  }
  // With no drive the file is written all the same: the drives it told of
  // are gone.
  std::string error;
  if (metrics.textfile.empty()) {
    (void)std::fputs(exposition.Text().c_str(), stdout);
  } else if (!WriteAtomically(metrics.textfile, kTextfileName, exposition.Text(), &error)) {
    outcome.exitCode = kExitCannotOpen;
    outcome.error = error;
  }
  return outcome;
}

}  // namespace ltoctl
