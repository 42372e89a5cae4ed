/*
 * Turns how a request ended into a command's Outcome, and writes refusals and sense data as
 * JSON-only record fields. Outcome::Of copies the request's status, hang and refusal into the
 * Outcome. ExitCode and Message then choose, in a fixed order, between the run's own verdict and
 * what the request said.
 */
#include "tools/result.h"

#include "host/transports/sense_text.h"
#include "tools/names.h"

namespace ltoctl {

const char *RefusedByName(Refusal::By by) {
  switch (by) {
    case Refusal::By::Drive:
      return "drive";
    case Refusal::By::Driver:
      return "driver";
    case Refusal::By::Path:
      return "path";
    case Refusal::By::Nobody:
      break;
  }
  // Nobody breaks out of the switch and lands on this empty name; AddRefusal never asks for it,
  // since it returns first on Nobody.
  return "";
}

Record SenseRecord(const ScsiSense &sense, const std::string &command) {
  Record r;
  r.JsonOnly("command", command)
      .JsonOnly("key", uint64_t{sense.key})
      .JsonOnly("key_name", SnakeCase(SenseKeyName(sense.key)))
      .JsonOnly("asc", uint64_t{sense.asc})
      .JsonOnly("ascq", uint64_t{sense.ascq})
      .JsonOnly("asc_text", tape::AdditionalSenseText(sense.asc, sense.ascq))
      .JsonOnly("information_valid", sense.infoValid)
      .JsonOnly("information", sense.infoValid ? Json(int64_t{sense.information}) : Json(nullptr))
      .JsonOnly("filemark", (sense.flags & SCSI_SENSE_FILEMARK) != 0)
      .JsonOnly("eom", (sense.flags & SCSI_SENSE_END_OF_MEDIUM) != 0)
      .JsonOnly("ili", (sense.flags & SCSI_SENSE_INCORRECT_LENGTH) != 0);
  return r;
}

void AddRefusal(Record *record, const Refusal &refusal) {
  // A request nobody refused adds no fields at all, so a successful record has no refused_by key.
  if (refusal.by == Refusal::By::Nobody) return;
  record->JsonOnly("refused_by", RefusedByName(refusal.by)).JsonOnly("drive_answer", refusal.text);
  // The sense object is added only when the drive answered with sense; a driver or path refusal
  // carries just who refused and the words.
  if (refusal.sense) record->Object("sense", "", SenseRecord(*refusal.sense, refusal.command));
}

Outcome Outcome::Of(const std::string &command, const RequestEnd &end, Record record) {
  Outcome outcome;
  outcome.command = command;
  outcome.status = end.status;
  outcome.hung = end.hung;
  outcome.refusal = end.refusal;
  outcome.record = std::move(record);
  return outcome;
}

int Outcome::ExitCode() const {
  // The order of precedence is: a verdict of the run's own (0 or more), then a hang, then the
  // drive's own code, then the code the status maps to. For example, exitCode -1, hung false and
  // refusal.exitCode 3 give 3.
  if (exitCode >= 0) return exitCode;
  if (hung) return kExitOther;
  // The drive's own answer says more than the status the driver made of it.
  if (refusal.exitCode > 0) return refusal.exitCode;
  return DescribeStatus(status).exitCode;
}

std::string Outcome::Message() const {
  // A whole message set in error replaces everything built below.
  if (!error.empty()) return error;
  std::string text = context.empty() ? "" : context + ": ";
  text += hung ? std::string("the routine never ended the request")
               : std::string(DescribeStatus(status).message);
  // The symbol is added even for a hung request, whose wording replaced the status message. For
  // example, context "locating" with NO_MEDIA reads "locating: no medium in the drive
  // (TAPE_STATUS_NO_MEDIA)".
  text += std::string(" (") + DescribeStatus(status).symbol + ")";
  if (!detail.empty()) text += ": " + detail;
  // The refuser's words come last, so the order is context, message, symbol, detail, refusal.
  return refusal.text.empty() ? text : text + ": " + refusal.text;
}

void AddUnknown(Record *record, const std::string &key, const std::string &label,
                const std::string &why) {
  // The text field shows "unknown (why)" with a null value, and JSON also gets a sibling
  // KEY_unknown that holds the bare reason.
  record->Add(key, label, nullptr, "unknown (" + why + ")").JsonOnly(key + "_unknown", why);
}

}  // namespace ltoctl
