// What one run of `ltoctl status`, `info` and `position` costs on the
// simulated drive: the SCSI commands on the wire (counted from --trace,
// where every command sent shows as one answer line), the instructions of
// the whole process (valgrind's callgrind, run once per command when it is
// installed), and the time per run. With LTOCTL_BASELINE naming an older
// build of the tool, the same figures are taken of it in the same run, and
// the ratios of the two given.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

// Runs Path with Args, standard output to /dev/null and standard error to
// ErrPath; true when it exited 0.
bool Run(const std::string &path, std::vector<std::string> args, const std::string &errPath) {
  std::vector<char *> argv;
  args.insert(args.begin(), path);
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const bool spawned =
      posix_spawnp(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

std::string ReadAll(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ErrPath() { return "/tmp/ltoctl-commands-bench." + std::to_string(getpid()); }

// The commands on the wire: each answer shows in the trace as one line.
double CommandsPerRun(const std::string &tool, const std::string &command) {
  if (!Run(tool, {"-f", "sim:", "--trace", command}, ErrPath())) return -1;
  std::istringstream lines(ReadAll(ErrPath()));
  double count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("<- ") != std::string::npos) count++;
  }
  return count;
}

// Instructions of one run under callgrind; 0 when valgrind is not there.
double InstructionsPerRun(const std::string &tool, const std::string &command) {
  if (!Run("valgrind",
           {"--tool=callgrind", "--callgrind-out-file=/dev/null", tool, "-f", "sim:", command},
           ErrPath())) {
    return 0;
  }
  const std::string text = ReadAll(ErrPath());
  const std::string marker = "Collected : ";
  const size_t at = text.find(marker);
  return at == std::string::npos ? 0 : std::strtod(text.c_str() + at + marker.size(), nullptr);
}

struct Figures {
  double commands = 0;
  double instructions = 0;
};

Figures Measure(const std::string &tool, const std::string &command) {
  return {CommandsPerRun(tool, command), InstructionsPerRun(tool, command)};
}

void Command(benchmark::State &state, const char *command) {
  const Figures now = Measure(LTOCTL_PATH, command);
  if (now.commands < 0) {
    state.SkipWithError("ltoctl did not run");
    return;
  }
  for (auto _ : state) {
    if (!Run(LTOCTL_PATH, {"-f", "sim:", command}, "/dev/null")) {
      state.SkipWithError("ltoctl failed");
      return;
    }
  }
  state.counters["scsi_commands"] = now.commands;
  if (now.instructions > 0) state.counters["instructions"] = now.instructions;
  // The same figures of an older build, and the ratios: what changed.
  const char *baseline = std::getenv("LTOCTL_BASELINE");
  if (baseline == nullptr || *baseline == '\0') return;
  const Figures then = Measure(baseline, command);
  if (then.commands <= 0) return;
  state.counters["baseline_scsi_commands"] = then.commands;
  state.counters["scsi_commands_ratio"] = now.commands / then.commands;
  if (then.instructions > 0 && now.instructions > 0) {
    state.counters["baseline_instructions"] = then.instructions;
    state.counters["instructions_ratio"] = now.instructions / then.instructions;
  }
  std::remove(ErrPath().c_str());
}

void LtoctlStatus(benchmark::State &state) { Command(state, "status"); }
void LtoctlInfo(benchmark::State &state) { Command(state, "info"); }
void LtoctlPosition(benchmark::State &state) { Command(state, "position"); }

BENCHMARK(LtoctlStatus)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(LtoctlInfo)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(LtoctlPosition)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
