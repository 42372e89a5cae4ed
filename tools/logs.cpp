// logs: the drive's log pages, read directly (the driver has no request for
// them): the list the drive keeps, each page decoded where the tool knows
// it and as hexadecimal parameters where it does not, and the bytes as they
// came when asked.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <span>

#include "tools/families.h"
#include "tools/names.h"

namespace ltoctl {

namespace {

// How a parameter's value reads. Megabytes are told in bytes, as every
// capacity is.
using Unit = TapeLogUnit;

const char *UnitName(Unit unit) {
  switch (unit) {
    case Unit::Bytes:
    case Unit::Megabytes:
      return "bytes";
    case Unit::Celsius:
      return "celsius";
    case Unit::Hours:
      return "hours";
    case Unit::Metres:
      return "metres";
    case Unit::Flag:
      return "flag";
    case Unit::Count:
      break;
  }
  return "count";
}

// The pages and their parameters are the shared table's.
using ParameterName = TapeLogParameter;
using PageShape = TapeLogShape;
using LogPageName = TapeLogPage;
constexpr std::span<const LogPageName> kLogPages = kTapeLogPages;

const LogPageName kUnknownPage = {0, "unknown", "log", PageShape::Parameters, nullptr, 0};

const LogPageName &PageName(uint8_t code) {
  for (const LogPageName &name : kLogPages) {
    if (name.code == code) return name;
  }
  return kUnknownPage;
}

std::string PageTitle(uint8_t code) {
  const LogPageName &name = PageName(code);
  std::string title = code == LOG_PAGE_SUPPORTED_PAGES ? std::string("Supported log pages")
                                                       : std::string(name.what) + " page";
  title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
  return title;
}

// A temperature byte of 0xFF: the drive does not know it.
constexpr uint8_t kNoTemperature = 0xFF;
constexpr uint64_t kBytesPerMb = 1000000;

// The value in the parameter's unit, nullopt when it is not a number.
std::optional<uint64_t> ValueOf(const LogParameter &parameter, Unit unit) {
  std::optional<uint64_t> number = parameter.Number();
  if (!number) return std::nullopt;
  if (unit == Unit::Celsius) {
    const uint64_t degrees = *number & 0xFF;
    if (degrees == kNoTemperature) return std::nullopt;
    return degrees;
  }
  if (unit == Unit::Megabytes) return *number * kBytesPerMb;
  return number;
}

std::string ValueText(uint64_t value, Unit unit) {
  switch (unit) {
    case Unit::Bytes:
    case Unit::Megabytes:
      return HumanBytes(value);
    case Unit::Celsius:
      return fmt::format("{} \u00B0C", value);
    case Unit::Hours:
      return Plural(value, "hour", "hours");
    case Unit::Metres:
      return fmt::format("{} m", value);
    case Unit::Flag:
      return value != 0 ? "yes" : "no";
    case Unit::Count:
      break;
  }
  return std::to_string(value);
}

// A parameter in JSON; its line of text goes to Text, so that the page's
// lines align as one block.
Record ParameterRecord(const LogParameter &parameter, std::span<const ParameterName> names,
                       Record *text) {
  const ParameterName *name = nullptr;
  for (const ParameterName &candidate : names) {
    if (candidate.code == parameter.code) name = &candidate;
  }
  const std::string hex = HexBytes(parameter.value.data(), parameter.value.size(), SIZE_MAX);
  Record r;
  r.JsonOnly("code", uint64_t{parameter.code});
  if (name == nullptr) {
    // A parameter the tool has no name for is shown as it came.
    const std::optional<uint64_t> number = parameter.Number();
    r.JsonOnly("name", nullptr)
        .JsonOnly("value", number ? Json(*number) : Json(nullptr))
        .JsonOnly("unit", nullptr)
        .JsonOnly("hex", hex);
    text->TextOnly(fmt::format("Parameter 0x{:04X}", parameter.code),
                   hex.empty() ? "(empty)" : hex + (parameter.cut ? " (cut short)" : ""));
    return r;
  }
  const std::optional<uint64_t> value = ValueOf(parameter, name->unit);
  r.JsonOnly("name", SnakeCase(name->text))
      .JsonOnly("value", value ? Json(*value) : Json(nullptr))
      .JsonOnly("unit", UnitName(name->unit))
      .JsonOnly("hex", hex);
  text->TextOnly(name->text, value ? ValueText(*value, name->unit) : "unknown (" + hex + ")");
  return r;
}

Record SupportedRecord(const LogPage &page) {
  // The page lists one page code a byte after its header.
  std::vector<Record> pages;
  for (size_t at = LOG_HEADER_LENGTH; at < page.bytes.size(); at++) {
    const uint8_t code = page.bytes[at] & SCSI_PAGE_CODE_MASK;
    const LogPageName &name = PageName(code);
    Record item;
    item.title = fmt::format("0x{:02X}  {}", code, PageTitle(code));
    item.JsonOnly("page_code", uint64_t{code}).JsonOnly("page", SnakeCase(name.key));
    pages.push_back(std::move(item));
  }
  Record r;
  r.List("pages", "", std::move(pages));
  return r;
}

std::string PageError(const LogPage &page) {
  const StatusInfo &info = DescribeStatus(page.status);
  return fmt::format("{} ({}): {}", info.message, info.symbol, page.refusal.text);
}

// The bytes as they came, 16 a line after their offset.
void AddRaw(const LogPage &page, Record *r) {
  constexpr size_t kPerLine = 16;
  std::vector<Record> lines;
  for (size_t at = 0; at < page.bytes.size(); at += kPerLine) {
    Record line;
    line.title = fmt::format(
        "{:04X}  {}", at,
        HexBytes(page.bytes.data() + at, std::min(kPerLine, page.bytes.size() - at), kPerLine));
    lines.push_back(std::move(line));
  }
  r->List("", "Raw", std::move(lines))
      .JsonOnly("raw", HexBytes(page.bytes.data(), page.bytes.size(), SIZE_MAX));
}

Record LogPageRecord(const LogPage &page, bool raw) {
  const LogPageName &name = PageName(page.code);
  Record r;
  r.title = fmt::format("{} (0x{:02X})", PageTitle(page.code), page.code);
  r.JsonOnly("page_code", uint64_t{page.code})
      .JsonOnly("page", SnakeCase(name.key))
      .JsonOnly("ok", page.ok())
      .JsonOnly("status", JsonName(DescribeStatus(page.status).symbol));
  if (!page.ok()) {
    r.Add("error", "Error", DescribeStatus(page.status).message, PageError(page));
    AddRefusal(&r, page.refusal);
    return r;
  }
  switch (name.shape) {
    case PageShape::List:
      Append(&r, SupportedRecord(page));
      break;
    case PageShape::TapeAlert:
      Append(&r, TapeAlertFlagsRecord(TapeAlertBits(page)));
      r.TextOnly("Note", TapeAlertClearsNote());
      break;
    case PageShape::Parameters: {
      std::vector<Record> parameters;
      for (const LogParameter &parameter : page.parameters) {
        parameters.push_back(
            ParameterRecord(parameter, std::span(name.parameters, name.parameterCount), &r));
      }
      r.List("parameters", "", std::move(parameters));
      break;
    }
  }
  if (raw) AddRaw(page, &r);
  return r;
}

// The pages the drive lists, this list left out; nullopt when it gave no
// list.
std::optional<std::vector<uint8_t>> ListedPages(const LogPage &supported) {
  if (!supported.ok()) return std::nullopt;
  std::vector<uint8_t> codes;
  for (size_t at = LOG_HEADER_LENGTH; at < supported.bytes.size(); at++) {
    const uint8_t code = supported.bytes[at] & SCSI_PAGE_CODE_MASK;
    if (code != LOG_PAGE_SUPPORTED_PAGES) codes.push_back(code);
  }
  return codes;
}

LogPage Read(DriveSession &session, uint8_t code) {
  return ReadLogPage(session, code, PageName(code).what);
}

// A page refused fails the command when it was asked for or the drive
// listed it; the report is shown all the same.
void Fail(const LogPage &page, Outcome *outcome) {
  if (page.ok() || outcome->status != TAPE_STATUS_SUCCESS) return;
  outcome->status = page.status;
  outcome->refusal = page.refusal;
  outcome->context = fmt::format("log page 0x{:02X}", page.code);
  outcome->shown = true;
}

// A drive that does not know LOG SENSE at all has no page to try.
bool HasNoLogSense(const LogPage &supported) {
  constexpr uint8_t kInvalidOperationCode = 0x20;
  return supported.refusal.sense && supported.refusal.sense->key == SCSI_SENSE_ILLEGAL_REQUEST &&
         supported.refusal.sense->asc == kInvalidOperationCode;
}

}  // namespace

Outcome RunLogs(DriveSession &session, const Command &command, const LogsOptions &options) {
  Outcome outcome;
  outcome.command = command.name;
  std::vector<Record> pages;
  const bool raw = options.raw;
  if (!options.pages.empty()) {
    for (uint8_t code : options.pages) {
      const LogPage page = Read(session, code);
      Fail(page, &outcome);
      pages.push_back(LogPageRecord(page, raw));
    }
    outcome.record.List("pages", "", std::move(pages));
    return outcome;
  }
  // The list first: it says what the drive keeps.
  const LogPage supported = Read(session, LOG_PAGE_SUPPORTED_PAGES);
  pages.push_back(LogPageRecord(supported, raw));
  // The list alone, or a drive without LOG SENSE at all: nothing more.
  if (options.list || HasNoLogSense(supported)) {
    Fail(supported, &outcome);
  } else if (const auto listed = ListedPages(supported)) {
    for (uint8_t code : *listed) {
      const LogPage page = Read(session, code);
      Fail(page, &outcome);
      pages.push_back(LogPageRecord(page, raw));
    }
  } else {
    // A drive without the list: each page the tool knows, those it does
    // not keep shown as refused.
    for (const LogPageName &name : kLogPages) {
      if (name.code != LOG_PAGE_SUPPORTED_PAGES) {
        pages.push_back(LogPageRecord(Read(session, name.code), raw));
      }
    }
  }
  outcome.record.List("pages", "", std::move(pages));
  return outcome;
}

}  // namespace ltoctl
