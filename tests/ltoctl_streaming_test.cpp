// ltoctl's data commands as a backup uses them: more data than the memory
// the process may have, the input checked before the tape moves, and
// transfers bounded by what a transfer may ask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/driver_under_test.h"
#include "tests/support/ltoctl_run.h"

namespace {

using namespace ltoctl_test;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

class LtoctlStreaming : public ::testing::Test {
 protected:
  std::vector<std::string> Device() {
    std::vector<std::string> args;
    if (const std::string image = tape::testing::ImagePathUnderTest(); !image.empty()) {
      args = {"--driver", image};
    }
    args.insert(args.end(), {"--device", "sim:" + dir_ / "drive"});
    return args;
  }
  Result Use(const std::vector<std::string> &args) {
    std::vector<std::string> full = Device();
    full.insert(full.end(), args.begin(), args.end());
    return RunLtoctl(full, dir_ / "state", {});
  }

  // Runs Command in a shell in the test's directory, the tool with its
  // device in $LTOCTL; gives its exit status.
  int Shell(const std::string &command) {
    // Split by the shell into words: the paths hold no spaces.
    std::string tool = LTOCTL_PATH;
    for (const std::string &arg : Device()) tool += " " + arg;
    const std::string line = "cd '" + dir_.path() + "' && XDG_STATE_HOME='" + dir_ / "state" +
                             "' LTOCTL=\"" + tool + "\" sh -c '" + command + "'";
    return std::system(line.c_str());  // NOLINT(cert-env33-c): the test's own command
  }

  std::string Position() { return Use({"position"}).out; }

  TempDir dir_;
};

// Before, every block written or read was copied into the tool's request
// log and kept to the end of the run: a backup needed as much memory as it
// had data. Under an address-space limit well below the data, the run must
// still carry all of it, and read it all back.
TEST_F(LtoctlStreaming, CarriesMoreDataThanTheMemoryItMayHave) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
  constexpr const char *kLimitKib = "98304";   // 96 MiB of address space
  constexpr const char *kBytes = "167772160";  // 160 MiB of data
  ASSERT_EQ(Shell(std::string("head -c ") + kBytes + " /dev/zero | tr \"\\\\0\" x | (ulimit -v " +
                  kLimitKib + " && $LTOCTL write) >out 2>err"),
            0)
      << ReadFile(dir_ / "err");
  EXPECT_NE(ReadFile(dir_ / "out").find(std::string("Wrote ") + kBytes + " bytes"),
            std::string::npos)
      << ReadFile(dir_ / "out");
  ASSERT_EQ(Shell(std::string("(ulimit -v ") + kLimitKib +
                  " && $LTOCTL rewind read) 2>err | tr -d x | wc -c >count"),
            0)
      << ReadFile(dir_ / "err");
  EXPECT_EQ(ReadFile(dir_ / "count"), "0\n");  // every byte came back, and only those
  EXPECT_NE(ReadFile(dir_ / "err").find(std::string("Read ") + kBytes + " bytes"),
            std::string::npos)
      << ReadFile(dir_ / "err");
}

// An input or output the run cannot use is refused before the tape moves:
// the tape keeps its data and its position.
TEST_F(LtoctlStreaming, RefusesAnUnusableFileBeforeTheTapeMoves) {
  ASSERT_EQ(Shell("printf data >file && mkdir folder"), 0);
  ASSERT_EQ(Use({"write", dir_ / "file", "rewind"}).exitCode, 0);
  const std::string at = Position();
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"write", dir_ / "folder"}, 15, "it is a directory"},
      {{"read", dir_ / "folder"}, 15, "it is a directory"},
      {{"write", dir_ / "drive"}, 15, "the simulated drive's own file"},
      {{"read", dir_ / "drive"}, 15, "the simulated drive's own file"},
      {{"write", "--count", "0", dir_ / "file"}, 1, "give 'weof'"},
      {{"test", "20T"}, 1, "more than the"},
  };
  for (const Case &c : cases) {
    const Result run = Use(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args[0] << " " << c.args.back() << ": " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  EXPECT_EQ(Position(), at);
  // The state file survived being named as the output, and the data is
  // there as written.
  const Result back = Use({"read", dir_ / "back"});
  EXPECT_EQ(back.exitCode, 0) << back.err;
  EXPECT_EQ(ReadFile(dir_ / "back"), "data");
}

// The shell starts the other end of a FIFO a moment after the tool (mkfifo
// p; (sleep 0.2; tar -cf p DIR) & ltoctl write p): the tool waits for it
// before it opens the drive. One that never comes is refused after the
// wait, the drive neither opened nor moved: the commands before it on the
// line did not run either.
TEST_F(LtoctlStreaming, WaitsForAFifosOtherEndBeforeOpeningTheDrive) {
  ASSERT_EQ(Shell("mkfifo in out && head -c 1000000 /dev/urandom >data"), 0);
  ASSERT_EQ(Shell("(sleep 0.3; cat data >in) & $LTOCTL write in >/dev/null 2>err; s=$?; wait; "
                  "exit $s"),
            0)
      << ReadFile(dir_ / "err");
  ASSERT_EQ(Shell("(sleep 0.3; cat out >back) & $LTOCTL rewind read out 2>err; s=$?; wait; "
                  "exit $s"),
            0)
      << ReadFile(dir_ / "err");
  EXPECT_EQ(Shell("cmp data back"), 0);

  const std::string at = Position();
  const std::string state = ReadFile(dir_ / "drive");
  // Both at once: each waits its whole time.
  ASSERT_EQ(Shell("($LTOCTL rewind write in 2>write.err; echo $? >write.code) & "
                  "($LTOCTL rewind read out 2>read.err; echo $? >read.code) & wait"),
            0);
  for (const std::string side : {"write", "read"}) {
    EXPECT_EQ(ReadFile(dir_ / (side + ".code")), "15\n") << side;
    const std::string err = ReadFile(dir_ / (side + ".err"));
    EXPECT_NE(err.find(side == "write" ? "a FIFO that nothing writes: its writer did not come"
                                       : "a FIFO that nothing reads: its reader did not come"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("the drive was not opened"), std::string::npos) << err;
  }
  EXPECT_EQ(ReadFile(dir_ / "drive"), state);
  EXPECT_EQ(Position(), at);
}

// The class driver's promise that a request allocates nothing holds inside
// the tool: a test build of ltoctl counts every operator new of the process
// (tool, host, driver and simulated drive), and a write or read of 128
// transfers allocates no more than one of 16 (one allocation a transfer
// would be 112 more; a few may differ with the length of a number printed).
TEST_F(LtoctlStreaming, ADataRequestAllocatesNothingInsideTheTool) {
  const auto counted = [&](const std::string &drive, const std::string &args) {
    const std::string count = dir_ / ("count-" + drive);
    const std::string line = "cd '" + dir_.path() + "' && XDG_STATE_HOME='" + dir_ / "state" +
                             "' LTOCTL_COUNT_ALLOCATIONS='" + count + "' " + LTOCTL_COUNTED_PATH +
                             " --device sim:" + dir_ / (drive + ".drive") + " " + args +
                             " >/dev/null 2>err";
    EXPECT_EQ(std::system(line.c_str()), 0) << args << ": " << ReadFile(dir_ / "err");  // NOLINT
    return std::stol(ReadFile(count));
  };
  ASSERT_EQ(Shell("head -c 4194304 /dev/urandom >small && head -c 33554432 /dev/urandom >large"),
            0);
  struct Pair {
    const char *what;
    long small, large;
  };
  const std::vector<Pair> pairs = {
      {"write", counted("small", "write small"), counted("large", "write large")},
      {"read", counted("small", "rewind read back"), counted("large", "rewind read back")},
  };
  for (const Pair &pair : pairs) {
    EXPECT_GT(pair.small, 0) << pair.what;  // the count was taken
    EXPECT_LE(std::labs(pair.large - pair.small), 8)
        << pair.what << ": " << pair.small << " allocations for 16 transfers, " << pair.large
        << " for 128";
  }
}

// Through the smallest ring, data of many transfers comes back byte for
// byte; a variable read bounded below the blocks on tape says the block was
// longer and what bounded the read.
TEST_F(LtoctlStreaming, TheRingAndTheTransferBoundKeepEveryByte) {
  ASSERT_EQ(Shell("head -c 3000000 /dev/urandom >in && $LTOCTL write --buffer 1 in >/dev/null && "
                  "$LTOCTL rewind read --buffer 1 out >/dev/null && cmp in out"),
            0);
  ASSERT_EQ(Use({"rewind"}).exitCode, 0);
  const Result bounded = Use({"read", "--max-transfer", "65536", dir_ / "cut"});
  EXPECT_NE(bounded.exitCode, 0);
  EXPECT_NE(bounded.err.find("a block longer than the 65536 bytes asked for, bounded by "
                             "--max-transfer"),
            std::string::npos)
      << bounded.err;
}

}  // namespace
