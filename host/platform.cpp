// The class driver's and kernel's services, as the miniclass driver imports
// them.
#include "platform.h"

#include <algorithm>
#include <cstring>

namespace tape::platform {

namespace {
Registration *g_loading = nullptr;
LoadOptions g_options;
}  // namespace

LoadScope::LoadScope(Registration *registration, const LoadOptions &options) {
  g_loading = registration;
  g_options = options;
  registration->version = options.version;
}

LoadScope::~LoadScope() { g_loading = nullptr; }

RequestBlock::RequestBlock() {
  srb.Length = sizeof(srb);
  srb.OriginalRequest = this;
  srb.SenseInfoBuffer = sense;
  srb.SenseInfoBufferLength = kSenseBufferLength;
}

ULONG RequestBlock::UsableLength() const {
  if (srb.DataBuffer != buffer.get() || srb.DataBuffer == nullptr) {
    return 0;
  }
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
  ULONG version = (g_options.version.major << 8) | g_options.version.minor;
  if (version >= 0x500) {
    reg.extended = true;
    size_t size = std::min<size_t>(TapeInitData->InitDataSize, sizeof(TAPE_INIT_DATA_EX));
    std::memcpy(&reg.data, TapeInitData, size);
  } else {
    // An older class driver reads the record that starts at VerifyInquiry.
    reg.extended = false;
    std::memcpy(&reg.data.VerifyInquiry, TapeInitData, sizeof(TAPE_INIT_DATA));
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
  ULONG index = block->allocations++;
  if (block->policy != nullptr && *block->policy && !(*block->policy)(index, SrbSize)) {
    return FALSE;
  }
  // Exactly the size asked for, so that a read past it is caught.
  block->buffer = std::make_unique<uint8_t[]>(SrbSize);
  block->bufferSize = SrbSize;
  Srb->DataBuffer = block->buffer.get();
  Srb->DataTransferLength = SrbSize;
  return TRUE;
}

extern "C" VOID TapeClassZeroMemory(PVOID Buffer, ULONG BufferSize) {
  std::memset(Buffer, 0, BufferSize);
}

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
