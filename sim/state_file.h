// The simulated drive's profile and state as a line-based text file, so that
// one run of a program after another works on the same drive and tape.
#pragma once

#include <string>
#include <string_view>

#include "sim/drive.h"

namespace tape::sim {

// The first line of every state file; the number is the format's version.
inline constexpr std::string_view kStateFileMagic = "lto-sim-state";
inline constexpr int kStateFileVersion = 1;

struct SavedDrive {
  Profile profile;
  DriveState state;
};

std::string FormatStateFile(const Profile &profile, const DriveState &state);

// Fills Saved from a whole file's text. On failure Error names the line and
// what is wrong with it, and Saved is left unchanged.
bool ParseStateFile(std::string_view text, SavedDrive *saved, std::string *error);

enum class LoadOutcome { Loaded, Missing, Failed };

LoadOutcome LoadStateFile(const std::string &path, SavedDrive *saved, std::string *error);

// Writes beside Path and renames over it, so that a reader never sees half
// a file.
bool SaveStateFile(const std::string &path, const Profile &profile, const DriveState &state,
                   std::string *error);

}  // namespace tape::sim
