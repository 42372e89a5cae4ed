// Every request's whole conversation through the class driver, against a
// simulated drive whose answers the input alters one by one: status and
// sense replaced, data cut short, overlong or garbage, residuals that lie,
// time-outs and lost devices. The request, its parameters and the device's
// state come from the input too.
//
// Besides memory safety (records and buffers are exactly sized), every run
// checks that the request ends within its bound and that a success reports
// only what the drive sent or what the routine cleared.
//
// Two first bytes run the class driver's data path instead: a read or a
// write of an exactly sized buffer, fixed or variable, on a tape of blocks
// from the input; it never reports more bytes than the buffer holds or the
// transport moved.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/class_driver.h"
#include "host/data_path.h"
#include "lto.h"
#include "sim/drive.h"

namespace {

using namespace tape;

// Takes the input front to back; an input used up reads as zeroes, which
// leave the simulated drive's answers as they are.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return used_ < size_ ? data_[used_++] : 0; }
  uint32_t Word() {
    uint32_t value = 0;
    for (int i = 0; i < 4; i++) value = (value << 8) | Byte();
    return value;
  }
  void Fill(uint8_t *out, size_t count) {
    for (size_t i = 0; i < count; i++) out[i] = Byte();
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t used_ = 0;
};

[[noreturn]] void Broken(const char *what) {
  fprintf(stderr, "invariant broken: %s\n", what);
  abort();
}

void Check(bool holds, const char *what) {
  if (!holds) Broken(what);
}

// How one answer is altered, by the low 3 bits of its input byte.
enum Alteration : uint8_t {
  Keep,
  CutShort,     // the data cut to a length from the input
  Overlong,     // the drive had more than the buffer held
  Garbage,      // the data replaced by input bytes
  StatusSense,  // the status byte and sense data replaced
  LyingResidual,
  Timeout,
  NoDevice,
};

class AlteringTransport : public Transport {
 public:
  AlteringTransport(sim::SimDrive &drive, Input &input) : drive_(drive), input_(input) {}

  ScsiResult Execute(const ScsiCommand &command) override {
    ScsiResult result = drive_.Execute(command);
    const size_t size = command.data.size();
    const bool in = command.direction == DataDirection::In;
    switch (static_cast<Alteration>(input_.Byte() & 7)) {
      case Keep:
        break;
      case CutShort: {
        const size_t kept = std::min<size_t>(input_.Byte(), size);
        if (in)
          std::fill(command.data.begin() + static_cast<std::ptrdiff_t>(kept), command.data.end(),
                    0);
        result.residual = static_cast<uint32_t>(size - kept);
        break;
      }
      case Overlong:
        result.overrun = true;
        break;
      case Garbage:
        if (in) input_.Fill(command.data.data(), size);
        break;
      case StatusSense: {
        result.status = input_.Byte();
        uint8_t sense[SCSI_SENSE_BUFFER_LENGTH + 8];
        const size_t length = input_.Byte() % sizeof(sense);
        input_.Fill(sense, length);
        result.SetSense(std::span<const uint8_t>(sense, length));
        break;
      }
      case LyingResidual:
        result.residual = input_.Word();
        break;
      case Timeout:
        result.delivery = Delivery::Timeout;
        break;
      case NoDevice:
        result.delivery = Delivery::NoDevice;
        break;
    }
    return result;
  }

 private:
  sim::SimDrive &drive_;
  Input &input_;
};

class Recorder : public ConversationObserver {
 public:
  void OnCommand(const CommandTrace &command) override { commands.push_back(command); }
  // The last command with this operation code (and page, unless -1).
  const CommandTrace *Last(uint8_t opcode, int page = -1) const {
    for (auto it = commands.rbegin(); it != commands.rend(); ++it) {
      if (it->cdb[0] == opcode && (page < 0 || (it->cdb[2] & 0x3F) == page)) return &*it;
    }
    return nullptr;
  }
  std::vector<CommandTrace> commands;
};

bool Worked(const CommandTrace *command) {
  return command != nullptr &&
         (command->status == TAPE_STATUS_SUCCESS || command->status == TAPE_STATUS_DATA_OVERRUN);
}

// The mode header and block descriptor as the drive sent them, when it did.
bool SentDescriptor(const CommandTrace *command) {
  return command != nullptr && command->dataIn.size() >= 12 && command->dataIn[3] >= 8;
}

uint32_t BigEndian(const std::vector<uint8_t> &data, size_t offset, size_t width) {
  return static_cast<uint32_t>(ScsiGetBigEndian(data.data() + offset, static_cast<ULONG>(width)));
}

bool AllZero(const void *bytes, size_t size) {
  const auto *p = static_cast<const uint8_t *>(bytes);
  return std::all_of(p, p + size, [](uint8_t b) { return b == 0; });
}

void CheckMediaParameters(const TAPE_GET_MEDIA_PARAMETERS &p, const Recorder &trace) {
  const CommandTrace *header = trace.Last(SCSIOP_MODE_SENSE);
  Check(Worked(header) && SentDescriptor(header), "media parameters without a block descriptor");
  Check(p.BlockSize == BigEndian(header->dataIn, 9, 3), "block size not the drive's");
  Check(p.WriteProtected == ((header->dataIn[2] & 0x80) ? TRUE : FALSE), "write protection");
  Check(p.PartitionCount == 0, "partition count");
  const CommandTrace *log = trace.Last(SCSIOP_LOG_SENSE);
  if (!Worked(log) || log->dataIn.size() < 8) {
    Check(p.Capacity.QuadPart == 0 && p.Remaining.QuadPart == 0, "capacity without a log page");
  }
  Check(p.Capacity.QuadPart % 1000000 == 0 && p.Remaining.QuadPart % 1000000 == 0,
        "capacity in whole units");
}

void CheckDriveParameters(const TAPE_GET_DRIVE_PARAMETERS &p, const Recorder &trace) {
  const CommandTrace *limits = trace.Last(SCSIOP_READ_BLOCK_LIMITS);
  if (!Worked(limits) || limits->dataIn.size() < 6) {
    Check(p.MaximumBlockSize == 512 && p.MinimumBlockSize == 512 && p.DefaultBlockSize == 512,
          "block sizes without block limits");
  } else {
    const uint32_t maximum = BigEndian(limits->dataIn, 1, 3);
    Check(p.MaximumBlockSize <= std::max<uint32_t>(maximum, 512), "maximum above the drive's");
    Check(p.MaximumBlockSize >= 512 && (p.MaximumBlockSize & (p.MaximumBlockSize - 1)) == 0,
          "maximum a power of two");
  }
  // A page bit read past the page's answer would be a byte never sent.
  const CommandTrace *configuration = trace.Last(SCSIOP_MODE_SENSE, MODE_PAGE_DEVICE_CONFIGURATION);
  if (p.ReportSetmarks) {
    Check(Worked(configuration) && configuration->dataIn.size() > 12, "setmarks not sent");
  }
  const CommandTrace *compression = trace.Last(SCSIOP_MODE_SENSE, MODE_PAGE_DATA_COMPRESSION);
  if (p.Compression || (p.FeaturesLow & TAPE_DRIVE_COMPRESSION)) {
    Check(Worked(compression) && compression->dataIn.size() > 6, "compression not sent");
  }
  Check(!p.ECC && !p.DataPadding && p.MaximumPartitionCount == 0 && p.EOTWarningZoneSize == 0,
        "fields never set");
}

void CheckPosition(const TAPE_GET_POSITION &p, const Recorder &trace) {
  const CommandTrace *read = trace.Last(SCSIOP_READ_POSITION);
  Check(read != nullptr && read->status == TAPE_STATUS_SUCCESS, "position without an answer");
  const bool longForm = read->cdb[1] == 0x06 || read->cdb[1] == 0x02;
  const size_t offset = longForm ? 8 : 4;
  const size_t width = longForm ? 8 : 4;
  Check(read->dataIn.size() >= offset + width, "position not sent");
  Check(static_cast<uint64_t>(p.Offset.QuadPart) ==
            ScsiGetBigEndian(read->dataIn.data() + offset, static_cast<ULONG>(width)),
        "position not the drive's");
}

void CheckMediaTypes(const GET_MEDIA_TYPES &types, const Recorder &trace) {
  Check(types.DeviceType == FILE_DEVICE_TAPE && types.MediaInfoCount == 2, "media type list");
  const CommandTrace *header = trace.Last(SCSIOP_MODE_SENSE);
  for (ULONG i = 0; i < types.MediaInfoCount; i++) {
    const auto &info = types.MediaInfo[i].DeviceSpecific.TapeInfo;
    if (!(info.MediaCharacteristics & MEDIA_CURRENTLY_MOUNTED)) {
      Check(info.CurrentBlockSize == 0 && info.BusType == 0 &&
                info.BusSpecificData.ScsiInformation.DensityCode == 0,
            "unmarked entry holds drive data");
      continue;
    }
    Check(header != nullptr && header->status == TAPE_STATUS_SUCCESS && SentDescriptor(header),
          "marked without a block descriptor");
    Check(info.CurrentBlockSize == BigEndian(header->dataIn, 9, 3), "block size not the drive's");
    Check(info.BusSpecificData.ScsiInformation.DensityCode == header->dataIn[4], "density");
    Check(info.BusSpecificData.ScsiInformation.MediumType == header->dataIn[1], "medium type");
  }
}

void CheckHealth(const WMI_TAPE_PROBLEM_WARNING &warning, const Recorder &trace) {
  // With no log parameter sent whole, nothing can be reported.
  bool sent = false;
  for (const CommandTrace &command : trace.commands) {
    sent |= command.cdb[0] == SCSIOP_LOG_SENSE && command.dataIn.size() >= 9;
  }
  if (!sent) {
    // Both reports clear at least the device error record they fill.
    Check(warning.DriveProblemType == 0 &&
              AllZero(warning.TapeData, sizeof(WMI_TAPE_PROBLEM_DEVICE_ERROR)),
          "health report without log data");
  }
}

// One-command requests: a success follows commands that succeeded.
void CheckEveryCommandWorked(const Recorder &trace) {
  const bool worked = trace.commands.empty() || trace.commands.back().status == TAPE_STATUS_SUCCESS;
  Check(worked, "a failed command reported as success");
}

sim::Profile ProfileFrom(Input &input) {
  const uint8_t bits = input.Byte();
  const uint8_t kind = input.Byte();
  sim::Profile profile = sim::Profile::For(static_cast<sim::DriveKind>(kind % 4));
  profile.multiPort = bits & 0x01;
  profile.tapeAlert = !(bits & 0x02);
  profile.compressionCapable = !(bits & 0x04);
  profile.honoursDbd = !(bits & 0x08);
  profile.capacityPage = !(bits & 0x10);
  profile.cartridgeLoaded = !(bits & 0x20);
  profile.writeProtected = bits & 0x40;
  profile.longForms = static_cast<sim::FormSupport>((kind >> 2) % 3);
  return profile;
}

// The first bytes that pick a read or a write; no seed of a request starts
// with them.
constexpr uint8_t kReadSelector = 0xF4;
constexpr uint8_t kWriteSelector = 0xF5;

// Bytes the transport says came back or went out: none when it did not
// deliver the command or its residual lies past the buffer.
size_t Moved(const CommandTrace &command) {
  const bool counted = command.result.delivery == Delivery::Delivered &&
                       command.result.residual <= command.requestedLength;
  return counted ? command.requestedLength - command.result.residual : 0;
}

void CheckDataResult(const DataResult &result, size_t length, const Recorder &trace) {
  Check(result.bytes <= length, "more bytes than the buffer holds");
  if (!result.sent) {
    Check(result.bytes == 0 && trace.commands.empty(), "bytes without a command");
    return;
  }
  Check(trace.commands.size() == 1, "one command per transfer");
  const CommandTrace &command = trace.commands.back();
  Check(result.bytes <= Moved(command), "more bytes than the transport moved");
  Check(command.dataIn.size() <= length, "traced past the buffer");
  Check(!result.blockLonger || result.status == TAPE_STATUS_BUFFER_OVERFLOW,
        "a longer block not reported as such");
  Check(result.status != TAPE_STATUS_SUCCESS || !result.endOfData, "end of data as success");
}

// Blocks and marks from the input on the tape, the position somewhere on it.
void RecordTape(sim::SimDrive &drive, Input &input) {
  const uint8_t runs = input.Byte() % 5;
  for (uint8_t i = 0; i < runs; i++) {
    const uint8_t kind = input.Byte();
    const uint32_t length = (kind & 1) ? 512 : input.Word() % 70000;
    drive.State().tape.Append(
        sim::TapeEntry{(kind & 2) ? sim::TapeEntry::Filemark : sim::TapeEntry::Block, length},
        1 + input.Byte() % 3);
  }
  drive.State().dataFrom = drive.State().tape.Bytes() / (1 + input.Byte() % 3);
  drive.State().position = input.Byte() % (drive.State().tape.Objects() + 1);
}

int RunDataPath(bool read, Input &input) {
  sim::SimDrive drive(ProfileFrom(input));
  RecordTape(drive, input);
  AlteringTransport transport(drive, input);
  const Registration registration = LoadDriver();
  BindStatus status;
  std::unique_ptr<Device> device = Device::Bind(registration, transport, &status);
  if (!device) return 0;
  BlockMode mode;
  const uint8_t shape = input.Byte();
  mode.blockSize = (shape & 1) ? 512 : (shape & 2) ? input.Word() % 4096 : 0;
  mode.suppressIncorrectLength = (shape & 4) != 0;
  drive.State().blockLength = (shape & 8) ? mode.blockSize : input.Word() % 4096;
  const size_t length =
      mode.blockSize != 0 ? (input.Byte() % 64) * size_t{mode.blockSize} : input.Word() % 300000;
  // Exactly sized, so that a byte past it trips the sanitizers.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[length == 0 ? 1 : length]);
  input.Fill(buffer.get(), length);
  const std::span<uint8_t> span(buffer.get(), length);

  Recorder trace;
  device->SetObserver(&trace);
  const DataResult result = read ? ReadData(*device, span, mode) : WriteData(*device, span, mode);
  CheckDataResult(result, length, trace);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input input(data, size);
  const uint8_t selector = input.Byte();
  if (selector == kReadSelector || selector == kWriteSelector) {
    return RunDataPath(selector == kReadSelector, input);
  }
  const auto request =
      static_cast<Request>(selector % (static_cast<int>(Request::WmiOperations) + 1));
  sim::SimDrive drive(ProfileFrom(input));
  AlteringTransport transport(drive, input);

  LoadOptions options;
  options.version.major = (input.Byte() & 1) ? 4 : 10;
  const Registration registration = LoadDriver(options);
  BindStatus status;
  std::unique_ptr<Device> device = Device::Bind(registration, transport, &status);
  if (!device) return 0;
  auto *extension = static_cast<LTO_MINITAPE_EXTENSION *>(device->Extension());
  const uint8_t state = input.Byte();
  if (state & 0x01) extension->DriveFlags = input.Word();
  if (state & 0x02) extension->TapeAlertState = static_cast<LONG>(input.Word());

  // The request's record, exactly sized; a health query's record behind it.
  static constexpr size_t kRecordSizes[] = {
      sizeof(TAPE_PREPARE),
      sizeof(TAPE_ERASE),
      sizeof(TAPE_WRITE_MARKS),
      0,
      0,
      sizeof(TAPE_GET_POSITION),
      sizeof(TAPE_SET_POSITION),
      sizeof(TAPE_GET_DRIVE_PARAMETERS),
      sizeof(TAPE_SET_DRIVE_PARAMETERS),
      sizeof(TAPE_GET_MEDIA_PARAMETERS),
      sizeof(TAPE_SET_MEDIA_PARAMETERS),
      sizeof(GET_MEDIA_TYPES) + (LTO_MEDIA_TYPES_SUPPORTED - 1) * sizeof(DEVICE_MEDIA_INFO),
      sizeof(TAPE_WMI_OPERATIONS),
  };
  const size_t recordSize = kRecordSizes[static_cast<size_t>(request)];
  std::unique_ptr<uint8_t[]> record(recordSize ? new uint8_t[recordSize] : nullptr);
  input.Fill(record.get(), recordSize);
  std::unique_ptr<WMI_TAPE_PROBLEM_WARNING> warning(new WMI_TAPE_PROBLEM_WARNING);
  input.Fill(reinterpret_cast<uint8_t *>(warning.get()), sizeof(*warning));
  if (request == Request::WmiOperations) {
    auto *operation = reinterpret_cast<TAPE_WMI_OPERATIONS *>(record.get());
    operation->Method = TAPE_CHECK_FOR_DRIVE_PROBLEM + operation->Method % 4;
    operation->DataBufferSize = sizeof(*warning);
    operation->DataBuffer = warning.get();
  }

  Recorder trace;
  device->SetObserver(&trace);
  const RequestResult result = device->Run(request, record.get());
  Check(!result.hung && result.calls <= kMaxCalls, "request did not end");
  Check(trace.commands.size() <= kMaxCalls * (kDefaultRetries + 1), "too many commands");
  if (result.status != TAPE_STATUS_SUCCESS) return 0;

  switch (request) {
    case Request::GetMediaParameters:
      CheckMediaParameters(*reinterpret_cast<TAPE_GET_MEDIA_PARAMETERS *>(record.get()), trace);
      break;
    case Request::GetDriveParameters:
      CheckDriveParameters(*reinterpret_cast<TAPE_GET_DRIVE_PARAMETERS *>(record.get()), trace);
      break;
    case Request::GetPosition:
      CheckPosition(*reinterpret_cast<TAPE_GET_POSITION *>(record.get()), trace);
      break;
    case Request::GetMediaTypes:
      CheckMediaTypes(*reinterpret_cast<GET_MEDIA_TYPES *>(record.get()), trace);
      break;
    case Request::WmiOperations:
      CheckHealth(*warning, trace);
      break;
    case Request::Prepare:
    case Request::Erase:
    case Request::WriteMarks:
    case Request::GetStatus:
    case Request::SetPosition:
    case Request::SetMediaParameters:
      CheckEveryCommandWorked(trace);
      break;
    default:
      break;
  }
  return 0;
}
