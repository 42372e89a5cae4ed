// A simulated drive bound through the host class driver, with every command
// of a request recorded and the drive's answers open to change: the ground
// most tests stand on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "host/class_driver.h"
#include "host/sense.h"
#include "lto.h"
#include "sim/drive.h"
#include "tests/driver_under_test.h"

namespace tape::testing {

using Bytes = std::vector<uint8_t>;

class Recorder : public ConversationObserver {
 public:
  void OnCall(const CallTrace &call) override { calls.push_back(call); }
  void OnCommand(const CommandTrace &command) override { commands.push_back(command); }
  void Clear() {
    calls.clear();
    commands.clear();
  }
  std::vector<CallTrace> calls;
  std::vector<CommandTrace> commands;
};

// Called with each command and the simulated drive's answer, which it may
// change: a drive that overruns, reports an error the simulation never
// gives, or sends other data.
using AnswerHook = std::function<void(const ScsiCommand &, ScsiResult *)>;

// Passes each command to the simulated drive and its answer through Hook.
class Relay : public Transport {
 public:
  Relay(sim::SimDrive &drive, const AnswerHook &hook) : drive_(drive), hook_(hook) {}
  ScsiResult Execute(const ScsiCommand &command) override {
    ScsiResult result = drive_.Execute(command);
    if (hook_) hook_(command, &result);
    return result;
  }

 private:
  sim::SimDrive &drive_;
  const AnswerHook &hook_;
};

// The drive's clock, moved by hand: a timed motion lasts until the test
// moves the clock past its end.
struct TestClock {
  uint64_t now = 1000000;
  sim::Clock Source() {
    return [this] { return now; };
  }
};

class HostedDrive {
 public:
  explicit HostedDrive(sim::Profile profile = {}, SystemVersion version = {})
      : drive(profile, clock.Source()), relay(drive, hook) {
    LoadOptions options;
    options.version = version;
    registration = LoadDriverUnderTest(options);
    BindStatus status;
    device = Device::Bind(registration, relay, &status);
    EXPECT_EQ(status, BindStatus::Bound);
    if (device) device->SetObserver(&recorder);
  }
  // The relay and the device hold on to the members.
  HostedDrive(const HostedDrive &) = delete;
  HostedDrive &operator=(const HostedDrive &) = delete;

  // Runs one request with the commands of earlier requests forgotten.
  RequestResult Run(Request request, void *parameters) {
    recorder.Clear();
    return device->Run(request, parameters);
  }

  LTO_MINITAPE_EXTENSION &Extension() {
    return *static_cast<LTO_MINITAPE_EXTENSION *>(device->Extension());
  }

  // Command blocks of the last request, in the order sent.
  std::vector<Bytes> Cdbs() const {
    std::vector<Bytes> cdbs;
    for (const CommandTrace &c : recorder.commands) cdbs.push_back(c.cdb);
    return cdbs;
  }

  TestClock clock;
  sim::SimDrive drive;
  AnswerHook hook;  // none: the simulated drive's own answers
  Relay relay;
  Registration registration;
  std::unique_ptr<Device> device;
  Recorder recorder;
};

// Runs Request on a record filled with 0xCC, so that a field the driver
// leaves alone shows, and returns the record.
template <typename Record>
Record RunOnStaleRecord(HostedDrive &hosted, Request request, TAPE_STATUS expected) {
  Record record;
  std::memset(&record, 0xCC, sizeof(record));
  EXPECT_EQ(hosted.Run(request, &record).status, expected);
  return record;
}

// Command blocks several requests send.
inline const Bytes kTestUnitReady{0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// MODE SENSE(6) of the header and block descriptor only.
inline const Bytes kModeSenseHeader{0x1A, 0x00, 0x00, 0x00, 0x0C, 0x00};

// ---------------------------------------------------------------------------
// Answers a drive gives, for hooks and scripted transports.

inline ScsiResult CheckCondition(const ScsiSense &sense) {
  ScsiResult result;
  result.status = SCSISTAT_CHECK_CONDITION;
  result.SetSense(sense);
  return result;
}

inline ScsiResult CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq = 0) {
  return CheckCondition(ScsiSense{key, asc, ascq});
}

inline ScsiResult Overrun() {
  ScsiResult result;
  result.overrun = true;
  return result;
}

// GOOD with Data sent in answer to Command, cut to its buffer; the rest of
// the buffer is cleared, as the host gave it.
inline ScsiResult AnswerData(const ScsiCommand &command, const Bytes &data) {
  const size_t sent = std::min(command.data.size(), data.size());
  std::copy_n(data.begin(), sent, command.data.begin());
  std::fill(command.data.begin() + static_cast<std::ptrdiff_t>(sent), command.data.end(), 0);
  ScsiResult result;
  result.residual = static_cast<uint32_t>(command.data.size() - sent);
  return result;
}

// A hook that gives Answer to every command with operation code Opcode and,
// unless Page is -1, with Page in byte 2 (MODE SENSE and LOG SENSE).
inline AnswerHook AnswerFor(uint8_t opcode, int page, ScsiResult answer) {
  return [=](const ScsiCommand &command, ScsiResult *result) {
    if (command.cdb[0] != opcode) return;
    if (page >= 0 && (command.cdb[2] & 0x3F) != page) return;
    *result = answer;
  };
}

// A hook that gives Answer to every command block equal to Cdb.
inline AnswerHook AnswerTo(const Bytes &cdb, ScsiResult answer) {
  return [=](const ScsiCommand &command, ScsiResult *result) {
    if (std::equal(command.cdb.begin(), command.cdb.end(), cdb.begin(), cdb.end())) {
      *result = answer;
    }
  };
}

// A hook that cuts the answer to every command with Opcode (and Page, as in
// AnswerFor) to its first Sent bytes. What lies past them is poison, which
// the driver must never read as the drive's.
inline AnswerHook CutShort(uint8_t opcode, int page, size_t sent) {
  return [=](const ScsiCommand &command, ScsiResult *result) {
    if (command.cdb[0] != opcode) return;
    if (page >= 0 && (command.cdb[2] & 0x3F) != page) return;
    const size_t kept = std::min(sent, command.data.size());
    std::fill(command.data.begin() + static_cast<std::ptrdiff_t>(kept), command.data.end(), 0xEE);
    result->residual = static_cast<uint32_t>(command.data.size() - kept);
  };
}

// ---------------------------------------------------------------------------
// Commands sent straight to a drive, the way a host would.

struct DriveAnswer {
  ScsiResult result;
  Bytes data;  // what came back
};

inline DriveAnswer SendToDrive(Transport &drive, const Bytes &cdb, DataDirection direction = {},
                               Bytes data = {}) {
  ScsiCommand command{cdb, direction, data, 60};
  DriveAnswer answer{drive.Execute(command), {}};
  if (direction == DataDirection::In) {
    answer.data.assign(data.begin(), data.end() - answer.result.residual);
  }
  return answer;
}

inline ScsiSense SenseOf(const ScsiResult &result) {
  ScsiSense data;
  EXPECT_EQ(result.status, SCSISTAT_CHECK_CONDITION);
  EXPECT_TRUE(result.DecodeSense(&data));
  return data;
}

}  // namespace tape::testing
