// READ ATTRIBUTE: what the cartridge's memory chip holds about it, read
// whether or not the tape is threaded.
#include <algorithm>
#include <cstdio>

#include "scsi.h"
#include "sim/drive.h"

namespace tape::sim {

namespace {

constexpr std::string_view kMediumMakers[] = {"MORVALE", "TOLBRINK", "ZELDRAN"};

// Capacities are reported in units of 2^20 bytes and lifetime traffic in units of 10^6 bytes, each
// division rounding down.
constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kMB = 1000000;
constexpr size_t kSerialLength = 32;  // the attribute's, space-padded
constexpr size_t kMakerLength = 8;
constexpr int kSerialDigits = 6;
// Only the low six decimal digits of the chip's serial number are printed, so 1234567 shows as
// 234567.
constexpr uint32_t kCartridgeSerials = 1000000;

// How a row's value is written: a big-endian number or space-padded text.
enum class Value : uint8_t { Number, Ascii };

// One attribute the memory gives, in ascending order of identifier.
struct AttributeRow {
  uint16_t id;
  Value value;
  uint16_t length;
};
// Rows are emitted in this order, skipping any whose identifier is below the first one asked for;
// length is the size of the value after its attribute header.
constexpr AttributeRow kAttributes[] = {
    {ATTRIBUTE_REMAINING_CAPACITY, Value::Number, 8},
    {ATTRIBUTE_MAXIMUM_CAPACITY, Value::Number, 8},
    {ATTRIBUTE_LOAD_COUNT, Value::Number, 8},
    {ATTRIBUTE_WRITTEN_IN_LIFE, Value::Number, 8},
    {ATTRIBUTE_READ_IN_LIFE, Value::Number, 8},
    {ATTRIBUTE_MEDIUM_MANUFACTURER, Value::Ascii, kMakerLength},
    {ATTRIBUTE_MEDIUM_SERIAL_NUMBER, Value::Ascii, kSerialLength},
    {ATTRIBUTE_MEDIUM_DENSITY_CODE, Value::Number, 1},
    {ATTRIBUTE_MEDIUM_TYPE, Value::Number, 1},
};

uint8_t MediumType(const Cartridge &cartridge) {
  if (cartridge.Cleaning()) return ATTRIBUTE_MEDIUM_TYPE_CLEANING;
  if (cartridge.Worm()) return ATTRIBUTE_MEDIUM_TYPE_WORM;
  return ATTRIBUTE_MEDIUM_TYPE_DATA;
}

std::string_view Maker(const CartridgeMemory &memory) {
  // A manufacturer index past the table clamps to its last maker instead of reading beyond it.
  return kMediumMakers[std::min<size_t>(memory.manufacturer, std::size(kMediumMakers) - 1)];
}

// What the memory tells of a cartridge in the drive: its identity, and the
// figures of the drive's one account of it.
struct Chip {
  const Cartridge &cartridge;
  // A copy taken once, so every figure in one answer comes from the same account.
  CartridgeAccount account;
  std::string serial;

  // Only binary rows reach here, so the default serves the medium type alone.
  uint64_t Number(uint16_t id) const {
    switch (id) {
      case ATTRIBUTE_REMAINING_CAPACITY:
        return account.remaining / kMiB;
      case ATTRIBUTE_MAXIMUM_CAPACITY:
        return account.capacity / kMiB;
      case ATTRIBUTE_LOAD_COUNT:
        return cartridge.memory.loadCount;
      case ATTRIBUTE_WRITTEN_IN_LIFE:
        return account.writtenInLife / kMB;
      case ATTRIBUTE_READ_IN_LIFE:
        return account.readInLife / kMB;
      case ATTRIBUTE_MEDIUM_DENSITY_CODE:
        return cartridge.densityCode;
      default:  // ATTRIBUTE_MEDIUM_TYPE
        return MediumType(cartridge);
    }
  }
  std::string_view Text(uint16_t id) const {
    // Only the manufacturer and serial rows are text, so any other identifier gets the serial.
    return id == ATTRIBUTE_MEDIUM_MANUFACTURER ? Maker(cartridge.memory) : std::string_view(serial);
  }
};

}  // namespace

std::span<const std::string_view> MediumMakers() { return kMediumMakers; }

// Two characters of the maker's name, the generation as two digits, then six serial digits:
// generation 8 with serial 1234567 gives the two letters, then 08234567.
std::string SimDrive::CartridgeSerialNumber() const {
  const Cartridge &cartridge = state_.cartridge;
  const std::string_view maker = Maker(cartridge.memory);
  char serial[kSerialLength + 1];
  (void)std::snprintf(serial, sizeof(serial), "%.2s%02u%0*u", maker.data(),
                      unsigned{cartridge.generation}, kSerialDigits,
                      unsigned{cartridge.memory.serialNumber % kCartridgeSerials});
  return serial;
}

std::vector<uint8_t> SimDrive::AttributeValues(uint16_t firstId) const {
  const Cartridge &cartridge = state_.cartridge;
  const Chip chip{cartridge, Account(), CartridgeSerialNumber()};
  // The data header starts zeroed; its length field is written after every attribute has been
  // added.
  std::vector<uint8_t> data(ATTRIBUTE_DATA_HEADER_LENGTH, 0);
  for (const AttributeRow &row : kAttributes) {
    if (row.id < firstId) continue;
    const size_t at = data.size();
    // The spaces stay as padding after text shorter than its field; longer text is cut at the
    // field length.
    data.resize(at + ATTRIBUTE_HEADER_LENGTH + row.length, ' ');
    const bool ascii = row.value == Value::Ascii;
    ScsiPutAttributeHeader(&data[at], row.id, true,
                           ascii ? ATTRIBUTE_FORMAT_ASCII : ATTRIBUTE_FORMAT_BINARY, row.length);
    uint8_t *value = &data[at + ATTRIBUTE_HEADER_LENGTH];
    if (ascii) {
      const std::string_view text = chip.Text(row.id);
      std::copy_n(text.begin(), std::min<size_t>(text.size(), row.length), value);
    } else {
      ScsiPutBigEndian(value, chip.Number(row.id), row.length);
    }
  }
  // The length counts only the attribute bytes after the four-byte header, not the header itself.
  ScsiPutBigEndian(data.data(), data.size() - ATTRIBUTE_DATA_HEADER_LENGTH, 4);
  return data;
}

void SimDrive::CountData(bool written, uint64_t before) {
  const uint64_t after = state_.tape.BytesBefore(state_.position);
  // Only forward motion is counted; a command that leaves the position at or before where it began
  // adds nothing.
  if (after <= before) return;
  CartridgeMemory &memory = state_.cartridge.memory;
  (written ? memory.bytesWritten : memory.bytesRead) += after - before;
}

ScsiResult SimDrive::ReadAttribute(const ScsiCommand &command) {
  // A drive without a reader of the chip does not know the command.
  if (!profile_.cartridgeMemory) return IllegalOperation();
  // The tape need not be threaded: only a missing cartridge stops the read.
  if (!state_.present) return Check(SCSI_SENSE_NOT_READY, SCSI_ASC_MEDIUM_NOT_PRESENT, 0);
  // Only the values, of the one partition.
  ScsiReadAttributeRequest request;
  ScsiReadReadAttribute(command.cdb.data(), command.cdb.size(), &request);
  if (request.serviceAction != READ_ATTRIBUTE_VALUES || request.partition != 0) {
    return IllegalField();
  }
  std::vector<uint8_t> data = AttributeValues(request.firstId);
  // Cut to the allocation length, which may split an attribute; the header's length still gives
  // the full size.
  data.resize(std::min<size_t>(data.size(), request.allocationLength));
  return DataIn(command, data);
}

}  // namespace tape::sim
