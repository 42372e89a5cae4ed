// ltoctl write and read as a user runs them, with the tool's defaults, on
// the simulated drive kept in a file: each against what the user would run
// instead on the same bytes and the same disk (dd bs=256K conv=fsync for
// writing, cat for reading), in turns. Beside each ratio of times, each
// one's resident memory and CPU per GiB, from the kernel's account of the
// finished process. A second pair shows what the ring of buffers gains when
// the producer comes in bursts and the drive is slow: --buffer 1 (two
// transfers) against the default.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct Cost {
  double seconds = 0;
  double cpuSeconds = 0;   // user and system
  double residentMib = 0;  // the most the process held
};

// Runs Command with sh, and what the kernel counted for it and its
// children. False when it failed.
bool RunCounted(const std::string &command, Cost *cost) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return false;
  // The account of the shell holds the programs it waited for: their CPU
  // added up, the largest resident set of them.
  const auto seconds = [](const timeval &t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  cost->seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cost->cpuSeconds += seconds(usage.ru_utime) + seconds(usage.ru_stime);
  cost->residentMib = std::max(cost->residentMib, static_cast<double>(usage.ru_maxrss) / 1024);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/ltoctl-stream-bench-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~Scratch() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs First and Second in turns each iteration, counting each.
bool InTurns(benchmark::State &state, const std::string &first, const std::string &second,
             Cost *firstCost, Cost *secondCost) {
  for (auto _ : state) {
    if (!RunCounted(first, firstCost) || !RunCounted(second, secondCost)) {
      state.SkipWithError("a run failed");
      return false;
    }
  }
  return true;
}

std::string Tool(const Scratch &dir, const std::string &extra = {}) {
  return std::string(LTOCTL_PATH) + " -f sim:" + dir / "drive" + extra;
}

void Report(benchmark::State &state, const Cost &tool, const Cost &other, double gib,
            const char *otherName) {
  const double runs = static_cast<double>(state.iterations());
  state.counters["ltoctl_s"] = tool.seconds / runs;
  state.counters[std::string(otherName) + "_s"] = other.seconds / runs;
  state.counters["ratio"] = tool.seconds / other.seconds;
  state.counters["ltoctl_cpu_s_per_gib"] = tool.cpuSeconds / runs / gib;
  state.counters[std::string(otherName) + "_cpu_s_per_gib"] = other.cpuSeconds / runs / gib;
  state.counters["ltoctl_rss_mib"] = tool.residentMib;
  state.counters[std::string(otherName) + "_rss_mib"] = other.residentMib;
}

// Arg: MiB of data.
void LtoctlWriteAgainstDd(benchmark::State &state) {
  Scratch dir;
  const std::string bytes = std::to_string(state.range(0) << 20);
  const std::string input = dir / "input";
  if (std::system(("head -c " + bytes + " /dev/urandom >" + input).c_str()) != 0) {
    state.SkipWithError("cannot make the input");
    return;
  }
  Cost tool, dd;
  if (!InTurns(state, Tool(dir) + " rewind write " + input + " >/dev/null",
               "dd if=" + input + " of=" + dir / "copy" + " bs=256K conv=fsync 2>/dev/null", &tool,
               &dd)) {
    return;
  }
  Report(state, tool, dd, static_cast<double>(state.range(0)) / 1024, "dd");
}

void LtoctlReadAgainstCat(benchmark::State &state) {
  Scratch dir;
  const std::string bytes = std::to_string(state.range(0) << 20);
  const std::string input = dir / "input";
  if (std::system(("head -c " + bytes + " /dev/urandom >" + input + " && " + Tool(dir) + " write " +
                   input + " >/dev/null")
                      .c_str()) != 0) {
    state.SkipWithError("cannot put the data on tape");
    return;
  }
  Cost tool, cat;
  if (!InTurns(state, Tool(dir) + " rewind read " + dir / "back" + " 2>/dev/null",
               "cat " + input + " >" + dir / "copy", &tool, &cat)) {
    return;
  }
  Report(state, tool, cat, static_cast<double>(state.range(0)) / 1024, "cat");
}

// A producer that sends 4 MiB at a time with a pause between, to a drive
// that takes 100 MB/s: with two transfers of buffer the drive waits for
// each burst; with the default ring it takes one burst while the next comes.
void RingAgainstTwoTransfers(benchmark::State &state) {
  Scratch dir;
  const std::string bursts =
      "for i in $(seq 16); do head -c 4194304 /dev/zero; sleep 0.04; done | ";
  const std::string slow = " --sim-rate 100M";
  Cost ring, two;
  if (!InTurns(state, bursts + Tool(dir, slow) + " rewind write >/dev/null",
               bursts + Tool(dir, slow) + " rewind write --buffer 1 >/dev/null", &ring, &two)) {
    return;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["ring_s"] = ring.seconds / runs;
  state.counters["two_transfers_s"] = two.seconds / runs;
  state.counters["ratio"] = two.seconds / ring.seconds;
}

BENCHMARK(LtoctlWriteAgainstDd)->Arg(16)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(LtoctlReadAgainstCat)->Arg(16)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(RingAgainstTwoTransfers)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
