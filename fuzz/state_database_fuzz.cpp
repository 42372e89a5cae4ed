// The drive's database against any file at its path: a database of any
// pages, or text of the form earlier versions kept. It never crashes or
// hangs, a refusal is in words fit for a terminal, no other file is
// touched, and what it accepts reads and saves again. Text the parser
// accepts also formats back to the same drive.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "sim/state_file.h"
#include "sim/state_store.h"

namespace {

// A directory of this process's, made once and emptied for each input.
const std::string &Directory() {
  static const std::string directory = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "lto-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return directory;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void CheckText(std::string_view text) {
  tape::sim::SavedDrive saved;
  std::string error;
  if (!tape::sim::ParseStateFile(text, &saved, &error)) {
    if (tape::sim::Printable(error) != error) std::abort();
    return;
  }
  if (!tape::sim::UnsavableReason(saved.state).empty()) std::abort();
  const std::string again = tape::sim::FormatStateFile(saved.profile, saved.state);
  tape::sim::SavedDrive reloaded;
  if (!tape::sim::ParseStateFile(again, &reloaded, &error)) std::abort();
  if (!(reloaded.profile == saved.profile && reloaded.state == saved.state)) std::abort();
  if (tape::sim::FormatStateFile(reloaded.profile, reloaded.state) != again) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  CheckText(bytes);
  const std::string &directory = Directory();
  for (const auto &entry : std::filesystem::directory_iterator(directory)) {
    std::filesystem::remove_all(entry.path());
  }
  const std::string path = directory + "/drive", other = directory + "/other";
  std::ofstream(path, std::ios::binary) << bytes;
  std::ofstream(other) << "another file";
  {
    tape::sim::StateStore::Problem problem{};
    std::string error;
    std::unique_ptr<tape::sim::StateStore> store =
        tape::sim::StateStore::Open(path, &problem, &error, std::chrono::milliseconds(0));
    if (store == nullptr) {
      if (error.empty() || tape::sim::Printable(error) != error) std::abort();
    } else if (std::optional<tape::sim::SavedDrive> saved = store->TakeLoaded()) {
      // Its tape, where the drive stands and at its ends, read as a command
      // would; damage found in the runs is thrown, not followed.
      try {
        tape::sim::Tape &tape = saved->state.tape;
        for (const uint64_t at : {uint64_t{0}, saved->state.position, tape.Objects()}) {
          (void)tape.BytesBefore(at);
          (void)tape.FilemarksBefore(at);
          if (at < tape.Objects()) (void)tape.At(at);
        }
        tape.Append(tape::sim::TapeEntry{tape::sim::TapeEntry::Filemark, 0});
        std::array<uint8_t, 64> block{};
        (void)store->Data()->Read(0, block);
        (void)store->Save(saved->profile, saved->state, &error);
      } catch (const std::exception &damage) {
        if (std::string_view(damage.what()).empty()) std::abort();
      }
    }
  }
  if (ReadFile(other) != "another file") std::abort();
  return 0;
}
