// State behind the five services the miniclass driver imports.
#pragma once

#include <cstdint>
#include <memory>

#include "class_driver.h"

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

// The request block of one request and the buffers it owns. The SRB's
// OriginalRequest points back here.
struct RequestBlock {
  RequestBlock();
  RequestBlock(const RequestBlock &) = delete;
  RequestBlock &operator=(const RequestBlock &) = delete;

  SCSI_REQUEST_BLOCK srb{};
  std::unique_ptr<uint8_t[]> buffer;
  ULONG bufferSize = 0;
  ULONG allocations = 0;
  const AllocationPolicy *policy = nullptr;
  uint8_t sense[kSenseBufferLength]{};

  // The part of the data buffer a command may use.
  ULONG UsableLength() const;
};

}  // namespace tape::platform
