// Drive and media parameters, the block size, and the media types. The
// driver fills its records with defaults where the drive did not answer;
// each value the drive gave is told apart from those by the command it
// came from.
#include <algorithm>
#include <cstddef>

#include "tools/families.h"
#include "tools/names.h"

namespace ltoctl {

namespace {

using tape::Request;

// The answer to the mode page Page, or why there is none.
std::string WhyNoModePage(const RequestEnd &end, uint8_t page) {
  // Looks up the last MODE SENSE of that page in the request's trace; an empty reason means the
  // drive answered it, which FromAnswer reads as a known value.
  return WhyNotAnswered(end.report.LastOfPage(SCSIOP_MODE_SENSE, page),
                        "MODE SENSE of page " + Hex(page, 2));
}

// Keeps the value only when the reason is empty; otherwise the value, which is then the driver's
// default, is dropped and the reason is kept for the report.
template <class T>
Fact<T> FromAnswer(const std::string &why, T value) {
  return why.empty() ? Fact<T>::Known(value) : Fact<T>::Unknown(why);
}

// A known fact puts its value in JSON and Text in the text; an unknown one adds only its reason,
// so Text is never shown for it.
template <class T>
void AddFact(Record *r, const std::string &key, const std::string &label, const Fact<T> &fact,
             const std::string &text) {
  if (fact.known()) {
    r->Add(key, label, fact.value(), text);
  } else {
    AddUnknown(r, key, label, fact.why());
  }
}

// The exact count is added only from 1000 bytes up: 999 shows just the short form, 1500 shows the
// short form followed by the byte count in parentheses.
std::string Capacity(uint64_t bytes) {
  return HumanBytes(bytes) + (bytes >= 1000 ? " (" + Bytes(bytes) + ")" : "");
}

// The driver reads 0 for what the capacity page does not hold; that is no
// capacity the drive reported.
Fact<uint64_t> CapacityFact(const RequestEnd &end, uint16_t parameter, int64_t bytes) {
  // Only the last LOG SENSE of the whole request is looked at; a missing or unanswered one gives
  // its reason.
  const tape::CommandTrace *log = end.report.Last(SCSIOP_LOG_SENSE);
  std::string why = WhyNotAnswered(log, "LOG SENSE of its capacity page");
  // Log is read only after WhyNotAnswered found it answered; the parameter must then be among
  // those the page held whole, or a 0 from the driver would pass as a real capacity.
  if (why.empty()) {
    const std::vector<uint16_t> &whole = log->facts.wholeParameters;
    if (std::find(whole.begin(), whole.end(), parameter) == whole.end()) {
      why = "the drive's capacity page does not hold it";
    }
  }
  // The driver's signed count is kept as unsigned; the value counts only when the reason is empty.
  return FromAnswer(why, static_cast<uint64_t>(bytes));
}

// The name of an entry: an LTO data cartridge only when the drive's density
// is an LTO one (0x00 is none: a virtual tape gives it).
std::string MediaTypeText(const EnumName &name, ULONG type, bool mounted, uint8_t density,
                          bool worm) {
  // Unmounted entries and other types keep the table's name; a mounted LTO entry is named for
  // density 0x00 first, then for WORM, else it keeps the table's name.
  if (!mounted || type != LTO_Ultrium) return name.text;
  if (density == 0) return "medium of density 0x00, no LTO format (the driver's type: LTO Ultrium)";
  return worm ? "LTO Ultrium WORM cartridge" : name.text;
}

// Memory is the cartridge's medium type from its memory, absent when GatherMediaTypes found no
// mounted LTO entry and so did not read it.
Record MediaTypeRecord(const DEVICE_MEDIA_INFO &info, const std::optional<Fact<uint8_t>> &memory) {
  const auto &tape = info.DeviceSpecific.TapeInfo;
  const ULONG type = static_cast<ULONG>(tape.MediaType);
  const EnumName name = MediaTypeName(type);
  const bool mounted = (tape.MediaCharacteristics & MEDIA_CURRENTLY_MOUNTED) != 0;
  const auto &scsi = tape.BusSpecificData.ScsiInformation;
  std::vector<std::string> texts = BitTexts(tape.MediaCharacteristics, MediaCharacteristicNames());
  // The driver marks every data cartridge read/write; the cartridge's
  // memory tells a write-once one.
  const bool worm =
      mounted && memory && memory->known() && memory->value() == ATTRIBUTE_MEDIUM_TYPE_WORM;
  // Only the text is changed; the characteristic bits and names sent to JSON stay the driver's.
  if (worm) {
    std::replace(texts.begin(), texts.end(), std::string("read/write"),
                 std::string("write once (WORM, as the cartridge's memory says; the driver's "
                             "record: read/write)"));
  }
  Record r;
  r.title = MediaTypeText(name, type, mounted, scsi.DensityCode, worm) + " (" + Hex(type, 2) +
            "): " + Join(texts, ", ");
  // These go to JSON alone, since the title already says them in text.
  r.JsonOnly("media_type", JsonName(name.symbol))
      .JsonOnly("media_type_code", uint64_t{type})
      .JsonOnly("mounted", mounted)
      .JsonOnly("characteristics", uint64_t{tape.MediaCharacteristics})
      .JsonOnly("characteristic_names",
                BitSymbols(tape.MediaCharacteristics, MediaCharacteristicNames()));
  // Block size, bus, medium type and density are given only for the mounted entry; the others
  // carry just their type and characteristics.
  if (mounted) {
    const EnumName bus = BusTypeName(static_cast<ULONG>(tape.BusType));
    r.Number("current_block_size", "Block size", tape.CurrentBlockSize,
             tape.CurrentBlockSize == 0 ? "variable" : Bytes(tape.CurrentBlockSize))
        // The class driver fills the bus in; the drive is not asked.
        .Add("bus_type", "Bus", JsonName(bus.symbol),
             std::string(bus.text) + " (the class driver's)")
        .Number("medium_type", "Medium type", scsi.MediumType, Hex(scsi.MediumType, 2))
        .Number("density_code", "Density code", scsi.DensityCode,
                Hex(scsi.DensityCode, 2) + " (" + DensityName(scsi.DensityCode) + ")");
    // Three cases: read and known gives the name and code, read but unknown gives the reason, not
    // read at all adds nothing.
    if (memory && memory->known()) {
      const EnumName kind = CartridgeMediumTypeName(memory->value());
      r.Add("cartridge_medium_type", "Cartridge memory", kind.symbol,
            std::string(kind.text) + " (" + Hex(memory->value(), 2) + ")");
    } else if (memory) {
      AddUnknown(&r, "cartridge_medium_type", "Cartridge memory", memory->why());
    }
  }
  return r;
}

}  // namespace

// One driver request. Its report traces each command the driver sent, and every fact is checked
// against the command that should have supplied it, so a default the driver filled in becomes
// unknown with a reason.
DriveFacts GatherDrive(DriveSession &session, const std::string &command) {
  DriveFacts facts;
  facts.end = session.Send(Request::GetDriveParameters, &facts.parameters, command);
  const TAPE_GET_DRIVE_PARAMETERS &p = facts.parameters;
  // Compression and setmark reporting come from two mode pages, so one page missing still leaves
  // the other fact known.
  facts.compression =
      FromAnswer(WhyNoModePage(facts.end, MODE_PAGE_DATA_COMPRESSION), p.Compression != 0);
  facts.reportSetmarks =
      FromAnswer(WhyNoModePage(facts.end, MODE_PAGE_DEVICE_CONFIGURATION), p.ReportSetmarks != 0);
  // Both limits come from READ BLOCK LIMITS and share one reason.
  const tape::CommandTrace *sent = facts.end.report.Last(SCSIOP_READ_BLOCK_LIMITS);
  const std::string limits = WhyNotAnswered(sent, "READ BLOCK LIMITS");
  facts.minimumBlockSize = FromAnswer(limits, p.MinimumBlockSize);
  facts.maximumBlockSize = FromAnswer(limits, p.MaximumBlockSize);
  // Sent is read only when the limits were answered; the drive's own largest block is kept apart
  // so that DescribeDrive can show it beside the driver's.
  if (limits.empty() && sent->facts.blockLimits) {
    facts.driveMaximumBlockSize = sent->facts.blockLimits->maximum;
  }
  return facts;
}

Record DescribeDrive(const DriveFacts &facts) {
  const TAPE_GET_DRIVE_PARAMETERS &p = facts.parameters;
  // The TAPE_DRIVE_HIGH_FEATURES bit is cleared so that only the high feature bits themselves are
  // named.
  const ULONG high = p.FeaturesHigh & ~ULONG{TAPE_DRIVE_HIGH_FEATURES};
  std::vector<std::string> symbols = BitSymbols(p.FeaturesLow, LowFeatureNames());
  std::vector<std::string> texts = BitTexts(p.FeaturesLow, LowFeatureNames());
  // The high features are appended after the low ones to both lists, keeping symbols and texts in
  // the same order.
  for (const std::string &s : BitSymbols(high, HighFeatureNames())) symbols.push_back(s);
  for (const std::string &s : BitTexts(high, HighFeatureNames())) texts.push_back(s);
  Record r;
  r.title = "Drive parameters";
  // OnOff gets false for an unknown fact, but AddFact shows the reason instead of that text.
  AddFact(&r, "compression", "Compression", facts.compression,
          OnOff(facts.compression.known() && facts.compression.value()));
  AddFact(&r, "report_setmarks", "Setmark reporting", facts.reportSetmarks,
          OnOff(facts.reportSetmarks.known() && facts.reportSetmarks.value()));
  // ECC, padding, the default block size, the partitions and the warning
  // zone are the driver's own, not asked of the drive: shown as its.
  const std::string driver = " (the driver's)";
  // These come straight from the driver's record and are never unknown.
  r.Add("ecc", "ECC", p.ECC != 0, OnOff(p.ECC) + driver)
      .Add("data_padding", "Data padding", p.DataPadding != 0, OnOff(p.DataPadding) + driver)
      .Number("default_block_size", "Default block size", p.DefaultBlockSize,
              Bytes(p.DefaultBlockSize) + driver);
  AddFact(&r, "minimum_block_size", "Minimum block size", facts.minimumBlockSize,
          Bytes(p.MinimumBlockSize));
  // The record holds a power of two, as the platform needs; the drive's own
  // largest block is shown beside it when it is another.
  std::string largest = Bytes(p.MaximumBlockSize);
  // The drive's limit is shown only when READ BLOCK LIMITS gave one that differs; equal values
  // leave the plain size and no extra JSON member.
  if (facts.driveMaximumBlockSize && *facts.driveMaximumBlockSize != p.MaximumBlockSize) {
    largest += " (the driver's record; the drive's READ BLOCK LIMITS gives " +
               Bytes(*facts.driveMaximumBlockSize) + ")";
    r.JsonOnly("drive_maximum_block_size", uint64_t{*facts.driveMaximumBlockSize});
  }
  AddFact(&r, "maximum_block_size", "Maximum block size", facts.maximumBlockSize, largest);
  // The zone is the driver's; the drive's own is shown beside it.
  std::string zoneOwner = driver;
  // The warning zone follows the same pattern: the drive's value, when there is one and it
  // differs, is added to the text and to JSON.
  if (facts.driveWarningZone && *facts.driveWarningZone != p.EOTWarningZoneSize) {
    zoneOwner = " (the driver's; the drive's sequential access page gives " +
                HumanBytes(*facts.driveWarningZone) + ")";
    r.JsonOnly("drive_eot_warning_zone_size", *facts.driveWarningZone);
  }
  r.Number("maximum_partition_count", "Partitions", p.MaximumPartitionCount,
           std::to_string(p.MaximumPartitionCount) + driver)
      .Number("eot_warning_zone_size", "EOT warning zone", p.EOTWarningZoneSize,
              Bytes(p.EOTWarningZoneSize) + zoneOwner)
      .JsonOnly("set_by_driver",
                std::vector<std::string>{"ecc", "data_padding", "default_block_size",
                                         "maximum_partition_count", "eot_warning_zone_size"})
      .Number("features_low", "Feature bits", p.FeaturesLow,
              "low " + Hex(p.FeaturesLow, 8) + ", high " + Hex(p.FeaturesHigh, 8))
      .JsonOnly("features_high", uint64_t{p.FeaturesHigh})
      .Names("features", "Features", symbols, texts);
  return r;
}

// One request; capacity and remaining are each known only if that request's LOG SENSE held that
// partition-0 parameter whole.
MediaFacts GatherMedia(DriveSession &session, const std::string &command) {
  MediaFacts facts;
  facts.end = session.Send(Request::GetMediaParameters, &facts.parameters, command);
  facts.capacity = CapacityFact(facts.end, LOG_PARAMETER_MAXIMUM_PARTITION_0,
                                facts.parameters.Capacity.QuadPart);
  facts.remaining = CapacityFact(facts.end, LOG_PARAMETER_REMAINING_PARTITION_0,
                                 facts.parameters.Remaining.QuadPart);
  return facts;
}

Record DescribeMedia(const MediaFacts &facts) {
  const TAPE_GET_MEDIA_PARAMETERS &media = facts.parameters;
  Record r;
  r.title = "Medium";
  r.Number("block_size", "Block size", media.BlockSize,
           media.BlockSize == 0 ? "variable" : Bytes(media.BlockSize))
      .YesNo("write_protected", "Write protected", media.WriteProtected != 0);
  // Splits known from unknown as AddFact does, with Capacity's text for a known value.
  const auto capacity = [&r](const std::string &key, const std::string &label,
                             const Fact<uint64_t> &fact) {
    if (fact.known()) {
      r.Number(key, label, fact.value(), Capacity(fact.value()));
    } else {
      AddUnknown(&r, key, label, fact.why());
    }
  };
  capacity("capacity", "Capacity", facts.capacity);
  capacity("remaining", "Remaining", facts.remaining);
  // Block size, write protection and the partition count are shown as the driver gives them, with
  // no check against a command.
  r.Number("partition_count", "Partitions", media.PartitionCount);
  return r;
}

MediaTypesFacts GatherMediaTypes(DriveSession &session, const std::string &command) {
  // Room for as many entries as the driver registered, as the class driver
  // gives it.
  const ULONG supported = session.Registration().data.MediaTypesSupported;
  // The header up to MediaInfo plus one entry per registered type; the max with 1 keeps room for
  // one entry when none is registered.
  const size_t size = offsetof(GET_MEDIA_TYPES, MediaInfo) +
                      std::max<ULONG>(supported, 1) * sizeof(DEVICE_MEDIA_INFO);
  // Rounded up to whole 64-bit words and zero-filled, so the struct starts 8-byte aligned: 20
  // bytes take (20 + 7) / 8 = 3 words.
  std::vector<uint64_t> storage((size + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
  auto *types = reinterpret_cast<GET_MEDIA_TYPES *>(storage.data());
  MediaTypesFacts facts;
  facts.end = session.Send(Request::GetMediaTypes, types, command);
  // The device type and the driver's own count are kept as given, for JSON.
  facts.deviceType = types->DeviceType;
  facts.count = types->MediaInfoCount;
  // Copies no more entries than the buffer was sized for, even if the driver reports more; with
  // none registered nothing is copied.
  const ULONG count = std::min(types->MediaInfoCount, supported);
  facts.types.assign(types->MediaInfo, types->MediaInfo + count);
  // The cartridge memory is read only when some entry is a mounted LTO cartridge; otherwise it is
  // not read at all.
  const bool ltoMounted = std::any_of(facts.types.begin(), facts.types.end(), [](const auto &info) {
    const auto &tape = info.DeviceSpecific.TapeInfo;
    return (tape.MediaCharacteristics & MEDIA_CURRENTLY_MOUNTED) != 0 &&
           static_cast<ULONG>(tape.MediaType) == LTO_Ultrium;
  });
  if (ltoMounted) facts.cartridgeType = ReadCartridgeMediumType(session);
  return facts;
}

Record DescribeMediaTypes(const MediaTypesFacts &facts) {
  std::vector<Record> items;
  // Every entry gets the same cartridge reading; MediaTypeRecord uses it only for mounted entries.
  for (const DEVICE_MEDIA_INFO &info : facts.types)
    items.push_back(MediaTypeRecord(info, facts.cartridgeType));
  Record r;
  r.title = "Media types";
  // The device type and the count are JSON only; in text the unlabelled list prints its items
  // alone.
  r.JsonOnly("file_device_type", uint64_t{facts.deviceType})
      .JsonOnly("media_info_count", uint64_t{facts.count})
      .List("types", "", std::move(items));
  return r;
}

Outcome RunDrive(DriveSession &session, const Command &command) {
  // DescribeDrive runs whatever way the request ended; Outcome::Of gets both the end and the
  // record.
  const DriveFacts facts = GatherDrive(session, command.name);
  return Outcome::Of(command.name, facts.end, DescribeDrive(facts));
}

// The driver's request sets both compression and setmark reporting (its
// other fields are not read), so both are given: nothing is read first.
Outcome RunSetDrive(DriveSession &session, const Command &command, const SetDriveOptions &options) {
  // Zero-initialised, so any field not set here is 0.
  TAPE_SET_DRIVE_PARAMETERS set{};
  set.Compression = options.compression;
  set.ReportSetmarks = options.reportSetmarks;
  const RequestEnd end = session.Send(Request::SetDriveParameters, &set, command.name);
  Record r;
  // The record echoes the options that were sent, not values read back from the drive.
  r.title = "Drive parameters set.";
  r.Add("compression", "Compression", options.compression, OnOff(options.compression))
      .Add("report_setmarks", "Setmark reporting", options.reportSetmarks,
           OnOff(options.reportSetmarks));
  return Outcome::Of(command.name, end, std::move(r));
}

Outcome RunMedia(DriveSession &session, const Command &command) {
  const MediaFacts facts = GatherMedia(session, command.name);
  return Outcome::Of(command.name, facts.end, DescribeMedia(facts));
}

Outcome RunBlockSize(DriveSession &session, const Command &command,
                     const BlockSizeOptions &options) {
  // Only the block size is set; 0 asks for variable blocks, as the title says.
  TAPE_SET_MEDIA_PARAMETERS media{};
  media.BlockSize = options.blockSize;
  const RequestEnd end = session.Send(Request::SetMediaParameters, &media, command.name);
  Record r;
  // With 0 the title reads "Block size set to variable."; any other size is written through Bytes.
  r.title = options.blockSize == 0 ? std::string("Block size set to variable.")
                                   : "Block size set to " + Bytes(options.blockSize) + ".";
  r.JsonOnly("block_size", uint64_t{options.blockSize});
  return Outcome::Of(command.name, end, std::move(r));
}

Outcome RunMediaTypes(DriveSession &session, const Command &command) {
  // Gathers and then describes, as RunDrive and RunMedia do.
  const MediaTypesFacts facts = GatherMediaTypes(session, command.name);
  return Outcome::Of(command.name, facts.end, DescribeMediaTypes(facts));
}

}  // namespace ltoctl
