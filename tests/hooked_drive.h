// A simulated drive bound through the host behind a relay that lets a test
// alter the drive's answers: a drive that overruns, reports an error the
// simulation never gives, or keeps raising unit attentions.
#pragma once

#include <functional>
#include <memory>

#include "fixture.h"
#include "sense.h"

namespace tape::testing {

// Called with each command and the simulated drive's answer, which it may
// change.
using AnswerHook = std::function<void(const ScsiCommand &, ScsiResult *)>;

class Relay : public Transport {
 public:
  explicit Relay(sim::SimDrive &drive) : drive_(drive) {}
  ScsiResult Execute(const ScsiCommand &command) override {
    ScsiResult result = drive_.Execute(command);
    if (hook) hook(command, &result);
    return result;
  }
  AnswerHook hook;

 private:
  sim::SimDrive &drive_;
};

class HookedDrive {
 public:
  explicit HookedDrive(sim::Profile profile = {}) : drive(profile), relay(drive) {
    registration = LoadDriver();
    BindStatus status;
    device = Device::Bind(registration, relay, &status);
    EXPECT_EQ(status, BindStatus::Bound);
    if (device) device->SetObserver(&recorder);
  }

  RequestResult Run(Request request, void *parameters) {
    recorder.Clear();
    return device->Run(request, parameters);
  }

  std::vector<std::vector<uint8_t>> Cdbs() const {
    std::vector<std::vector<uint8_t>> cdbs;
    for (const CommandTrace &c : recorder.commands) cdbs.push_back(c.cdb);
    return cdbs;
  }

  sim::SimDrive drive;
  Relay relay;
  Registration registration;
  std::unique_ptr<Device> device;
  Recorder recorder;
};

inline ScsiResult CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq = 0) {
  ScsiResult result;
  result.status = SCSISTAT_CHECK_CONDITION;
  result.sense = EncodeSense(SenseData{key, asc, ascq});
  return result;
}

// A hook that gives Answer to every command whose operation code is
// Opcode and, for MODE SENSE, whose page is Page.
inline AnswerHook AnswerFor(uint8_t opcode, int page, ScsiResult answer) {
  return [=](const ScsiCommand &command, ScsiResult *result) {
    if (command.cdb[0] != opcode) return;
    if (page >= 0 && (command.cdb[2] & 0x3F) != page) return;
    *result = answer;
  };
}

inline ScsiResult Overrun() {
  ScsiResult result;
  result.overrun = true;
  return result;
}

}  // namespace tape::testing
