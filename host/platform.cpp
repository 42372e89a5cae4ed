// The class driver's and kernel's services, as the miniclass driver imports
// them.
#include "host/platform.h"

#include <algorithm>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with __SANITIZE_ADDRESS__ and Clang through __has_feature; either
// turns the poisoning below on.
#define LTO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LTO_ASAN 1
#endif
#endif
#ifdef LTO_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace tape::platform {

namespace {
// Set only while a LoadScope lives; TapeClassInitialize refuses with STATUS_UNSUCCESSFUL while it
// is null.
Registration *g_loading = nullptr;
// The destructor clears only g_loading, so PsGetVersion keeps answering the last scope's version
// after that scope ends.
LoadOptions g_options;
}  // namespace

LoadScope::LoadScope(Registration *registration, const LoadOptions &options) {
  g_loading = registration;
  g_options = options;
  registration->version = options.version;
}

LoadScope::~LoadScope() { g_loading = nullptr; }

namespace {

// Under AddressSanitizer the storage past the data buffer is poisoned, so
// that a read past what the driver asked for is caught as it is in a buffer
// of exactly that size.
void PoisonBeyond(uint8_t *storage, ULONG size, ULONG capacity) {
#ifdef LTO_ASAN
  ASAN_UNPOISON_MEMORY_REGION(storage, size);
  // Needs size <= capacity; the destructor passes size == capacity, which unpoisons the whole
  // storage before it is freed.
  ASAN_POISON_MEMORY_REGION(storage + size, capacity - size);
#else
  (void)storage;
  (void)size;
  (void)capacity;
#endif
}

}  // namespace

RequestBlock::RequestBlock() { Reset(); }

// The storage goes back to the allocator as it came from it.
RequestBlock::~RequestBlock() { PoisonBeyond(buffer.get(), bufferCapacity, bufferCapacity); }

void RequestBlock::Reset() {
  srb = SCSI_REQUEST_BLOCK{};
  srb.Length = sizeof(srb);
  // TapeClassAllocateSrbBuffer finds the block again through OriginalRequest.
  srb.OriginalRequest = this;
  srb.SenseInfoBuffer = sense;
  srb.SenseInfoBufferLength = kSenseBufferLength;
  std::memset(sense, 0, sizeof(sense));
  bufferSize = 0;
  allocations = 0;
  policy = nullptr;
  // With no data buffer given, every byte of the storage is poisoned.
  PoisonBeyond(buffer.get(), 0, bufferCapacity);
}

void RequestBlock::GiveBuffer(ULONG size) {
  // An empty buffer is still somewhere, as the first allocation's is.
  if (size > bufferCapacity || buffer == nullptr) {
    // The old storage is unpoisoned before the unique_ptr frees it.
    PoisonBeyond(buffer.get(), bufferCapacity, bufferCapacity);
    bufferCapacity = std::max<ULONG>(size, 1);
    buffer = std::make_unique_for_overwrite<uint8_t[]>(bufferCapacity);
  }
  PoisonBeyond(buffer.get(), size, bufferCapacity);
  // make_unique_for_overwrite leaves the storage uninitialized; only the Size bytes given are
  // cleared.
  std::memset(buffer.get(), 0, size);
  bufferSize = size;
}

ULONG RequestBlock::UsableLength() const {
  // Answers 0 when the driver pointed DataBuffer elsewhere or cleared it.
  if (srb.DataBuffer != buffer.get() || srb.DataBuffer == nullptr) {
    return 0;
  }
  // A driver that raised DataTransferLength to 1024 on a 512-byte buffer may use 512.
  return std::min(srb.DataTransferLength, bufferSize);
}

}  // namespace tape::platform

using tape::platform::g_loading;
using tape::platform::g_options;
using tape::platform::RequestBlock;

extern "C" NTSTATUS TapeClassInitialize(PVOID Argument1, PVOID Argument2,
                                        PTAPE_INIT_DATA_EX TapeInitData) {
  if (g_loading == nullptr || TapeInitData == nullptr) {
    return STATUS_UNSUCCESSFUL;
  }
  tape::Registration &reg = *g_loading;
  reg.called = true;
  reg.driverObject = Argument1;
  reg.registryPath = Argument2;
  reg.data = TAPE_INIT_DATA_EX{};
  // Packs major and minor into one value: 10.0 gives 0xA00 and the extended record, while 4.0
  // gives 0x400 and the legacy one.
  ULONG version = (g_options.version.major << 8) | g_options.version.minor;
  if (version >= 0x500) {
    reg.extended = true;
    // An InitDataSize smaller than the struct copies fewer bytes and leaves the rest 0.
    size_t size = std::min<size_t>(TapeInitData->InitDataSize, sizeof(TAPE_INIT_DATA_EX));
    std::memcpy(&reg.data, TapeInitData, size);
  } else {
    // An older class driver reads the record that starts at VerifyInquiry.
    reg.extended = false;
    std::memcpy(&reg.data.VerifyInquiry, TapeInitData, sizeof(TAPE_INIT_DATA));
    // Reads the ULONG just before the record passed in, where InitDataSize sits in an extended
    // record.
    std::memcpy(&reg.sizeBeforeView,
                reinterpret_cast<const uint8_t *>(TapeInitData) -
                    offsetof(TAPE_INIT_DATA_EX, VerifyInquiry),
                sizeof(ULONG));
  }
  return g_options.initializeResult;
}

extern "C" BOOLEAN TapeClassAllocateSrbBuffer(PSCSI_REQUEST_BLOCK Srb, ULONG SrbSize) {
  auto *block = static_cast<RequestBlock *>(Srb->OriginalRequest);
  if (block == nullptr) {
    return FALSE;
  }
  // The index counts from 0 and advances even when the policy refuses.
  ULONG index = block->allocations++;
  if (block->policy != nullptr && *block->policy && !(*block->policy)(index, SrbSize)) {
    return FALSE;
  }
  block->GiveBuffer(SrbSize);
  Srb->DataBuffer = block->buffer.get();
  Srb->DataTransferLength = SrbSize;
  return TRUE;
}

extern "C" VOID TapeClassZeroMemory(PVOID Buffer, ULONG BufferSize) {
  std::memset(Buffer, 0, BufferSize);
}

// Returns the number of leading bytes that match: "abc" against "abd" with Length 3 gives 2.
extern "C" ULONG TapeClassCompareMemory(PVOID Source1, PVOID Source2, ULONG Length) {
  auto *a = static_cast<const uint8_t *>(Source1);
  auto *b = static_cast<const uint8_t *>(Source2);
  ULONG equal = 0;
  while (equal < Length && a[equal] == b[equal]) {
    equal++;
  }
  return equal;
}

extern "C" BOOLEAN PsGetVersion(PULONG MajorVersion, PULONG MinorVersion, PULONG BuildNumber,
                                PUNICODE_STRING CSDVersion) {
  (void)CSDVersion;
  if (MajorVersion != nullptr) *MajorVersion = g_options.version.major;
  if (MinorVersion != nullptr) *MinorVersion = g_options.version.minor;
  if (BuildNumber != nullptr) *BuildNumber = 0;
  return FALSE;  // a free build
}
