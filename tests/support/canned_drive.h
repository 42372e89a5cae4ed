// A drive that answers from a table prepared beforehand and allocates
// nothing while it answers, and the recorder that fills the table from
// another drive's answers: what is left of a request's cost on it is the
// host's and the driver's own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "scsi.h"
#include "transport.h"

namespace tape::testing {

class CannedDrive : public Transport {
 public:
  struct Answer {
    std::vector<uint8_t> cdb;
    ScsiResult result;
    std::vector<uint8_t> data;  // what comes back for a data-in command
  };

  // Answers Cdb so from now on, in place of what it was answered before.
  void Set(Answer answer) {
    for (Answer &kept : answers_) {
      if (kept.cdb == answer.cdb) {
        kept = std::move(answer);
        return;
      }
    }
    answers_.push_back(std::move(answer));
  }

  ScsiResult Execute(const ScsiCommand &command) override {
    for (const Answer &answer : answers_) {
      if (!std::equal(answer.cdb.begin(), answer.cdb.end(), command.cdb.begin(),
                      command.cdb.end())) {
        continue;
      }
      ScsiResult result = answer.result;
      if (command.direction == DataDirection::In) {
        const size_t sent = std::min(answer.data.size(), command.data.size());
        std::copy_n(answer.data.begin(), sent, command.data.begin());
        result.residual = static_cast<uint32_t>(command.data.size() - sent);
      }
      return result;
    }
    misses_++;
    return Refusal();
  }

  // The answer to a command without one: refused as a drive refuses a
  // command it does not know.
  static ScsiResult Refusal() {
    ScsiResult result;
    result.status = SCSISTAT_CHECK_CONDITION;
    result.SetSense(ScsiSense{SCSI_SENSE_ILLEGAL_REQUEST, 0x20, 0x00});
    return result;
  }

  // Commands that found no answer in the table.
  size_t Misses() const { return misses_; }
  // Every answer, one for each command block.
  const std::vector<Answer> &Answers() const { return answers_; }

 private:
  std::vector<Answer> answers_;
  size_t misses_ = 0;
};

// Passes each command to Drive and keeps its answer, the last one for each
// command block, in Canned.
class CannedRecorder : public Transport {
 public:
  CannedRecorder(Transport &drive, CannedDrive &canned) : drive_(drive), canned_(canned) {}

  ScsiResult Execute(const ScsiCommand &command) override {
    ScsiResult result = drive_.Execute(command);
    CannedDrive::Answer answer;
    answer.cdb.assign(command.cdb.begin(), command.cdb.end());
    answer.result = result;
    if (command.direction == DataDirection::In && result.delivery == Delivery::Delivered) {
      const size_t sent =
          command.data.size() - std::min<size_t>(result.residual, command.data.size());
      answer.data.assign(command.data.begin(),
                         command.data.begin() + static_cast<std::ptrdiff_t>(sent));
    }
    canned_.Set(std::move(answer));
    return result;
  }

 private:
  Transport &drive_;
  CannedDrive &canned_;
};

}  // namespace tape::testing
