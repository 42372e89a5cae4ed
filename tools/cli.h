// Command line of ltoctl: global options, the simulated drive's profile,
// and the commands to run in order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "class_driver.h"
#include "sim/drive.h"

namespace ltoctl {

enum class CommandId {
  Info,
  Status,
  Load,
  Unload,
  Tension,
  Lock,
  Unlock,
  Erase,
  Mark,
  Position,
  Rewind,
  Locate,
  Space,
  Drive,
  SetDrive,
  Media,
  BlockSize,
  MediaTypes,
  Health,
};

struct Command {
  CommandId id = CommandId::Info;
  std::string name;
  bool immediate = false;
  bool longErase = false;
  bool setmarks = false;  // mark: setmarks instead of filemarks
  bool absolute = false;  // position, locate
  ULONG count = 0;        // mark
  ULONG method = 0;       // space: TAPE_SPACE_...
  int64_t offset = 0;     // locate, space
  ULONG blockSize = 0;
  std::optional<bool> compression;     // set-drive
  std::optional<bool> reportSetmarks;  // set-drive
  ULONG healthMethod = TAPE_CHECK_FOR_DRIVE_PROBLEM;
  bool healthChosen = false;
};

// How the simulated drive is built when it starts afresh.
struct ProfileOptions {
  enum class Cartridge { Data, Cleaning, None };
  std::optional<tape::sim::DriveKind> kind;
  std::optional<tape::sim::FormSupport> longForms;
  std::optional<bool> tapeAlert;
  std::optional<bool> compressionCapable;
  std::optional<bool> multiPort;
  std::optional<Cartridge> cartridge;
  bool writeProtected = false;
  std::vector<std::string> given;  // the options as typed, for messages

  tape::sim::Profile Build() const;
};

struct Options {
  std::string device = "sim:";
  bool json = false;
  bool trace = false;
  bool help = false;
  tape::SystemVersion version;
  std::string driver;  // a kernel image to load instead of the linked-in driver
  ProfileOptions profile;
  std::vector<Command> commands;  // in the order given; info when none
};

// Reads the whole command line before anything is sent. False with Error
// set when an argument is wrong.
bool ParseArguments(const std::vector<std::string> &args, Options *options, std::string *error);

std::string HelpText();
std::string UsageHint();

}  // namespace ltoctl
