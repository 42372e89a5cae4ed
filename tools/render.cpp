#include "tools/render.h"

#include "tools/names.h"

namespace ltoctl {

// One model for every result: ok and status tell how the command's request
// ended, exit_code what the run makes of it; a finding (a health problem)
// is told by the command's own verdict, with ok true.
Json OutcomeJson(const Outcome &outcome) {
  const bool requestEnded = outcome.exitCode < 0 || outcome.finding;
  Json json = Json::object();
  json["command"] = outcome.command;
  json["ok"] = outcome.OkOrFinding();
  // A command refused before any request was sent has no status.
  json["status"] =
      requestEnded ? Json(JsonName(DescribeStatus(outcome.status).symbol)) : Json(nullptr);
  json["exit_code"] = outcome.ExitCode();
  if (!outcome.warnings.empty()) json["warnings"] = outcome.warnings;
  if (!outcome.OkOrFinding()) {
    json["error"] = outcome.Message();
    Record refusal;
    AddRefusal(&refusal, outcome.refusal);
    RenderJsonMembers(refusal, &json);
    RenderJsonMembers(outcome.failure, &json);
    // A report that found a problem is still told.
    if (!outcome.RecordShown()) return json;
  }
  RenderJsonMembers(outcome.record, &json);
  return json;
}

}  // namespace ltoctl
