// The text a class driver writes of what it saw a loaded driver do: its
// registration, the device's binding and every call, command and record of
// the request table's requests. The stand-in class driver under Wine and the
// test's run on the linked-in driver both write it with these functions,
// into a buffer of the caller's (the stand-in has no heap), so that the two
// texts are equal exactly when the two drivers did the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tape_platform.h"
#include "tests/support/request_table.h"

namespace tape::testing {

class ConversationLog {
 public:
  ConversationLog(char *buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  ConversationLog &Text(const char *text) {
    while (*text != '\0') Put(*text++);
    return *this;
  }
  ConversationLog &Number(uint64_t value) {
    char digits[20];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) Put(digits[--count]);
    return *this;
  }
  // 0x and Width hexadecimal digits.
  ConversationLog &Hex(uint64_t value, int width = 8) {
    Text("0x");
    for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) Digit(value >> shift);
    return *this;
  }
  // Each byte as two hexadecimal digits, blank-separated.
  ConversationLog &Bytes(const void *data, size_t length) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < length; i++) {
      if (i > 0) Put(' ');
      Digit(bytes[i] >> 4);
      Digit(bytes[i]);
    }
    return *this;
  }
  ConversationLog &Line() {
    Put('\n');
    return *this;
  }

  const char *Data() const { return buffer_; }
  size_t Length() const { return length_; }
  // The buffer was too small: the text is cut short.
  bool Overflowed() const { return overflowed_; }

 private:
  void Digit(uint64_t value) { Put("0123456789abcdef"[value & 0xF]); }
  void Put(char c) {
    if (length_ < capacity_) {
      buffer_[length_++] = c;
    } else {
      overflowed_ = true;
    }
  }

  char *buffer_;
  size_t capacity_;
  size_t length_ = 0;
  bool overflowed_ = false;
};

// The registration as the class driver took it; routines by whether their
// slot is filled, since their addresses differ from load to load.
inline void LogRegistration(ConversationLog &log, ULONG major, ULONG minor, bool extended,
                            const TAPE_INIT_DATA_EX &data) {
  log.Text("system version ").Number(major).Text(".").Number(minor).Line();
  log.Text("registration ").Text(extended ? "extended" : "legacy");
  log.Text(" size=").Number(data.InitDataSize);
  log.Text(" mode-capabilities=").Number(data.QueryModeCapabilitiesPage);
  log.Text(" extension=").Number(data.MinitapeExtensionSize);
  log.Text(" command-extension=").Number(data.CommandExtensionSize);
  log.Text(" timeout=").Number(data.DefaultTimeOutValue);
  log.Text(" media-types=").Number(data.MediaTypesSupported);
  log.Text(" reserved=").Number(data.Reserved[0]).Text(",").Number(data.Reserved[1]).Line();
  const struct {
    const char *name;
    const void *routine;
  } slots[] = {
      {"verify-inquiry", reinterpret_cast<const void *>(data.VerifyInquiry)},
      {"extension-init", reinterpret_cast<const void *>(data.ExtensionInit)},
      {"tape-error", reinterpret_cast<const void *>(data.TapeError)},
      {"create-partition", reinterpret_cast<const void *>(data.CreatePartition)},
      {"erase", reinterpret_cast<const void *>(data.Erase)},
      {"get-drive-parameters", reinterpret_cast<const void *>(data.GetDriveParameters)},
      {"get-media-parameters", reinterpret_cast<const void *>(data.GetMediaParameters)},
      {"get-position", reinterpret_cast<const void *>(data.GetPosition)},
      {"get-status", reinterpret_cast<const void *>(data.GetStatus)},
      {"prepare", reinterpret_cast<const void *>(data.Prepare)},
      {"set-drive-parameters", reinterpret_cast<const void *>(data.SetDriveParameters)},
      {"set-media-parameters", reinterpret_cast<const void *>(data.SetMediaParameters)},
      {"set-position", reinterpret_cast<const void *>(data.SetPosition)},
      {"write-marks", reinterpret_cast<const void *>(data.WriteMarks)},
      {"pre-process-read-write", reinterpret_cast<const void *>(data.PreProcessReadWrite)},
      {"get-media-types", reinterpret_cast<const void *>(data.TapeGetMediaTypes)},
      {"wmi-operations", reinterpret_cast<const void *>(data.TapeWMIOperations)},
  };
  log.Text("routines");
  for (const auto &slot : slots) {
    if (slot.routine != nullptr) log.Text(" ").Text(slot.name);
  }
  log.Line();
}

inline void LogBinding(ConversationLog &log, const INQUIRYDATA &inquiry, bool verified,
                       const void *extension, size_t extensionSize) {
  log.Text("bind inquiry=").Bytes(&inquiry, sizeof(inquiry)).Line();
  log.Text("bind verify-inquiry=").Text(verified ? "accepted" : "not registered").Line();
  log.Text("bind extension=").Bytes(extension, extensionSize).Line();
}

inline void LogCall(ConversationLog &log, ULONG call, TAPE_STATUS last, TAPE_STATUS result,
                    ULONG retryFlags) {
  log.Text("  call ").Number(call).Text(" last=").Number(last).Text(" result=").Number(result);
  log.Text(" retry-flags=").Hex(retryFlags).Line();
}

// One command as it went to the drive and what came back of it.
struct LoggedCommand {
  ULONG callNumber;
  bool testUnitReady;  // the class driver's own, asked for by the routine
  ULONG attempt;
  const uint8_t *cdb;
  size_t cdbLength;
  bool dataOut;
  const uint8_t *data;  // sent (out) or received (in)
  size_t dataLength;
  ULONG requestedLength;
  ULONG timeout;
  ULONG srbFlags;
  ULONG retryFlags;
  TAPE_STATUS status;
};

inline void LogCommand(ConversationLog &log, const LoggedCommand &c) {
  log.Text("  command call=").Number(c.callNumber).Text(c.testUnitReady ? " class-tur" : "");
  log.Text(" attempt=").Number(c.attempt).Text(" cdb=").Bytes(c.cdb, c.cdbLength);
  log.Text(" length=").Number(c.requestedLength).Text(" timeout=").Number(c.timeout);
  log.Text(" srb-flags=").Hex(c.srbFlags).Text(" retry-flags=").Hex(c.retryFlags);
  log.Text(" status=").Number(c.status).Line();
  if (c.dataLength > 0) {
    log.Text(c.dataOut ? "    out " : "    in ").Bytes(c.data, c.dataLength).Line();
  }
}

// What the request filled in: the record its row runs it on, or for a
// health query the answer its record points to.
struct RecordBytes {
  const void *data;
  size_t size;
};

inline RecordBytes RecordOf(const RequestRecords &r, const void *parameters) {
  if (parameters == &r.position) return {&r.position, sizeof(r.position)};
  if (parameters == &r.setPosition) return {&r.setPosition, sizeof(r.setPosition)};
  if (parameters == &r.prepare) return {&r.prepare, sizeof(r.prepare)};
  if (parameters == &r.erase) return {&r.erase, sizeof(r.erase)};
  if (parameters == &r.marks) return {&r.marks, sizeof(r.marks)};
  if (parameters == &r.drive) return {&r.drive, sizeof(r.drive)};
  if (parameters == &r.setDrive) return {&r.setDrive, sizeof(r.setDrive)};
  if (parameters == &r.media) return {&r.media, sizeof(r.media)};
  if (parameters == &r.setMedia) return {&r.setMedia, sizeof(r.setMedia)};
  if (parameters == &r.mediaTypes) return {&r.mediaTypes, sizeof(r.mediaTypes)};
  if (parameters == &r.health) return {&r.warning, sizeof(r.warning)};
  return {nullptr, 0};
}

inline void LogRequestStart(ConversationLog &log, unsigned round, const RequestRow &row) {
  log.Text("round ").Number(round).Text(" request \"").Text(row.name).Text("\"").Line();
}

inline void LogRequestEnd(ConversationLog &log, TAPE_STATUS status, ULONG calls, ULONG commands,
                          const RecordBytes &record, const void *extension, size_t extensionSize) {
  log.Text("  end status=").Number(status).Text(" calls=").Number(calls);
  log.Text(" commands=").Number(commands).Line();
  if (record.size > 0) log.Text("  record ").Bytes(record.data, record.size).Line();
  log.Text("  extension ").Bytes(extension, extensionSize).Line();
}

// Rounds of the whole table: the first from a new device, the second from
// the state the first left.
inline constexpr unsigned kRounds = 2;

}  // namespace tape::testing
