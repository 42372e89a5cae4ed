// info: everything about the drive, each of the driver's requests run once
// and each section told as its request ended.
#include "host/transports/sense_text.h"
#include "tools/families.h"
#include "tools/names.h"

namespace ltoctl {

namespace {

using tape::Request;

// Every field is present: an unreadable serial number is kept as unknown, with its reason, rather
// than left out.
Record IdentityRecord(const INQUIRYDATA &data, const Fact<std::string> &serial) {
  const ScsiInquiry inquiry = ReadInquiryData(data);
  Record r;
  r.String("vendor", "Vendor", DriveText(inquiry.vendor))
      .String("product", "Product", DriveText(inquiry.product));
  if (serial.known()) {
    r.String("serial_number", "Serial number", serial.value());
  } else {
    AddUnknown(&r, "serial_number", "Serial number", serial.why());
  }
  r.String("firmware_revision", "Firmware revision", DriveText(inquiry.revision))
      .Number("peripheral_device_type", "Device type", inquiry.deviceType,
              inquiry.deviceType == INQUIRY_DEVICE_TYPE_SEQUENTIAL ? "sequential access (tape)"
                                                                   : Hex(inquiry.deviceType, 2))
      .YesNo("multi_port", "Multi-port", inquiry.multiPort);
  return r;
}

std::string FlagsText(ULONG flags) {
  // When none of the set bits has a text, as with flags 0, the text reads "only READ POSITION form
  // 00".
  std::vector<std::string> texts = BitTexts(flags, DriveFlagBits());
  return Hex(flags, 8) + (texts.empty() ? std::string(" (only READ POSITION form 00)")
                                        : " (" + Join(texts, ", ") + ")");
}

// A section of the report: its status in JSON and, in text, its error under
// Label when it failed, with who refused.
Record SectionRecord(const RequestEnd &end, Record described, const std::string &label) {
  // JSON always gets ok and the status symbol; the described fields follow only on success.
  Record r;
  const StatusInfo &info = DescribeStatus(end.status);
  r.JsonOnly("ok", end.ok()).JsonOnly("status", JsonName(info.symbol));
  if (end.ok()) {
    // The described record's title is dropped and its fields are spliced in flat, so the section's
    // title comes from the caller's Object.
    described.title.clear();
    r.fields.insert(r.fields.end(), described.fields.begin(), described.fields.end());
    return r;
  }
  // For a hung request the hang is told instead of the status message.
  const std::string message = end.hung ? "the routine never ended the request" : info.message;
  r.JsonOnly("error", message);
  AddRefusal(&r, end.refusal);
  // The text line carries the message, the status symbol and the refusal text under the caller's
  // label.
  r.TextOnly(label, "error: " + message + " (" + info.symbol + "): " + end.refusal.text);
  return r;
}

Record PositionSection(const PositionFacts &facts, bool absolute) {
  const std::string label = absolute ? "Absolute block" : "Logical block";
  // When the position answer is marked unknown, the block is told as unknown with its reason
  // instead of as a described position, and ok is false whatever the status.
  if (facts.answer && facts.answer->unknown) {
    Record r;
    r.JsonOnly("ok", false).JsonOnly("status", JsonName(DescribeStatus(facts.end.status).symbol));
    AddUnknown(&r, "block", label, facts.block.why());
    return r;
  }
  return SectionRecord(facts.end, DescribePosition(facts, absolute), label);
}

// The problem as a drive problem check finds it: from TapeAlert where the
// drive has it (the device error query then read the TapeAlert page),
// else from the error counters, saying why TapeAlert was not read.
Record HealthSection(const HealthFacts &device, const HealthFacts &io) {
  Record health;
  const bool tapeAlert = device.source == tape::HealthSource::TapeAlert;
  // The device error query is told when it answered from TapeAlert; otherwise the counters query's
  // answer is told.
  const HealthFacts &source = tapeAlert ? device : io;
  // When the chosen query failed there is no problem line; its error shows in the device or io
  // section below.
  if (source.end.ok()) {
    HealthFacts told = source;
    // GatherHealth sets no TapeAlert reason for the counters query, so the device query's reason
    // is borrowed to say why TapeAlert was not read.
    if (!tapeAlert) told.tapeAlertWhy = device.tapeAlertWhy;
    health
        .Add("problem", "Problem", JsonName(ProblemTypeName(source.problem).symbol),
             ProblemText(told))
        .JsonOnly("answered_from", std::string(tapeAlert ? "tapealert" : "error_counters"))
        .JsonOnly("verdict",
                  std::string(source.problem == TapeDriveProblemNone ? "healthy" : "problem"));
  }
  // quiet keeps DescribeHealth to the problem symbol in JSON, since the problem line above already
  // tells it in text.
  Record flags = SectionRecord(device.end, DescribeHealth(device, true), "TapeAlert flags");
  if (!tapeAlert && device.end.status == TAPE_STATUS_NOT_IMPLEMENTED) {
    // For a failed request the last field is SectionRecord's error line; its text is replaced by
    // the reason TapeAlert was not read.
    flags.fields.back().text = "not available: " + device.tapeAlertWhy;
  }
  health.Inline("device", std::move(flags))
      .Inline("io", SectionRecord(io.end, DescribeHealth(io, true), "Error counters"));
  return health;
}

// The driver settles TapeAlert by its mode page probe; a drive may still
// refuse the LOG SENSE that reads the page, and then that is said.
std::string TapeAlertText(DriveSession &session, const EnumName &state) {
  // The refusal is told only when the driver takes TapeAlert as present, the page was not read in
  // this run and a LOG SENSE refusal is on record; otherwise the state's own text stands.
  if (session.View().tapeAlert != tape::TapeAlertSupport::Present || session.TapeAlertRead() ||
      session.LogSenseRefused().empty()) {
    return state.text;
  }
  return "supported by the driver's probe (mode page 0x1C), but its page was not read in this "
         "run: " +
         session.LogSenseRefused();
}

}  // namespace

Record BindingRecord(DriveSession &session) {
  const tape::Registration &reg = session.Registration();
  const tape::DriverView view = session.View();
  const std::string version =
      std::to_string(reg.version.major) + "." + std::to_string(reg.version.minor);
  const EnumName bus = BusTypeName(view.busType);
  const EnumName tapeAlert = TapeAlertStateName(view.tapeAlert);
  std::string flags = FlagsText(view.driveFlags);
  // When the driver has learnt flags since binding, both the current and the binding-time values
  // are told.
  if (view.driveFlags != session.FlagsAtBinding()) {
    flags += ", learnt from " + FlagsText(session.FlagsAtBinding()) + " at binding";
  }
  Record r;
  r.String("system_version", "System version", version)
      .Add("registration", "Registration", std::string(reg.extended ? "extended" : "legacy"),
           reg.extended ? "extended record (TAPE_INIT_DATA_EX)"
                        : "legacy record (TAPE_INIT_DATA), with the inquiry check")
      .Number("drive_flags", "Drive flags", view.driveFlags, flags)
      .JsonOnly("drive_flag_names", BitSymbols(view.driveFlags, DriveFlagBits()))
      .JsonOnly("drive_flags_at_binding", uint64_t{session.FlagsAtBinding()})
      .Add("bus_type", "Bus type", JsonName(bus.symbol), bus.text)
      .JsonOnly("bus_type_code", uint64_t{view.busType})
      .Add("tapealert", "TapeAlert", std::string(tapeAlert.symbol),
           TapeAlertText(session, tapeAlert))
      .JsonOnly("tapealert_code", int64_t{view.tapeAlertCode});
  // The refusal goes to JSON on the same conditions as in TapeAlertText, except that TapeAlert
  // need not be taken as present.
  if (!session.TapeAlertRead() && !session.LogSenseRefused().empty()) {
    r.JsonOnly("log_sense_refused", session.LogSenseRefused());
  }
  r.Number("default_timeout", "Default time-out", reg.data.DefaultTimeOutValue,
           std::to_string(reg.data.DefaultTimeOutValue) + " s")
      .JsonOnly("media_types_supported", uint64_t{reg.data.MediaTypesSupported});
  // Told here once, since no request failed for them.
  const std::vector<ScsiSense> attentions = session.AttentionsAtOpening();
  if (!attentions.empty()) {
    std::vector<std::string> symbols;
    std::string text;
    for (const ScsiSense &sense : attentions) {
      // Each attention's JSON symbol is the snake-cased text of its additional sense code and
      // qualifier.
      symbols.push_back(SnakeCase(tape::AdditionalSenseText(sense.asc, sense.ascq)));
      text += (text.empty() ? "" : "; ") + AdditionalSenseWords(sense);
    }
    r.Add("attentions_at_opening", "Unit attention", Json(symbols),
          text + ", pending from before this run and taken at opening");
  }
  return r;
}

namespace {

// Everything info tells, each request's facts as it ended.
struct InfoFacts {
  // Result of GetStatus, which the readiness section tells.
  RequestEnd ready;
  DriveFacts drive;
  MediaFacts media;
  MediaTypesFacts types;
  PositionFacts logical;
  PositionFacts absolute;
  HealthFacts device;
  HealthFacts io;
  Fact<std::string> serial;
};

InfoFacts GatherInfo(DriveSession &session, const std::string &name) {
  InfoFacts facts;
  // GetStatus is sent with no buffer: only how the request ended is used.
  facts.ready = session.Send(Request::GetStatus, nullptr, name);
  facts.drive = GatherDrive(session, name);
  facts.media = GatherMedia(session, name);
  facts.types = GatherMediaTypes(session, name);
  // The logical and absolute positions are read one after the other, each with its own request.
  facts.logical = GatherPosition(session, false, name);
  facts.absolute = GatherPosition(session, true, name);
  // TapeAlert flags clear once read, so the page is asked for once: the
  // device error query (which probes for TapeAlert), then the counters.
  facts.device = GatherHealth(session, TAPE_QUERY_DEVICE_ERROR_DATA, name);
  // The counters query comes second; its answer is told only when the device query did not answer
  // from TapeAlert.
  facts.io = GatherHealth(session, TAPE_QUERY_IO_ERROR_DATA, name);
  // The serial number is read last, but it is shown in the identity section, first in the report.
  facts.serial = ReadSerialNumber(session);
  return facts;
}

}  // namespace

Outcome RunInfo(DriveSession &session, const Command &command) {
  const InfoFacts f = GatherInfo(session, command.name);
  Record ready;
  // Ready is set to yes unconditionally; SectionRecord keeps it only when GetStatus succeeded and
  // shows the error otherwise.
  ready.YesNo("ready", "Ready", true);
  Record position;
  position.Inline("logical", PositionSection(f.logical, false))
      .Inline("absolute", PositionSection(f.absolute, true));
  Outcome outcome;
  outcome.command = command.name;
  // The report's order is fixed here, independent of the order of the requests. Each failed
  // section holds its own error, and the outcome's own status is not set.
  outcome.record
      .Object("identity", "Identity", IdentityRecord(session.Device().Inquiry(), f.serial))
      .Object("binding", "Binding", BindingRecord(session))
      .Object("readiness", "Status", SectionRecord(f.ready, std::move(ready), "Ready"))
      .Object("drive", "Drive parameters",
              SectionRecord(f.drive.end, DescribeDrive(f.drive), "Drive parameters"))
      .Object("media", "Medium", SectionRecord(f.media.end, DescribeMedia(f.media), "Medium"))
      .Object("media_types", "Media types",
              SectionRecord(f.types.end, DescribeMediaTypes(f.types), "Media types"))
      .Object("position", "Position", std::move(position))
      .Object("health", "Health", HealthSection(f.device, f.io));
  return outcome;
}

}  // namespace ltoctl
