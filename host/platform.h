// State behind the five services the miniclass driver imports.
#pragma once

#include <cstdint>
#include <memory>

#include "host/registration.h"

namespace tape::platform {

// While alive, PsGetVersion answers the given version and
// TapeClassInitialize records into the given registration.
class LoadScope {
 public:
  LoadScope(Registration *registration, const LoadOptions &options);
  ~LoadScope();
  LoadScope(const LoadScope &) = delete;
  LoadScope &operator=(const LoadScope &) = delete;
};

inline constexpr size_t kSenseBufferLength = 32;

// The request block and the buffers it owns. The SRB's OriginalRequest
// points back here. A device keeps one for all its requests: the data
// buffer's storage grows to the largest size asked for and is then reused,
// so that a request in the steady state allocates nothing.
struct RequestBlock {
  RequestBlock();
  ~RequestBlock();
  RequestBlock(const RequestBlock &) = delete;
  RequestBlock &operator=(const RequestBlock &) = delete;

  // Makes the block what a new one is, for the next request; keeps the
  // storage.
  void Reset();
  // Makes the data buffer a cleared one of exactly Size bytes.
  void GiveBuffer(ULONG size);

  SCSI_REQUEST_BLOCK srb{};
  std::unique_ptr<uint8_t[]> buffer;  // the storage; the data buffer starts it
  ULONG bufferCapacity = 0;
  ULONG bufferSize = 0;  // of the data buffer given last
  ULONG allocations = 0;
  const AllocationPolicy *policy = nullptr;
  uint8_t sense[kSenseBufferLength]{};

  // The part of the data buffer a command may use.
  ULONG UsableLength() const;
};

}  // namespace tape::platform
