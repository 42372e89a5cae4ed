// attributes: the cartridge's memory, read with READ ATTRIBUTE (sent
// directly: the driver has no request for it). Each attribute is decoded
// as the drive gave it, or unknown with why.
#include <fmt/format.h>

#include <array>

#include "host/sense.h"
#include "tools/families.h"
#include "tools/names.h"

namespace ltoctl {

namespace {

// Enough for the whole memory of any generation's cartridge.
constexpr uint32_t kAttributeAllocation = 32768;
// Capacity and remaining are kept in the cartridge's memory in MiB, the lifetime totals in MB;
// DescribeValue multiplies by one of these to show bytes.
constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kMB = 1000000;

// Only Text is decoded as text; every other unit goes through ScsiAttributeNumber and differs only
// in how DescribeValue shows it.
enum class Unit { Text, Count, MiB, MB, Code, MediumType };

// One row per attribute shown, in the order shown.
struct AttributeName {
  uint16_t id;
  const char *key;
  const char *label;
  Unit unit;
};
// clang-format off
constexpr AttributeName kAttributeNames[] = {
    {ATTRIBUTE_MEDIUM_SERIAL_NUMBER, "serial_number", "Serial number", Unit::Text},
    {ATTRIBUTE_MEDIUM_MANUFACTURER, "manufacturer", "Manufacturer", Unit::Text},
    {ATTRIBUTE_MEDIUM_TYPE, "medium_type", "Medium type", Unit::MediumType},
    {ATTRIBUTE_MEDIUM_DENSITY_CODE, "density_code", "Density code", Unit::Code},
    {ATTRIBUTE_LOAD_COUNT, "load_count", "Loads", Unit::Count},
    {ATTRIBUTE_MAXIMUM_CAPACITY, "capacity", "Capacity", Unit::MiB},
    {ATTRIBUTE_REMAINING_CAPACITY, "remaining", "Remaining", Unit::MiB},
    {ATTRIBUTE_WRITTEN_IN_LIFE, "written_in_life", "Written in its life", Unit::MB},
    {ATTRIBUTE_READ_IN_LIFE, "read_in_life", "Read in its life", Unit::MB},
    {ATTRIBUTE_VOLUME_IDENTIFIER, "volume_identifier", "Volume identifier", Unit::Text},
    {ATTRIBUTE_BARCODE, "barcode", "Barcode", Unit::Text},
    {ATTRIBUTE_USER_MEDIUM_TEXT_LABEL, "user_label", "User label", Unit::Text},
};
// clang-format on
constexpr size_t kShown = std::size(kAttributeNames);

struct MediumTypeName {
  uint8_t code;
  const char *symbol;
  const char *text;
};
// A code missing here is not an error: DescribeValue and CartridgeMediumTypeName both show it as
// "unknown".
constexpr MediumTypeName kMediumTypes[] = {
    {ATTRIBUTE_MEDIUM_TYPE_DATA, "data", "data"},
    {ATTRIBUTE_MEDIUM_TYPE_CLEANING, "cleaning", "cleaning"},
    {ATTRIBUTE_MEDIUM_TYPE_WORM, "worm", "WORM (write once)"},
};

// An attribute as the drive gave it: a number, or text.
struct AttributeValue {
  uint64_t number = 0;
  std::string text;
};

// values is indexed like kAttributeNames, so row i of the table describes values[i].
struct AttributeFacts {
  TAPE_STATUS status = TAPE_STATUS_SUCCESS;
  Refusal refusal;  // when the drive did not give its memory
  std::array<Fact<AttributeValue>, kShown> values;
};

// The checks run in order: an attribute cut short by the allocation is refused first, then text
// attributes sent in binary, then blank text; numbers need ScsiAttributeNumber to accept their
// format and length.
Fact<AttributeValue> Decode(const AttributeName &name, const ScsiAttribute &attribute) {
  if (attribute.cut) {
    return Fact<AttributeValue>::Unknown("the drive's answer ends inside it");
  }
  AttributeValue value;
  if (name.unit == Unit::Text) {
    if (attribute.format == ATTRIBUTE_FORMAT_BINARY) {
      return Fact<AttributeValue>::Unknown("the drive gave it in binary, not as text");
    }
    value.text = DriveText(attribute.value, TextBytes::AsSent);
    // An all-blank text is reported as unknown rather than as an empty string.
    if (value.text.empty()) return Fact<AttributeValue>::Unknown("blank in the cartridge's memory");
    return Fact<AttributeValue>::Known(value);
  }
  if (!ScsiAttributeNumber(attribute, &value.number)) {
    return Fact<AttributeValue>::Unknown(
        fmt::format("the drive gave {} bytes of format {}, not a number", attribute.value.length,
                    attribute.format));
  }
  return Fact<AttributeValue>::Known(value);
}

// Every slot starts as "not held", so an attribute the drive did not send keeps that reason. A
// header too short to read overwrites all of them with one reason.
void DecodeAnswer(const DirectAnswer &answer, AttributeFacts *facts) {
  for (Fact<AttributeValue> &value : facts->values) {
    value = Fact<AttributeValue>::Unknown("not held by the cartridge's memory");
  }
  ScsiAttributeHeader header;
  if (!ScsiReadAttributeHeader(answer.data.data(), answer.data.size(), &header)) {
    for (Fact<AttributeValue> &value : facts->values) {
      value = Fact<AttributeValue>::Unknown("the drive's answer is too short for its header");
    }
    return;
  }
  ScsiAttributeIterator attributes(header);
  // Attributes are matched by id, not by position. If the drive sends one id twice, the later one
  // replaces the earlier.
  for (ScsiAttribute attribute; attributes.Next(&attribute);) {
    for (size_t i = 0; i < kShown; i++) {
      if (kAttributeNames[i].id == attribute.id)
        facts->values[i] = Decode(kAttributeNames[i], attribute);
    }
  }
}

// One command is sent, with the same allocation in the CDB and for the answer, so the answer can
// never be longer than kAttributeAllocation.
AttributeFacts GatherAttributes(DriveSession &session) {
  const std::string what = "READ ATTRIBUTE of the cartridge's memory";
  std::vector<uint8_t> cdb(CDB16GENERIC_LENGTH);
  ScsiBuildReadAttribute(cdb.data(), READ_ATTRIBUTE_VALUES, 0, 0, kAttributeAllocation);
  const DirectAnswer answer =
      session.Direct("the cartridge's memory (READ ATTRIBUTE)", cdb, kAttributeAllocation);
  AttributeFacts facts;
  if (!answer.ok()) {
    facts.status = tape::MapScsiResult(answer.result);
    // A failed answer whose result maps to success still counts as an I/O error, so callers that
    // test status against success see the refusal.
    if (facts.status == TAPE_STATUS_SUCCESS) facts.status = TAPE_STATUS_IO_DEVICE_ERROR;
    facts.refusal = RefusalOf(answer, what);
    return facts;
  }
  DecodeAnswer(answer, &facts);
  return facts;
}

void DescribeValue(const AttributeName &name, const AttributeValue &value, Record *r) {
  switch (name.unit) {
    case Unit::Text:
      r->String(name.key, name.label, value.text);
      break;
    case Unit::Count:
      r->Number(name.key, name.label, value.number);
      break;
    case Unit::MiB:
    case Unit::MB: {
      // For example, a capacity of 12000 in MiB units shows as 12000 × 1048576 = 12582912000
      // bytes, and 12000 in MB units as 12000000000 bytes.
      const uint64_t bytes = value.number * (name.unit == Unit::MiB ? kMiB : kMB);
      r->Number(name.key, name.label, bytes, HumanBytes(bytes));
      break;
    }
    case Unit::Code:
      r->Number(name.key, name.label, value.number, Hex(value.number, 2));
      break;
    case Unit::MediumType:
      for (const MediumTypeName &type : kMediumTypes) {
        // The 64-bit number is compared with the 8-bit code, so a value above 255 matches no row
        // and falls through to unknown.
        if (type.code != value.number) continue;
        r->Add(name.key, name.label, type.symbol, type.text);
        return;
      }
      // An unknown type keeps its code in hex, e.g. "unknown type " followed by the two-digit
      // code.
      r->Add(name.key, name.label, "unknown", "unknown type " + Hex(value.number, 2));
      break;
  }
}

// Each table row adds exactly one entry, known or not, in table order, so the output's shape does
// not depend on what the drive sent.
Record DescribeAttributes(const AttributeFacts &facts) {
  Record r;
  for (size_t i = 0; i < kShown; i++) {
    const AttributeName &name = kAttributeNames[i];
    if (facts.values[i].known()) {
      DescribeValue(name, facts.values[i].value(), &r);
    } else {
      AddUnknown(&r, name.key, name.label, facts.values[i].why());
    }
  }
  return r;
}

}  // namespace

// This runs the full READ ATTRIBUTE and keeps only the medium type row. A refusal passes on its
// text, and an undecodable value passes on its own reason.
Fact<uint8_t> ReadCartridgeMediumType(DriveSession &session) {
  const AttributeFacts facts = GatherAttributes(session);
  if (facts.status != TAPE_STATUS_SUCCESS) return Fact<uint8_t>::Unknown(facts.refusal.text);
  for (size_t i = 0; i < kShown; i++) {
    if (kAttributeNames[i].id != ATTRIBUTE_MEDIUM_TYPE) continue;
    const Fact<AttributeValue> &value = facts.values[i];
    if (!value.known()) return Fact<uint8_t>::Unknown(value.why());
    return Fact<uint8_t>::Known(static_cast<uint8_t>(value.value().number));
  }
  return Fact<uint8_t>::Unknown("not held by the cartridge's memory");
}

EnumName CartridgeMediumTypeName(uint8_t code) {
  for (const MediumTypeName &type : kMediumTypes) {
    if (type.code == code) return {type.symbol, type.text};
  }
  // Unlike DescribeValue, this does not include the code in its text.
  return {"unknown", "unknown type"};
}

// The record is built even when the drive refused, from whatever facts holds; status and refusal
// carry the failure.
Outcome RunAttributes(DriveSession &session, const Command &command) {
  const AttributeFacts facts = GatherAttributes(session);
  Outcome outcome;
  outcome.command = command.name;
  outcome.status = facts.status;
  outcome.refusal = facts.refusal;
  outcome.record.title = "Cartridge memory";
  outcome.record.Inline("attributes", DescribeAttributes(facts));
  return outcome;
}

}  // namespace ltoctl
