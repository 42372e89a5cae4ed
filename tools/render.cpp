#include "tools/render.h"

#include "tools/names.h"

namespace ltoctl {

bool Succeeded(const Outcome &outcome) {
  return outcome.status == TAPE_STATUS_SUCCESS && !outcome.hung && outcome.exitCode < 0;
}

int ExitCodeOf(const Outcome &outcome) {
  if (outcome.exitCode >= 0) return outcome.exitCode;
  if (outcome.hung) return kExitOther;
  // The drive's own answer says more than the status the driver made of it.
  if (outcome.refusal.exitCode > 0) return outcome.refusal.exitCode;
  return DescribeStatus(outcome.status).exitCode;
}

std::string ErrorText(const Outcome &outcome) {
  if (!outcome.error.empty()) return outcome.error;
  std::string text = outcome.context.empty() ? "" : outcome.context + ": ";
  text += outcome.hung ? std::string("the routine never ended the request")
                       : std::string(DescribeStatus(outcome.status).message);
  text += std::string(" (") + DescribeStatus(outcome.status).symbol + ")";
  if (!outcome.detail.empty()) text += ": " + outcome.detail;
  return outcome.refusal.text.empty() ? text : text + ": " + outcome.refusal.text;
}

// One model for every result: ok and status tell how the command's request
// ended, exit_code what the run makes of it; a finding (a health problem)
// is told by the command's own verdict, with ok true.
Json OutcomeJson(const Outcome &outcome) {
  const bool requestEnded = outcome.exitCode < 0 || outcome.finding;
  Json json = Json::object();
  json["command"] = outcome.command;
  json["ok"] = Succeeded(outcome) || outcome.finding;
  // A command refused before any request was sent has no status.
  json["status"] =
      requestEnded ? Json(JsonName(DescribeStatus(outcome.status).symbol)) : Json(nullptr);
  json["exit_code"] = ExitCodeOf(outcome);
  if (!outcome.warnings.empty()) json["warnings"] = outcome.warnings;
  if (!Succeeded(outcome) && !outcome.finding) {
    json["error"] = ErrorText(outcome);
    Record refusal;
    AddRefusal(&refusal, outcome.refusal);
    RenderJsonMembers(refusal, &json);
    RenderJsonMembers(outcome.failure, &json);
    // A report that found a problem is still told.
    if ((outcome.status != TAPE_STATUS_SUCCESS || outcome.hung) && !outcome.shown) return json;
  }
  RenderJsonMembers(outcome.record, &json);
  return json;
}

}  // namespace ltoctl
