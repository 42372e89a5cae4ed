// What a command found: typed facts gathered from the drive, each either as
// the drive gave it or absent with the reason, and the one result type a
// command ends with. Facts are described into a Record once; nothing reads
// a value back out of a record.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/request_report.h"
#include "tools/report.h"

namespace ltoctl {

// Who ended a request that failed: the drive (its answer, with its sense),
// the driver (every command it sent was answered, yet it refused), or the
// path to the drive (no answer).
struct Refusal {
  enum class By { Nobody, Drive, Driver, Path };
  Refusal() = default;
  Refusal(By who, std::string words, int code = -1)
      : by(who), text(std::move(words)), exitCode(code) {}
  By by = By::Nobody;
  std::string text;  // "the drive refused LOCATE(10): ILLEGAL REQUEST, ..."
  // The sense the drive answered with, and the command it answered.
  std::optional<ScsiSense> sense;
  std::string command;  // "SPACE(6)"
  int exitCode = -1;    // the exit code the drive's answer falls in; -1: the status's
};

// "drive", "driver", "path"; empty for Nobody.
const char *RefusedByName(Refusal::By by);

// The refusal in JSON: who, the drive's answer in words, and its sense as
// fields (key, ASC, ASCQ, information, filemark, end of medium, ILI).
void AddRefusal(Record *record, const Refusal &refusal);
// The sense as a record of those fields.
Record SenseRecord(const ScsiSense &sense, const std::string &command);

// A value the drive gave in this run, or why there is none.
template <class T>
class Fact {
 public:
  static Fact Known(T value) {
    Fact fact;
    fact.value_ = std::move(value);
    return fact;
  }
  static Fact Unknown(std::string why) {
    Fact fact;
    fact.why_ = std::move(why);
    return fact;
  }
  bool known() const { return value_.has_value(); }
  const T &value() const { return *value_; }
  const std::string &why() const { return why_; }

 private:
  std::optional<T> value_;
  std::string why_ = "not asked of the drive";
};

// How one request ended.
struct RequestEnd {
  TAPE_STATUS status = TAPE_STATUS_SUCCESS;
  bool hung = false;  // the routine never ended the request
  Refusal refusal;
  // What the request did, as the host reports it: the commands it sent
  // with their answers' facts, and the path the driver took.
  tape::RequestReport report;

  bool ok() const { return status == TAPE_STATUS_SUCCESS && !hung; }
};

// The result of one command as the run shows it: how its request ended,
// the run's verdict when that is not the request's, and what its report
// renders. The rules that join them are the members below, nowhere else.
struct Outcome {
  std::string command;  // as typed

  // How the command's request ended (the one that failed, else the last):
  // its status, hung when the routine never ended it, and who refused it.
  TAPE_STATUS status = TAPE_STATUS_SUCCESS;
  bool hung = false;
  Refusal refusal;
  // Words around the status's message when the request failed: what was
  // being done, before it, and more of the failure (a limit broken), after.
  std::string context;
  std::string detail;

  // The verdict when it is not the request's: the exit code (-1: the
  // request's) and the message, whole. A finding is a code that tells what
  // the command found (a health problem), not that it failed.
  int exitCode = -1;
  std::string error;
  bool finding = false;

  // What the report renders: the result (on a failed request, what was
  // learnt before it, rendered only when shown), the failure as facts in
  // JSON beside the message, and what the operator should know more of.
  Record record;
  Record failure;
  bool shown = false;
  std::vector<std::string> warnings;

  // The outcome of a command that is one request.
  static Outcome Of(const std::string &command, const RequestEnd &end, Record record);

  // The request ended well: success, not hung.
  bool RequestOk() const { return status == TAPE_STATUS_SUCCESS && !hung; }
  // The command succeeded: its request ended well, with no verdict of its own.
  bool Ok() const { return RequestOk() && exitCode < 0; }
  // The verdict is what the command found, or it succeeded: ok in JSON.
  bool OkOrFinding() const { return Ok() || finding; }
  // The run's exit code for it.
  int ExitCode() const;
  // What went wrong, in words, for a command that did not succeed: "no
  // medium in the drive (TAPE_STATUS_NO_MEDIA)", with what was being done
  // and who refused it.
  std::string Message() const;
  // The record is rendered after a request that ended well, else when
  // shown.
  bool RecordShown() const { return RequestOk() || shown; }
};

// A value as a record field: the value, or null in JSON with KEY_unknown
// giving why, and "unknown (why)" in text.
void AddUnknown(Record *record, const std::string &key, const std::string &label,
                const std::string &why);

}  // namespace ltoctl
