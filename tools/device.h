// The drive ltoctl works on: the device URI, the simulated drive and its
// state file, the driver loaded and the device bound through the host.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "class_driver.h"
#include "cli.h"
#include "driver_view.h"
#include "sim/drive.h"
#include "sim/state_file.h"
#include "trace.h"

namespace ltoctl {

struct DeviceUri {
  std::string scheme;
  std::string path;  // sim: the state file, or empty for a drive that lives one run
};

bool ParseDeviceUri(std::string_view uri, DeviceUri *parsed, std::string *error);

struct OpenFailure {
  int exitCode = 0;
  std::string message;
};

class DriveSession {
 public:
  // Loads the driver and binds the drive; nullptr with Failure set when that
  // cannot be done. Nothing but INQUIRY is sent before a session exists.
  static std::unique_ptr<DriveSession> Open(const Options &options, TracePrinter *trace,
                                            OpenFailure *failure);

  // Runs one request through the class driver, traced when asked.
  tape::RequestResult Run(tape::Request request, void *parameters, std::string_view command);

  tape::Device &Device() { return *device_; }
  const tape::Registration &Registration() const { return registration_; }
  tape::DriverView View() const { return tape::ViewDriver(*device_); }
  ULONG FlagsAtBinding() const { return flagsAtBinding_; }
  const std::string &Uri() const { return uri_; }

  // Writes the simulated drive's state back to its file, if it has one and
  // the drive changed.
  bool Save(std::string *error);

 private:
  DriveSession() = default;

  std::string uri_;
  std::unique_ptr<tape::sim::StateStore> store_;  // locked for the session
  std::unique_ptr<tape::sim::SimDrive> sim_;
  std::unique_ptr<TracingTransport> transport_;
  tape::Registration registration_;
  std::unique_ptr<tape::Device> device_;
  TracePrinter *trace_ = nullptr;
  ULONG flagsAtBinding_ = 0;
};

}  // namespace ltoctl
