// A stand-in for the platform's tape class driver, built as tape.sys: the
// module a kernel image of the driver imports its four class driver services
// from, and nothing else. Loaded by Wine's kernel under a driver service,
// it runs, when the driver registers, every request of the request table
// through the registered routines, twice, on a canned drive's answers, and
// writes what it saw (registration, binding, each call, command, status and
// record) to a file, in the text the test writes for the same requests on
// the linked-in driver.
//
// It follows the host's class driver: each call starts with data-in flags,
// the registered time-out and three retries; a failing command goes to the
// driver's error routine and ends the request unless the routine asked for
// RETURN_ERRORS; a unit attention is retried as RetryFlags allows. Where
// its two files are is in the driver's service key, whose path the driver
// passes on to TapeClassInitialize: "CannedAnswers" and "Conversation",
// object manager paths (\??\Z:\...); "Placement" names a third, where it
// writes the address its driver's ExtensionInit was loaded at, so that the
// test can tell where the loader put the image. Nothing here uses a heap; its storage
// is static, since one tape.sys serves every driver loaded in the process,
// one at a time.
#include <cstddef>
#include <cstdint>

#include "tape_platform.h"
#include "tests/support/request_table.h"
#include "tests/wine/canned_answers.h"
#include "tests/wine/conversation_log.h"

// The kernel's services the stand-in uses, as it exports them.
extern "C" {
struct IoStatusBlock {
  union {
    NTSTATUS Status;
    void *Pointer;
  };
  uintptr_t Information;
};
struct ObjectAttributes {
  ULONG Length;
  void *RootDirectory;
  UNICODE_STRING *ObjectName;
  ULONG Attributes;
  void *SecurityDescriptor;
  void *SecurityQualityOfService;
};
struct KeyValuePartialInformation {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataLength;
  UCHAR Data[1];
};
NTSTATUS ZwOpenKey(void **key, ULONG access, ObjectAttributes *attributes);
NTSTATUS ZwQueryValueKey(void *key, UNICODE_STRING *name, int informationClass, void *information,
                         ULONG length, ULONG *resultLength);
NTSTATUS ZwCreateFile(void **file, ULONG access, ObjectAttributes *attributes, IoStatusBlock *io,
                      LARGE_INTEGER *allocationSize, ULONG fileAttributes, ULONG shareAccess,
                      ULONG disposition, ULONG options, void *eaBuffer, ULONG eaLength);
NTSTATUS ZwReadFile(void *file, void *event, void *apc, void *apcContext, IoStatusBlock *io,
                    void *buffer, ULONG length, LARGE_INTEGER *offset, ULONG *key);
NTSTATUS ZwWriteFile(void *file, void *event, void *apc, void *apcContext, IoStatusBlock *io,
                     const void *buffer, ULONG length, LARGE_INTEGER *offset, ULONG *key);
NTSTATUS ZwClose(void *handle);

// The compiler's own calls for copying and clearing memory: no runtime is
// linked.
void *memset(void *destination, int value, size_t length) {
  auto *bytes = static_cast<uint8_t *>(destination);
  for (size_t i = 0; i < length; i++) bytes[i] = static_cast<uint8_t>(value);
  return destination;
}
void *memcpy(void *destination, const void *source, size_t length) {
  auto *to = static_cast<uint8_t *>(destination);
  const auto *from = static_cast<const uint8_t *>(source);
  for (size_t i = 0; i < length; i++) to[i] = from[i];
  return destination;
}
void *memmove(void *destination, const void *source, size_t length) {
  auto *to = static_cast<uint8_t *>(destination);
  const auto *from = static_cast<const uint8_t *>(source);
  if (to < from) return memcpy(destination, source, length);
  for (size_t i = length; i > 0; i--) to[i - 1] = from[i - 1];
  return destination;
}
int memcmp(const void *a, const void *b, size_t length) {
  const auto *x = static_cast<const uint8_t *>(a);
  const auto *y = static_cast<const uint8_t *>(b);
  for (size_t i = 0; i < length; i++) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}
}

namespace {

using tape::Request;
using namespace tape::testing;

constexpr ULONG kObjCaseInsensitive = 0x40;
constexpr ULONG kKeyRead = 0x20019;
constexpr int kKeyValuePartialInformation = 2;
constexpr ULONG kRegSz = 1;
constexpr ULONG kGenericRead = 0x80000000;
constexpr ULONG kGenericWrite = 0x40000000;
constexpr ULONG kSynchronize = 0x00100000;
constexpr ULONG kFileShareRead = 1;
constexpr ULONG kFileOpen = 1;
constexpr ULONG kFileOverwriteIf = 5;
constexpr ULONG kFileSynchronousIoNonalert = 0x20;
constexpr ULONG kFileNonDirectoryFile = 0x40;

constexpr size_t kPathCharacters = 1024;
constexpr size_t kFileBytes = 1 << 20;
constexpr size_t kLogBytes = 4 << 20;
constexpr size_t kDataBufferBytes = 1 << 20;
constexpr size_t kExtensionBytes = 4096;
constexpr ULONG kMaxCalls = 64;
constexpr ULONG kDefaultRetries = 3;
constexpr uint8_t kCommandExtensionPoison = 0xA5;
constexpr size_t kSenseBytes = 32;

uint8_t g_canned[kFileBytes];
char g_log[kLogBytes];
uint8_t g_data[kDataBufferBytes];
uint8_t g_extension[kExtensionBytes];
uint8_t g_commandExtension[kExtensionBytes];
uint8_t g_sense[kSenseBytes];
ULONG g_dataSize;  // of the data buffer given last in this request
RequestRecords g_records;

ObjectAttributes Attributes(UNICODE_STRING *name) {
  return {sizeof(ObjectAttributes), nullptr, name, kObjCaseInsensitive, nullptr, nullptr};
}

// The REG_SZ value Name of the key at Key, as a counted string in Text.
bool ReadPath(const UNICODE_STRING *key, const wchar_t *name, wchar_t (&text)[kPathCharacters],
              UNICODE_STRING *path) {
  UNICODE_STRING keyName = *key;
  ObjectAttributes attributes = Attributes(&keyName);
  void *handle = nullptr;
  if (ZwOpenKey(&handle, kKeyRead, &attributes) != STATUS_SUCCESS) return false;
  UNICODE_STRING valueName{0, 0, const_cast<wchar_t *>(name)};
  while (name[valueName.Length / sizeof(wchar_t)] != 0) valueName.Length += sizeof(wchar_t);
  valueName.MaximumLength = valueName.Length;
  alignas(8) uint8_t information[sizeof(KeyValuePartialInformation) + sizeof(text)];
  ULONG got = 0;
  const NTSTATUS status = ZwQueryValueKey(handle, &valueName, kKeyValuePartialInformation,
                                          information, sizeof(information), &got);
  ZwClose(handle);
  const auto *value = reinterpret_cast<const KeyValuePartialInformation *>(information);
  if (status != STATUS_SUCCESS || value->Type != kRegSz || value->DataLength > sizeof(text)) {
    return false;
  }
  memcpy(text, value->Data, value->DataLength);
  size_t characters = value->DataLength / sizeof(wchar_t);
  while (characters > 0 && text[characters - 1] == 0) characters--;
  path->Buffer = text;
  path->Length = static_cast<USHORT>(characters * sizeof(wchar_t));
  path->MaximumLength = path->Length;
  return characters > 0;
}

void *OpenFile(UNICODE_STRING *path, bool write) {
  ObjectAttributes attributes = Attributes(path);
  IoStatusBlock io{};
  void *handle = nullptr;
  const NTSTATUS status =
      ZwCreateFile(&handle, (write ? kGenericWrite : kGenericRead) | kSynchronize, &attributes, &io,
                   nullptr, 0, kFileShareRead, write ? kFileOverwriteIf : kFileOpen,
                   kFileSynchronousIoNonalert | kFileNonDirectoryFile, nullptr, 0);
  return status == STATUS_SUCCESS ? handle : nullptr;
}

// The whole file at Path into g_canned; its length, or 0.
size_t ReadCanned(UNICODE_STRING *path) {
  void *file = OpenFile(path, false);
  if (file == nullptr) return 0;
  size_t length = 0;
  for (;;) {
    IoStatusBlock io{};
    LARGE_INTEGER offset;
    offset.QuadPart = static_cast<LONGLONG>(length);
    if (ZwReadFile(file, nullptr, nullptr, nullptr, &io, g_canned + length,
                   static_cast<ULONG>(kFileBytes - length), &offset, nullptr) != STATUS_SUCCESS ||
        io.Information == 0) {
      break;
    }
    length += io.Information;
    if (length == kFileBytes) break;  // too long: the parse refuses it
  }
  ZwClose(file);
  return length;
}

// The log so far, in place of what the file held: what a crash leaves
// shows how far the run came.
void WriteLog(UNICODE_STRING *path, const ConversationLog &log) {
  void *file = OpenFile(path, true);
  if (file == nullptr) return;
  IoStatusBlock io{};
  LARGE_INTEGER offset;
  offset.QuadPart = 0;
  ZwWriteFile(file, nullptr, nullptr, nullptr, &io, log.Data(), static_cast<ULONG>(log.Length()),
              &offset, nullptr);
  ZwClose(file);
}

// The registered routine for each request, by the request's number.
PTAPE_PROCESS_COMMAND_ROUTINE TAPE_INIT_DATA_EX::*const kSlots[] = {
    &TAPE_INIT_DATA_EX::Prepare,
    &TAPE_INIT_DATA_EX::Erase,
    &TAPE_INIT_DATA_EX::WriteMarks,
    &TAPE_INIT_DATA_EX::GetStatus,
    &TAPE_INIT_DATA_EX::CreatePartition,
    &TAPE_INIT_DATA_EX::GetPosition,
    &TAPE_INIT_DATA_EX::SetPosition,
    &TAPE_INIT_DATA_EX::GetDriveParameters,
    &TAPE_INIT_DATA_EX::SetDriveParameters,
    &TAPE_INIT_DATA_EX::GetMediaParameters,
    &TAPE_INIT_DATA_EX::SetMediaParameters,
    &TAPE_INIT_DATA_EX::TapeGetMediaTypes,
    &TAPE_INIT_DATA_EX::TapeWMIOperations,
};
static_assert(sizeof(kSlots) / sizeof(kSlots[0]) == static_cast<size_t>(Request::WmiOperations) + 1,
              "a slot for every request");

struct Device {
  const TAPE_INIT_DATA_EX &data;
  const CannedAnswers &drive;
  ConversationLog &log;
  SCSI_REQUEST_BLOCK srb;
  ULONG commands;
};

// The part of the data buffer a command may use.
ULONG UsableLength(const SCSI_REQUEST_BLOCK &srb) {
  if (srb.DataBuffer != g_data) return 0;
  return srb.DataTransferLength < g_dataSize ? srb.DataTransferLength : g_dataSize;
}

// Sends the command in the SRB to the canned drive, retrying unit
// attentions as RetryFlags allows; the class driver's status for it.
TAPE_STATUS Send(Device &device, ULONG call, ULONG retryFlags, bool testUnitReady) {
  SCSI_REQUEST_BLOCK &srb = device.srb;
  const ULONG length = UsableLength(srb);
  const bool out = length > 0 && (srb.SrbFlags & SRB_FLAGS_DATA_OUT) != 0;
  const size_t cdbLength = srb.CdbLength < sizeof(srb.Cdb) ? srb.CdbLength : sizeof(srb.Cdb);
  for (ULONG attempt = 0;; attempt++) {
    const CannedAnswer answer = device.drive.Find(srb.Cdb, cdbLength);
    // A refusal for want of an answer reports nothing missing, as the
    // canned drive's does: the buffer counts as received as it is.
    ULONG received = length;
    if (length > 0 && !out && answer.cdb != nullptr) {
      received = answer.dataLength < length ? static_cast<ULONG>(answer.dataLength) : length;
      memcpy(g_data, answer.data, received);
    }
    device.commands++;
    LogCommand(device.log, LoggedCommand{call, testUnitReady, attempt, srb.Cdb, cdbLength, out,
                                         g_data, received, length, srb.TimeOutValue, srb.SrbFlags,
                                         retryFlags, answer.status});
    srb.DataTransferLength = received;
    if (!(answer.unitAttention && attempt < (retryFlags & RETRY_COUNT_MASK))) return answer.status;
  }
}

void ResetRequestBlock(SCSI_REQUEST_BLOCK &srb) {
  srb = SCSI_REQUEST_BLOCK{};
  srb.Length = sizeof(srb);
  srb.OriginalRequest = &srb;
  srb.SenseInfoBuffer = g_sense;
  srb.SenseInfoBufferLength = kSenseBytes;
  memset(g_sense, 0, sizeof(g_sense));
  g_dataSize = 0;
}

// One request's conversation with its routine, as the host's class driver
// runs it.
void Run(Device &device, const RequestRow &row) {
  const TAPE_INIT_DATA_EX &data = device.data;
  memset(&g_records, 0, sizeof(g_records));
  void *parameters = row.setUp(g_records);
  PTAPE_PROCESS_COMMAND_ROUTINE routine = data.*kSlots[static_cast<size_t>(row.request)];
  TAPE_STATUS status = TAPE_STATUS_NOT_IMPLEMENTED;
  ULONG calls = 0;
  device.commands = 0;
  if (routine != nullptr) {
    ResetRequestBlock(device.srb);
    memset(g_commandExtension, kCommandExtensionPoison, data.CommandExtensionSize);
    void *commandExtension = data.CommandExtensionSize > 0 ? g_commandExtension : nullptr;
    TAPE_STATUS last = TAPE_STATUS_SUCCESS;
    status = TAPE_STATUS_IO_DEVICE_ERROR;  // unless the routine ends the request
    for (ULONG call = 0; call < kMaxCalls; call++) {
      device.srb.SrbFlags = SRB_FLAGS_DATA_IN;
      device.srb.TimeOutValue = data.DefaultTimeOutValue;
      ULONG retryFlags = kDefaultRetries;
      const TAPE_STATUS result =
          routine(g_extension, commandExtension, parameters, &device.srb, call, last, &retryFlags);
      calls = call + 1;
      LogCall(device.log, call, last, result, retryFlags);
      if (result == TAPE_STATUS_CALLBACK) {
        last = TAPE_STATUS_CALLBACK;
        continue;
      }
      if (result == TAPE_STATUS_CHECK_TEST_UNIT_READY) {
        device.srb.CdbLength = CDB6GENERIC_LENGTH;
        memset(device.srb.Cdb, 0, sizeof(device.srb.Cdb));
        device.srb.Cdb[0] = SCSIOP_TEST_UNIT_READY;
        device.srb.DataTransferLength = 0;
      } else if (result != TAPE_STATUS_SEND_SRB_AND_CALLBACK) {
        status = result;
        break;
      }
      last = Send(device, call, retryFlags, result == TAPE_STATUS_CHECK_TEST_UNIT_READY);
      if (last == TAPE_STATUS_SUCCESS) continue;
      if (data.TapeError != nullptr) data.TapeError(g_extension, &device.srb, &last);
      if (!(retryFlags & RETURN_ERRORS)) {
        status = last;
        break;
      }
    }
  }
  LogRequestEnd(device.log, status, calls, device.commands, RecordOf(g_records, parameters),
                g_extension, data.MinitapeExtensionSize);
}

// The registration as the class driver of the running system reads it.
bool TakeRegistration(ULONG version, const TAPE_INIT_DATA_EX *record, TAPE_INIT_DATA_EX *data) {
  memset(data, 0, sizeof(*data));
  if (version >= 0x500) {
    const size_t size = record->InitDataSize < sizeof(*data) ? record->InitDataSize : sizeof(*data);
    memcpy(data, record, size);
    return true;
  }
  memcpy(&data->VerifyInquiry, record, sizeof(TAPE_INIT_DATA));
  return false;
}

}  // namespace

extern "C" NTSTATUS TapeClassInitialize(PVOID Argument1, PVOID Argument2,
                                        PTAPE_INIT_DATA_EX TapeInitData) {
  if (Argument1 == nullptr || Argument2 == nullptr || TapeInitData == nullptr) {
    return STATUS_UNSUCCESSFUL;
  }
  static wchar_t cannedText[kPathCharacters];
  static wchar_t logText[kPathCharacters];
  static wchar_t placementText[kPathCharacters];
  UNICODE_STRING cannedPath{};
  UNICODE_STRING logPath{};
  UNICODE_STRING placementPath{};
  const auto *registryPath = static_cast<const UNICODE_STRING *>(Argument2);
  if (!ReadPath(registryPath, L"CannedAnswers", cannedText, &cannedPath) ||
      !ReadPath(registryPath, L"Conversation", logText, &logPath) ||
      !ReadPath(registryPath, L"Placement", placementText, &placementPath)) {
    return STATUS_UNSUCCESSFUL;
  }
  ConversationLog log(g_log, sizeof(g_log));
  CannedAnswers drive;
  const size_t cannedLength = ReadCanned(&cannedPath);
  if (!drive.Parse(g_canned, cannedLength)) {
    log.Text("canned answers unreadable").Line();
    WriteLog(&logPath, log);
    return STATUS_UNSUCCESSFUL;
  }

  ULONG major = 0;
  ULONG minor = 0;
  PsGetVersion(&major, &minor, nullptr, nullptr);
  static TAPE_INIT_DATA_EX data;
  const bool extended = TakeRegistration(major << 8 | minor, TapeInitData, &data);
  LogRegistration(log, major, minor, extended, data);
  char placementBytes[64];
  ConversationLog placement(placementBytes, sizeof(placementBytes));
  placement.Text("extension-init ").Hex(reinterpret_cast<uintptr_t>(data.ExtensionInit), 16).Line();
  WriteLog(&placementPath, placement);
  if (data.MinitapeExtensionSize > kExtensionBytes || data.CommandExtensionSize > kExtensionBytes ||
      data.ExtensionInit == nullptr) {
    log.Text("registration refused").Line();
    WriteLog(&logPath, log);
    return STATUS_UNSUCCESSFUL;
  }

  // The device's binding, from the canned drive's inquiry data.
  INQUIRYDATA inquiry = drive.Inquiry();
  if (data.VerifyInquiry != nullptr && !data.VerifyInquiry(&inquiry, nullptr)) {
    log.Text("bind refused").Line();
    WriteLog(&logPath, log);
    return STATUS_SUCCESS;
  }
  memset(g_extension, 0, data.MinitapeExtensionSize);
  data.ExtensionInit(g_extension, &inquiry, nullptr);
  LogBinding(log, inquiry, data.VerifyInquiry != nullptr, g_extension, data.MinitapeExtensionSize);
  WriteLog(&logPath, log);

  Device device{data, drive, log, {}, 0};
  for (unsigned round = 1; round <= kRounds; round++) {
    for (const RequestRow &row : kRequestRows) {
      LogRequestStart(log, round, row);
      Run(device, row);
      WriteLog(&logPath, log);
    }
  }
  log.Text(log.Overflowed() ? "cut short" : "done").Line();
  WriteLog(&logPath, log);
  return STATUS_SUCCESS;
}

extern "C" BOOLEAN TapeClassAllocateSrbBuffer(PSCSI_REQUEST_BLOCK Srb, ULONG SrbSize) {
  if (SrbSize > kDataBufferBytes) return FALSE;
  memset(g_data, 0, SrbSize);
  g_dataSize = SrbSize;
  Srb->DataBuffer = g_data;
  Srb->DataTransferLength = SrbSize;
  return TRUE;
}

extern "C" VOID TapeClassZeroMemory(PVOID Buffer, ULONG BufferSize) {
  memset(Buffer, 0, BufferSize);
}

extern "C" ULONG TapeClassCompareMemory(PVOID Source1, PVOID Source2, ULONG Length) {
  const auto *a = static_cast<const uint8_t *>(Source1);
  const auto *b = static_cast<const uint8_t *>(Source2);
  ULONG equal = 0;
  while (equal < Length && a[equal] == b[equal]) equal++;
  return equal;
}

// Its entry point: a module loaded for its exports is not started, and one
// started as a driver has nothing to do.
extern "C" NTSTATUS StandInEntry(PVOID, PVOID) { return STATUS_SUCCESS; }
