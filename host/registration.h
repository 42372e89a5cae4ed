// What the class driver takes from the driver's registration, and how it
// loads the driver: shared by the class driver and the services the driver
// imports, below both.
#pragma once

#include <functional>
#include <memory>

#include "host/routine_call.h"
#include "tape_platform.h"

namespace tape {

class DriverImage;

struct SystemVersion {
  ULONG major = 10;
  ULONG minor = 0;
};

// What the class driver took from the registration, as the class driver of
// the reported system version reads it.
struct Registration {
  NTSTATUS status = STATUS_UNSUCCESSFUL;  // what DriverEntry returned
  bool called = false;                    // TapeClassInitialize ran
  bool extended = false;                  // read as the extended record
  SystemVersion version;
  TAPE_INIT_DATA_EX data{};  // legacy reads leave the extended-only fields 0
  const void *driverObject = nullptr;
  const void *registryPath = nullptr;
  // Legacy reads only: the four bytes just before the view, where an
  // extended record keeps InitDataSize.
  ULONG sizeBeforeView = 0;
  // The kernel image the routines live in; null when the driver is linked
  // into this program. Kept mapped while the registration is.
  std::shared_ptr<const DriverImage> image;

  CallingConvention Convention() const {
    return image ? CallingConvention::Windows : CallingConvention::Native;
  }
};

struct LoadOptions {
  SystemVersion version;
  NTSTATUS initializeResult = STATUS_SUCCESS;  // what TapeClassInitialize answers
  std::shared_ptr<const DriverImage> image;    // null: the driver linked in
};

// Lets tests refuse a data buffer: called with the allocation's index in the
// request (from 0) and its size; false refuses it.
using AllocationPolicy = std::function<bool(ULONG index, ULONG size)>;

}  // namespace tape
