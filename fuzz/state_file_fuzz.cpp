// The state file parser against any text: it never crashes or hangs, and
// what it accepts saves to text that loads back to the same drive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim/state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  tape::sim::SavedDrive saved;
  std::string error;
  if (!tape::sim::ParseStateFile(text, &saved, &error)) {
    // A refusal quotes nothing a terminal would act on.
    if (tape::sim::Printable(error) != error) std::abort();
    return 0;
  }
  if (!tape::sim::UnsavableReason(saved.state).empty()) std::abort();
  const std::string again = tape::sim::FormatStateFile(saved.profile, saved.state);
  tape::sim::SavedDrive reloaded;
  if (!tape::sim::ParseStateFile(again, &reloaded, &error)) std::abort();
  if (!(reloaded.profile == saved.profile && reloaded.state == saved.state)) std::abort();
  if (tape::sim::FormatStateFile(reloaded.profile, reloaded.state) != again) std::abort();
  return 0;
}
