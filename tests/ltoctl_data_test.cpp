// ltoctl's cartridge memory and data commands as an operator uses them, as a
// process on a simulated drive kept in a state file between runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/driver_under_test.h"
#include "tests/support/ltoctl_run.h"

namespace {

using namespace ltoctl_test;

// Runs ltoctl as a separate process against a simulated drive whose tape, position and cartridge
// counters live in a state directory under the fixture's temporary directory, so each run sees
// what earlier runs left behind. Use puts the driver image (when one is under test) and the
// drive's device ahead of the caller's arguments and hands them, with that state directory, to
// RunLtoctl. Shell runs shell pipelines against the same drive and state through environment
// variables, so tape data can travel on standard input and output. RandomFile makes seeded input
// that a later read is compared against byte for byte. Within a test the order of runs matters:
// what one run writes or where it leaves the tape is what the next run finds.
class LtoctlData : public ::testing::Test {
 protected:
  // The driver option is added only when ImagePathUnderTest gives a non-empty path; otherwise
  // ltoctl runs without --driver.
  Result Use(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
    std::vector<std::string> full;
    if (const std::string image = tape::testing::ImagePathUnderTest(); !image.empty()) {
      full = {"--driver", image};
    }
    // The global options come first, so a caller's list may chain several commands in one run, as
    // in {"unload", "load"} or {"rewind", "read", ...}.
    full.insert(full.end(), {"--device", "sim:" + dir_ / "drive"});
    full.insert(full.end(), args.begin(), args.end());
    // Every call passes the same state directory, which is what carries the simulated drive from
    // one run to the next.
    return RunLtoctl(full, dir_ / "state", env);
  }

  // Runs Command in a shell with the drive's device in $LTOCTL_DEVICE and
  // the tool in $LTOCTL; gives its exit status.
  int Shell(const std::string &command) {
    // XDG_STATE_HOME is the same directory Use passes to RunLtoctl, so Shell and Use act on one
    // drive. The command is wrapped in single quotes for sh -c, which is why the tests' commands
    // quote with double quotes only.
    const std::string line = "cd '" + dir_.path() + "' && XDG_STATE_HOME='" + dir_ / "state" +
                             "' LTOCTL='" + LTOCTL_PATH + "' LTOCTL_DEVICE='sim:" + dir_ / "drive" +
                             "' sh -c '" + command + "'";
    // std::system gives a wait status rather than a plain exit code; the tests only compare it
    // with 0, which means success either way.
    return std::system(line.c_str());  // NOLINT(cert-env33-c): the test's own command
  }

  // A file of Size random bytes in the test's directory.
  std::string RandomFile(const std::string &name, size_t size, unsigned seed) {
    // A fixed seed yields the same bytes on every run, so a failure can be reproduced;
    // static_cast<char> keeps only the low 8 bits of each draw.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes) c = static_cast<char>(random());
    // The temporary stream is flushed and closed at the end of this statement, before any ltoctl
    // run reads the file.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return bytes;
  }

  std::string File(const std::string &name) { return ReadFile(dir_ / name); }

  // The logical block the tape stands at.
  std::string Position() { return Use({"position"}).out; }

  // Holds the simulated drive, its state directory and every input and output file of the test.
  TempDir dir_;
};

// ---------------------------------------------------------------------------
// attributes

TEST_F(LtoctlData, AttributesShowTheCartridgesMemoryAndUnknownWithWhy) {
  // A fresh drive's cartridge has been loaded once, hence "Loads: 1".
  Result run = Use({"attributes"});
  ASSERT_EQ(run.exitCode, 0) << Describe({"attributes"}, run);
  for (const char *line :
       {"Cartridge memory of sim:", "  Manufacturer:        MORVALE\n",
        "  Medium type:         data\n", "  Density code:        0x5E\n",
        "  Loads:               1\n", "  Capacity:            12.00 TB\n",
        "  Written in its life: 0 bytes\n",
        "  Barcode:             unknown (not held by the cartridge's memory)\n"}) {
    EXPECT_TRUE(Contains(run.out, line)) << line << Describe({"attributes"}, run);
  }
  // The cartridge counts its loads, and keeps them in the state between runs.
  ASSERT_EQ(Use({"unload", "load"}).exitCode, 0);
  // The count is now 2 only because the unload and load of the previous run were kept in the
  // state.
  run = Use({"--json", "attributes"});
  ASSERT_EQ(run.exitCode, 0) << Describe({"--json", "attributes"}, run);
  const Json attributes = ParseJsonOrFail(run.out)["results"][0]["attributes"];
  EXPECT_EQ(attributes["load_count"].Num(), 2);
  EXPECT_EQ(attributes["medium_type"].Str(), "data");
  EXPECT_EQ(attributes["serial_number"].Str().size(), 10u);
  // An unknown value is null in JSON, with its reason in a separate "_unknown" field, matching the
  // "unknown (...)" wording of the text report.
  EXPECT_EQ(attributes["volume_identifier"].type, Json::Null);
  EXPECT_EQ(attributes["volume_identifier_unknown"].Str(), "not held by the cartridge's memory");
}

TEST_F(LtoctlData, AttributesRefusedByTheDriveSayWhy) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *said;
  };
  // Each case starts from its own TempDir and uses the device "sim:" with no path, so nothing
  // carries over from the fixture's drive or from another case.
  const Case cases[] = {
      {"a drive without READ ATTRIBUTE",
       {"--drive", "unknown", "attributes"},
       "the drive refused READ ATTRIBUTE of the cartridge's memory: ILLEGAL REQUEST, Invalid "
       "command operation code (ASC/ASCQ 20/00)"},
      {"no cartridge", {"sim", "eject", "attributes"}, "Medium not present (ASC/ASCQ 3A/00)"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    const Result run = RunLtoctl(Plus({"--device", "sim:"}, c.args), dir / "state", {});
    EXPECT_NE(run.exitCode, 0) << c.name << Describe(c.args, run);
    EXPECT_TRUE(Contains(run.err, c.said)) << c.name << Describe(c.args, run);
    // A refusal must not print a partial report.
    EXPECT_FALSE(Contains(run.out, "Serial number")) << c.name << Describe(c.args, run);
  }
}

// ---------------------------------------------------------------------------
// write and read

TEST_F(LtoctlData, WrittenFilesReadBackEachToItsFilemark) {
  struct Case {
    const char *name;
    std::vector<std::string> options;
    size_t size;
    size_t padded;  // read back: the size, padded to whole fixed blocks
    const char *wrote;
  };
  // Worked numbers: the default variable block is 262144 bytes, so 600000 bytes make 262144 +
  // 262144 + 75712, three blocks; 1000 bytes in 512-byte blocks round up to 2 blocks, 1024 bytes,
  // 24 of them padding.
  const Case cases[] = {
      {"variable blocks of the default size",
       {"--block-size", "0"},
       600000,
       600000,
       "Wrote 600000 bytes in 3 blocks (variable length), then a filemark.\n"},
      {"fixed blocks, the last padded",
       {"--block-size", "512"},
       1000,
       1024,
       "Wrote 1024 bytes in 2 blocks (fixed, 512 bytes each), then a filemark.\n"},
      {"fixed blocks, many a transfer",
       {"--block-size", "65536"},
       1048576,
       1048576,
       "Wrote 1048576 bytes in 16 blocks (fixed, 65536 bytes each), then a filemark.\n"},
      {"an empty file: a filemark alone",
       {"--block-size", "0"},
       0,
       0,
       "Wrote 0 bytes in 0 blocks (variable length), then a filemark.\n"},
  };
  // The seed is both the generator's seed and the file name's suffix; it is reset before the read
  // loop so that loop names the same files in the same order.
  unsigned seed = 1;
  for (const Case &c : cases) {
    const std::string name = "in" + std::to_string(seed);
    const std::string bytes = RandomFile(name, c.size, seed++);
    const Result run = Use(Plus(Plus({"write"}, c.options), {dir_ / name}));
    EXPECT_EQ(run.exitCode, 0) << c.name << Describe({"write", name}, run);
    EXPECT_EQ(run.out, c.wrote) << c.name;
    // Only the fixed 512-byte case pads, so only it may mention the 24 padding bytes.
    EXPECT_EQ(Contains(run.err, "padded with 24 bytes"), c.size != c.padded) << c.name << run.err;
  }
  // Back at the beginning each read stops at its file's filemark.
  ASSERT_EQ(Use({"rewind"}).exitCode, 0);
  seed = 1;
  for (const Case &c : cases) {
    const std::string name = "in" + std::to_string(seed++);
    const Result run = Use(Plus(Plus({"read"}, c.options), {dir_ / (name + ".out")}));
    EXPECT_EQ(run.exitCode, 0) << c.name << Describe({"read"}, run);
    EXPECT_TRUE(Contains(run.out, "stopped at a filemark (the tape is past it)")) << run.out;
    std::string expected = File(name);
    // The read-back holds the file followed by zero bytes up to whole blocks.
    expected.resize(c.padded, '\0');
    EXPECT_TRUE(File(name + ".out") == expected) << c.name;
  }
  // Past the last filemark: end of data, nothing read.
  const Result end = Use({"read", "--block-size", "0", dir_ / "rest"});
  EXPECT_EQ(end.exitCode, 0) << end.err;
  // The earlier reads each stopped just past their filemark, so this read starts after the last
  // one and finds only end of data.
  EXPECT_EQ(end.out, "Read 0 bytes in 0 blocks (variable length); stopped at end of data.\n");
  // And the cartridge's memory counted what went both ways.
  const Json attributes =
      ParseJsonOrFail(Use({"--json", "attributes"}).out)["results"][0]["attributes"];
  // 1649600 bytes each way, counted in whole MB.
  EXPECT_EQ(attributes["written_in_life"].Num(), 1000000);
  EXPECT_EQ(attributes["read_in_life"].Num(), 1000000);
}

TEST_F(LtoctlData, TarThroughStandardInputAndOutput) {
  ASSERT_EQ(
      Shell("mkdir -p src/sub && echo one > src/a && head -c 300000 /dev/urandom > src/sub/b"), 0);
  // With no file named, write takes its data from standard input.
  ASSERT_EQ(Shell("tar -C src -cf - . | \"$LTOCTL\" -f \"$LTOCTL_DEVICE\" write"), 0);
  // Rewind and read share one run; its reports go to the file err so that standard output carries
  // only the archive into tar.
  ASSERT_EQ(Shell("mkdir out && \"$LTOCTL\" -f \"$LTOCTL_DEVICE\" rewind read 2>err | tar -C out "
                  "-xf -"),
            0);
  EXPECT_EQ(File("out/a"), "one\n");
  EXPECT_TRUE(File("out/sub/b") == File("src/sub/b"));
  // Every report of the run went to standard error, out of the data's way.
  EXPECT_TRUE(Contains(File("err"), "Rewound.\nRead 307200 bytes")) << File("err");
  // Standard output cannot carry a JSON document and data at once.
  const Result json = Use({"--json", "rewind", "read"});
  EXPECT_NE(json.exitCode, 0);
  EXPECT_TRUE(Contains(json.err, "read to standard output cannot share it with --json"))
      << json.err;
  // The refusal comes before any output, so standard output stays empty.
  EXPECT_EQ(json.out, "");
}

TEST_F(LtoctlData, CountLimitsTheBlocksAndLeavesTheRestOfTheInput) {
  RandomFile("in", 1000000, 7);
  // The write's report is sent to the file out, since standard output is redirected there.
  ASSERT_EQ(Shell("\"$LTOCTL\" -f \"$LTOCTL_DEVICE\" write --block-size 0 --count 2 < in > out; "
                  "cat > rest < in"),
            0);
  // Two default-size variable blocks: 2 × 262144 = 524288 bytes, then the count stops the write.
  EXPECT_EQ(File("out"), "Wrote 524288 bytes in 2 blocks (variable length), then a filemark.\n");
  const Result read = Use({"rewind", "read", "--block-size", "0", "--count", "1", dir_ / "first"});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_TRUE(Contains(read.out,
                       "Read 262144 bytes in 1 block (variable length); stopped at the "
                       "count"))
      << read.out;
  // Reading one block from the beginning leaves the tape at block 1.
  EXPECT_EQ(Position(), "Logical block: 1\n");
}

// Bad input: a clear error, and the tape and the input where it says.
TEST_F(LtoctlData, ErrorsSayWhereTheTapeAndTheInputAre) {
  RandomFile("in", 300000, 3);
  ASSERT_EQ(Shell("mkdir adir"), 0);
  struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *said;
    const char *position;  // after it
  };
  // The cases run in order on one tape: the first two write nothing and leave it at block 0, the
  // third writes the 300000-byte file that the fourth then reads.
  const Case cases[] = {
      {"an input that is not there",
       {"write", dir_ / "missing"},
       "missing: No such file or directory; nothing was written",
       "Logical block: 0\n"},
      {"an input that is a directory, refused before the tape moves",
       {"write", dir_ / "adir"},
       "adir: it is a directory; nothing was written",
       "Logical block: 0\n"},
      // The count keeps the drive from reading ahead of the failed output.
      {"a read into a full disk",
       {"write", "--block-size", "0", dir_ / "in", "rewind", "read", "--count", "1", "/dev/full"},
       "writing /dev/full: No space left on device; 0 bytes were read from the tape and written, "
       "and the 262144 bytes after them are lost; the tape stands after 1 block",
       "Logical block: 1\n"},
      {"a fixed read of variable blocks",
       {"rewind", "read", "--block-size", "512", dir_ / "out"},
       "a block of another length than the medium's fixed block size",
       "Logical block: 1\n"},
  };
  for (const Case &c : cases) {
    const Result run = Use(c.args);
    EXPECT_NE(run.exitCode, 0) << c.name << Describe(c.args, run);
    EXPECT_TRUE(Contains(run.err, c.said)) << c.name << Describe(c.args, run);
    EXPECT_EQ(Position(), c.position) << c.name;
  }
}

TEST_F(LtoctlData, ABlockSizeTheDriveRefusesWritesNothing) {
  // A drive whose blocks are at most 64 KiB.
  ASSERT_EQ(Use({"sim", "export", dir_ / "drive.txt"}).exitCode, 0);
  // The drive's profile is exported, edited and imported so the simulated drive refuses blocks
  // larger than 64 KiB.
  ASSERT_EQ(Shell("sed -i \"s/^profile.max-block-length .*/profile.max-block-length 65536/\" "
                  "drive.txt"),
            0);
  ASSERT_EQ(Use({"sim", "import", dir_ / "drive.txt"}).exitCode, 0);
  RandomFile("in", 300000, 5);
  // 131072 bytes exceed the 65536-byte limit, so setting the block size fails before any data
  // moves.
  const Result run = Use({"write", "--block-size", "131072", dir_ / "in"});
  EXPECT_NE(run.exitCode, 0) << run.out;
  EXPECT_TRUE(Contains(run.err, "setting the block size to 131072 bytes")) << run.err;
  EXPECT_EQ(Position(), "Logical block: 0\n");
  // Reading from block 0 finds end of data, showing that nothing at all reached the tape.
  EXPECT_TRUE(
      Contains(Use({"read", "--block-size", "0", dir_ / "out"}).out, "stopped at end of data"));
}

TEST_F(LtoctlData, WritingPastTheEndOfTheMediumSaysHowMuchWasWritten) {
  ASSERT_EQ(Use({"sim", "eject", "sim", "insert", "--generation", "7", "--written", "6T"}).exitCode,
            0);
  (void)Use({"status"});  // the medium changed
  RandomFile("in", 1000000, 9);
  // eod puts the tape after any data already there before the write begins.
  const Result run = Use({"eod", "write", "--block-size", "0", dir_ / "in"});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_TRUE(Contains(run.err, "0 bytes in 0 blocks were written before it")) << run.err;
  EXPECT_TRUE(Contains(run.err, "VOLUME OVERFLOW")) << run.err;
}

// ---------------------------------------------------------------------------
// test

TEST_F(LtoctlData, TheDriveTestWritesReadsBackAndComparesOnlyAtEndOfData) {
  Result run = Use({"test", "3M"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Contains(run.out,
                       "Wrote 3.00 MB in blocks (variable length) and read it back: the "
                       "same."))
      << run.out;
  EXPECT_TRUE(Contains(run.out, "Write:")) << run.out;
  EXPECT_TRUE(Contains(run.out, "Read:")) << run.out;
  // Fixed blocks: the size rounded up to whole blocks.
  run = Use({"--json", "test", "--block-size", "1000", "10001"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const Json result = ParseJsonOrFail(run.out)["results"][0];
  EXPECT_EQ(result["bytes"].Num(), 11000);
  EXPECT_EQ(result["blocks"].Num(), 11);
  // Data follows: refused, the tape left where it was.
  const std::string before = Use({"rewind", "position"}).out;
  run = Use({"test", "1M"});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_TRUE(Contains(run.err, "a block follows the position")) << run.err;
  EXPECT_EQ(Position(), "Logical block: 0\n");
  // --overwrite lets the test write from block 0 over that data.
  run = Use({"test", "--overwrite", "1M"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

}  // namespace
