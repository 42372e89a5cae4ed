// Runs a program as a child process, as a person runs it from a shell: its
// standard streams in files or on /dev/null, variables added to its
// environment, some standard descriptors closed; and what the kernel
// counted for it. Shared by the tests and the benchmarks that run ltoctl
// as a process.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace tape::testing {

struct ChildSetup {
  std::string out, err;          // files for its output; empty: /dev/null
  std::vector<std::string> env;  // NAME=VALUE, added to the environment
  std::vector<int> closed;       // standard descriptors it starts without
};

struct ChildEnd {
  bool ran = false;            // started and waited for
  bool killed = false;         // by SIGKILL
  int exitCode = -1;           // when it exited
  uint64_t residentBytes = 0;  // the most it held
};

inline ChildEnd RunChild(const std::string &program, const std::vector<std::string> &args,
                         const ChildSetup &setup = {}) {
  // Everything the child needs is made before it is forked.
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> pointers;
  for (std::string &arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  std::vector<std::string> env = setup.env;
  const char *out = setup.out.empty() ? "/dev/null" : setup.out.c_str();
  const char *err = setup.err.empty() ? "/dev/null" : setup.err.c_str();
  const pid_t child = ::fork();
  if (child == 0) {
    const int o = ::open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int n = ::open("/dev/null", O_RDONLY);
    ::dup2(n, STDIN_FILENO);
    ::dup2(o, STDOUT_FILENO);
    ::dup2(e, STDERR_FILENO);
    for (const int fd : {o, e, n}) {
      if (fd > STDERR_FILENO) ::close(fd);
    }
    for (const int fd : setup.closed) ::close(fd);
    for (std::string &variable : env) ::putenv(variable.data());
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  ChildEnd end;
  int status = 0;
  struct rusage usage {};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return end;
  end.ran = true;
  end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  end.residentBytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
  return end;
}

}  // namespace tape::testing
