// Drive health as a drive reports it: the Informational Exceptions Control
// mode page and the error counter and TapeAlert log pages.
#include "scsi.h"
#include "sim/drive.h"

namespace tape::sim {

namespace {

constexpr uint8_t kInfoExceptionsPageLength = 0x0A;
constexpr uint8_t kReportOnRequest = 0x06;  // method of reporting: only when asked

constexpr uint16_t kLastStandardCounter = 0x0006;
constexpr uint8_t kCounterControl = 0x60;  // disable save, target save disable
constexpr size_t kShortestCounter = 4;
constexpr size_t kLongestCounter = 8;

constexpr uint16_t kTapeAlertFlagCount = 64;
constexpr uint8_t kTapeAlertControl = 0x03;  // binary format list
constexpr uint16_t kUnsupportedFormat = kUnsupportedFormatFlag;
constexpr uint16_t kCleanNow = 0x14;

void AppendParameter(std::vector<uint8_t> *page, uint16_t code, uint8_t control, uint64_t value,
                     size_t length) {
  page->push_back(static_cast<uint8_t>(code >> 8));
  page->push_back(static_cast<uint8_t>(code));
  page->push_back(control);
  page->push_back(static_cast<uint8_t>(length));
  for (size_t i = length; i > 0; i--) {
    page->push_back(static_cast<uint8_t>(value >> (8 * (i - 1))));
  }
}

// Counters take as many bytes as their value needs, never fewer than four.
size_t CounterLength(uint64_t value) {
  size_t length = kShortestCounter;
  while (length < kLongestCounter && (value >> (8 * length)) != 0) length++;
  return length;
}

}  // namespace

bool SimDrive::InformationalExceptionsPage(std::vector<uint8_t> *page) {
  if (!profile_.tapeAlert) return false;
  std::vector<uint8_t> bytes(2 + kInfoExceptionsPageLength, 0);
  bytes[0] = MODE_PAGE_INFO_EXCEPTIONS;
  bytes[1] = kInfoExceptionsPageLength;
  bytes[3] = kReportOnRequest;
  page->insert(page->end(), bytes.begin(), bytes.end());
  return true;
}

bool SimDrive::ErrorCounterLogPage(bool read, std::vector<uint8_t> *page) {
  // The standard counters are always there; any other code a test set is
  // reported too, in code order.
  std::map<uint16_t, uint64_t> counters =
      read ? state_.readErrorCounters : state_.writeErrorCounters;
  for (uint16_t code = 0; code <= kLastStandardCounter; code++) counters.try_emplace(code, 0);
  for (const auto &[code, value] : counters) {
    AppendParameter(page, code, kCounterControl, value, CounterLength(value));
  }
  return true;
}

bool SimDrive::TapeAlertLogPage(std::vector<uint8_t> *page) {
  if (!profile_.tapeAlert) return false;
  for (uint16_t flag = 1; flag <= kTapeAlertFlagCount; flag++) {
    uint8_t value = (state_.tapeAlertFlags >> (flag - 1)) & 1;
    if (auto found = state_.tapeAlertValueOverrides.find(flag);
        found != state_.tapeAlertValueOverrides.end()) {
      value = found->second;
    }
    AppendParameter(page, flag, kTapeAlertControl, value, 1);
  }
  // Drives clear their flags once the page has been read, but raise again
  // at once those whose cause is still there.
  state_.tapeAlertFlags = 0;
  state_.tapeAlertValueOverrides.clear();
  if (state_.usageBytes >= profile_.cleaningIntervalMb * 1000000) RaiseTapeAlert(kCleanNow);
  const Access access = CartridgeAccessNow();
  if (state_.present && !state_.cartridge.cleaning &&
      (access == Access::TooNew || access == Access::TooOld)) {
    RaiseTapeAlert(kUnsupportedFormat);
  }
  return true;
}

}  // namespace tape::sim
