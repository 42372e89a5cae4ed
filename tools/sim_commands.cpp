/*
 * Carries out the sim command's actions on the simulated drive. RunSim finds the drive behind the
 * session, looks the requested action up by name in kSimActionRuns, and calls its routine with the
 * command's name and request bundled as a SimCommand. An action that goes ahead returns Done,
 * whose JSON holds the whole drive as DriveRecord describes it after the change. An action that
 * cannot go ahead returns Refused, which sets an illegal-request exit code; Export and Import
 * replace it with cannot-open. DriveRecord builds the operator's view from the drive's profile and
 * state, and the Add helpers append fields to one Record in a fixed order.
 */
#include "tools/sim_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <span>

#include "host/transports/sense_text.h"
#include "sim/generation.h"
#include "sim/state_file.h"
#include "tools/command_table.h"
#include "tools/families.h"
#include "tools/names.h"

namespace ltoctl {

namespace {

// What an action's routine reads: the command's name as typed, and the
// action asked for.
struct SimCommand {
  // Copied into every Outcome's command, whether the action is done or refused.
  std::string name;
  // The action and its arguments; action picks the routine and is echoed in the JSON and in any
  // error text.
  SimRequest sim;
};

using tape::sim::Access;
using tape::sim::Cartridge;
using tape::sim::CommandClass;
using tape::sim::FaultKind;
using tape::sim::Medium;
using tape::sim::SimDrive;

// Turns a generation number into its label: 7 gives "LTO-7".
std::string Generation(unsigned number) { return "LTO-" + std::to_string(number); }

// "LTO-7 WORM cartridge, write protected"
std::string CartridgeText(const Cartridge &cartridge) {
  // A cleaning cartridge is named without generation, medium kind or write protection.
  if (cartridge.Cleaning()) return "cleaning cartridge";
  std::string text =
      Generation(cartridge.generation) + " " + SimMediumText(cartridge.Kind()) + " cartridge";
  // The protection suffix is added only when the switch is set.
  return cartridge.writeProtected ? text + ", write protected" : text;
}

// Pairs an Access value with the symbol used in JSON and the sentence used in text output.
struct AccessName {
  Access access;
  const char *symbol;
  const char *text;
};

constexpr AccessName kAccessNames[] = {
    {Access::ReadWrite, "read_write", "the drive reads and writes it"},
    {Access::ReadOnly, "read_only", "the drive reads it but no longer writes its format"},
    {Access::TooOld, "too_old", "too old a generation: the drive cannot read it"},
    {Access::TooNew, "too_new", "too new a generation: the drive does not know its format"},
};

// Searches kAccessNames linearly; an Access value with no entry falls back to the first entry,
// read_write, rather than failing.
const AccessName &NameOf(Access access) {
  for (const AccessName &name : kAccessNames) {
    if (name.access == access) return name;
  }
  return kAccessNames[0];
}

std::string SizeText(uint64_t bytes) {
  // The exact count is added in parentheses only from 1000 bytes up: 999 shows HumanBytes(999)
  // alone, and 1500 shows HumanBytes(1500) followed by " (1500 bytes)".
  return HumanBytes(bytes) + (bytes >= 1000 ? fmt::format(" ({} bytes)", bytes) : "");
}

// Where the blocks' bytes are kept, and what reads as the drive's fill
// pattern: blocks recorded before the drive kept data, or whose data went.
void AddData(SimDrive &drive, Record *r) {
  // One snapshot of the data facts, so the text and the JSON agree.
  const SimDrive::DataFacts data = drive.DataNow();
  std::string text = fmt::format("{} kept in {}", SizeText(data.keptBytes), data.where);
  // The fill and missing clauses are each added only when nonzero, so a drive with all its data
  // kept shows just the kept size and where it is kept.
  if (data.fillBytes != 0) {
    text +=
        fmt::format("; {} recorded without it reads as the fill pattern", SizeText(data.fillBytes));
  }
  if (data.missingBytes != 0) {
    text +=
        fmt::format("; {} missing from it reads as the fill pattern", SizeText(data.missingBytes));
  }
  // Unlike the text, the JSON always has all four members, zeros included.
  Json json = {{"kept", data.keptBytes},
               {"fill_pattern", data.fillBytes},
               {"missing", data.missingBytes},
               {"where", data.where}};
  r->Add("data", "Data", std::move(json), std::move(text));
}

// Describes the cartridge slot as a nested record. Presence comes first. A present cartridge adds
// its kind, and a data cartridge adds generation, density, protection, access, capacity, bytes
// written, data and load state.
Record CartridgeRecord(SimDrive &drive) {
  const tape::sim::DriveState &state = drive.State();
  const Cartridge &cartridge = state.cartridge;
  Record r;
  r.YesNo("present", "In the drive", state.present);
  // An empty drive's record holds only the present field.
  if (!state.present) return r;
  r.Add("kind", "Kind", std::string(tape::sim::MediumName(cartridge.Kind())),
        SimMediumText(cartridge.Kind()));
  // A cleaning cartridge shows only its remaining cleanings; generation, access and data do not
  // apply.
  if (cartridge.Cleaning()) {
    r.Number("cleanings_left", "Cleanings left", cartridge.cleaningsLeft);
    return r;
  }
  // Access comes from the drive, not from the cartridge's fields; its symbol and text come from
  // kAccessNames.
  const AccessName &access = NameOf(drive.CartridgeAccessNow());
  // Capacities are kept in decimal megabytes and shown in bytes: 6000 MB becomes 6000000000.
  r.Number("generation", "Generation", cartridge.generation, Generation(cartridge.generation))
      .Number("density_code", "Density code", cartridge.densityCode, Hex(cartridge.densityCode, 2))
      .YesNo("write_protected", "Write protected", cartridge.writeProtected)
      .Add("access", "Access", std::string(access.symbol), access.text)
      .Number("capacity", "Capacity", cartridge.capacityMb * 1000000,
              SizeText(cartridge.capacityMb * 1000000))
      .Number("written", "Written", drive.BytesWritten(), SizeText(drive.BytesWritten()));
  AddData(drive, &r);
  r.YesNo("loaded", "Loaded", state.loaded);
  return r;
}

// Strips the scheme: "sim:/tmp/d" gives "/tmp/d", and a bare "sim:" gives an empty string, meaning
// no state file.
std::string StateFile(const std::string &uri) {
  return uri.substr(std::string_view("sim:").size());
}

// What is under way, and what the drive will tell the next command.
void AddMotionAndAttention(SimDrive &drive, Record *r) {
  const tape::sim::DriveState &state = drive.State();
  // Progress is a fraction of 65536: 32768 shows as 50% done.
  const std::optional<uint16_t> progress = drive.Progress();
  const tape::sim::MotionKind motion = state.motion.kind;
  // Without progress the text reads none, while the JSON still names the motion kind and gives
  // progress as null.
  r->Add("motion", "Motion", std::string(tape::sim::MotionName(motion)),
         progress ? fmt::format("{}, {:.0f}% done", tape::sim::MotionName(motion),
                                *progress * 100.0 / 65536)
                  : std::string("none"))
      .JsonOnly("progress", progress ? Json(uint64_t{*progress}) : Json(nullptr));
  // A nonzero pending sense code means a unit attention is queued. Its text is made snake case for
  // JSON and left readable for text output.
  if (state.pendingAttention != 0) {
    const std::string text =
        tape::AdditionalSenseText(state.pendingAttention, state.pendingAttentionQualifier);
    r->Add("pending_attention", "Unit attention", SnakeCase(text),
           text + " (told to the next command)");
  } else {
    // JSON null marks that no attention is pending.
    r->Add("pending_attention", "Unit attention", nullptr, "none");
  }
}

void AddFault(const tape::sim::Fault &fault, Record *r) {
  // Both names come from indexing a name table with the enum's value, so each table must follow
  // its enum's order.
  const auto faultName = tape::sim::FaultNames()[static_cast<size_t>(fault.kind)];
  const auto onName = tape::sim::CommandClassNames()[static_cast<size_t>(fault.on)];
  if (fault.kind != FaultKind::None) {
    // CommandClass::Any reads as "tape" in the text, while fault_on in the JSON keeps the table's
    // own name.
    r->Add("fault", "Injected fault", std::string(faultName),
           fmt::format("{} on the next {} command", faultName,
                       fault.on == CommandClass::Any ? "tape" : std::string(onName)))
        .JsonOnly("fault_on", std::string(onName));
  } else {
    r->Add("fault", "Injected fault", nullptr, "none");
  }
}

// Wear of the heads, and the TapeAlert flags the drive holds.
void AddUsage(SimDrive &drive, Record *r) {
  const tape::sim::DriveState &state = drive.State();
  // The cleaning interval is in megabytes, and usage at or past it counts as needing cleaning: a
  // 100 MB interval is reached at 100000000 bytes.
  const uint64_t interval = drive.GetProfile().cleaningIntervalMb * 1000000;
  r->Number("usage", "Tape since cleaning", state.usageBytes,
            fmt::format("{} of {}", HumanBytes(state.usageBytes), HumanBytes(interval)))
      .YesNo("cleaning_needed", "Cleaning needed", state.usageBytes >= interval);
  // Takes the first field of the TapeAlert flags record and renames it so it sits here under its
  // own key; that record must hold at least one field.
  Field flags = TapeAlertFlagsRecord(state.tapeAlertFlags).fields.front();
  flags.key = "tapealert_pending";
  flags.label = "TapeAlert flags set";
  r->fields.push_back(std::move(flags));
}

// The drive as an operator sees it from outside: model, cartridge, what is
// under way and what it will tell next.
Record DriveRecord(DriveSession &session, SimDrive &drive) {
  const tape::sim::Profile &profile = drive.GetProfile();
  // Null for a generation the table does not know; density and native capacity are then left out.
  const tape::sim::Generation *generation = tape::sim::FindGeneration(profile.generation);
  Record r;
  r.title = "Simulated drive";
  const std::string file = StateFile(session.Uri());
  // An empty path means the drive is kept in memory only: JSON null, and an explaining sentence in
  // text.
  r.Add("state_file", "State file", file.empty() ? Json(nullptr) : Json(file),
        file.empty() ? "none: the drive lives as long as this run" : file);
  r.String("model", "Model", tape::sim::DriveKindName(profile.kind))
      .Number("generation", "Generation", profile.generation, Generation(profile.generation));
  if (generation != nullptr) {
    r.Number("density_code", "Density code", generation->density, Hex(generation->density, 2))
        .Number("native_capacity", "Native capacity", generation->capacityMb * 1000000,
                HumanBytes(generation->capacityMb * 1000000));
  }
  // The cartridge is nested as its own object, ahead of the motion, fault and usage fields, which
  // follow in that order.
  r.Object("cartridge", "Cartridge", CartridgeRecord(drive));

  AddMotionAndAttention(drive, &r);
  AddFault(drive.State().fault, &r);
  AddUsage(drive, &r);
  return r;
}

// The outcome of an action: its title in text, the drive after it in JSON.
Outcome Done(DriveSession &session, SimDrive &drive, const SimCommand &command, std::string title) {
  // Text output gets the title alone. The full drive description goes only into the JSON, under
  // simulated, flattened into one object by RenderJsonMembers.
  Outcome outcome;
  outcome.command = command.name;
  outcome.record.title = std::move(title);
  outcome.record.JsonOnly("action", command.sim.action);
  Json json = Json::object();
  RenderJsonMembers(DriveRecord(session, drive), &json);
  outcome.record.JsonOnly("simulated", std::move(json));
  return outcome;
}

// An action the drive as it stands does not allow: nothing is done.
Outcome Refused(const SimCommand &command, std::string why) {
  // Fills no record and does not touch the drive. The error is prefixed with the action name, e.g.
  // "eject: there is no cartridge in the drive".
  Outcome outcome;
  outcome.command = command.name;
  outcome.exitCode = kExitIllegalRequest;
  outcome.error = command.sim.action + ": " + std::move(why);
  return outcome;
}

// ---------------------------------------------------------------------------
// The actions.

Outcome Show(DriveSession &session, SimDrive &drive, const SimCommand &command) {
  // Unlike Done, the drive record is inlined into the outcome's own record instead of being kept
  // to the JSON.
  Outcome outcome;
  outcome.command = command.name;
  outcome.record.JsonOnly("action", command.sim.action);
  outcome.record.Inline("simulated", DriveRecord(session, drive));
  return outcome;
}

// The drive in the text form, for a person or a test to read or edit.
Outcome Export(DriveSession &session, SimDrive &drive, const SimCommand &command) {
  const std::string &file = command.sim.file;
  // trunc replaces any earlier file; binary keeps line ends exactly as WriteStateFile writes them.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  tape::sim::WriteStateFile(drive.GetProfile(), drive.State(),
                            [&out](std::string_view line) { out << line; });
  // Closing before the check makes a failed final flush count as a write failure too; errno then
  // names the cause.
  out.close();
  if (!out) {
    Outcome outcome = Refused(command, "cannot write " + file + ": " + std::strerror(errno));
    // Refused's illegal-request code is replaced: a file that cannot be written is an open
    // failure, not a refused action.
    outcome.exitCode = kExitCannotOpen;
    return outcome;
  }
  return Done(session, drive, command, "Exported the drive to " + file + ".");
}

// The drive as the text form says, its profile included. Bytes the text
// says were kept are not in it: reading those blocks says they are missing.
Outcome Import(DriveSession &session, SimDrive &drive, const SimCommand &command) {
  const std::string &file = command.sim.file;
  tape::sim::SavedDrive saved;
  std::string error;
  // Any outcome other than Loaded refuses the import; an empty error message is reported as the
  // file not existing.
  if (tape::sim::LoadStateFile(file, &saved, &error) != tape::sim::LoadOutcome::Loaded) {
    Outcome outcome = Refused(command, error.empty() ? file + ": no such file" : error);
    outcome.exitCode = kExitCannotOpen;
    return outcome;
  }
  // Profile, state and kept data are all replaced before Done describes the drive; Truncate(0)
  // drops every byte the previous drive kept.
  drive.MutableProfile() = saved.profile;
  drive.State() = std::move(saved.state);
  drive.Data().Truncate(0);
  return Done(session, drive, command, "Imported the drive from " + file + ".");
}

Outcome Insert(DriveSession &session, SimDrive &drive, const SimCommand &command) {
  const SimRequest &request = command.sim;
  // Only one cartridge at a time: a present one must be ejected first.
  if (drive.State().present) {
    return Refused(command, "the drive holds a cartridge already ('ltoctl sim eject' first)");
  }
  // Without a requested generation, the cartridge matches the drive's own generation.
  const uint8_t generation = request.generation.value_or(drive.GetProfile().generation);
  const Cartridge cartridge = Cartridge::Of(generation, request.medium, request.writeProtected);
  // The bytes already written may equal the capacity but not exceed it: 6000 MB holds at most
  // 6000000000.
  if (request.bytes > cartridge.capacityMb * 1000000) {
    return Refused(command, fmt::format("--written {} is more than {} holds ({})", request.bytes,
                                        WithArticle(CartridgeText(cartridge)),
                                        SizeText(cartridge.capacityMb * 1000000)));
  }
  drive.InsertCartridge(cartridge, request.bytes);
  Outcome outcome =
      Done(session, drive, command,
           "Inserted " + WithArticle(CartridgeText(cartridge)) +
               (request.bytes > 0 ? " holding " + HumanBytes(request.bytes) : "") + ".");
  // Access is read after insertion. Any access other than read-write on a data cartridge adds a
  // note shown only in text, naming both generations and the access sentence.
  const Access access = drive.CartridgeAccessNow();
  if (!cartridge.Cleaning() && access != Access::ReadWrite) {
    outcome.record.TextOnly(
        "Note",
        fmt::format("{} in {} drive: {}", Generation(generation),
                    WithArticle(Generation(drive.GetProfile().generation)), NameOf(access).text));
  }
  return outcome;
}

Outcome Eject(DriveSession &session, SimDrive &drive, const SimCommand &command) {
  // Three refusals are checked in order: no cartridge, removal prevented, and RemoveCartridge
  // declining, which the message ties to tape motion.
  if (!drive.State().present) return Refused(command, "there is no cartridge in the drive");
  if (drive.State().preventRemoval) {
    return Refused(command,
                   "the drive keeps its cartridge: removal is prevented ('ltoctl unlock' first)");
  }
  // The description is taken before removal, while the cartridge is still in the state.
  const std::string what = CartridgeText(drive.State().cartridge);
  if (!drive.RemoveCartridge()) {
    return Refused(command,
                   "the drive keeps its cartridge while the tape moves ('ltoctl wait' first)");
  }
  return Done(session, drive, command, "Ejected the " + what + ".");
}

Outcome WriteProtect(DriveSession &session, SimDrive &drive, const SimCommand &command) {
  if (!drive.State().present) return Refused(command, "there is no cartridge in the drive");
  if (drive.State().cartridge.Cleaning()) {
    return Refused(command, "a cleaning cartridge has no write-protect switch");
  }
  // The same request flag both sets and clears the switch.
  drive.SetWriteProtected(command.sim.writeProtected);
  return Done(session, drive, command,
              command.sim.writeProtected ? "The cartridge is write protected."
                                         : "The cartridge is no longer write protected.");
}

// Takes no arguments and is never refused, like Reset.
Outcome PowerCycle(DriveSession &session, SimDrive &drive, const SimCommand &command) {
  drive.PowerCycle();
  return Done(session, drive, command,
              "The drive was switched off and on: the next command is told of it.");
}

Outcome Reset(DriveSession &session, SimDrive &drive, const SimCommand &command) {
  drive.Reset();
  return Done(session, drive, command, "The drive was reset: the next command is told of it.");
}

Outcome Fault(DriveSession &session, SimDrive &drive, const SimCommand &command) {
  const tape::sim::Fault &fault = command.sim.fault;
  // A None fault is passed to the drive too, and the outcome then reports that no fault is
  // injected.
  drive.InjectFault(fault);
  if (fault.kind == FaultKind::None) return Done(session, drive, command, "No fault is injected.");
  const auto kind = tape::sim::FaultNames()[static_cast<size_t>(fault.kind)];
  const auto on = tape::sim::CommandClassNames()[static_cast<size_t>(fault.on)];
  return Done(session, drive, command,
              fmt::format("The next {} command meets a {} fault.",
                          fault.on == CommandClass::Any ? "tape" : std::string(on), kind));
}

Outcome Wear(DriveSession &session, SimDrive &drive, const SimCommand &command) {
  const uint64_t interval = drive.GetProfile().cleaningIntervalMb * 1000000;
  const uint64_t usage = drive.State().usageBytes;
  // With the to-cleaning option, the bytes are exactly what is left of the interval: interval
  // 100000000 and usage 30000000 give 70000000. Usage already at or past the interval adds 0.
  const uint64_t bytes =
      command.sim.toCleaning ? (usage < interval ? interval - usage : 0) : command.sim.bytes;
  drive.Wear(bytes);
  // Whether cleaning is needed is judged after the wear is added.
  const bool needed = drive.State().usageBytes >= interval;
  return Done(session, drive, command,
              fmt::format("{} of tape passed the heads{}", HumanBytes(bytes),
                          needed ? ": the drive wants cleaning." : "."));
}

// Each action's run, by the action's name in the command table.
struct SimActionRun {
  // Maps an action name to its routine; every routine gets the session, the drive and the request.
  const char *name;
  Outcome (*run)(DriveSession &session, SimDrive &drive, const SimCommand &command);
};
// RunSim searches this table in order, so a name listed twice would only ever reach its first
// routine.
constexpr SimActionRun kSimActionRuns[] = {
    {"show", Show},
    {"insert", Insert},
    {"eject", Eject},
    {"write-protect", WriteProtect},
    {"power-cycle", PowerCycle},
    {"reset", Reset},
    {"fault", Fault},
    {"export", Export},
    {"import", Import},
    {"wear", Wear},
};

}  // namespace

Outcome RunSim(DriveSession &session, const Command &command, const SimRequest &request) {
  // Null when the session is on a drive that is not simulated; that gets a usage error naming the
  // device.
  SimDrive *drive = session.Simulated();
  if (drive == nullptr) {
    Outcome outcome;
    outcome.command = command.name;
    outcome.exitCode = kExitUsage;
    outcome.error = NotSimulatedError(session.Uri());
    return outcome;
  }
  const SimCommand asked{command.name, request};
  for (const SimActionRun &action : kSimActionRuns) {
    // Action names must match exactly; no match gives Refused with "unknown action".
    if (request.action == action.name) return action.run(session, *drive, asked);
  }
  return Refused(asked, "unknown action");
}

std::string NotSimulatedError(const std::string &device) {
  // Names both accepted URI forms, and the device as tape::ShownDeviceName renders it.
  return "sim: only the simulated drive (sim: or sim:PATH) takes it, not " +
         tape::ShownDeviceName(device);
}

}  // namespace ltoctl
