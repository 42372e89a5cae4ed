// A kernel image of the driver loaded by Wine's kernel as a driver service
// (scripts/wine.sh): Wine's loader maps and relocates it, binds its imports
// to Wine's ntoskrnl.exe and to the stand-in tape.sys, and calls
// DriverEntry. The stand-in then runs every request of the request table
// through the registered routines on a canned drive's answers and writes
// what it saw. The same requests on the same answers through the host's
// class driver and the linked-in driver must give the same text.
//
// LTO_WINE_IMAGE names the image, LTO_WINE_SYMBOLS its symbol list and
// LTO_WINE_SERVICE the service it is loaded as; LTO_WINE_VERSION, when
// set, is Wine's name of the system version its kernel is to report, and
// LTO_WINE_SYSTEM that version as major.minor. ctest starts Wine
// (scripts/wine.sh start) before and stops it after.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/class_driver.h"
#include "host/pe_format.h"
#include "host/sense.h"
#include "sim/drive.h"
#include "tests/support/canned_drive.h"
#include "tests/support/request_table.h"
#include "tests/wine/canned_answers.h"
#include "tests/wine/conversation_log.h"

namespace tape::testing {
namespace {

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Variable(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : "";
}

void PutWord(std::string &out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

// The canned drive's answers in the file layout of canned_answers.h.
std::string CannedFile(const CannedDrive &drive, const INQUIRYDATA &inquiry) {
  std::string out(kCannedMagic, sizeof(kCannedMagic));
  out.append(reinterpret_cast<const char *>(&inquiry), sizeof(inquiry));
  PutWord(out, static_cast<uint32_t>(MapScsiResult(CannedDrive::Refusal())));
  PutWord(out, static_cast<uint32_t>(drive.Answers().size()));
  for (const CannedDrive::Answer &answer : drive.Answers()) {
    out.push_back(static_cast<char>(answer.cdb.size()));
    out.append(answer.cdb.begin(), answer.cdb.end());
    PutWord(out, static_cast<uint32_t>(MapScsiResult(answer.result)));
    out.push_back(IsUnitAttention(answer.result) ? 1 : 0);
    PutWord(out, static_cast<uint32_t>(answer.data.size()));
    out.append(answer.data.begin(), answer.data.end());
  }
  return out;
}

// Writes each call and command of a request as the stand-in does.
class LogObserver : public ConversationObserver {
 public:
  explicit LogObserver(ConversationLog &log) : log_(log) {}
  void OnCall(const CallTrace &call) override {
    LogCall(log_, call.callNumber, call.lastStatus, call.result, call.retryFlags);
  }
  void OnCommand(const CommandTrace &c) override {
    const bool out = c.direction == DataDirection::Out;
    const std::vector<uint8_t> &data = out ? c.dataOut : c.dataIn;
    LogCommand(log_,
               LoggedCommand{c.callNumber, c.ClassDriverTestUnitReady(), c.attempt, c.cdb.data(),
                             c.cdb.size(), out, data.data(), data.size(), c.requestedLength,
                             c.timeoutSeconds, c.srbFlags, c.retryFlags, c.status});
  }

 private:
  ConversationLog &log_;
};

// Every round of the request table on Device, each call and command
// written as it happens.
void LogRequests(ConversationLog &log, Device &device) {
  LogObserver observer(log);
  device.SetObserver(&observer);
  RequestRecords records;
  for (unsigned round = 1; round <= kRounds; round++) {
    for (const RequestRow &row : kRequestRows) {
      LogRequestStart(log, round, row);
      std::memset(&records, 0, sizeof(records));
      void *parameters = row.setUp(records);
      const RequestResult result = device.Run(row.request, parameters);
      LogRequestEnd(log, result.status, result.calls, result.commands,
                    RecordOf(records, parameters), device.ExtensionBytes().data(),
                    device.ExtensionBytes().size());
    }
  }
  device.SetObserver(nullptr);
}

// The whole conversation on the linked-in driver, as the system of Version
// registers it, bound to Drive.
std::string LinkedInConversation(SystemVersion version, Transport &drive) {
  std::vector<char> buffer(4 << 20);
  ConversationLog log(buffer.data(), buffer.size());
  LoadOptions options;
  options.version = version;
  const Registration registration = LoadDriver(options);
  EXPECT_EQ(registration.status, STATUS_SUCCESS);
  LogRegistration(log, version.major, version.minor, registration.extended, registration.data);
  BindStatus bound;
  std::unique_ptr<Device> device = Device::Bind(registration, drive, &bound);
  if (!device) return "bind failed";
  LogBinding(log, device->Inquiry(), registration.data.VerifyInquiry != nullptr,
             device->ExtensionBytes().data(), device->ExtensionBytes().size());
  LogRequests(log, *device);
  log.Text(log.Overflowed() ? "cut short" : "done").Line();
  return std::string(log.Data(), log.Length());
}

// The files of one load under Wine, in the build's Wine directory.
struct WineRun {
  explicit WineRun(const std::string &service)
      : dir(std::string(LTO_WINE_DIR) + "/" + service),
        canned(dir + "/canned-answers"),
        conversation(dir + "/conversation.txt"),
        placement(dir + "/placement.txt") {}

  // Loads Image as Service with the canned answers written, as the system
  // Wine calls Version; the script's exit status.
  int Load(const std::string &service, const std::string &image, const std::string &version) const {
    const std::string command =
        "bash '" LTO_SOURCE_DIR "/scripts/wine.sh' load '" LTO_WINE_DIR "' '" + service + "' '" +
        image + "' '" + canned + "' '" + conversation + "' '" + placement + "' '" + version + "'";
    return std::system(command.c_str());  // NOLINT(cert-env33-c): the project's own script
  }

  std::string dir;
  std::string canned;
  std::string conversation;
  std::string placement;
};

// The system version the stand-in read from Wine's kernel, from its first
// line.
SystemVersion VersionSeen(const std::string &conversation) {
  SystemVersion version{0, 0};
  std::istringstream in(conversation);
  std::string system;
  std::string word;
  char dot = 0;
  if (in >> system >> word >> version.major >> dot >> version.minor && system == "system" &&
      word == "version" && dot == '.') {
    return version;
  }
  return {0, 0};
}

inline constexpr uint64_t kPreferredBase = 0x140000000;

// Where the image was mapped: the address the stand-in saw its
// ExtensionInit at, less that routine's offset in the image's symbol list
// (Symbols, "RVA NAME" lines); 0 when either is missing.
uint64_t ImageBaseSeen(const std::string &placement, const std::string &symbols) {
  std::istringstream seen(placement);
  std::string word;
  uint64_t address = 0;
  if (!(seen >> word >> std::hex >> address) || word != "extension-init") return 0;
  std::ifstream list(symbols);
  std::string rva;
  std::string name;
  while (list >> rva >> name) {
    if (name == "LtoExtensionInit") return address - std::stoull(rva, nullptr, 16);
  }
  return 0;
}

// Where the two texts part, with the lines on either side.
std::string FirstDifference(const std::string &expected, const std::string &got) {
  std::istringstream a(expected);
  std::istringstream b(got);
  std::string lineA;
  std::string lineB;
  for (int number = 1;; number++) {
    const bool moreA = static_cast<bool>(std::getline(a, lineA));
    const bool moreB = static_cast<bool>(std::getline(b, lineB));
    if (!moreA && !moreB) return "";
    if (!moreA || !moreB || lineA != lineB) {
      return "line " + std::to_string(number) + ":\n  linked-in: " + (moreA ? lineA : "(end)") +
             "\n  under Wine: " + (moreB ? lineB : "(end)");
    }
  }
}

// DriverEntry's code in the image whose symbol list is Symbols: from its
// address to the next symbol's; {0, 0} when it is not listed.
std::pair<uint32_t, uint32_t> DriverEntryCode(const std::string &symbols) {
  std::map<uint32_t, std::string> byAddress;
  std::ifstream list(symbols);
  std::string rva;
  std::string name;
  while (list >> rva >> name) byAddress[static_cast<uint32_t>(std::stoul(rva, nullptr, 16))] = name;
  auto entry = std::find_if(byAddress.begin(), byAddress.end(),
                            [](const auto &symbol) { return symbol.second == "DriverEntry"; });
  if (entry == byAddress.end() || std::next(entry) == byAddress.end()) return {0, 0};
  return {entry->first, std::next(entry)->first};
}

// Where the bytes at Rva lie in the image file Bytes, through the section
// that holds them; npos when none does.
size_t FileOffset(const std::string &bytes, uint32_t rva) {
  pe::NtHeaders nt{};
  uint32_t ntOffset = 0;
  if (bytes.size() < pe::kDosNewHeaderOffset + sizeof(ntOffset)) return std::string::npos;
  std::memcpy(&ntOffset, bytes.data() + pe::kDosNewHeaderOffset, sizeof(ntOffset));
  if (ntOffset + sizeof(nt) > bytes.size()) return std::string::npos;
  std::memcpy(&nt, bytes.data() + ntOffset, sizeof(nt));
  const size_t first = ntOffset + offsetof(pe::NtHeaders, Optional) + nt.File.SizeOfOptionalHeader;
  for (size_t i = 0; i < nt.File.NumberOfSections; i++) {
    pe::SectionHeader section{};
    if (first + (i + 1) * sizeof(section) > bytes.size()) break;
    std::memcpy(&section, bytes.data() + first + i * sizeof(section), sizeof(section));
    if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData) {
      return rva - section.VirtualAddress + section.PointerToRawData;
    }
  }
  return std::string::npos;
}

// A copy of Image, in Dir, with the default time-out DriverEntry registers
// one second longer (the one 32-bit 4200 in its code) and its checksum made
// again. Empty when that cannot be done.
std::string ImageWithOtherTimeout(const std::string &image, const std::string &symbols,
                                  const std::string &dir) {
  std::string bytes = ReadFile(image);
  const auto [begin, end] = DriverEntryCode(symbols);
  const size_t from = FileOffset(bytes, begin);
  if (end <= begin || from == std::string::npos) return "";
  const size_t to = from + (end - begin);
  const std::string timeout("\x68\x10\x00\x00", 4);  // 4200, little-endian
  const size_t at = bytes.find(timeout, from);
  if (at == std::string::npos || at + timeout.size() > to || bytes.find(timeout, at + 1) < to) {
    return "";
  }
  bytes[at] = '\x69';
  uint32_t ntOffset = 0;
  std::memcpy(&ntOffset, bytes.data() + pe::kDosNewHeaderOffset, sizeof(ntOffset));
  const size_t checksumAt = pe::ChecksumOffset(ntOffset);
  const uint32_t checksum = pe::ImageChecksum(
      std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), checksumAt);
  std::memcpy(bytes.data() + checksumAt, &checksum, sizeof(checksum));
  const std::string altered = dir + "/altered.sys";
  std::ofstream(altered, std::ios::binary) << bytes;
  return altered;
}

// Each test loads one image under Wine (LTO_WINE_SERVICE, LTO_WINE_VERSION)
// on the canned drive's answers, and runs the same on the linked-in driver.
class KernelServiceUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string skip = ReadFile(LTO_WINE_DIR "/skip");
    if (!skip.empty()) GTEST_SKIP() << "Wine is not set up: " << skip;
    ASSERT_FALSE(image_.empty() || service_.empty()) << "LTO_WINE_IMAGE or LTO_WINE_SERVICE unset";
    // The canned drive answers as a simulated drive with a recorded tape
    // did to every request, from a new device and from the state that left.
    sim_.State().tape.Append(sim::TapeEntry{sim::TapeEntry::Block, 512}, 1000);
    sim_.State().position = 500;
    CannedRecorder recorder(sim_, canned_);
    ASSERT_NE(LinkedInConversation(SystemVersion{}, recorder), "bind failed");
    std::filesystem::create_directories(run_.dir);
  }

  // Loads Image and runs the linked-in driver as the system Wine's kernel
  // reported to the stand-in.
  void Load(const std::string &image) {
    const std::optional<INQUIRYDATA> inquiry = ReadInquiry(canned_);
    ASSERT_TRUE(inquiry);
    std::ofstream(run_.canned, std::ios::binary) << CannedFile(canned_, *inquiry);
    std::filesystem::remove(run_.conversation);
    std::filesystem::remove(run_.placement);
    loaded_ = run_.Load(service_, image, Variable("LTO_WINE_VERSION"));
    underWine_ = ReadFile(run_.conversation);
    ASSERT_FALSE(underWine_.empty())
        << "the stand-in wrote nothing: Wine did not load " << image
        << " or did not call its DriverEntry (see " << run_.dir << "/wine.log)";
    // The stand-in read the registration as the system Wine reports would;
    // the linked-in driver is loaded as that system's too.
    const SystemVersion version = VersionSeen(underWine_);
    ASSERT_NE(version.major, 0u) << underWine_.substr(0, 200);
    const std::string asked = Variable("LTO_WINE_SYSTEM");
    if (!asked.empty()) {
      EXPECT_EQ(std::to_string(version.major) + "." + std::to_string(version.minor), asked)
          << "Wine's kernel did not report the system version asked for";
    }
    const size_t missesBefore = canned_.Misses();
    linkedIn_ = LinkedInConversation(version, canned_);
    EXPECT_EQ(canned_.Misses(), missesBefore)
        << "the canned drive lacks answers the driver asked for";
    std::ofstream(run_.dir + "/linked-in.txt") << linkedIn_;
  }

  const std::string image_ = Variable("LTO_WINE_IMAGE");
  const std::string symbols_ = Variable("LTO_WINE_SYMBOLS");
  const std::string service_ = Variable("LTO_WINE_SERVICE");
  const WineRun run_{service_};
  sim::SimDrive sim_;
  CannedDrive canned_;
  int loaded_ = -1;
  std::string underWine_;
  std::string linkedIn_;
};

TEST_F(KernelServiceUnderWine, RunsEveryRequestAsTheLinkedInDriver) {
  ASSERT_NO_FATAL_FAILURE(Load(image_));
  EXPECT_EQ(loaded_, 0) << "the service did not start: DriverEntry failed (see " << run_.dir
                        << "/wine.log)";
  EXPECT_EQ(FirstDifference(linkedIn_, underWine_), "")
      << "the conversations differ (" << run_.dir << "/linked-in.txt and conversation.txt)";
  EXPECT_NE(underWine_.find("\ndone\n"), std::string::npos) << "the stand-in did not finish";

  // Wine's loader put the image elsewhere than its preferred base (where
  // winedevice.exe itself lies), so the routines ran from relocated code.
  const uint64_t loadedAt = ImageBaseSeen(ReadFile(run_.placement), symbols_);
  ASSERT_NE(loadedAt, 0u) << "no placement, or no LtoExtensionInit in the image's symbols";
  EXPECT_EQ(loadedAt % 0x10000, 0u) << std::hex << loadedAt;
  EXPECT_NE(loadedAt, kPreferredBase) << "the image was not relocated";
}

// The comparison sees one byte changed in an image: the time-out its
// DriverEntry registers, and every command's after it.
TEST_F(KernelServiceUnderWine, SeesOneByteChangedInTheImage) {
  const std::string altered = ImageWithOtherTimeout(image_, symbols_, run_.dir);
  ASSERT_FALSE(altered.empty()) << "no single 4200 in DriverEntry of " << image_;
  ASSERT_NO_FATAL_FAILURE(Load(altered));
  EXPECT_EQ(loaded_, 0);
  const std::string difference = FirstDifference(linkedIn_, underWine_);
  EXPECT_NE(difference.find("timeout=4200"), std::string::npos) << difference;
  EXPECT_NE(difference.find("timeout=4201"), std::string::npos) << difference;
  EXPECT_NE(underWine_.find("\ndone\n"), std::string::npos) << "the stand-in did not finish";
}

}  // namespace
}  // namespace tape::testing
