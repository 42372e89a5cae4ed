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

// Why a value drawn from a command of a report is not known: empty when the drive answered
// it; else the command not sent, refused (by whom, with the sense), or not
// answered. What names the value's source: "MODE SENSE of page 0x0F".
std::string WhyNotAnswered(const tape::CommandTrace *sent, const std::string &what);

// The result of one command as the run shows it.
struct Outcome {
  std::string command;
  TAPE_STATUS status = TAPE_STATUS_SUCCESS;
  bool hung = false;
  std::string context;  // what was being done when it failed, if not the request itself
  Refusal refusal;      // who ended the request, and how
  int exitCode = -1;    // set when the outcome's exit code is not the status's
  std::string error;    // set with exitCode: what went wrong
  // With exitCode: the code tells what the command found (a health
  // problem), not that it failed.
  bool finding = false;
  std::string detail;                 // more of a failure: what was done before it, a limit broken
  Record failure;                     // the same as facts, in JSON beside the error
  bool shown = false;                 // the record is shown even when the command failed
  std::vector<std::string> warnings;  // a success the operator should know more of
  Record record;                      // the result; on failure what was learnt before it
  bool reportOnStderr = false;        // standard output carries the command's data

  // The outcome of a command that is one request.
  static Outcome Of(const std::string &command, const RequestEnd &end, Record record);
};

// A value as a record field: the value, or null in JSON with KEY_unknown
// giving why, and "unknown (why)" in text.
void AddUnknown(Record *record, const std::string &key, const std::string &label,
                const std::string &why);

}  // namespace ltoctl
