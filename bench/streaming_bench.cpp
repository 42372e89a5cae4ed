// ltoctl write and read as a user runs them, with the tool's defaults: on
// the simulated drive kept in a file, each against what the user would run
// instead on the same bytes and the same disk (dd bs=256K conv=fsync for
// writing, cat for reading); over iSCSI to the tests' target, against the
// fastest loop of the iSCSI library alone of the same block size
// (raw_iscsi_copy). The two run in turns, and each figure is the median of
// the turns, so that a machine loaded by others meets both alike. Beside
// each ratio of times, each one's resident memory and CPU per GiB, from the
// kernel's account of the finished process. A second pair shows what the
// ring of buffers gains when the producer comes in bursts and the drive is
// slow: --buffer 1 (two transfers) against the default.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/target_url.h"

namespace {

// What the kernel counted for each run of one command.
struct Cost {
  std::vector<double> seconds;
  std::vector<double> cpuSeconds;  // user and system
  double residentMib = 0;          // the most the process held
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The median over the turns of First's time over Second's in the same turn.
double MedianRatio(const Cost &first, const Cost &second) {
  std::vector<double> ratios;
  for (size_t i = 0; i < std::min(first.seconds.size(), second.seconds.size()); i++) {
    ratios.push_back(first.seconds[i] / second.seconds[i]);
  }
  return Median(ratios);
}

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
  cost->seconds.push_back(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  cost->cpuSeconds.push_back(seconds(usage.ru_utime) + seconds(usage.ru_stime));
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

// Runs the commands in turns each iteration, counting each in its Cost.
bool InTurns(benchmark::State &state, const std::vector<std::pair<std::string, Cost *>> &turns) {
  for (auto _ : state) {
    for (const auto &[command, cost] : turns) {
      if (!RunCounted(command, cost)) {
        state.SkipWithError(("a run failed: " + command).c_str());
        return false;
      }
    }
  }
  return true;
}

bool InTurns(benchmark::State &state, const std::string &first, const std::string &second,
             Cost *firstCost, Cost *secondCost) {
  return InTurns(state, {{first, firstCost}, {second, secondCost}});
}

std::string Tool(const Scratch &dir, const std::string &extra = {}) {
  return std::string(LTOCTL_PATH) + " -f sim:" + dir / "drive" + extra;
}

// Medians of the turns: each one's time, the ratio of the tool's time to
// the other's in the same turn, CPU per GiB, and the largest resident set.
void Report(benchmark::State &state, const Cost &tool, const Cost &other, double gib,
            const std::string &otherName) {
  state.counters["ltoctl_s"] = Median(tool.seconds);
  state.counters[otherName + "_s"] = Median(other.seconds);
  state.counters["ratio"] = MedianRatio(tool, other);
  state.counters["ltoctl_cpu_s_per_gib"] = Median(tool.cpuSeconds) / gib;
  state.counters[otherName + "_cpu_s_per_gib"] = Median(other.cpuSeconds) / gib;
  state.counters["ltoctl_rss_mib"] = tool.residentMib;
  state.counters[otherName + "_rss_mib"] = other.residentMib;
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
  state.counters["ring_s"] = Median(ring.seconds);
  state.counters["two_transfers_s"] = Median(two.seconds);
  state.counters["ratio"] = Median(two.seconds) / Median(ring.seconds);
}

// A file of MiB random mebibytes in Dir, and the target's URL; false (the
// benchmark skipped) when either cannot be had.
bool IscsiInput(benchmark::State &state, const Scratch &dir, std::string *url) {
  *url = bench::TargetUrl();
  if (url->empty()) {
    state.SkipWithError(
        "no iSCSI target: start one with scripts/iscsi-target.sh start DIR and set "
        "LTO_ISCSI_URL to DIR/url");
    return false;
  }
  const std::string bytes = std::to_string(state.range(0) << 20);
  if (std::system(("head -c " + bytes + " /dev/urandom >" + dir / "input").c_str()) != 0) {
    state.SkipWithError("cannot make the input");
    return false;
  }
  return true;
}

std::string Raw(const std::string &action, const std::string &url, const std::string &file) {
  return std::string(RAW_ISCSI_COPY_PATH) + " " + action + " '" + url + "' " + file;
}

// Over iSCSI, ltoctl write FILE from the beginning of the tape against the
// library's loop writing the same 256 KiB blocks and a filemark. Arg: MiB;
// the tests' target holds a tape of 64 MB, so that 256 MiB and 1 GiB need
// one started with LTO_TARGET_TAPE_MB=1100.
void LtoctlWriteOverIscsiAgainstLibrary(benchmark::State &state) {
  Scratch dir;
  std::string url;
  if (!IscsiInput(state, dir, &url)) return;
  Cost tool, raw;
  if (!InTurns(state,
               std::string(LTOCTL_PATH) + " -f '" + url + "' rewind write " + dir / "input" +
                   " >/dev/null",
               Raw("write", url, dir / "input"), &tool, &raw)) {
    return;
  }
  Report(state, tool, raw, static_cast<double>(state.range(0)) / 1024, "libiscsi");
}

// Over iSCSI, ltoctl read FILE from the beginning of the tape to its
// filemark against the library's loop reading the same 256 KiB blocks, and
// against the same loop asking, as ltoctl does, for the longest block READ
// BLOCK LIMITS states (a reader of variable blocks cannot know their size):
// ratio is ltoctl over the fastest loop, ratio_same_ask over the loop that
// asks what ltoctl asks.
void LtoctlReadOverIscsiAgainstLibrary(benchmark::State &state) {
  Scratch dir;
  std::string url;
  if (!IscsiInput(state, dir, &url)) return;
  if (std::system(Raw("write", url, dir / "input").c_str()) != 0) {
    state.SkipWithError("cannot put the data on tape");
    return;
  }
  const std::string blocks = std::to_string(state.range(0) * 4);
  Cost tool, raw, sameAsk;
  if (!InTurns(state, {{std::string(LTOCTL_PATH) + " -f '" + url + "' rewind read " + dir / "back" +
                            " >/dev/null 2>&1",
                        &tool},
                       {Raw("read", url, dir / "copy") + " " + blocks, &raw},
                       {Raw("read-longest", url, dir / "copy2") + " " + blocks, &sameAsk}})) {
    return;
  }
  // Each read back what was written (checked once, outside the times).
  if (std::system(("cmp -s " + dir / "input" + " " + dir / "back" + " && cmp -s " + dir / "input" +
                   " " + dir / "copy" + " && cmp -s " + dir / "input" + " " + dir / "copy2")
                      .c_str()) != 0) {
    state.SkipWithError("what was read back differs from what was written");
    return;
  }
  const double gib = static_cast<double>(state.range(0)) / 1024;
  Report(state, tool, raw, gib, "libiscsi");
  state.counters["libiscsi_same_ask_s"] = Median(sameAsk.seconds);
  state.counters["ratio_same_ask"] = MedianRatio(tool, sameAsk);
  state.counters["libiscsi_same_ask_cpu_s_per_gib"] = Median(sameAsk.cpuSeconds) / gib;
}

BENCHMARK(LtoctlWriteAgainstDd)
    ->Arg(16)
    ->Arg(256)
    ->Arg(1024)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(LtoctlReadAgainstCat)
    ->Arg(16)
    ->Arg(256)
    ->Arg(1024)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RingAgainstTwoTransfers)->Iterations(3)->Unit(benchmark::kMillisecond);
// The tests' target holds 64 MB unless started with a larger tape.
void IscsiSizes(benchmark::internal::Benchmark *benchmark) {
  benchmark->Arg(16)->Arg(48)->Arg(256)->Arg(1024)->Iterations(5)->Unit(benchmark::kMillisecond);
}
BENCHMARK(LtoctlWriteOverIscsiAgainstLibrary)->Apply(IscsiSizes);
BENCHMARK(LtoctlReadOverIscsiAgainstLibrary)->Apply(IscsiSizes);

}  // namespace
