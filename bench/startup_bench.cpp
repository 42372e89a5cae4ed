// What starting ltoctl costs beside starting a trivial program: each run
// forks and executes the program and waits for it. The ratio of the two
// figures is what counts: the tool links its libraries in, so that the
// dynamic loader has little to resolve.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace {

bool RunOnce(const char *path, std::vector<std::string> args) {
  std::vector<char *> argv;
  args.insert(args.begin(), path);
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const bool spawned = posix_spawn(&pid, path, &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

void Start(benchmark::State &state, const char *path, std::vector<std::string> args) {
  for (auto _ : state) {
    if (!RunOnce(path, args)) {
      state.SkipWithError("the program did not run");
      return;
    }
  }
}

void TrivialProgram(benchmark::State &state) { Start(state, "/bin/true", {}); }
void LtoctlVersion(benchmark::State &state) { Start(state, LTOCTL_PATH, {"--version"}); }

BENCHMARK(TrivialProgram)->Unit(benchmark::kMicrosecond);
BENCHMARK(LtoctlVersion)->Unit(benchmark::kMicrosecond);

}  // namespace
