// The drive ltoctl works on: the device chosen, opened through the host's
// transports, the driver loaded and the device bound through the host.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "class_driver.h"
#include "cli.h"
#include "lto.h"
#include "trace.h"
#include "transports/open_device.h"

namespace ltoctl {

// The device to use: -f or --device, else $TAPE, else the simulated drive.
std::string ChosenDevice(const Options &options);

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
  const LTO_MINITAPE_EXTENSION &Extension() const;
  ULONG FlagsAtBinding() const { return flagsAtBinding_; }
  const std::string &Uri() const { return uri_; }

  // Writes the simulated drive's state back to its file, if it has one.
  bool Save(std::string *error);

 private:
  DriveSession() = default;

  std::string uri_;
  std::unique_ptr<tape::OpenedDevice> opened_;
  std::unique_ptr<TracingTransport> transport_;
  tape::Registration registration_;
  std::unique_ptr<tape::Device> device_;
  TracePrinter *trace_ = nullptr;
  ULONG flagsAtBinding_ = 0;
};

}  // namespace ltoctl
