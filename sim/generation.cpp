/*
 * Reports which LTO generations the drive knows, what a drive of one generation may do with a
 * cartridge of another, and each medium kind's name. FindGeneration checks the number's range
 * before looking it up in the shared table.
 */
#include "sim/generation.h"

#include <array>

namespace tape::sim {

namespace {

constexpr std::string_view kMediumNames[] = {"data", "worm", "cleaning", "unknown-format"};

}  // namespace

const Generation *FindGeneration(unsigned number) {
  if (number < kOldestCartridge || number > kNewestGeneration) return nullptr;
  return TapeGenerationOfNumber(number);
}

bool DriveGenerationValid(unsigned number) {
  return number >= kOldestDrive && number <= kNewestGeneration;
}

Access CartridgeAccess(unsigned drive, unsigned cartridge) {
  if (cartridge > drive) return Access::TooNew;
  // For example, a drive of generation 8 reads and writes cartridges of generations 8 and 7, finds
  // 6 too old, and finds 9 too new.
  if (cartridge + 1 >= drive) return Access::ReadWrite;
  // Up to LTO-7 a drive still reads two generations back; from LTO-8 on only
  // one.
  if (drive <= 7 && cartridge + 2 == drive) return Access::ReadOnly;
  return Access::TooOld;
}

std::span<const std::string_view> MediumNames() { return kMediumNames; }

// The enum value is the index, so kMediumNames must list names in Medium's order.
const char *MediumName(Medium medium) { return kMediumNames[static_cast<size_t>(medium)].data(); }

}  // namespace tape::sim
