#include "commands.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "names.h"

namespace ltoctl {

namespace {

using tape::Request;

// One request's outcome and what it reported.
struct Section {
  TAPE_STATUS status = TAPE_STATUS_SUCCESS;
  bool hung = false;
  Record record;
  ULONG problem = TapeDriveProblemNone;  // health queries

  bool ok() const { return status == TAPE_STATUS_SUCCESS && !hung; }
};

Section Send(DriveSession &session, Request request, void *parameters, const std::string &command) {
  tape::RequestResult result = session.Run(request, parameters, command);
  Section section;
  section.status = result.status;
  section.hung = result.hung;
  return section;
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
};

constexpr PrepareName kPrepareNames[] = {
    {TAPE_LOAD, "TAPE_LOAD", "Loaded."},
    {TAPE_UNLOAD, "TAPE_UNLOAD", "Unloaded."},
    {TAPE_TENSION, "TAPE_TENSION", "Tensioned."},
    {TAPE_LOCK, "TAPE_LOCK", "Locked: removal of the cartridge is prevented."},
    {TAPE_UNLOCK, "TAPE_UNLOCK", "Unlocked: removal of the cartridge is allowed."},
};

std::string ImmediateNote(bool immediate) { return immediate ? " (immediate)" : ""; }

Section Prepare(DriveSession &session, ULONG operation, const Command &command) {
  TAPE_PREPARE prepare{};
  prepare.Operation = operation;
  prepare.Immediate = command.immediate;
  Section section = Send(session, Request::Prepare, &prepare, command.name);
  const PrepareName &name = kPrepareNames[operation];
  section.record.title = std::string(name.done) + ImmediateNote(command.immediate);
  section.record.JsonOnly("operation", std::string(name.symbol))
      .JsonOnly("immediate", command.immediate);
  return section;
}

Section Erase(DriveSession &session, const Command &command) {
  TAPE_ERASE erase{};
  erase.Type = command.longErase ? TAPE_ERASE_LONG : TAPE_ERASE_SHORT;
  erase.Immediate = command.immediate;
  Section section = Send(session, Request::Erase, &erase, command.name);
  section.record.title = std::string(command.longErase ? "Erased (long)." : "Erased (short).") +
                         ImmediateNote(command.immediate);
  section.record
      .JsonOnly("type", std::string(command.longErase ? "TAPE_ERASE_LONG" : "TAPE_ERASE_SHORT"))
      .JsonOnly("immediate", command.immediate);
  return section;
}

Section WriteMarks(DriveSession &session, const Command &command) {
  TAPE_WRITE_MARKS marks{};
  marks.Type = command.setmarks ? TAPE_SETMARKS : TAPE_FILEMARKS;
  marks.Count = command.count;
  marks.Immediate = command.immediate;
  Section section = Send(session, Request::WriteMarks, &marks, command.name);
  section.record.title = "Wrote " +
                         (command.setmarks ? Plural(command.count, "setmark", "setmarks")
                                           : Plural(command.count, "filemark", "filemarks")) +
                         "." + ImmediateNote(command.immediate);
  section.record
      .JsonOnly("type", std::string(command.setmarks ? "TAPE_SETMARKS" : "TAPE_FILEMARKS"))
      .JsonOnly("count", uint64_t{command.count})
      .JsonOnly("immediate", command.immediate);
  return section;
}

Section GetPosition(DriveSession &session, bool absolute, const std::string &commandName) {
  TAPE_GET_POSITION position{};
  position.Type = absolute ? TAPE_ABSOLUTE_POSITION : TAPE_LOGICAL_POSITION;
  Section section = Send(session, Request::GetPosition, &position, commandName);
  // The drive reports an unsigned block number; the record holds it signed.
  const uint64_t block = static_cast<uint64_t>(position.Offset.QuadPart);
  section.record
      .JsonOnly("type", std::string(absolute ? "TAPE_ABSOLUTE_POSITION" : "TAPE_LOGICAL_POSITION"))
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

constexpr SpaceName kSpaceNames[] = {
    {TAPE_SPACE_RELATIVE_BLOCKS, "TAPE_SPACE_RELATIVE_BLOCKS", "block", "blocks"},
    {TAPE_SPACE_FILEMARKS, "TAPE_SPACE_FILEMARKS", "filemark", "filemarks"},
    {TAPE_SPACE_SEQUENTIAL_FMKS, "TAPE_SPACE_SEQUENTIAL_FMKS", "sequential filemark",
     "sequential filemarks"},
    {TAPE_SPACE_SETMARKS, "TAPE_SPACE_SETMARKS", "setmark", "setmarks"},
    {TAPE_SPACE_SEQUENTIAL_SMKS, "TAPE_SPACE_SEQUENTIAL_SMKS", "sequential setmark",
     "sequential setmarks"},
};

Section SetPosition(DriveSession &session, const Command &command) {
  TAPE_SET_POSITION position{};
  position.Offset.QuadPart = command.offset;
  position.Immediate = command.immediate;
  std::string done, method;
  switch (command.id) {
    case CommandId::Rewind:
      position.Method = TAPE_REWIND;
      method = "TAPE_REWIND";
      done = "Rewound.";
      break;
    case CommandId::Locate:
      position.Method = command.absolute ? TAPE_ABSOLUTE_BLOCK : TAPE_LOGICAL_BLOCK;
      method = command.absolute ? "TAPE_ABSOLUTE_BLOCK" : "TAPE_LOGICAL_BLOCK";
      done = std::string("Located ") + (command.absolute ? "absolute" : "logical") + " block " +
             std::to_string(command.offset) + ".";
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
  section.record.title = done + ImmediateNote(command.immediate);
  section.record.JsonOnly("method", method)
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

Outcome SetDrive(DriveSession &session, const Command &command) {
  Outcome outcome;
  outcome.command = command.name;
  TAPE_GET_DRIVE_PARAMETERS current{};
  Section read = GetDrive(session, command.name, &current);
  if (!read.ok()) {
    outcome.status = read.status;
    outcome.hung = read.hung;
    outcome.context = "reading the current drive parameters";
    return outcome;
  }
  // The request carries both settings: what was not asked for keeps its value.
  TAPE_SET_DRIVE_PARAMETERS set{};
  set.ECC = current.ECC;
  set.Compression = command.compression.value_or(current.Compression != 0);
  set.DataPadding = current.DataPadding;
  set.ReportSetmarks = command.reportSetmarks.value_or(current.ReportSetmarks != 0);
  set.EOTWarningZoneSize = current.EOTWarningZoneSize;
  Section section = Send(session, Request::SetDriveParameters, &set, command.name);
  outcome.status = section.status;
  outcome.hung = section.hung;
  outcome.record.title = "Drive parameters set.";
  outcome.record.Add("compression", "Compression", set.Compression != 0, OnOff(set.Compression))
      .Add("report_setmarks", "Setmark reporting", set.ReportSetmarks != 0,
           OnOff(set.ReportSetmarks));
  return outcome;
}

std::string Capacity(int64_t bytes) {
  const uint64_t value = static_cast<uint64_t>(bytes);
  return HumanBytes(value) + (value >= 1000 ? " (" + Bytes(value) + ")" : "");
}

Section GetMedia(DriveSession &session, const std::string &commandName) {
  TAPE_GET_MEDIA_PARAMETERS media{};
  Section section = Send(session, Request::GetMediaParameters, &media, commandName);
  section.record.title = "Medium";
  section.record
      .Number("block_size", "Block size", media.BlockSize,
              media.BlockSize == 0 ? "variable" : Bytes(media.BlockSize))
      .YesNo("write_protected", "Write protected", media.WriteProtected != 0)
      .Number("capacity", "Capacity", static_cast<uint64_t>(media.Capacity.QuadPart),
              Capacity(media.Capacity.QuadPart))
      .Number("remaining", "Remaining", static_cast<uint64_t>(media.Remaining.QuadPart),
              Capacity(media.Remaining.QuadPart))
      .Number("partition_count", "Partitions", media.PartitionCount);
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
  r.JsonOnly("media_type", std::string(name.symbol))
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
        .Add("bus_type", "Bus", std::string(bus.symbol), bus.text)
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
    counters.JsonOnly(name.symbol, uint64_t{io.*name.field});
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
      symbols.emplace_back(name.symbol);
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
  // A drive problem check is answered from TapeAlert where the drive has it,
  // else from the error counters.
  const bool fromTapeAlert = session.View().AnswerSource(method) == tape::HealthSource::TapeAlert;
  section.problem = warning.DriveProblemType;
  const EnumName problem = ProblemTypeName(warning.DriveProblemType);
  Record &r = section.record;
  r.title = "Health";
  r.JsonOnly("method", std::string(MethodSymbol(method)));
  if (quiet) {
    r.JsonOnly("problem", std::string(problem.symbol));
  } else {
    r.Add("problem", "Problem", std::string(problem.symbol), problem.text);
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

Record IdentityRecord(const INQUIRYDATA &inquiry) {
  Record r;
  r.String("vendor", "Vendor", InquiryText(inquiry.VendorId, sizeof(inquiry.VendorId)))
      .String("product", "Product", InquiryText(inquiry.ProductId, sizeof(inquiry.ProductId)))
      .String("revision", "Revision",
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
      .Add("bus_type", "Bus type", std::string(bus.symbol), bus.text)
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
  r.JsonOnly("ok", section.ok()).JsonOnly("status", std::string(info.symbol));
  if (!section.ok()) {
    const std::string message = StatusMessage(section.status, section.hung);
    r.JsonOnly("error", message);
    r.TextOnly(label, "error: " + message + " (" + info.symbol + ")");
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
  r.Object("identity", "Identity", IdentityRecord(session.Device().Inquiry()))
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
  // the drive has it, else from the error counters.
  Record health;
  const bool tapeAlert =
      session.View().AnswerSource(TAPE_CHECK_FOR_DRIVE_PROBLEM) == tape::HealthSource::TapeAlert;
  const Section &source = tapeAlert ? device : io;
  if (source.ok()) {
    const EnumName problem = ProblemTypeName(source.problem);
    health
        .Add("problem", "Problem", std::string(problem.symbol),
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

Outcome FromSection(const Command &command, Section section) {
  Outcome outcome;
  outcome.command = command.name;
  outcome.status = section.status;
  outcome.hung = section.hung;
  outcome.record = std::move(section.record);
  return outcome;
}

}  // namespace

Outcome Execute(DriveSession &session, const Command &command) {
  const std::string &name = command.name;
  switch (command.id) {
    case CommandId::Info:
      return Info(session, command);
    case CommandId::Status: {
      Section section = Send(session, Request::GetStatus, nullptr, name);
      section.record.YesNo("ready", "Ready", true);
      return FromSection(command, std::move(section));
    }
    case CommandId::Load:
      return FromSection(command, Prepare(session, TAPE_LOAD, command));
    case CommandId::Unload:
      return FromSection(command, Prepare(session, TAPE_UNLOAD, command));
    case CommandId::Tension:
      return FromSection(command, Prepare(session, TAPE_TENSION, command));
    case CommandId::Lock:
      return FromSection(command, Prepare(session, TAPE_LOCK, command));
    case CommandId::Unlock:
      return FromSection(command, Prepare(session, TAPE_UNLOCK, command));
    case CommandId::Erase:
      return FromSection(command, Erase(session, command));
    case CommandId::Mark:
      return FromSection(command, WriteMarks(session, command));
    case CommandId::Position:
      return FromSection(command, GetPosition(session, command.absolute, name));
    case CommandId::Rewind:
    case CommandId::Locate:
    case CommandId::Space:
      return FromSection(command, SetPosition(session, command));
    case CommandId::Drive: {
      TAPE_GET_DRIVE_PARAMETERS params{};
      return FromSection(command, GetDrive(session, name, &params));
    }
    case CommandId::SetDrive:
      return SetDrive(session, command);
    case CommandId::Media:
      return FromSection(command, GetMedia(session, name));
    case CommandId::BlockSize:
      return FromSection(command, SetBlockSize(session, command));
    case CommandId::MediaTypes:
      return FromSection(command, GetMediaTypes(session, name));
    case CommandId::Health:
      return FromSection(command, Health(session, command.healthMethod, name, false));
  }
  return Outcome{};
}

bool Succeeded(const Outcome &outcome) {
  return outcome.status == TAPE_STATUS_SUCCESS && !outcome.hung;
}

int ExitCodeOf(const Outcome &outcome) {
  if (outcome.hung) return kExitDeviceError;
  return DescribeStatus(outcome.status).exitCode;
}

std::string ErrorText(const Outcome &outcome) {
  std::string text = outcome.context.empty() ? "" : outcome.context + ": ";
  return text + StatusMessage(outcome.status, outcome.hung) + " (" +
         DescribeStatus(outcome.status).symbol + ")";
}

void RenderOutcomeJson(const Outcome &outcome, JsonWriter &json) {
  json.Key("command");
  json.String(outcome.command);
  json.Key("ok");
  json.Bool(Succeeded(outcome));
  json.Key("status");
  json.String(DescribeStatus(outcome.status).symbol);
  if (!Succeeded(outcome)) {
    json.Key("error");
    json.String(ErrorText(outcome));
    json.Key("exit_code");
    json.Int(ExitCodeOf(outcome));
    return;
  }
  RenderJsonMembers(outcome.record, json);
}

}  // namespace ltoctl
