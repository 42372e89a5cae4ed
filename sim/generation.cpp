#include "sim/generation.h"

#include <array>

namespace tape::sim {

namespace {

// clang-format off
constexpr Generation kGenerations[] = {
    {3, 0x44, 400000, 20, 80},
    {4, 0x46, 800000, 20, 120},
    {5, 0x58, 1500000, 20, 140},
    {6, 0x5A, 2500000, 25, 160},
    {7, 0x5C, 6000000, 25, 300},
    {8, 0x5E, 12000000, 25, 360},
    {9, 0x60, 18000000, 25, 400},
};
// clang-format on

constexpr std::string_view kMediumNames[] = {"data", "worm", "cleaning", "unknown-format"};

}  // namespace

const Generation *FindGeneration(unsigned number) {
  for (const Generation &generation : kGenerations) {
    if (generation.number == number) return &generation;
  }
  return nullptr;
}

bool DriveGenerationValid(unsigned number) {
  return number >= kOldestDrive && number <= kNewestGeneration;
}

Access CartridgeAccess(unsigned drive, unsigned cartridge) {
  if (cartridge > drive) return Access::TooNew;
  if (cartridge + 1 >= drive) return Access::ReadWrite;
  // Up to LTO-7 a drive still reads two generations back; from LTO-8 on only
  // one.
  if (drive <= 7 && cartridge + 2 == drive) return Access::ReadOnly;
  return Access::TooOld;
}

std::span<const std::string_view> MediumNames() { return kMediumNames; }

const char *MediumName(Medium medium) { return kMediumNames[static_cast<size_t>(medium)].data(); }

}  // namespace tape::sim
