// A simulated drive bound through the host class driver, with every command
// of a request recorded: the ground most tests stand on.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "class_driver.h"
#include "lto.h"
#include "sim/sim_drive.h"

namespace tape::testing {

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

class HostedDrive {
 public:
  explicit HostedDrive(sim::Profile profile = {}, SystemVersion version = {}) : drive(profile) {
    LoadOptions options;
    options.version = version;
    registration = LoadDriver(options);
    BindStatus status;
    device = Device::Bind(registration, drive, &status);
    EXPECT_EQ(status, BindStatus::Bound);
    if (device) device->SetObserver(&recorder);
  }

  // Runs one request with the commands of earlier requests forgotten.
  RequestResult Run(Request request, void *parameters) {
    recorder.Clear();
    return device->Run(request, parameters);
  }

  LTO_MINITAPE_EXTENSION &Extension() {
    return *static_cast<LTO_MINITAPE_EXTENSION *>(device->Extension());
  }

  // Command blocks of the last request, in the order sent.
  std::vector<std::vector<uint8_t>> Cdbs() const {
    std::vector<std::vector<uint8_t>> cdbs;
    for (const CommandTrace &c : recorder.commands) cdbs.push_back(c.cdb);
    return cdbs;
  }

  sim::SimDrive drive;
  Registration registration;
  std::unique_ptr<Device> device;
  Recorder recorder;
};

using Bytes = std::vector<uint8_t>;

}  // namespace tape::testing
