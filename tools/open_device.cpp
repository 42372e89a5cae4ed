#include "tools/open_device.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "sim/state_store.h"

namespace tape {

namespace {

constexpr std::string_view kSimScheme = "sim:";
constexpr std::string_view kIscsiScheme = "iscsi://";
constexpr size_t kInquiryLength = 36;

class SimDevice : public OpenedDevice {
 public:
  // With a store, the drive keeps its data in the store from construction on. Without one, Keep
  // has nothing to save and succeeds.
  SimDevice(sim::Profile profile, std::unique_ptr<sim::StateStore> store)
      : drive_(profile), store_(std::move(store)) {
    if (store_ != nullptr) drive_.KeepDataIn(store_->Data());
  }
  Transport &Link() override { return drive_; }
  sim::SimDrive *Simulated() override { return &drive_; }
  bool Keep(std::string *error, bool more) override {
    if (store_ == nullptr) return true;
    return store_->Save(drive_.GetProfile(), drive_.State(), error, more);
  }

 private:
  sim::SimDrive drive_;
  std::unique_ptr<sim::StateStore> store_;
};

class RealDevice : public OpenedDevice {
 public:
  explicit RealDevice(std::unique_ptr<Transport> transport, std::vector<ScsiSense> attentions = {})
      : transport_(std::move(transport)), attentions_(std::move(attentions)) {}
  Transport &Link() override { return *transport_; }
  // Returns a copy of the unit attentions that OpenNode collected at opening; OpenIscsi builds its
  // device without any.
  std::vector<ScsiSense> AttentionsAtOpening() const override { return attentions_; }

 private:
  std::unique_ptr<Transport> transport_;
  std::vector<ScsiSense> attentions_;
};

std::string Join(const std::vector<std::string> &items) {
  std::string out;
  for (const std::string &item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Always returns null so a caller can write return Fail(...). failure is written unconditionally,
// so it must not be null.
std::unique_ptr<OpenedDevice> Fail(OpenFailure *failure, OpenFault fault, std::string message) {
  failure->fault = fault;
  failure->message = std::move(message);
  return nullptr;
}

std::unique_ptr<OpenedDevice> OpenSim(const std::string &path, const SimSetup &setup,
                                      OpenFailure *failure) {
  std::unique_ptr<sim::StateStore> store;
  // An empty path means there is no state file, so nothing is loaded or saved.
  if (!path.empty()) {
    std::string error;
    sim::StateStore::Problem problem{};
    store = sim::StateStore::Open(
        path, &problem, &error, sim::StateStore::kBusyWait,
        setup.asksOnly ? sim::StateStore::Access::Read : sim::StateStore::Access::Change);
    if (store == nullptr) {
      // A busy file keeps the store's own message; any other problem is prefixed so the user sees
      // that it concerns the state file.
      const bool busy = problem == sim::StateStore::Problem::Busy;
      return Fail(failure, busy ? OpenFault::Busy : OpenFault::Failed,
                  busy ? error : "cannot use the state file: " + error);
    }
    if (!store->Notice().empty())
      (void)std::fprintf(stderr, "ltoctl: %s\n", store->Notice().c_str());
  }
  std::optional<sim::SavedDrive> saved;
  if (store) saved = store->TakeLoaded();
  // No saved drive, either because there is no store or because it loaded none: a new unit is
  // made, through the store's NewUnit when a store exists.
  if (!saved) {
    const sim::Profile profile = store ? store->NewUnit(setup.profile) : setup.profile;
    auto device = std::make_unique<SimDevice>(profile, std::move(store));
    device->Simulated()->SetRate(setup.rate);
    return device;
  }
  // A saved drive keeps the profile it was created with, so profile options given now would have
  // no effect; they are refused instead.
  if (!setup.profileOptions.empty()) {
    return Fail(failure, OpenFault::Usage,
                Join(setup.profileOptions) + ": the simulated drive in " + path +
                    " keeps the profile it was created with (remove the file to start a new "
                    "drive)");
  }
  auto device = std::make_unique<SimDevice>(saved->profile, std::move(store));
  device->Simulated()->State() = std::move(saved->state);  // the one copy of the tape
  device->Simulated()->SetRate(setup.rate);
  return device;
}

const char *DeviceTypeName(uint8_t type) {
  static constexpr std::array<const char *, 0x20> kNames = {"a disk",
                                                            "a tape drive",
                                                            "a printer",
                                                            "a processor",
                                                            "a write-once drive",
                                                            "a CD/DVD drive",
                                                            "a scanner",
                                                            "an optical memory drive",
                                                            "a medium changer",
                                                            "a communications device"};
  // Indexed by peripheral device type. Slots past the ten names are null, and 0x0C and 0x0D are
  // named by the checks that follow. For example, 0x05 gives "a CD/DVD drive" and 0x0E gives "a
  // device of another type".
  const char *name = type < kNames.size() ? kNames[type] : nullptr;
  if (type == 0x0C) return "a storage array controller";
  if (type == 0x0D) return "an enclosure";
  return name != nullptr ? name : "a device of another type";
}

// The drive must answer INQUIRY as a tape drive: anything else is not for
// this driver, and is told so before a command of its own is sent.
bool CheckIsTape(const std::string &name, Transport &transport, const std::string &why,
                 OpenFailure *failure, TransportObserver *observer) {
  uint8_t cdb[CDB6GENERIC_LENGTH] = {};
  ScsiBuildInquiry(cdb, kInquiryLength);
  std::array<uint8_t, kInquiryLength> data{};
  ScsiCommand command{cdb, DataDirection::In, data, 60};
  const ScsiResult result = transport.Execute(command);
  if (observer != nullptr) {
    observer->OnTransportCommand("the device check: is it a tape drive (INQUIRY)", command, result);
  }
  // An undelivered command means the device was not reached. A busy delivery maps to Busy and
  // every other delivery failure to Missing, with why (the transport's last error) appended when
  // it is not empty.
  if (result.delivery != Delivery::Delivered) {
    Fail(failure, result.delivery == Delivery::Busy ? OpenFault::Busy : OpenFault::Missing,
         name + ": the device did not answer INQUIRY" + (why.empty() ? "" : " (" + why + ")"));
    return false;
  }
  ScsiInquiry inquiry;
  // The residual counts requested bytes that did not arrive, so kInquiryLength - residual bytes
  // are parsed: a residual of 0 gives all 36, and 4 gives 32. Rejecting a residual above 36 first
  // keeps that unsigned subtraction from wrapping.
  if (result.status != 0 || result.residual > kInquiryLength ||
      !ScsiReadInquiry(data.data(), kInquiryLength - result.residual, &inquiry)) {
    Fail(failure, OpenFault::Failed, name + ": the device refused INQUIRY");
    return false;
  }
  const uint8_t type = inquiry.deviceType;
  // A non-zero peripheral qualifier means no device is connected at this logical unit, so it is
  // reported as missing before the type is looked at.
  if (inquiry.qualifier != 0) {
    Fail(failure, OpenFault::Missing, name + ": no device at this logical unit");
    return false;
  }
  if (type != INQUIRY_DEVICE_TYPE_SEQUENTIAL) {
    Fail(failure, OpenFault::NotATape,
         name + ": not a tape drive: it reports itself as " + DeviceTypeName(type));
    return false;
  }
  return true;
}

std::unique_ptr<OpenedDevice> OpenIscsi(const std::string &url, const SimSetup &setup,
                                        const std::string &initiator, OpenFailure *failure,
                                        TransportObserver *observer,
                                        const TransportLibraries &libraries) {
  const std::string name = ShownIscsiUrl(url);
  IscsiAddress address;
  std::string error;
  // A URL that does not parse counts as an unknown device form, not as a connection failure.
  if (!ParseIscsiUrl(url, &address, &error)) return Fail(failure, OpenFault::Unknown, error);
  address.initiator = initiator;
  // A password in the URL is not repeated.
  const std::string shown = ShownIscsiUrl(name);
  if (!setup.profileOptions.empty()) {
    return Fail(failure, OpenFault::Usage,
                Join(setup.profileOptions) + ": these shape the simulated drive, not " + shown);
  }
  auto transport = IscsiTransport::Open(address, libraries.iscsi(), &error, observer);
  if (!transport) {
    // The library's words tell a refused login from an unreachable portal.
    return Fail(failure, OpenFault::Missing, shown + ": " + error);
  }
  IscsiTransport &link = *transport;
  if (!CheckIsTape(shown, link, link.LastError(), failure, observer)) return nullptr;
  // No attentions are handed over here: only OpenNode collects them.
  return std::make_unique<RealDevice>(std::move(transport));
}

// NotADevice and Rewinding both surface as NotATape; None and any fault not listed fall to Failed.
OpenFault FromNodeFault(NodeFault fault) {
  switch (fault) {
    case NodeFault::Missing:
      return OpenFault::Missing;
    case NodeFault::Busy:
      return OpenFault::Busy;
    case NodeFault::NotPermitted:
      return OpenFault::NotPermitted;
    case NodeFault::NotADevice:
    case NodeFault::Rewinding:
      return OpenFault::NotATape;
    default:
      return OpenFault::Failed;
  }
}

std::unique_ptr<OpenedDevice> OpenNode(const std::string &name, const SimSetup &setup,
                                       OpenFailure *failure, TransportObserver *observer,
                                       const TransportLibraries &libraries) {
  if (!setup.profileOptions.empty()) {
    return Fail(failure, OpenFault::Usage,
                Join(setup.profileOptions) + ": these shape the simulated drive, not " + name);
  }
  NodeFault fault = NodeFault::None;
  std::string error;
  auto transport = SgTransport::Open(name, libraries.passThrough(), &fault, &error);
  if (!transport) return Fail(failure, FromNodeFault(fault), error);
  SgTransport &link = *transport;
  if (!CheckIsTape(name, link, link.LastError(), failure, observer)) return nullptr;
  // Only a tape drive's attention is taken: another device's is not ours.
  link.SetObserver(observer);
  link.TakePendingAttentions();
  std::vector<ScsiSense> attentions = link.AttentionsTaken();
  return std::make_unique<RealDevice>(std::move(transport), std::move(attentions));
}

}  // namespace

std::string ShownDeviceName(const std::string &name) { return ShownIscsiUrl(name); }

std::string WithoutUrlPasswords(const std::string &text) {
  constexpr std::string_view kEnds = " \t\n'\"`";
  std::string out;
  size_t from = 0;
  for (size_t mark = text.find("://"); mark != std::string::npos;
       mark = text.find("://", mark + 3)) {
    const size_t start = text.find_last_of(kEnds, mark);
    const size_t begin = start == std::string::npos ? 0 : start + 1;
    // A second "://" inside a token that was already rewritten has its begin before from, so it is
    // skipped and no text is copied twice.
    if (begin < from) continue;
    const size_t end = std::min(text.find_first_of(kEnds, mark), text.size());
    out += text.substr(from, begin - from);
    out += ShownDeviceName(text.substr(begin, end - begin));
    from = end;
  }
  return out + text.substr(from);
}

std::unique_ptr<OpenedDevice> OpenDevice(const std::string &name, const SimSetup &sim,
                                         OpenFailure *failure, TransportObserver *observer,
                                         const TransportLibraries &libraries,
                                         const std::string &initiator) {
  if (name.rfind(kIscsiScheme, 0) == 0) {
    return OpenIscsi(name, sim, initiator, failure, observer, libraries);
  }
  if (!initiator.empty()) {
    return Fail(failure, OpenFault::Usage,
                "--initiator-name: " + ShownDeviceName(name) + " is not an iscsi:// device");
  }
  if (name.rfind(kSimScheme, 0) == 0) return OpenSim(name.substr(kSimScheme.size()), sim, failure);
  if (sim.rate != 0) {
    return Fail(failure, OpenFault::Usage, "--sim-rate: " + name + " is not the simulated drive");
  }
  if (name.rfind('/', 0) == 0) return OpenNode(name, sim, failure, observer, libraries);
  // A name with a colon but no known scheme is reported by its scheme, so "usb:x" names 'usb:'. A
  // name with neither a colon nor a leading slash, such as "tape0", is neither a URI nor a path.
  const size_t colon = name.find(':');
  if (colon != std::string::npos) {
    return Fail(failure, OpenFault::Unknown,
                "unknown device scheme '" + name.substr(0, colon + 1) + "' in '" +
                    ShownDeviceName(name) + "': give " + kDeviceForms);
  }
  return Fail(failure, OpenFault::Unknown,
              "device '" + name + "' is not a URI or a device path: give " + kDeviceForms);
}

}  // namespace tape
