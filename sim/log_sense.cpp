// LOG SENSE and every log page the drive keeps: the list of them, the write
// and read error counters, sequential access, temperature, device
// statistics, TapeAlert and the tape capacity.
#include <algorithm>

#include "scsi.h"
#include "sim/drive.h"

namespace tape::sim {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kLastStandardCounter = LOG_PARAMETER_TOTAL_UNCORRECTED;
constexpr uint8_t kCounterControl = 0x60;  // disable save, target save disable
constexpr size_t kShortestCounter = 4;
constexpr size_t kLongestCounter = 8;
constexpr uint16_t kTapeAlertFlagCount = TAPE_ALERT_FLAG_COUNT;
constexpr uint8_t kTapeAlertControl = 0x03;  // binary format list
constexpr uint16_t kCleanNow = TAPE_ALERT_CLEAN_NOW;
constexpr uint8_t kCapacityParameterLength = 4;
constexpr uint64_t kBytesPerMb = 1000000;
constexpr uint8_t kBinaryList = 0x03;  // a parameter in binary format, listed
constexpr uint16_t kSequentialCleaning = LOG_PARAMETER_CLEANING_REQUIRED;
constexpr uint8_t kDriveCelsius = 38;
constexpr uint8_t kReferenceCelsius = 55;  // the highest the drive works at
constexpr uint64_t kBufferMb = 1024;
constexpr uint64_t kBytesPerMetre = 12500000;

uint64_t MegabytesOf(uint64_t bytes) { return (bytes + kBytesPerMb - 1) / kBytesPerMb; }

void AppendParameter(Bytes *page, uint16_t code, uint8_t control, uint64_t value, size_t length) {
  const size_t at = page->size();
  page->resize(at + LOG_PARAMETER_HEADER_LENGTH + length);
  ScsiPutLogParameterHeader(&(*page)[at], code, control, static_cast<uint8_t>(length));
  ScsiPutBigEndian(&(*page)[at + LOG_PARAMETER_HEADER_LENGTH], value,
                   static_cast<uint32_t>(length));
}

// Counters take as many bytes as their value needs, never fewer than four.
size_t CounterLength(uint64_t value) {
  size_t length = kShortestCounter;
  while (length < kLongestCounter && (value >> (8 * length)) != 0) length++;
  return length;
}

// The value of a counter, 0 when the drive has not counted it.
uint64_t CounterOf(const std::map<uint16_t, uint64_t> &counters, uint16_t code) {
  const auto found = counters.find(code);
  return found == counters.end() ? 0 : found->second;
}

}  // namespace

bool SimDrive::SupportedLogPages(Bytes *page) {
  // One byte per page, in ascending order, this page first.
  page->push_back(LOG_PAGE_SUPPORTED_PAGES);
  page->push_back(LOG_PAGE_WRITE_ERRORS);
  page->push_back(LOG_PAGE_READ_ERRORS);
  page->push_back(LOG_PAGE_SEQUENTIAL_ACCESS);
  page->push_back(LOG_PAGE_TEMPERATURE);
  page->push_back(LOG_PAGE_DEVICE_STATISTICS);
  if (profile_.tapeAlert) page->push_back(LOG_PAGE_TAPE_ALERT);
  if (profile_.capacityPage) page->push_back(LOG_PAGE_TAPE_CAPACITY);
  return true;
}

bool SimDrive::SequentialAccessLogPage(Bytes *page) {
  // The bytes to and from the cartridge over its life, then native
  // capacities in megabytes: to end of data, to the early-warning point and
  // from it to the end (together the capacity page's maximum), and to the
  // position.
  const CartridgeAccount account = Account();
  const uint64_t capacityMb = account.capacity / kBytesPerMb;
  const uint64_t warningMb = account.earlyWarning / kBytesPerMb;
  const uint64_t values[] = {
      account.writtenInLife,  account.writtenInLife,         account.readInLife,
      account.readInLife,     MegabytesOf(account.recorded), warningMb,
      capacityMb - warningMb, MegabytesOf(account.position), kBufferMb,
  };
  for (size_t code = 0; code < std::size(values); code++) {
    AppendParameter(page, static_cast<uint16_t>(code), kBinaryList, values[code], kLongestCounter);
  }
  AppendParameter(page, kSequentialCleaning, kBinaryList, CleaningNeeded() ? 1 : 0,
                  kShortestCounter);
  return true;
}

bool SimDrive::TemperatureLogPage(Bytes *page) {
  // A reserved byte, then degrees Celsius: the drive's, then its limit.
  AppendParameter(page, LOG_PARAMETER_TEMPERATURE, kBinaryList, kDriveCelsius, 2);
  AppendParameter(page, LOG_PARAMETER_REFERENCE_TEMPERATURE, kBinaryList, kReferenceCelsius, 2);
  return true;
}

bool SimDrive::DeviceStatisticsLogPage(Bytes *page) {
  // Lifetime figures of a drive some years in service, the tape passed
  // over its heads, and its hard errors as the error counter pages keep
  // them.
  const uint64_t metres = state_.usageBytes / kBytesPerMetre;
  const std::pair<uint16_t, uint64_t> values[] = {
      {LOG_PARAMETER_VOLUME_LOADS, 1342},
      {LOG_PARAMETER_CLEANING_OPERATIONS, 27},
      {LOG_PARAMETER_POWER_ON_HOURS, 21640},
      {LOG_PARAMETER_MEDIUM_MOTION_HOURS, 5230},
      {LOG_PARAMETER_METRES_PROCESSED, 8125000 + metres},
      {LOG_PARAMETER_HARD_WRITE_ERRORS,
       CounterOf(state_.writeErrorCounters, LOG_PARAMETER_TOTAL_UNCORRECTED)},
      {LOG_PARAMETER_HARD_READ_ERRORS,
       CounterOf(state_.readErrorCounters, LOG_PARAMETER_TOTAL_UNCORRECTED)},
  };
  for (const auto &[code, value] : values) {
    AppendParameter(page, code, kBinaryList, value, kShortestCounter);
  }
  return true;
}

bool SimDrive::WriteErrorLogPage(Bytes *page) { return ErrorCounterLogPage(false, page); }

bool SimDrive::ReadErrorLogPage(Bytes *page) { return ErrorCounterLogPage(true, page); }

bool SimDrive::ErrorCounterLogPage(bool read, Bytes *page) {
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

bool SimDrive::TapeAlertLogPage(Bytes *page) {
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
  if (CleaningNeeded()) RaiseTapeAlert(kCleanNow);
  const Access access = CartridgeAccessNow();
  if (state_.present && !state_.cartridge.Cleaning() &&
      (access == Access::TooNew || access == Access::TooOld)) {
    RaiseTapeAlert(kUnsupportedFormatFlag);
  }
  return true;
}

bool SimDrive::CapacityLogPage(Bytes *page) {
  if (!profile_.capacityPage) return false;
  const CartridgeAccount account = Account();
  const std::pair<uint16_t, uint64_t> values[] = {
      {LOG_PARAMETER_REMAINING_PARTITION_0, account.remaining / kBytesPerMb},
      {LOG_PARAMETER_REMAINING_PARTITION_1, 0},
      {LOG_PARAMETER_MAXIMUM_PARTITION_0, account.capacity / kBytesPerMb},
      {LOG_PARAMETER_MAXIMUM_PARTITION_1, 0},
  };
  for (const auto &[code, value] : values) {
    AppendParameter(page, code, 0, std::min<uint64_t>(value, 0xFFFFFFFF), kCapacityParameterLength);
  }
  return true;
}

ScsiResult SimDrive::LogSense(const ScsiCommand &command) {
  ScsiLogSenseRequest request;
  ScsiReadLogSense(command.cdb.data(), command.cdb.size(), &request);
  const uint8_t code = request.page;
  // Parameter pointer and the saving of parameters are not supported.
  if (request.parameterPointerControl || request.saveParameters || request.parameterPointer != 0 ||
      request.pageControl != LOG_SENSE_CUMULATIVE) {
    return IllegalField();
  }
  // One row per page the drive may keep; a builder answers false when
  // this drive has no such page.
  static constexpr struct {
    uint8_t code;
    bool (SimDrive::*build)(Bytes *);
  } kPages[] = {
      {LOG_PAGE_SUPPORTED_PAGES, &SimDrive::SupportedLogPages},
      {LOG_PAGE_WRITE_ERRORS, &SimDrive::WriteErrorLogPage},
      {LOG_PAGE_READ_ERRORS, &SimDrive::ReadErrorLogPage},
      {LOG_PAGE_SEQUENTIAL_ACCESS, &SimDrive::SequentialAccessLogPage},
      {LOG_PAGE_TEMPERATURE, &SimDrive::TemperatureLogPage},
      {LOG_PAGE_DEVICE_STATISTICS, &SimDrive::DeviceStatisticsLogPage},
      {LOG_PAGE_TAPE_ALERT, &SimDrive::TapeAlertLogPage},
      {LOG_PAGE_TAPE_CAPACITY, &SimDrive::CapacityLogPage},
  };
  Bytes data(LOG_HEADER_LENGTH, 0);
  bool known = false;
  for (const auto &page : kPages) {
    if (page.code == code) known = (this->*page.build)(&data);
  }
  if (!known) return IllegalField();
  ScsiPutLogHeader(data.data(), code, static_cast<uint16_t>(data.size() - LOG_HEADER_LENGTH));
  data.resize(std::min<size_t>(data.size(), request.allocationLength));
  return DataIn(command, data);
}

}  // namespace tape::sim
