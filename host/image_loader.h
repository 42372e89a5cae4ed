// Runs the kernel image ltotape.sys inside this process: maps it away from
// its preferred base, applies its base relocations, binds its imports to the
// host's platform services through Windows x64 calling-convention entry
// points, and gives each section the protection its flags ask for.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "tape_platform.h"

namespace tape {

class DriverImage {
 public:
  // Nullptr with Error set when the file cannot be read, or is not an image
  // that builds in this project pass: a native x86-64 image with checksum,
  // relocations, unwind data, no section both writable and executable, no
  // writable section but an .idata holding the import table, and importing
  // exactly the five platform services.
  static std::shared_ptr<const DriverImage> Load(const std::string &path, std::string *error);
  static std::shared_ptr<const DriverImage> FromBytes(std::span<const uint8_t> file,
                                                      std::string *error);

  ~DriverImage();
  DriverImage(const DriverImage &) = delete;
  DriverImage &operator=(const DriverImage &) = delete;

  // DriverEntry, to be called with the Windows calling convention.
  using Entry = NTSTATUS (*)(PDRIVER_OBJECT, PUNICODE_STRING);
  Entry EntryPoint() const;

  // Where RVA lies in the mapping; nullptr when outside it.
  void *At(uint32_t rva) const;
  bool Contains(const void *address) const;
  uintptr_t Base() const { return reinterpret_cast<uintptr_t>(base_); }
  size_t Size() const { return size_; }
  uint64_t PreferredBase() const { return preferredBase_; }

 private:
  DriverImage() = default;

  void *base_ = nullptr;
  size_t size_ = 0;
  uint64_t preferredBase_ = 0;
  uint32_t entry_ = 0;
};

}  // namespace tape
