// LTO generations as drives and cartridges know them: density codes, native
// capacities, and which cartridge generations a drive of each generation
// reads and writes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "tape_facts.h"

namespace tape::sim {

// The shared table's formats, of which the drive knows those from
// kOldestCartridge on.
using Generation = TapeGeneration;

// Cartridge generations from the oldest a drive here still reads.
inline constexpr uint8_t kOldestCartridge = 3;
inline constexpr uint8_t kOldestDrive = 5;
inline constexpr uint8_t kNewestGeneration = 9;

// The generation of that number, if the drive knows it, or nullptr.
const Generation *FindGeneration(unsigned number);
bool DriveGenerationValid(unsigned number);

// What a drive of one generation can do with a cartridge of another.
enum class Access : uint8_t {
  ReadWrite,
  ReadOnly,  // an older format the drive reads but no longer writes
  TooOld,    // an older format the drive no longer reads
  TooNew,    // a newer format the drive does not know
};

Access CartridgeAccess(unsigned driveGeneration, unsigned cartridgeGeneration);

// The kinds of cartridge an operator can put in a drive.
enum class Medium : uint8_t { Data, Worm, Cleaning, UnknownFormat };

std::span<const std::string_view> MediumNames();
const char *MediumName(Medium medium);

}  // namespace tape::sim
