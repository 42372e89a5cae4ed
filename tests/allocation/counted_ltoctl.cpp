// Linked into a test build of ltoctl: every operator new of the process is
// counted, and at exit the count is written to the file that
// LTOCTL_COUNT_ALLOCATIONS names, so that a test can show that a data
// request allocates nothing inside the tool.
#include <cstdio>
#include <cstdlib>

#include "tests/allocation/counting_new.h"

namespace {

struct CountAtExit {
  CountAtExit() = default;
  CountAtExit(const CountAtExit &) = delete;
  CountAtExit &operator=(const CountAtExit &) = delete;
  ~CountAtExit() {
    const char *path = std::getenv("LTOCTL_COUNT_ALLOCATIONS");  // NOLINT(concurrency-mt-unsafe)
    if (path == nullptr || *path == '\0') return;
    std::FILE *file = std::fopen(path, "w");
    if (file == nullptr) return;
    (void)std::fprintf(file, "%zu\n", g_allocations.load());
    (void)std::fclose(file);
  }
};

const CountAtExit g_countAtExit;

}  // namespace
