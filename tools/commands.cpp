#include "tools/commands.h"

#include <fmt/format.h>
#include <scsi/sg_lib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "host/sense.h"
#include "tools/names.h"
#include "tools/sim_commands.h"

namespace ltoctl {

namespace {

using tape::Request;

// One request's outcome and what it reported.
struct Section {
  TAPE_STATUS status = TAPE_STATUS_SUCCESS;
  bool hung = false;
  std::string refusal;  // the drive's answer that ended the request, in words
  std::string unknown;  // why the drive could not give the value asked for
  Record record;
  ULONG problem = TapeDriveProblemNone;                  // health queries
  tape::HealthSource source = tape::HealthSource::None;  // health queries

  bool ok() const { return status == TAPE_STATUS_SUCCESS && !hung; }
};

Section Send(DriveSession &session, Request request, void *parameters, const std::string &command) {
  tape::RequestResult result = session.Run(request, parameters, command);
  Section section;
  section.status = result.status;
  section.hung = result.hung;
  if (!result.hung) section.refusal = DriveRefusal(session.LastCommands(), result.status);
  return section;
}

// The last command of the request with the given operation code, if sent.
const tape::CommandTrace *LastSent(const DriveSession &session, uint8_t opcode) {
  const std::vector<tape::CommandTrace> &commands = session.LastCommands();
  for (auto it = commands.rbegin(); it != commands.rend(); ++it) {
    if (!it->cdb.empty() && it->cdb[0] == opcode) return &*it;
  }
  return nullptr;
}

// Whether a LOG SENSE answer holds the parameter of Code.
bool HasLogParameter(const std::vector<uint8_t> &page, uint16_t code) {
  constexpr size_t kHeader = 4;
  if (page.size() < kHeader) return false;
  const size_t end = std::min(page.size(), kHeader + ((size_t{page[2]} << 8) | page[3]));
  for (size_t at = kHeader; at + 4 <= end; at += 4 + size_t{page[at + 3]}) {
    if (((page[at] << 8) | page[at + 1]) == code) return true;
  }
  return false;
}

std::string StatusMessage(TAPE_STATUS status, bool hung) {
  if (hung) return "the routine never ended the request";
  return DescribeStatus(status).message;
}

std::string OnOff(bool value) { return value ? "on" : "off"; }

std::string Bytes(uint64_t value) {
  return std::to_string(value) + (value == 1 ? " byte" : " bytes");
}

std::string Plural(uint64_t count, const std::string &one, const std::string &many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// ---------------------------------------------------------------------------
// Motion.

struct PrepareName {
  ULONG operation;
  const char *symbol;
  const char *done;
  const char *motion;  // with --immediate the drive has only begun it
};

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
  return what + " started; 'ltoctl wait' waits for its end.";
}

Section Prepare(DriveSession &session, ULONG operation, const Command &command) {
  TAPE_PREPARE prepare{};
  prepare.Operation = operation;
  prepare.Immediate = command.immediate;
  Section section = Send(session, Request::Prepare, &prepare, command.name);
  const PrepareName &name = kPrepareNames[operation];
  section.record.title = command.immediate ? Started(name.motion) : std::string(name.done);
  section.record.JsonOnly("operation", JsonName(name.symbol))
      .JsonOnly("immediate", command.immediate);
  return section;
}

Section Erase(DriveSession &session, const Command &command) {
  TAPE_ERASE erase{};
  erase.Type = command.longErase ? TAPE_ERASE_LONG : TAPE_ERASE_SHORT;
  erase.Immediate = command.immediate;
  Section section = Send(session, Request::Erase, &erase, command.name);
  const std::string type = command.longErase ? "long" : "short";
  section.record.title =
      command.immediate ? Started("Erase (" + type + ")") : "Erased (" + type + ").";
  section.record.JsonOnly("type", std::string(command.longErase ? "long" : "short"))
      .JsonOnly("immediate", command.immediate);
  return section;
}

Section WriteMarks(DriveSession &session, const Command &command) {
  TAPE_WRITE_MARKS marks{};
  marks.Type = command.setmarks ? TAPE_SETMARKS : TAPE_FILEMARKS;
  marks.Count = command.count;
  marks.Immediate = command.immediate;
  Section section = Send(session, Request::WriteMarks, &marks, command.name);
  // Marks end the data where they are written.
  session.Landed() = {};
  if (section.ok() && command.count > 0) session.Landed() = {!command.setmarks, true};
  const std::string written = command.setmarks ? Plural(command.count, "setmark", "setmarks")
                                               : Plural(command.count, "filemark", "filemarks");
  section.record.title =
      command.immediate ? Started("Writing " + written) : "Wrote " + written + ".";
  section.record.JsonOnly("type", std::string(command.setmarks ? "setmarks" : "filemarks"))
      .JsonOnly("count", uint64_t{command.count})
      .JsonOnly("immediate", command.immediate);
  return section;
}

Section GetPosition(DriveSession &session, bool absolute, const std::string &commandName) {
  TAPE_GET_POSITION position{};
  position.Type = absolute ? TAPE_ABSOLUTE_POSITION : TAPE_LOGICAL_POSITION;
  Section section = Send(session, Request::GetPosition, &position, commandName);
  // A drive that answers READ POSITION but says it does not know where it
  // is has a reason of its own, which is shown instead of a number.
  constexpr uint8_t kBlockPositionUnknown = 0x04;
  const tape::CommandTrace *read = LastSent(session, SCSIOP_READ_POSITION);
  if (!section.ok() && read != nullptr && read->status == TAPE_STATUS_SUCCESS &&
      !read->dataIn.empty() && (read->dataIn[0] & kBlockPositionUnknown) != 0) {
    section.unknown = "the drive reports its block position as unknown";
  }
  // The drive reports an unsigned block number; the record holds it signed.
  const uint64_t block = static_cast<uint64_t>(position.Offset.QuadPart);
  section.record.JsonOnly("type", std::string(absolute ? "absolute" : "logical"))
      .JsonOnly("partition", uint64_t{position.Partition})
      .Number("block", absolute ? "Absolute block" : "Logical block", block);
  return section;
}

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

Section SetPosition(DriveSession &session, const Command &command) {
  TAPE_SET_POSITION position{};
  position.Offset.QuadPart = command.offset;
  position.Immediate = command.immediate;
  std::string done, method;
  switch (command.method) {
    case TAPE_REWIND:
      position.Method = TAPE_REWIND;
      method = "TAPE_REWIND";
      done = command.immediate ? Started("Rewind") : "Rewound.";
      break;
    case TAPE_LOGICAL_BLOCK:
    case TAPE_ABSOLUTE_BLOCK:
      position.Method = command.method;
      method = command.absolute ? "TAPE_ABSOLUTE_BLOCK" : "TAPE_LOGICAL_BLOCK";
      done = fmt::format("{} {} block {}", command.immediate ? "Locate to" : "Located",
                         command.absolute ? "absolute" : "logical", command.offset);
      done = command.immediate ? Started(done) : done + ".";
      break;
    default:
      position.Method = command.method;
      if (command.method == TAPE_SPACE_END_OF_DATA) {
        method = "TAPE_SPACE_END_OF_DATA";
        done = "Spaced to end of data.";
        break;
      }
      for (const SpaceName &name : kSpaceNames) {
        if (name.method != command.method) continue;
        method = name.symbol;
        const uint64_t magnitude = command.offset < 0 ? 0 - static_cast<uint64_t>(command.offset)
                                                      : static_cast<uint64_t>(command.offset);
        done = "Spaced over " + Plural(magnitude, name.one, name.many) +
               (command.offset < 0 ? " backwards." : " forwards.");
      }
      break;
  }
  Section section = Send(session, Request::SetPosition, &position, command.name);
  DriveSession::Landing &landing = session.Landed();
  landing = {};
  if (section.status == TAPE_STATUS_NO_DATA_DETECTED) landing.atEndOfData = true;
  if (section.ok()) {
    landing.atEndOfData = command.method == TAPE_SPACE_END_OF_DATA;
    landing.afterFilemark = command.method == TAPE_SPACE_FILEMARKS && command.offset > 0;
  }
  section.record.title = done;
  section.record.JsonOnly("method", JsonName(method))
      .JsonOnly("offset", int64_t{command.offset})
      .JsonOnly("immediate", command.immediate);
  return section;
}

// ---------------------------------------------------------------------------
// Drive and media parameters.

Record DriveRecord(const TAPE_GET_DRIVE_PARAMETERS &p) {
  const ULONG high = p.FeaturesHigh & ~ULONG{TAPE_DRIVE_HIGH_FEATURES};
  std::vector<std::string> symbols = BitSymbols(p.FeaturesLow, LowFeatureNames());
  std::vector<std::string> texts = BitTexts(p.FeaturesLow, LowFeatureNames());
  for (const std::string &s : BitSymbols(high, HighFeatureNames())) symbols.push_back(s);
  for (const std::string &s : BitTexts(high, HighFeatureNames())) texts.push_back(s);
  Record r;
  r.Add("compression", "Compression", p.Compression != 0, OnOff(p.Compression))
      .Add("report_setmarks", "Setmark reporting", p.ReportSetmarks != 0, OnOff(p.ReportSetmarks))
      .Add("ecc", "ECC", p.ECC != 0, OnOff(p.ECC))
      .Add("data_padding", "Data padding", p.DataPadding != 0, OnOff(p.DataPadding))
      .Number("default_block_size", "Default block size", p.DefaultBlockSize,
              Bytes(p.DefaultBlockSize))
      .Number("minimum_block_size", "Minimum block size", p.MinimumBlockSize,
              Bytes(p.MinimumBlockSize))
      .Number("maximum_block_size", "Maximum block size", p.MaximumBlockSize,
              Bytes(p.MaximumBlockSize))
      .Number("maximum_partition_count", "Partitions", p.MaximumPartitionCount)
      .Number("eot_warning_zone_size", "EOT warning zone", p.EOTWarningZoneSize,
              Bytes(p.EOTWarningZoneSize))
      .Number("features_low", "Feature bits", p.FeaturesLow,
              "low " + Hex(p.FeaturesLow, 8) + ", high " + Hex(p.FeaturesHigh, 8))
      .JsonOnly("features_high", uint64_t{p.FeaturesHigh})
      .Names("features", "Features", symbols, texts);
  return r;
}

Section GetDrive(DriveSession &session, const std::string &commandName,
                 TAPE_GET_DRIVE_PARAMETERS *params) {
  *params = TAPE_GET_DRIVE_PARAMETERS{};
  Section section = Send(session, Request::GetDriveParameters, params, commandName);
  section.record = DriveRecord(*params);
  section.record.title = "Drive parameters";
  return section;
}

// The driver's request sets both compression and setmark reporting (its
// other fields are not read), so both are given: nothing is read first.
Section SetDrive(DriveSession &session, const Command &command) {
  TAPE_SET_DRIVE_PARAMETERS set{};
  set.Compression = command.compression;
  set.ReportSetmarks = command.reportSetmarks;
  Section section = Send(session, Request::SetDriveParameters, &set, command.name);
  section.record.title = "Drive parameters set.";
  section.record.Add("compression", "Compression", command.compression, OnOff(command.compression))
      .Add("report_setmarks", "Setmark reporting", command.reportSetmarks,
           OnOff(command.reportSetmarks));
  return section;
}

std::string Capacity(int64_t bytes) {
  const uint64_t value = static_cast<uint64_t>(bytes);
  return HumanBytes(value) + (value >= 1000 ? " (" + Bytes(value) + ")" : "");
}

Section GetMedia(DriveSession &session, const std::string &commandName) {
  TAPE_GET_MEDIA_PARAMETERS media{};
  Section section = Send(session, Request::GetMediaParameters, &media, commandName);
  // The driver reads 0 for what the capacity page does not hold; that is
  // no capacity the drive reported.
  constexpr uint16_t kRemainingParameter = 1, kMaximumParameter = 3;
  const tape::CommandTrace *log = LastSent(session, SCSIOP_LOG_SENSE);
  std::string unknownWhy;
  if (log == nullptr) {
    unknownWhy = "not asked of the drive";
  } else if (log->status != TAPE_STATUS_SUCCESS && log->status != TAPE_STATUS_DATA_OVERRUN) {
    unknownWhy =
        "the drive refused LOG SENSE of its capacity page: " + DriveAnswerText(log->result);
  }
  const auto capacity = [&](const std::string &key, const std::string &label, int64_t bytes,
                            uint16_t parameter) {
    std::string why = unknownWhy;
    if (why.empty() && !HasLogParameter(log->dataIn, parameter)) {
      why = "the drive's capacity page does not hold it";
    }
    if (why.empty()) {
      section.record.Number(key, label, static_cast<uint64_t>(bytes), Capacity(bytes));
    } else {
      section.record.Add(key, label, nullptr, "unknown (" + why + ")")
          .JsonOnly(key + "_unknown", why);
    }
  };
  section.record.title = "Medium";
  section.record
      .Number("block_size", "Block size", media.BlockSize,
              media.BlockSize == 0 ? "variable" : Bytes(media.BlockSize))
      .YesNo("write_protected", "Write protected", media.WriteProtected != 0);
  capacity("capacity", "Capacity", media.Capacity.QuadPart, kMaximumParameter);
  capacity("remaining", "Remaining", media.Remaining.QuadPart, kRemainingParameter);
  section.record.Number("partition_count", "Partitions", media.PartitionCount);
  return section;
}

Section SetBlockSize(DriveSession &session, const Command &command) {
  TAPE_SET_MEDIA_PARAMETERS media{};
  media.BlockSize = command.blockSize;
  Section section = Send(session, Request::SetMediaParameters, &media, command.name);
  section.record.title = command.blockSize == 0
                             ? std::string("Block size set to variable.")
                             : "Block size set to " + Bytes(command.blockSize) + ".";
  section.record.JsonOnly("block_size", uint64_t{command.blockSize});
  return section;
}

Record MediaTypeRecord(const DEVICE_MEDIA_INFO &info) {
  const auto &tape = info.DeviceSpecific.TapeInfo;
  const ULONG type = static_cast<ULONG>(tape.MediaType);
  const EnumName name = MediaTypeName(type);
  const bool mounted = (tape.MediaCharacteristics & MEDIA_CURRENTLY_MOUNTED) != 0;
  std::vector<std::string> texts = BitTexts(tape.MediaCharacteristics, MediaCharacteristicNames());
  Record r;
  r.title = std::string(name.text) + " (" + Hex(type, 2) + "): " + Join(texts, ", ");
  r.JsonOnly("media_type", JsonName(name.symbol))
      .JsonOnly("media_type_code", uint64_t{type})
      .JsonOnly("mounted", mounted)
      .JsonOnly("characteristics", uint64_t{tape.MediaCharacteristics})
      .JsonOnly("characteristic_names",
                BitSymbols(tape.MediaCharacteristics, MediaCharacteristicNames()));
  if (mounted) {
    const EnumName bus = BusTypeName(static_cast<ULONG>(tape.BusType));
    const auto &scsi = tape.BusSpecificData.ScsiInformation;
    r.Number("current_block_size", "Block size", tape.CurrentBlockSize,
             tape.CurrentBlockSize == 0 ? "variable" : Bytes(tape.CurrentBlockSize))
        .Add("bus_type", "Bus", JsonName(bus.symbol), bus.text)
        .Number("medium_type", "Medium type", scsi.MediumType, Hex(scsi.MediumType, 2))
        .Number("density_code", "Density code", scsi.DensityCode, Hex(scsi.DensityCode, 2));
  }
  return r;
}

Section GetMediaTypes(DriveSession &session, const std::string &commandName) {
  // Room for as many entries as the driver registered, as the class driver
  // gives it.
  const ULONG supported = session.Registration().data.MediaTypesSupported;
  const size_t size = offsetof(GET_MEDIA_TYPES, MediaInfo) +
                      std::max<ULONG>(supported, 1) * sizeof(DEVICE_MEDIA_INFO);
  std::vector<uint64_t> storage((size + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
  auto *types = reinterpret_cast<GET_MEDIA_TYPES *>(storage.data());
  Section section = Send(session, Request::GetMediaTypes, types, commandName);
  std::vector<Record> items;
  const ULONG count = std::min(types->MediaInfoCount, supported);
  for (ULONG i = 0; i < count; i++) items.push_back(MediaTypeRecord(types->MediaInfo[i]));
  section.record.title = "Media types";
  section.record.JsonOnly("device_type", uint64_t{types->DeviceType})
      .JsonOnly("media_info_count", uint64_t{types->MediaInfoCount})
      .List("types", "", std::move(items));
  return section;
}

// ---------------------------------------------------------------------------
// Health.

Record IoErrorRecord(const WMI_TAPE_PROBLEM_IO_ERROR &io) {
  Record counters;
  for (const IoCounterName &name : IoCounterNames()) {
    counters.JsonOnly(JsonName(name.symbol), uint64_t{io.*name.field});
  }
  const auto summary = [](ULONG total, ULONG corrected, ULONG uncorrected, ULONG processed) {
    return std::to_string(total) + " (" + std::to_string(corrected) + " corrected, " +
           std::to_string(uncorrected) + " uncorrected), corrections processed " +
           std::to_string(processed);
  };
  Record r;
  r.Object("counters", "", std::move(counters))
      .TextOnly("Read errors",
                summary(io.ReadTotalErrors, io.ReadTotalCorrectedErrors,
                        io.ReadTotalUncorrectedErrors, io.ReadCorrectionAlgorithmProcessed))
      .TextOnly("Write errors",
                summary(io.WriteTotalErrors, io.WriteTotalCorrectedErrors,
                        io.WriteTotalUncorrectedErrors, io.WriteCorrectionAlgorithmProcessed));
  if (io.NonMediumErrors != 0) {
    r.TextOnly("Non-medium errors", std::to_string(io.NonMediumErrors));
  }
  return r;
}

Record DeviceErrorRecord(const WMI_TAPE_PROBLEM_DEVICE_ERROR &device) {
  std::vector<std::string> symbols, texts;
  for (const DeviceErrorName &name : DeviceErrorNames()) {
    if (device.*name.field) {
      symbols.emplace_back(JsonName(name.symbol));
      texts.emplace_back(name.text);
    }
  }
  Record r;
  r.Names("tapealert_flags", "TapeAlert flags", symbols, texts);
  return r;
}

void Append(Record *to, const Record &from) {
  to->fields.insert(to->fields.end(), from.fields.begin(), from.fields.end());
}

const char *MethodSymbol(ULONG method) {
  switch (method) {
    case TAPE_CHECK_FOR_DRIVE_PROBLEM:
      return "TAPE_CHECK_FOR_DRIVE_PROBLEM";
    case TAPE_QUERY_IO_ERROR_DATA:
      return "TAPE_QUERY_IO_ERROR_DATA";
    default:
      return "TAPE_QUERY_DEVICE_ERROR_DATA";
  }
}

// A health query's answer: the problem type (in JSON only when Quiet) and
// the TapeAlert flags or the error counters it was drawn from.
Section Health(DriveSession &session, ULONG method, const std::string &commandName, bool quiet) {
  WMI_TAPE_PROBLEM_WARNING warning{};
  TAPE_WMI_OPERATIONS operation{};
  operation.Method = method;
  operation.DataBufferSize = sizeof(warning);
  operation.DataBuffer = &warning;
  Section section = Send(session, Request::WmiOperations, &operation, commandName);
  WMI_TAPE_PROBLEM_IO_ERROR io{};
  WMI_TAPE_PROBLEM_DEVICE_ERROR device{};
  std::memcpy(&io, warning.TapeData, sizeof(io));
  std::memcpy(&device, warning.TapeData, sizeof(device));
  // The record holds what the pages the driver read fill in: a drive
  // problem check reads TapeAlert where the drive has it, else the error
  // counters.
  section.source = tape::HealthAnswerSource(session.LastCommands());
  const bool fromTapeAlert = section.source == tape::HealthSource::TapeAlert;
  section.problem = warning.DriveProblemType;
  const EnumName problem = ProblemTypeName(warning.DriveProblemType);
  Record &r = section.record;
  r.title = "Health";
  r.JsonOnly("method", JsonName(MethodSymbol(method)));
  if (quiet) {
    r.JsonOnly("problem", JsonName(problem.symbol));
  } else {
    r.Add("problem", "Problem", JsonName(problem.symbol), problem.text);
  }
  r.JsonOnly("problem_code", uint64_t{warning.DriveProblemType});
  if (!quiet) {
    r.Add("answered_from", "Answered from",
          std::string(fromTapeAlert ? "tapealert" : "error_counters"),
          fromTapeAlert ? "TapeAlert log page" : "error counter log pages");
  }
  Append(&r, fromTapeAlert ? DeviceErrorRecord(device) : IoErrorRecord(io));
  return section;
}

// ---------------------------------------------------------------------------
// info.

std::string InquiryText(const UCHAR *bytes, size_t length) {
  std::string text(reinterpret_cast<const char *>(bytes), length);
  for (char &c : text) {
    if (c < 0x20 || c > 0x7E) c = '.';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The unit serial number page (0x80) of the drive's vital product data.
std::optional<std::string> SerialNumber(DriveSession &session) {
  constexpr uint8_t kSerialPage = 0x80;
  constexpr size_t kLength = 64;
  const DirectAnswer answer =
      session.Direct("the drive's serial number (INQUIRY page 0x80)",
                     {SCSIOP_INQUIRY, 0x01, kSerialPage, 0, kLength, 0}, kLength);
  if (!answer.ok() || answer.data.size() < 4 || answer.data[1] != kSerialPage) return std::nullopt;
  const size_t length =
      std::min<size_t>(ScsiGetBigEndian(&answer.data[2], 2), answer.data.size() - 4);
  std::string serial = InquiryText(&answer.data[4], length);
  serial.erase(0, serial.find_first_not_of(' '));
  return serial;
}

Record IdentityRecord(const INQUIRYDATA &inquiry, const std::optional<std::string> &serial) {
  Record r;
  r.String("vendor", "Vendor", InquiryText(inquiry.VendorId, sizeof(inquiry.VendorId)))
      .String("product", "Product", InquiryText(inquiry.ProductId, sizeof(inquiry.ProductId)))
      .Add("serial_number", "Serial number", serial ? Json(*serial) : Json(nullptr),
           serial.value_or("not given by the drive"))
      .String("firmware_revision", "Firmware revision",
              InquiryText(inquiry.ProductRevisionLevel, sizeof(inquiry.ProductRevisionLevel)))
      .Number("device_type", "Device type", inquiry.DeviceType & 0x1F,
              (inquiry.DeviceType & 0x1F) == 1 ? "sequential access (tape)"
                                               : Hex(inquiry.DeviceType & 0x1F, 2))
      .YesNo("multi_port", "Multi-port", (inquiry.Flags6 & INQUIRY_MULTI_PORT) != 0);
  return r;
}

std::string FlagsText(ULONG flags) {
  std::vector<std::string> texts = BitTexts(flags, DriveFlagNames());
  return Hex(flags, 8) + (texts.empty() ? std::string(" (only READ POSITION form 00)")
                                        : " (" + Join(texts, ", ") + ")");
}

Record BindingRecord(DriveSession &session) {
  const tape::Registration &reg = session.Registration();
  const tape::DriverView view = session.View();
  const std::string version =
      std::to_string(reg.version.major) + "." + std::to_string(reg.version.minor);
  const EnumName bus = BusTypeName(view.busType);
  const EnumName tapeAlert = TapeAlertStateName(view.tapeAlert);
  std::string flags = FlagsText(view.driveFlags);
  if (view.driveFlags != session.FlagsAtBinding()) {
    flags += ", learnt from " + FlagsText(session.FlagsAtBinding()) + " at binding";
  }
  Record r;
  r.String("system_version", "System version", version)
      .Add("registration", "Registration", std::string(reg.extended ? "extended" : "legacy"),
           reg.extended ? "extended record (TAPE_INIT_DATA_EX)"
                        : "legacy record (TAPE_INIT_DATA), with the inquiry check")
      .Number("drive_flags", "Drive flags", view.driveFlags, flags)
      .JsonOnly("drive_flag_names", BitSymbols(view.driveFlags, DriveFlagNames()))
      .JsonOnly("drive_flags_at_binding", uint64_t{session.FlagsAtBinding()})
      .Add("bus_type", "Bus type", JsonName(bus.symbol), bus.text)
      .JsonOnly("bus_type_code", uint64_t{view.busType})
      .Add("tapealert", "TapeAlert", std::string(tapeAlert.symbol), tapeAlert.text)
      .JsonOnly("tapealert_state", int64_t{view.tapeAlertCode})
      .Number("default_timeout", "Default time-out", reg.data.DefaultTimeOutValue,
              std::to_string(reg.data.DefaultTimeOutValue) + " s")
      .JsonOnly("media_types_supported", uint64_t{reg.data.MediaTypesSupported});
  return r;
}

// A section of the report: its status in JSON and, in text, its error under
// Label when it failed.
Record ReportSection(const Section &section, const std::string &label) {
  Record r;
  const StatusInfo &info = DescribeStatus(section.status);
  r.JsonOnly("ok", section.ok()).JsonOnly("status", JsonName(info.symbol));
  if (!section.unknown.empty()) {
    r.JsonOnly("unknown", section.unknown);
    r.TextOnly(label, "unknown: " + section.unknown);
    return r;
  }
  if (!section.ok()) {
    const std::string message = StatusMessage(section.status, section.hung);
    r.JsonOnly("error", message);
    if (!section.refusal.empty()) r.JsonOnly("drive_answer", section.refusal);
    r.TextOnly(label, "error: " + message + " (" + info.symbol + ")" +
                          (section.refusal.empty() ? "" : ": " + section.refusal));
    return r;
  }
  Append(&r, section.record);
  return r;
}

Outcome Info(DriveSession &session, const Command &command) {
  const std::string &name = command.name;
  Section status = Send(session, Request::GetStatus, nullptr, name);
  status.record.YesNo("ready", "Ready", true);
  TAPE_GET_DRIVE_PARAMETERS driveParams{};
  Section drive = GetDrive(session, name, &driveParams);
  Section media = GetMedia(session, name);
  Section types = GetMediaTypes(session, name);
  Section logical = GetPosition(session, false, name);
  Section absolute = GetPosition(session, true, name);
  // TapeAlert flags clear once read, so the page is asked for once: the
  // device error query (which probes for TapeAlert), then the counters.
  Section device = Health(session, TAPE_QUERY_DEVICE_ERROR_DATA, name, true);
  Section io = Health(session, TAPE_QUERY_IO_ERROR_DATA, name, true);

  Outcome outcome;
  outcome.command = name;
  Record &r = outcome.record;
  r.Object("identity", "Identity",
           IdentityRecord(session.Device().Inquiry(), SerialNumber(session)))
      .Object("binding", "Binding", BindingRecord(session))
      .Object("readiness", "Status", ReportSection(status, "Ready"))
      .Object("drive", "Drive parameters", ReportSection(drive, "Drive parameters"))
      .Object("media", "Medium", ReportSection(media, "Medium"))
      .Object("media_types", "Media types", ReportSection(types, "Media types"));
  Record position;
  position.Inline("logical", ReportSection(logical, "Logical block"))
      .Inline("absolute", ReportSection(absolute, "Absolute block"));
  r.Object("position", "Position", std::move(position));
  // The problem as a drive problem check finds it: from TapeAlert where
  // the drive has it (the device error query then read the TapeAlert
  // page), else from the error counters.
  Record health;
  const bool tapeAlert = device.source == tape::HealthSource::TapeAlert;
  const Section &source = tapeAlert ? device : io;
  if (source.ok()) {
    const EnumName problem = ProblemTypeName(source.problem);
    health
        .Add("problem", "Problem", JsonName(problem.symbol),
             std::string(problem.text) +
                 (tapeAlert ? " (from TapeAlert)" : " (from the error counters)"))
        .JsonOnly("problem_source", std::string(tapeAlert ? "tapealert" : "error_counters"));
  }
  Record flags = ReportSection(device, "TapeAlert flags");
  if (!tapeAlert && device.status == TAPE_STATUS_NOT_IMPLEMENTED) {
    flags.fields.back().text = "not available: TapeAlert is absent";
  }
  health.Inline("device", std::move(flags)).Inline("io", ReportSection(io, "Error counters"));
  r.Object("health", "Health", std::move(health));
  return outcome;
}

// ---------------------------------------------------------------------------
// Log pages, read with LOG SENSE outside the driver: the driver's health
// requests answer with its own summary of them.

struct LogParameter {
  uint16_t code = 0;
  std::vector<uint8_t> value;
  uint64_t Number() const {
    return value.empty()
               ? 0
               : ScsiGetBigEndian(value.data(),
                                  static_cast<uint32_t>(std::min<size_t>(value.size(), 8)));
  }
};

struct LogPage {
  DirectAnswer answer;
  std::vector<LogParameter> parameters;
  TAPE_STATUS status() const { return tape::MapScsiResult(answer.result); }
};

LogPage ReadLogPage(DriveSession &session, uint8_t page, const std::string &what) {
  constexpr size_t kLength = 1024;
  constexpr uint8_t kCumulativeValues = 0x40;
  LogPage log;
  log.answer = session.Direct(
      fmt::format("LOG SENSE of the {} page (0x{:02X})", what, page),
      {SCSIOP_LOG_SENSE, 0, static_cast<uint8_t>(kCumulativeValues | page), 0, 0, 0, 0,
       static_cast<uint8_t>(kLength >> 8), static_cast<uint8_t>(kLength & 0xFF), 0},
      kLength);
  const std::vector<uint8_t> &data = log.answer.data;
  if (!log.answer.ok() || data.size() < 4) return log;
  // Only what the page says it holds and the drive sent is read.
  const size_t end = std::min<size_t>(data.size(), 4 + ScsiGetBigEndian(&data[2], 2));
  for (size_t at = 4; at + 4 <= end;) {
    LogParameter parameter;
    parameter.code = static_cast<uint16_t>(ScsiGetBigEndian(&data[at], 2));
    const size_t length = std::min<size_t>(data[at + 3], end - at - 4);
    parameter.value.assign(data.begin() + static_cast<long>(at + 4),
                           data.begin() + static_cast<long>(at + 4 + length));
    log.parameters.push_back(std::move(parameter));
    at += 4u + data[at + 3];
  }
  return log;
}

constexpr const char *kTapeAlertClears =
    "reading clears the drive's flags; those read earlier in this run are kept";

Record TapeAlertRecord(const LogPage &page) {
  std::vector<Record> flags;
  for (const LogParameter &parameter : page.parameters) {
    if (parameter.code < 1 || parameter.code > 64 || parameter.Number() == 0) continue;
    Record flag;
    flag.title = fmt::format("{:2}  {}", parameter.code, TapeAlertFlagName(parameter.code));
    flag.JsonOnly("number", uint64_t{parameter.code})
        .JsonOnly("name", SnakeCase(TapeAlertFlagName(parameter.code)));
    flags.push_back(std::move(flag));
  }
  Record r;
  const bool none = flags.empty();
  r.List("alerts", none ? "Flags set" : "", std::move(flags));
  return r;
}

Outcome RunTapeAlert(DriveSession &session, const Command &command) {
  LogPage page = ReadLogPage(session, LOG_PAGE_TAPE_ALERT, "TapeAlert");
  Outcome outcome;
  outcome.command = command.name;
  outcome.status = page.status();
  outcome.record.title = "TapeAlert";
  outcome.record.fields = TapeAlertRecord(page).fields;
  outcome.record.TextOnly("Note", kTapeAlertClears);
  return outcome;
}

struct CounterName {
  uint16_t code;
  const char *text;
};

constexpr CounterName kErrorCounters[] = {
    {0x0000, "Errors corrected without substantial delay"},
    {0x0001, "Errors corrected with possible delays"},
    {0x0002, "Total rewrites or rereads"},
    {0x0003, "Total errors corrected"},
    {0x0004, "Total times correction algorithm processed"},
    {0x0005, "Total bytes processed"},
    {0x0006, "Total uncorrected errors"},
};

constexpr CounterName kCapacities[] = {
    {0x0001, "Remaining capacity, partition 0"},
    {0x0002, "Remaining capacity, partition 1"},
    {0x0003, "Maximum capacity, partition 0"},
    {0x0004, "Maximum capacity, partition 1"},
};

Record CountersRecord(const LogPage &page, std::span<const CounterName> names, bool megabytes) {
  Record r;
  for (const LogParameter &parameter : page.parameters) {
    std::string text = fmt::format("Parameter 0x{:04X}", parameter.code);
    for (const CounterName &name : names) {
      if (name.code == parameter.code) text = name.text;
    }
    // Capacities come in megabytes and are told in bytes, as everywhere.
    const uint64_t value = parameter.Number() * (megabytes ? 1000000 : 1);
    r.Number(SnakeCase(text), text, value, megabytes ? HumanBytes(value) : std::to_string(value));
  }
  return r;
}

struct LogPageName {
  const char *key;  // as the logs command takes it
  uint8_t page;
  const char *what;
};

constexpr LogPageName kLogPages[] = {
    {"write-errors", LOG_PAGE_WRITE_ERRORS, "write error counter"},
    {"read-errors", LOG_PAGE_READ_ERRORS, "read error counter"},
    {"tapealert", LOG_PAGE_TAPE_ALERT, "TapeAlert"},
    {"capacity", LOG_PAGE_TAPE_CAPACITY, "tape capacity"},
};

Outcome RunLogs(DriveSession &session, const Command &command) {
  Outcome outcome;
  outcome.command = command.name;
  std::vector<Record> pages;
  for (const LogPageName &name : kLogPages) {
    if (!command.logPages.empty() && std::find(command.logPages.begin(), command.logPages.end(),
                                               name.page) == command.logPages.end()) {
      continue;
    }
    LogPage page = ReadLogPage(session, name.page, name.what);
    Record r;
    r.title = fmt::format("{} page (0x{:02X})", name.what, name.page);
    r.title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(r.title[0])));
    r.JsonOnly("page", SnakeCase(name.key)).JsonOnly("page_code", uint64_t{name.page});
    const TAPE_STATUS status = page.status();
    r.JsonOnly("ok", status == TAPE_STATUS_SUCCESS);
    if (status != TAPE_STATUS_SUCCESS) {
      r.Add("error", "Error", StatusMessage(status, false),
            fmt::format("{} ({})", StatusMessage(status, false), DescribeStatus(status).symbol));
    } else if (name.page == LOG_PAGE_TAPE_ALERT) {
      Record flags = TapeAlertRecord(page);
      r.fields.insert(r.fields.end(), flags.fields.begin(), flags.fields.end());
      r.TextOnly("Note", kTapeAlertClears);
    } else {
      r.Object("counters", "",
               CountersRecord(page,
                              name.page == LOG_PAGE_TAPE_CAPACITY
                                  ? std::span<const CounterName>(kCapacities)
                                  : std::span<const CounterName>(kErrorCounters),
                              name.page == LOG_PAGE_TAPE_CAPACITY));
      r.fields.back().shape = Field::Shape::Inline;
    }
    pages.push_back(std::move(r));
  }
  outcome.record.List("pages", "", std::move(pages));
  return outcome;
}

void FinishLogs(const Given &given, Command *c) {
  for (const std::string &arg : given.values.at("--page")) {
    const LogPageName *found = nullptr;
    for (const LogPageName &name : kLogPages) {
      if (arg == name.key) found = &name;
    }
    if (found == nullptr) {
      throw UsageError{"unknown page '" + arg +
                       "' (write-errors, read-errors, tapealert or capacity)"};
    }
    c->logPages.push_back(found->page);
  }
}

// ---------------------------------------------------------------------------
// status, in the shape operators know from mt.

struct DensityName {
  uint8_t code;
  const char *name;
};

// clang-format off
constexpr DensityName kDensities[] = {
    {0x58, "LTO-5"},
    {0x5A, "LTO-6"},
    {0x5C, "LTO-7"},
    {0x5D, "LTO-7 type M"},
    {0x5E, "LTO-8"},
    {0x60, "LTO-9"},
};
// clang-format on

std::string DensityText(uint8_t code) {
  for (const DensityName &density : kDensities) {
    if (density.code == code) return density.name;
  }
  return code == 0 ? "default" : "unknown";
}

// READ POSITION sent directly: the driver's position request gives the
// block, not the file it lies in.
struct TapePosition {
  bool known = false;
  uint64_t block = 0;
  std::optional<uint64_t> file;
  bool beginning = false;
  bool end = false;
};

TapePosition ReadTapePosition(DriveSession &session) {
  constexpr uint8_t kBeginning = 0x80, kEnd = 0x40, kUnknown = 0x04;
  TapePosition position;
  const DirectAnswer lng = session.Direct("the file number (READ POSITION, long form)",
                                          {SCSIOP_READ_POSITION, 0x06, 0, 0, 0, 0, 0, 0, 0, 0}, 32);
  if (lng.ok() && lng.data.size() >= 24 && !(lng.data[0] & kUnknown)) {
    position = {true, ScsiGetBigEndian(&lng.data[8], 8), ScsiGetBigEndian(&lng.data[16], 8),
                (lng.data[0] & kBeginning) != 0, (lng.data[0] & kEnd) != 0};
    return position;
  }
  const DirectAnswer shrt = session.Direct("the block (READ POSITION, short form)",
                                           {SCSIOP_READ_POSITION, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 20);
  if (shrt.ok() && shrt.data.size() >= 8 && !(shrt.data[0] & kUnknown)) {
    position = {true, ScsiGetBigEndian(&shrt.data[4], 4), std::nullopt,
                (shrt.data[0] & kBeginning) != 0, (shrt.data[0] & kEnd) != 0};
  }
  return position;
}

constexpr uint8_t kCleaningRequested = 0x17;                                    // with ASC 00
constexpr uint64_t kCleaningFlags = (uint64_t{1} << 19) | (uint64_t{1} << 20);  // 20, 21

Outcome RunStatus(DriveSession &session, const Command &command) {
  Section ready = Send(session, Request::GetStatus, nullptr, command.name);
  Outcome outcome;
  outcome.command = command.name;
  outcome.status = ready.status;
  outcome.hung = ready.hung;
  outcome.refusal = ready.refusal;  // why the drive is not ready, in its words
  outcome.shown = true;
  std::vector<std::string> flags;
  const bool online = ready.ok();
  // A drive may say it wants cleaning as mere information (NO SENSE,
  // cleaning requested), which the request takes as success.
  bool told = false;
  for (const tape::CommandTrace &sent : session.LastCommands()) {
    ScsiSense sense{};
    told |= sent.result.DecodeSense(&sense) && sense.key == SCSI_SENSE_NO_SENSE &&
            sense.asc == 0x00 && sense.ascq == kCleaningRequested;
  }
  const bool cleaning = told || ready.status == TAPE_STATUS_REQUIRES_CLEANING ||
                        (session.TapeAlertSeen() & kCleaningFlags) != 0;
  Record &r = outcome.record;
  r.title = "Drive status";
  Record details;
  if (online) {
    const TapePosition position = ReadTapePosition(session);
    const DriveSession::Landing landing = session.Landed();
    std::optional<uint64_t> blockInFile;
    if (position.known && position.file == uint64_t{0}) blockInFile = position.block;
    if (landing.afterFilemark) blockInFile = 0;
    TAPE_GET_MEDIA_PARAMETERS media{};
    const Section mediaSection = Send(session, Request::GetMediaParameters, &media, command.name);
    Section types = GetMediaTypes(session, command.name);
    std::optional<uint8_t> density;
    for (const Field &field : types.record.fields) {
      for (const Record &item : field.records) {
        bool mounted = false;
        for (const Field &f : item.fields) {
          if (f.key == "mounted") mounted = f.json == true;
          if (f.key == "density_code" && mounted) density = f.json.get<uint8_t>();
        }
      }
    }
    if (position.beginning) flags.emplace_back("BOT");
    if (landing.afterFilemark) flags.emplace_back("EOF");
    if (landing.atEndOfData) flags.emplace_back("EOD");
    if (position.end) flags.emplace_back("EOT");
    if (mediaSection.ok() && media.WriteProtected) flags.emplace_back("WR_PROT");
    flags.emplace_back("ONLINE");
    const auto optional = [](const std::optional<uint64_t> &v) {
      return v ? Json(*v) : Json(nullptr);
    };
    r.Add("file_number", "File number", position.known ? optional(position.file) : Json(nullptr),
          position.file ? std::to_string(*position.file) : "unknown")
        .Add("block_in_file", "Block in file", optional(blockInFile),
             blockInFile ? std::to_string(*blockInFile) : "unknown")
        .Add("block", "Block", position.known ? Json(position.block) : Json(nullptr),
             position.known ? std::to_string(position.block) : "unknown");
    if (density) {
      details
          .Add("density_code", "Density code", uint64_t{*density},
               fmt::format("0x{:02X} ({})", *density, DensityText(*density)))
          .JsonOnly("density", SnakeCase(DensityText(*density)));
    } else {
      details.Add("density_code", "Density code", nullptr, "unknown");
    }
    if (mediaSection.ok()) {
      details.Number("block_size", "Block size", media.BlockSize,
                     media.BlockSize == 0 ? "variable" : Bytes(media.BlockSize));
    }
  } else if (ready.status == TAPE_STATUS_NO_MEDIA) {
    flags.emplace_back("DR_OPEN");
  }
  if (cleaning) flags.emplace_back("CLN");
  r.Add("flags", "Flags", flags, flags.empty() ? "none" : Join(flags, " "));
  r.fields.insert(r.fields.end(), details.fields.begin(), details.fields.end());
  r.YesNo("cleaning_requested", "Cleaning requested", cleaning);
  if (command.verbose) {
    TAPE_GET_DRIVE_PARAMETERS drive{};
    Section driveSection = GetDrive(session, command.name, &drive);
    r.Object("binding", "Driver", BindingRecord(session));
    if (driveSection.ok()) {
      r.Object("drive", "Drive parameters", std::move(driveSection.record));
      r.fields.back().records.front().title.clear();
    }
  }
  return outcome;
}

// ---------------------------------------------------------------------------
// wait: until a motion started with --immediate has ended.

Outcome RunWait(DriveSession &session, const Command &command) {
  Outcome outcome;
  outcome.command = command.name;
  const bool terminal = isatty(STDERR_FILENO) != 0;
  const auto start = std::chrono::steady_clock::now();
  for (unsigned polls = 1;; polls++) {
    const DirectAnswer answer = session.Direct("whether the drive is still busy (TEST UNIT READY)",
                                               {SCSIOP_TEST_UNIT_READY, 0, 0, 0, 0, 0}, 0);
    ScsiSense sense{};
    const bool hasSense = answer.result.DecodeSense(&sense);
    // Becoming ready, or an operation in progress: the motion goes on.
    const bool busy = answer.result.delivery == tape::Delivery::Delivered &&
                      (answer.result.status == SCSISTAT_BUSY ||
                       (hasSense && sense.key == SCSI_SENSE_NOT_READY && sense.asc == 0x04 &&
                        (sense.ascq == 0x01 || sense.ascq == 0x07)));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!busy) {
      outcome.status = tape::MapScsiResult(answer.result);
      outcome.record.title = "The drive has ended its motion.";
      outcome.record.JsonOnly("polls", uint64_t{polls});
      if (terminal) (void)std::fputs("\n", stderr);
      return outcome;
    }
    if (terminal) {
      int progress = 0;
      std::string text = "waiting for the drive";
      if (sg_get_sense_progress_fld(answer.result.senseData.data(), answer.result.senseLength,
                                    &progress)) {
        text += fmt::format(": {:.0f}%", progress * 100.0 / 65536);
      }
      (void)std::fprintf(stderr, "\r%s ", text.c_str());
    }
    if (elapsed >= std::chrono::seconds(command.timeoutSeconds)) {
      outcome.status = TAPE_STATUS_DEVICE_BUSY;
      outcome.context = fmt::format("still busy after {} s", command.timeoutSeconds);
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(command.intervalMs));
  }
}

void FinishWait(const Given &given, Command *c) {
  c->intervalMs = 500;
  c->timeoutSeconds = 4200;  // the driver's time-out for long motions
  if (auto timeout = given.Value("--timeout"))
    c->timeoutSeconds = ParseUlong(*timeout, "--timeout");
}

Outcome FromSection(const Command &command, Section section) {
  Outcome outcome;
  outcome.command = command.name;
  outcome.status = section.status;
  outcome.hung = section.hung;
  outcome.refusal = section.unknown.empty() ? section.refusal : section.unknown;
  outcome.record = std::move(section.record);
  return outcome;
}

// ---------------------------------------------------------------------------
// What each command runs.

template <ULONG Operation>
Outcome RunPrepare(DriveSession &session, const Command &command) {
  return FromSection(command, Prepare(session, Operation, command));
}

Outcome RunErase(DriveSession &session, const Command &command) {
  return FromSection(command, Erase(session, command));
}

Outcome RunMarks(DriveSession &session, const Command &command) {
  return FromSection(command, WriteMarks(session, command));
}

Outcome RunPosition(DriveSession &session, const Command &command) {
  return FromSection(command, GetPosition(session, command.absolute, command.name));
}

Outcome RunSetPosition(DriveSession &session, const Command &command) {
  return FromSection(command, SetPosition(session, command));
}

// fsfm and bsfm: past N filemarks, then back over the last one, so that the
// tape stands on the near side of it.
Outcome RunSpaceAndStepBack(DriveSession &session, const Command &command) {
  Outcome outcome = RunSetPosition(session, command);
  if (!Succeeded(outcome)) return outcome;
  Command back = command;
  back.offset = command.offset < 0 ? 1 : -1;
  Outcome stepped = RunSetPosition(session, back);
  if (!Succeeded(stepped)) {
    stepped.context = "stepping back over the last filemark";
    return stepped;
  }
  const uint64_t count = command.offset < 0 ? 0 - static_cast<uint64_t>(command.offset)
                                            : static_cast<uint64_t>(command.offset);
  outcome.record.title = fmt::format("Spaced over {} {} {}, then {} over the last one.", count,
                                     count == 1 ? "filemark" : "filemarks",
                                     command.offset < 0 ? "backwards" : "forwards",
                                     command.offset < 0 ? "forwards" : "back");
  return outcome;
}

Outcome RunDrive(DriveSession &session, const Command &command) {
  TAPE_GET_DRIVE_PARAMETERS params{};
  return FromSection(command, GetDrive(session, command.name, &params));
}

Outcome RunSetDrive(DriveSession &session, const Command &command) {
  return FromSection(command, SetDrive(session, command));
}

Outcome RunMedia(DriveSession &session, const Command &command) {
  return FromSection(command, GetMedia(session, command.name));
}

Outcome RunBlockSize(DriveSession &session, const Command &command) {
  return FromSection(command, SetBlockSize(session, command));
}

Outcome RunMediaTypes(DriveSession &session, const Command &command) {
  return FromSection(command, GetMediaTypes(session, command.name));
}

Outcome RunHealth(DriveSession &session, const Command &command) {
  Section section = Health(session, command.healthMethod, command.name, false);
  Outcome outcome = FromSection(command, section);
  // A check that finds a problem fails, so that scripts can act on it.
  if (section.ok() && command.healthMethod == TAPE_CHECK_FOR_DRIVE_PROBLEM &&
      section.problem != TapeDriveProblemNone) {
    outcome.exitCode = kExitDriveProblem;
    outcome.error =
        std::string("the drive reports a problem: ") + ProblemTypeName(section.problem).text;
  }
  return outcome;
}

// ---------------------------------------------------------------------------
// How each command reads its arguments.

void NoFinish(const Given &, Command *) {}

void ImmediateOnly(const Given &given, Command *c) { c->immediate = given.Flag("--immediate"); }

// The count of an mt word: 1 when left out.
ULONG CountOrOne(const Given &given) {
  return given.Args().empty() ? 1 : ParseUlong(given.Args()[0], "count");
}

template <ULONG Method, int Sign>
void FinishMtSpace(const Given &given, Command *c) {
  c->method = Method;
  c->offset = Sign * static_cast<int64_t>(CountOrOne(given));
}

template <bool Setmarks>
void FinishMtMarks(const Given &given, Command *c) {
  ImmediateOnly(given, c);
  c->setmarks = Setmarks;
  c->count = CountOrOne(given);
}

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

void FinishSpace(const Given &given, Command *c) {
  ImmediateOnly(given, c);
  const std::vector<std::string> &args = given.Args();
  for (const SpaceKind &kind : kSpaceKinds) {
    if (args[0] != kind.name) continue;
    c->method = kind.method;
    if (kind.method == TAPE_SPACE_END_OF_DATA) {
      if (args.size() > 1) throw UsageError{"eod takes no count"};
      return;
    }
    if (args.size() < 2) throw UsageError{"missing count N after '" + args[0] + "'"};
    c->offset = ParseOffset(args[1], "count");
    return;
  }
  throw UsageError{"unknown kind '" + args[0] +
                   "' (blocks, filemarks, seqfilemarks, setmarks, seqsetmarks or eod)"};
}

void FinishErase(const Given &given, Command *c) {
  ImmediateOnly(given, c);
  const bool shortErase = given.Flag("--short");
  c->longErase = given.Flag("--long");
  if (shortErase == c->longErase) {
    throw UsageError{
        "give --short (end of data written here) or --long (the tape erased from here to its "
        "end, as mt erase does)"};
  }
}

void FinishSetDrive(const Given &given, Command *c) {
  const std::optional<std::string> compression = given.Value("--compression");
  const std::optional<std::string> setmarks = given.Value("--setmarks");
  if (!compression || !setmarks) {
    throw UsageError{
        "give both --compression on|off and --setmarks on|off: the driver's request sets both"};
  }
  c->compression = ParseOnOff(*compression, "--compression");
  c->reportSetmarks = ParseOnOff(*setmarks, "--setmarks");
}

void FinishHealth(const Given &given, Command *c) {
  const std::pair<const char *, ULONG> methods[] = {
      {"--check", TAPE_CHECK_FOR_DRIVE_PROBLEM},
      {"--io", TAPE_QUERY_IO_ERROR_DATA},
      {"--device", TAPE_QUERY_DEVICE_ERROR_DATA},
  };
  int chosen = 0;
  for (const auto &[flag, method] : methods) {
    if (!given.Flag(flag)) continue;
    chosen++;
    c->healthMethod = method;
  }
  if (chosen > 1) throw UsageError{"give only one of --check, --io, --device"};
}

void FinishStatus(const Given &given, Command *c) { c->verbose = given.Flag("-v,--verbose"); }

void FinishMark(const Given &given, Command *c) {
  ImmediateOnly(given, c);
  c->setmarks = given.Flag("--setmarks");
  c->count = ParseUlong(given.Args()[0], "count");
}

void FinishPosition(const Given &given, Command *c) { c->absolute = given.Flag("--absolute"); }

void FinishRewind(const Given &given, Command *c) {
  ImmediateOnly(given, c);
  c->method = TAPE_REWIND;
}

void FinishLocate(const Given &given, Command *c) {
  ImmediateOnly(given, c);
  c->absolute = given.Flag("--absolute");
  c->method = c->absolute ? TAPE_ABSOLUTE_BLOCK : TAPE_LOGICAL_BLOCK;
  c->offset = ParseOffset(given.Args()[0], "block");
}

void FinishEod(const Given &, Command *c) { c->method = TAPE_SPACE_END_OF_DATA; }

void FinishCompression(const Given &given, Command *c) {
  c->compression = given.Args().empty() || ParseOnOff(given.Args()[0], "compression");
  c->reportSetmarks = false;
}

void FinishBlockSize(const Given &given, Command *c) {
  c->blockSize = ParseUlong(given.Args()[0], "size");
}

const OptionSpec kImmediate{"--immediate", nullptr,
                            "return once the drive has started; see 'wait'"};

}  // namespace

// One row per command, kept on one line each so that the table reads as one.
// clang-format off
const std::vector<CommandSpec> &CommandTable() {
  static const std::vector<CommandSpec> table = {
      {"info", {}, "info", "report everything about the drive (the default)", {}, 0, 0, NoFinish, Info},
      {"status", {}, "status [-v|--verbose]", "the drive's state as mt shows it: file and block, flags (BOT, EOF, EOD, EOT, WR_PROT, ONLINE, DR_OPEN, CLN), density, block size; exits 4 or 5 when the drive is not ready; --verbose adds the driver's view of the drive", {{"-v,--verbose", nullptr, "add the driver's registration and the drive's features"}}, 0, 0, FinishStatus, RunStatus},
      {"load", {}, "load [--immediate]", "load the cartridge", {kImmediate}, 0, 0, ImmediateOnly, RunPrepare<TAPE_LOAD>},
      {"unload", {"offline", "eject"}, "unload [--immediate]", "unload the cartridge", {kImmediate}, 0, 0, ImmediateOnly, RunPrepare<TAPE_UNLOAD>},
      {"tension", {"retension"}, "tension [--immediate]", "retension the tape", {kImmediate}, 0, 0, ImmediateOnly, RunPrepare<TAPE_TENSION>},
      {"lock", {}, "lock [--immediate]", "prevent removal of the cartridge", {kImmediate}, 0, 0, ImmediateOnly, RunPrepare<TAPE_LOCK>},
      {"unlock", {}, "unlock [--immediate]", "allow removal of the cartridge", {kImmediate}, 0, 0, ImmediateOnly, RunPrepare<TAPE_UNLOCK>},
      {"erase", {}, "erase --short|--long [--immediate]", "erase from the position on; the choice is required: --short writes end of data here, --long erases to the end of the tape (mt's erase is long)", {{"--short", nullptr, "write end of data at the position"}, {"--long", nullptr, "erase from the position to the end of the tape"}, kImmediate}, 0, 0, FinishErase, RunErase},
      {"mark", {}, "mark [--setmarks] [--immediate] N", "write N filemarks (or setmarks)", {{"--setmarks", nullptr, "write setmarks"}, kImmediate}, 1, 1, FinishMark, RunMarks},
      {"weof", {}, "weof [--immediate] [N]", "write N filemarks (default 1)", {kImmediate}, 0, 1, FinishMtMarks<false>, RunMarks},
      {"wset", {}, "wset [--immediate] [N]", "write N setmarks (default 1)", {kImmediate}, 0, 1, FinishMtMarks<true>, RunMarks},
      {"position", {"tell"}, "position [--absolute]", "show the logical (or absolute) block position", {{"--absolute", nullptr, "the absolute block"}}, 0, 0, FinishPosition, RunPosition},
      {"rewind", {}, "rewind [--immediate]", "rewind to the beginning of the tape", {kImmediate}, 0, 0, FinishRewind, RunSetPosition},
      {"locate", {"seek"}, "locate [--absolute] [--immediate] N", "move to logical (or absolute) block N", {{"--absolute", nullptr, "an absolute block"}, kImmediate}, 1, 1, FinishLocate, RunSetPosition},
      {"space", {}, "space [--immediate] KIND N | space eod", "space over N blocks, filemarks, seqfilemarks, setmarks or seqsetmarks (N < 0: backwards), or to end of data", {kImmediate}, 1, 2, FinishSpace, RunSetPosition},
      {"fsf", {}, "fsf [N]", "space forwards over N filemarks (default 1)", {}, 0, 1, FinishMtSpace<TAPE_SPACE_FILEMARKS, 1>, RunSetPosition},
      {"bsf", {}, "bsf [N]", "space backwards over N filemarks (default 1)", {}, 0, 1, FinishMtSpace<TAPE_SPACE_FILEMARKS, -1>, RunSetPosition},
      {"fsfm", {}, "fsfm [N]", "space forwards over N filemarks, then back over the last (default 1)", {}, 0, 1, FinishMtSpace<TAPE_SPACE_FILEMARKS, 1>, RunSpaceAndStepBack},
      {"bsfm", {}, "bsfm [N]", "space backwards over N filemarks, then forwards over the last (default 1)", {}, 0, 1, FinishMtSpace<TAPE_SPACE_FILEMARKS, -1>, RunSpaceAndStepBack},
      {"fsr", {}, "fsr [N]", "space forwards over N blocks (default 1)", {}, 0, 1, FinishMtSpace<TAPE_SPACE_RELATIVE_BLOCKS, 1>, RunSetPosition},
      {"bsr", {}, "bsr [N]", "space backwards over N blocks (default 1)", {}, 0, 1, FinishMtSpace<TAPE_SPACE_RELATIVE_BLOCKS, -1>, RunSetPosition},
      {"eod", {}, "eod", "space to end of data", {}, 0, 0, FinishEod, RunSetPosition},
      {"drive", {}, "drive", "show the drive parameters", {}, 0, 0, NoFinish, RunDrive},
      {"set-drive", {}, "set-drive --compression on|off --setmarks on|off", "set compression and setmark reporting; the driver's request sets both, so both are given", {{"--compression", "on|off", "compression"}, {"--setmarks", "on|off", "setmark reporting"}}, 0, 0, FinishSetDrive, RunSetDrive},
      {"compression", {}, "compression [on|off]", "turn compression on (default) or off; setmark reporting goes off with it, as the driver's request sets both", {}, 0, 1, FinishCompression, RunSetDrive},
      {"media", {}, "media", "show the medium's parameters", {}, 0, 0, NoFinish, RunMedia},
      {"block-size", {"setblk"}, "block-size N", "set the medium's block size to N bytes (0: variable)", {}, 1, 1, FinishBlockSize, RunBlockSize},
      {"media-types", {}, "media-types", "list the media types, the mounted one marked", {}, 0, 0, NoFinish, RunMediaTypes},
      {"tapealert", {}, "tapealert", "read the TapeAlert log page (sent directly: the driver has no request for it) and name every flag set; reading clears the flags on the drive", {}, 0, 0, NoFinish, RunTapeAlert},
      {"logs", {}, "logs [--page PAGE]...", "decode the log pages write-errors, read-errors, tapealert and capacity (those given, or all); LOG SENSE is sent directly, as the driver has no request for it", {{"--page", "PAGE", "a page to decode; may be given more than once"}}, 0, 0, FinishLogs, RunLogs},
      {"wait", {}, "wait [--timeout SECONDS]", "wait until a motion started with --immediate has ended (progress on standard error when it is a terminal)", {{"--timeout", "SECONDS", "give up after this long (default 4200)"}}, 0, 0, FinishWait, RunWait},
      {"health", {}, "health [--check|--io|--device]", "check for a drive problem (default; exits 13 when there is one), or show the I/O error counters or the device errors", {{"--check", nullptr, "check for a drive problem"}, {"--io", nullptr, "the I/O error counters"}, {"--device", nullptr, "the device errors (TapeAlert)"}}, 0, 0, FinishHealth, RunHealth},
      {"sim", {}, "sim ACTION [ARGS]", "act on the simulated drive as an operator on a real one (see 'Simulated drive actions'); only sim: devices take it, any other exits 2", SimOptions(), 1, 2, FinishSim, RunSim},
  };
  return table;
}
// clang-format on

const CommandSpec &InfoCommand() { return CommandTable().front(); }

Outcome Execute(DriveSession &session, const Command &command) {
  return command.entry->run(session, command);
}

bool Succeeded(const Outcome &outcome) {
  return outcome.status == TAPE_STATUS_SUCCESS && !outcome.hung && outcome.exitCode < 0;
}

int ExitCodeOf(const Outcome &outcome) {
  if (outcome.exitCode >= 0) return outcome.exitCode;
  if (outcome.hung) return kExitDeviceError;
  return DescribeStatus(outcome.status).exitCode;
}

std::string ErrorText(const Outcome &outcome) {
  if (!outcome.error.empty()) return outcome.error;
  std::string text = outcome.context.empty() ? "" : outcome.context + ": ";
  text += StatusMessage(outcome.status, outcome.hung) + " (" +
          DescribeStatus(outcome.status).symbol + ")";
  return outcome.refusal.empty() ? text : text + ": " + outcome.refusal;
}

Json OutcomeJson(const Outcome &outcome) {
  Json json = Json::object();
  json["command"] = outcome.command;
  json["ok"] = Succeeded(outcome);
  json["status"] = JsonName(DescribeStatus(outcome.status).symbol);
  if (!Succeeded(outcome)) {
    json["error"] = ErrorText(outcome);
    if (!outcome.refusal.empty()) json["drive_answer"] = outcome.refusal;
    json["exit_code"] = ExitCodeOf(outcome);
    // A report that found a problem is still told.
    if ((outcome.status != TAPE_STATUS_SUCCESS || outcome.hung) && !outcome.shown) return json;
  }
  RenderJsonMembers(outcome.record, &json);
  return json;
}

}  // namespace ltoctl
