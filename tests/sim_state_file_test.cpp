// The simulated drive's state file: what is saved comes back unchanged, and
// a damaged file is refused with the line at fault, never half read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim/state_file.h"

namespace {

using namespace std::string_literals;
using tape::sim::Cartridge;
using tape::sim::DriveKind;
using tape::sim::DriveState;
using tape::sim::FormatStateFile;
using tape::sim::FormSupport;
using tape::sim::LoadOutcome;
using tape::sim::LoadStateFile;
using tape::sim::ParseStateFile;
using tape::sim::Profile;
using tape::sim::SavedDrive;
using tape::sim::TapeEntry;

// A profile and a state with every field away from its default.
SavedDrive Unusual() {
  SavedDrive saved;
  Profile &p = saved.profile;
  p.kind = DriveKind::Zeldran;
  p.generation = 9;
  p.multiPort = true;
  p.longForms = FormSupport::Overrun;
  p.tapeAlert = false;
  p.compressionCapable = false;
  p.compressionPage = false;
  p.honoursDbd = false;
  p.capacityPage = false;
  p.cartridgeMemory = false;
  p.maxBlockLength = 0x40000;
  p.minBlockLength = 3;
  p.cartridgeLoaded = false;
  p.writeProtected = true;
  p.cartridgeKind = tape::sim::Medium::Worm;
  p.capacityMb = 12000000;
  p.cartridgeGeneration = 7;
  p.cleaningIntervalMb = 1234;
  p.serialNumber = 999999;
  DriveState &s = saved.state;
  s.present = false;
  s.loaded = false;
  s.preventRemoval = true;
  s.pendingAttention = 0x29;
  s.pendingAttentionQualifier = 0x01;
  s.cartridge.generation = 7;
  s.cartridge.writeProtected = true;
  s.cartridge.kind = tape::sim::Medium::UnknownFormat;
  s.cartridge.capacityMb = 6000000;
  s.cartridge.densityCode = 0x5C;
  s.cartridge.cleaningsLeft = 3;
  s.cartridge.memory = {0xFFFFFFFF, 2, 0xFFFFFFFFFFFFFFFF, 123456789012345, 987};
  s.motion = tape::sim::Motion{tape::sim::MotionKind::Erase, 1700000000123, 4567};
  s.fault = tape::sim::Fault{tape::sim::FaultKind::Hardware, tape::sim::CommandClass::Load};
  s.usageBytes = 987654321;
  s.cleaningReported = true;
  for (TapeEntry entry :
       {TapeEntry{TapeEntry::Block, 512}, TapeEntry{TapeEntry::Block, 512},
        TapeEntry{TapeEntry::Block, 512}, TapeEntry{TapeEntry::Filemark, 0},
        TapeEntry{TapeEntry::Block, 65536}, TapeEntry{TapeEntry::Setmark, 0},
        TapeEntry{TapeEntry::Setmark, 0}, TapeEntry{TapeEntry::Filemark, 0},
        TapeEntry{TapeEntry::Block, 0}, TapeEntry{TapeEntry::Block, 0xFFFFFFFF}}) {
    s.tape.Append(entry);
  }
  s.dataFrom = 3 * 512;  // data kept from the first filemark on
  s.position = 7;
  s.positionUnknown = true;
  s.blockLength = 0xFFFFFF;
  s.reportSetmarks = true;
  s.compressionEnabled = false;
  s.decompressionEnabled = false;
  s.compressionAlgorithm = 0xFFFFFFFF;
  s.writeErrorCounters = {{0x0003, 17}, {0x0006, 0xFFFFFFFFFFFFFFFF}};
  s.readErrorCounters = {{0x0000, 1}, {0x8001, 2}};
  s.tapeAlertFlags = 0x8000000000080001;
  s.tapeAlertValueOverrides = {{0x02, 0x02}, {0x40, 0xFF}};
  return saved;
}

void ExpectSame(const SavedDrive &a, const SavedDrive &b) {
  const Profile &p = a.profile, &q = b.profile;
  EXPECT_EQ(p.kind, q.kind);
  EXPECT_EQ(p.generation, q.generation);
  EXPECT_EQ(p.multiPort, q.multiPort);
  EXPECT_EQ(p.longForms, q.longForms);
  EXPECT_EQ(p.tapeAlert, q.tapeAlert);
  EXPECT_EQ(p.compressionCapable, q.compressionCapable);
  EXPECT_EQ(p.compressionPage, q.compressionPage);
  EXPECT_EQ(p.honoursDbd, q.honoursDbd);
  EXPECT_EQ(p.capacityPage, q.capacityPage);
  EXPECT_EQ(p.cartridgeMemory, q.cartridgeMemory);
  EXPECT_EQ(p.maxBlockLength, q.maxBlockLength);
  EXPECT_EQ(p.minBlockLength, q.minBlockLength);
  EXPECT_EQ(p.cartridgeLoaded, q.cartridgeLoaded);
  EXPECT_EQ(p.writeProtected, q.writeProtected);
  EXPECT_EQ(p.cartridgeKind, q.cartridgeKind);
  EXPECT_EQ(p.capacityMb, q.capacityMb);
  EXPECT_EQ(p.cartridgeGeneration, q.cartridgeGeneration);
  EXPECT_EQ(p.cleaningIntervalMb, q.cleaningIntervalMb);
  EXPECT_EQ(p.serialNumber, q.serialNumber);
  const DriveState &s = a.state, &t = b.state;
  EXPECT_EQ(s.present, t.present);
  EXPECT_EQ(s.loaded, t.loaded);
  EXPECT_EQ(s.preventRemoval, t.preventRemoval);
  EXPECT_EQ(s.pendingAttention, t.pendingAttention);
  EXPECT_EQ(s.pendingAttentionQualifier, t.pendingAttentionQualifier);
  EXPECT_EQ(s.cartridge, t.cartridge);
  EXPECT_EQ(s.motion, t.motion);
  EXPECT_EQ(s.fault, t.fault);
  EXPECT_EQ(s.usageBytes, t.usageBytes);
  EXPECT_EQ(s.cleaningReported, t.cleaningReported);
  ASSERT_EQ(s.tape.Objects(), t.tape.Objects());
  for (uint64_t i = 0; i < s.tape.Objects(); i++) {
    EXPECT_EQ(s.tape.At(i).kind, t.tape.At(i).kind) << "entry " << i;
    EXPECT_EQ(s.tape.At(i).length, t.tape.At(i).length) << "entry " << i;
  }
  EXPECT_EQ(s.dataFrom, t.dataFrom);
  EXPECT_EQ(s.position, t.position);
  EXPECT_EQ(s.positionUnknown, t.positionUnknown);
  EXPECT_EQ(s.blockLength, t.blockLength);
  EXPECT_EQ(s.reportSetmarks, t.reportSetmarks);
  EXPECT_EQ(s.compressionEnabled, t.compressionEnabled);
  EXPECT_EQ(s.decompressionEnabled, t.decompressionEnabled);
  EXPECT_EQ(s.compressionAlgorithm, t.compressionAlgorithm);
  EXPECT_EQ(s.writeErrorCounters, t.writeErrorCounters);
  EXPECT_EQ(s.readErrorCounters, t.readErrorCounters);
  EXPECT_EQ(s.tapeAlertFlags, t.tapeAlertFlags);
  EXPECT_EQ(s.tapeAlertValueOverrides, t.tapeAlertValueOverrides);
}

// A full round trip through the text form: FormatStateFile's output must parse back into a record
// that ExpectSame finds equal. On failure both the parser's error and the whole text are printed,
// so the line at fault can be found.
TEST(SimStateFile, EveryFieldComesBackAsSaved) {
  const SavedDrive original = Unusual();
  const std::string text = FormatStateFile(original.profile, original.state);
  SavedDrive read;
  std::string error;
  ASSERT_TRUE(ParseStateFile(text, &read, &error)) << error << "\n" << text;
  ExpectSame(original, read);
  // And the defaults too: nothing is left out because it looks unset.
  const SavedDrive plain;
  // The default record goes through the same round trip and reuses read. Values that equal their
  // defaults still have to come back exactly.
  ASSERT_TRUE(ParseStateFile(FormatStateFile(plain.profile, plain.state), &read, &error));
  ExpectSame(plain, read);
}

// ExpectSame names every field; a field added to either record must be
// saved by the state file and compared above.
TEST(SimStateFile, KnowsEveryFieldOfTheDrive) {
  // These sizes pin the records' layouts, so adding a member changes a size and fails here until
  // the new field is saved and compared. The tape is subtracted from DriveState because ExpectSame
  // checks it entry by entry.
  EXPECT_EQ(sizeof(Profile), 56u) << "Profile changed: save the new field in sim_state_file.cpp";
  EXPECT_EQ(sizeof(DriveState) - sizeof(tape::sim::Tape), 360u - 64u)
      << "DriveState changed: save the new field in sim_state_file.cpp";
  EXPECT_EQ(sizeof(Cartridge), 56u)
      << "Cartridge changed: save the new field in sim_state_file.cpp";
}

// Like neighbouring entries collapse into one line with a count. A lone entry is written without a
// count, as the single filemark and the 1024-byte block show.
TEST(SimStateFile, RunsOfLikeEntriesTakeOneLine) {
  DriveState state;
  state.tape.Append(TapeEntry{TapeEntry::Block, 512}, 1000);
  state.tape.Append(TapeEntry{TapeEntry::Filemark, 0});
  state.tape.Append(TapeEntry{TapeEntry::Block, 1024});
  const std::string text = FormatStateFile(Profile{}, state);
  // The tape's lines are matched as one run of text ending in "end\n", so they must be last and in
  // append order.
  EXPECT_NE(text.find("\ntape.block 512 1000\ntape.filemark\ntape.block 1024\nend\n"),
            std::string::npos)
      << text;
  // rfind with position 0 only matches at the start, so the version header must be the text's
  // first line.
  EXPECT_EQ(text.rfind("lto-sim-state 1\n", 0), 0u);
}

// Files from before the drive kept data: every block reads as the fill
// pattern, so the data begins at the end of the tape.
TEST(SimStateFile, WhereTheKeptDataBeginsOnTheTape) {
  SavedDrive read;
  std::string error;
  // With no tape.data-from line, dataFrom falls to the end of data: three 512-byte blocks make
  // 1536 bytes, and the filemark adds none.
  ASSERT_TRUE(
      ParseStateFile("lto-sim-state 1\ntape.block 512 3\ntape.filemark\nend\n", &read, &error))
      << error;
  EXPECT_EQ(read.state.dataFrom, 3 * 512u);
  ASSERT_TRUE(ParseStateFile(
      "lto-sim-state 1\ntape.data-from 512\ntape.block 512 3\ntape.filemark\nend\n", &read, &error))
      << error;
  EXPECT_EQ(read.state.dataFrom, 512u);
  // 1537 is one byte past the 1536 bytes of data, so the whole file is refused.
  EXPECT_FALSE(ParseStateFile("lto-sim-state 1\ntape.data-from 1537\ntape.block 512 3\nend\n",
                              &read, &error));
  EXPECT_NE(error.find("tape.data-from 1537 lies beyond the end of data (1536 bytes"),
            std::string::npos)
      << error;
}

// A comment and a blank line may come before the header, spaces around keys and values are
// trimmed, and keys that are not given take defaults. Here two filemarks make position 2 the end
// of data, which is allowed.
TEST(SimStateFile, CommentsBlankLinesAndLeftOutKeysAreAccepted) {
  SavedDrive read;
  std::string error;
  ASSERT_TRUE(
      ParseStateFile("# saved by hand\n\nlto-sim-state 1\n  profile.kind   tolbrink \n"
                     "tape.filemark 2\nstate.position 2\nend\n",
                     &read, &error))
      << error;
  EXPECT_EQ(read.profile.kind, DriveKind::Tolbrink);
  EXPECT_EQ(read.profile.generation, 6);  // left out: the kind's
  EXPECT_EQ(read.state.tape.Objects(), 2u);
  EXPECT_EQ(read.state.position, 2u);
  EXPECT_TRUE(read.profile.tapeAlert);  // left out: the default
  // Files from before the cartridge's memory: a blank memory, read by the
  // drives that read it.
  EXPECT_TRUE(read.profile.cartridgeMemory);
  EXPECT_EQ(read.state.cartridge.memory, tape::sim::CartridgeMemory{});
  // The default for cartridge memory follows the kind: the unknown kind turns it off when the key
  // is left out.
  ASSERT_TRUE(ParseStateFile("lto-sim-state 1\nprofile.kind unknown\nend\n", &read, &error))
      << error;
  EXPECT_FALSE(read.profile.cartridgeMemory);

  // The cartridge's kind as earlier versions wrote it.
  ASSERT_TRUE(
      ParseStateFile("lto-sim-state 1\ncartridge.cleaning no\ncartridge.worm yes\n"
                     "cartridge.unknown-format no\nend\n",
                     &read, &error))
      << error;
  EXPECT_EQ(read.state.cartridge.kind, tape::sim::Medium::Worm);
  ASSERT_TRUE(ParseStateFile("lto-sim-state 1\nprofile.cleaning yes\nprofile.worm no\nend\n", &read,
                             &error))
      << error;
  EXPECT_EQ(read.profile.cartridgeKind, tape::sim::Medium::Cleaning);
}

// Each case must be refused with its message fragment. The numeric cases cover overflow:
// 99999999999999999999 is past uint64, and 4000000000 filemarks plus 400000000 blocks is more than
// 4294967295 objects. In the capacity cases megabytes are taken as 10^6 bytes, so 12000001 blocks
// of 1000000 bytes make 12000001000000, over 12000000000000. The embedded-NUL case needs the s
// suffix, or the literal would end at the NUL.
TEST(SimStateFile, DamagedFilesAreRefusedWithTheLineAtFault) {
  const std::string head = "lto-sim-state 1\n";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "empty file"},
      {"\n# nothing\n", "empty file"},
      {"hello world\n", "line 1: not a simulated drive state file"},
      {"lto-sim-state 2\nend\n", "line 1: state file version '2' is not supported"},
      {head + "profile.colour blue\nend\n", "line 2: unknown key 'profile.colour'"},
      {head + "profile.kind acme\nend\n", "line 2: 'profile.kind' wants one of morvale"},
      {head + "profile.long-forms sometimes\nend\n", "'profile.long-forms' wants one of"},
      {head + "profile.tapealert maybe\nend\n", "line 2: 'profile.tapealert' wants yes or no"},
      {head + "state.pending-attention 256\nend\n", "wants a decimal number from 0 to 255"},
      {head + "state.position -1\nend\n", "'state.position' wants a decimal number"},
      {head + "state.position 0x10\nend\n", "'state.position' wants a decimal number"},
      {head + "profile.min-block-length 65536\nend\n", "from 0 to 65535"},
      {head + "profile.generation 4\nend\n",
       "profile.generation 4 is not a drive generation (5 to 9)"},
      {head + "motion.kind spin\nend\n", "line 2: 'motion.kind' wants one of none, rewind, locate"},
      {head + "fault.on never\nend\n", "'fault.on' wants one of any, write, read, load"},
      {head + "state.position 99999999999999999999\nend\n", "'state.position' wants"},
      {head + "state.loaded\nend\n", "'state.loaded' wants exactly one value"},
      {head + "state.loaded yes no\nend\n", "'state.loaded' wants exactly one value"},
      {head + "state.loaded yes\nstate.loaded no\nend\n", "line 3: 'state.loaded' is given twice"},
      {head + "log.read-error 3\nend\n", "'log.read-error' wants a parameter code"},
      {head + "log.read-error 70000 1\nend\n", "'log.read-error' wants a parameter code"},
      {head + "log.write-error 3 1\nlog.write-error 3 2\nend\n", "gives parameter 3 twice"},
      {head + "log.tapealert-value 20 256\nend\n", "wants a flag (0 to 65535) and a value byte"},
      {head + "tape.block\nend\n", "'tape.block' wants a length in bytes"},
      {head + "tape.block 512 0\nend\n", "'tape.block' wants a length in bytes"},
      {head + "tape.filemark 1 2\nend\n", "'tape.filemark' wants an optional count"},
      {head + "tape.setmark 99999999999999\nend\n", "'tape.setmark' wants an optional count"},
      {head + "tape.filemark 4000000000\ntape.block 1 400000000\nend\n",
       "more than 4294967295 objects"},
      {head + "tape.filemark 2\n", "ends before its 'end' line"},
      {head + "end\nprofile.kind morvale\n", "line 3: nothing may follow 'end'"},
      {head + "tape.filemark 2\nstate.position 3\nend\n", "beyond the end of data"},
      {head + "profile.kind mor\0vale\nend\n"s, "'profile.kind' wants one of"},
      // Claims no cartridge or drive can make good.
      {head + "cartridge.capacity-mb 12000000\ntape.block 1000000 12000001\nend\n",
       "the tape holds 12000001000000 bytes, more than the cartridge's 12000000000000"},
      {head + "cartridge.capacity-mb 72000000000\nend\n",
       "cartridge.capacity-mb 72000000000 is more than an LTO-8 cartridge holds (12000000)"},
      {head + "cartridge.kind cleaning\ntape.block 1\nend\n", "more than the cartridge's 0"},
      {head + "cartridge.kind tape\nend\n", "'cartridge.kind' wants one of data, worm, cleaning"},
      {head + "motion.kind rewind\nmotion.duration-ms 132000000000\nend\n",
       "motion.duration-ms 132000000000 is longer than any motion of a drive (1800600)"},
      {head + "profile.serial-number 1000000\nend\n", "from 0 to 999999"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    SavedDrive read;
    // A sentinel far from any value a case sets. If it is still there after a refusal, nothing was
    // written into the output.
    read.state.position = 12345;  // untouched on failure
    std::string error;
    EXPECT_FALSE(ParseStateFile(c.text, &read, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // A refusal leaves the output record untouched even when the bad line comes after good ones.
    EXPECT_EQ(read.state.position, 12345u);
  }
}

// Each test gets its own fresh directory, removed whole afterwards, so files never leak between
// tests.
class StateFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so pattern then holds the path it made.
    char pattern[] = "/tmp/lto-state-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(StateFileOnDisk, SavedThenLoaded) {
  const std::string path = dir_ + "/drive";
  SavedDrive read;
  std::string error;
  // Loading before anything is written is Missing, not Failed, so a new drive can be told apart
  // from a damaged file.
  EXPECT_EQ(LoadStateFile(path, &read, &error), LoadOutcome::Missing);
  const SavedDrive original = Unusual();
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(path) << FormatStateFile(original.profile, original.state);
  ASSERT_EQ(LoadStateFile(path, &read, &error), LoadOutcome::Loaded) << error;
  ExpectSame(original, read);
}

// The file is read and written a buffer at a time: lines that straddle
// buffers, a last line without its newline and a file of many runs come
// back whole; a line longer than any a file has is refused.
TEST_F(StateFileOnDisk, ReadAndWrittenABufferAtATime) {
  const std::string path = dir_ + "/drive";
  SavedDrive read;
  std::string error;
  DriveState many;
  // There are 100000 rounds of a block run (lengths 1 to 7, counts 1 to 3) and a filemark, which
  // makes 200000 runs. That pushes the file past 2000000 bytes, well over any single buffer.
  for (uint32_t i = 0; i < 100000; i++) {
    many.tape.Append(TapeEntry{TapeEntry::Block, 1 + i % 7}, 1 + i % 3);
    many.tape.Append(TapeEntry{TapeEntry::Filemark, 0});
  }
  many.position = 12345;
  std::ofstream(path) << FormatStateFile(Profile{}, many);
  const auto size = std::filesystem::file_size(path);
  EXPECT_GT(size, 2000000u);
  ASSERT_EQ(LoadStateFile(path, &read, &error), LoadOutcome::Loaded) << error;
  EXPECT_EQ(read.state.tape, many.tape);
  EXPECT_EQ(read.state.position, 12345u);
  // Formatting the loaded state again must give the same text byte for byte.
  EXPECT_EQ(FormatStateFile(Profile{}, read.state), FormatStateFile(Profile{}, many));
  // What loading keeps of the tape is within twice the file's size.
  EXPECT_LT(read.state.tape.MemoryBytes(), 2 * size);

  const auto write = [&](const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  };
  // A 200000-byte comment line straddles buffers, and the closing "end" has no newline. Both are
  // still accepted.
  write("lto-sim-state 1\n# " + std::string(200000, 'c') + "\ntape.filemark 3\nend");
  ASSERT_EQ(LoadStateFile(path, &read, &error), LoadOutcome::Loaded) << error;
  EXPECT_EQ(read.state.tape.Objects(), 3u);
  // The comment's two leading characters make this line two bytes longer than kMaxStateLineBytes,
  // so it is refused rather than read.
  write("lto-sim-state 1\n# " + std::string(tape::sim::kMaxStateLineBytes, 'c') + "\nend\n");
  EXPECT_EQ(LoadStateFile(path, &read, &error), LoadOutcome::Failed);
  EXPECT_NE(error.find("a line is longer than 1048576 bytes"), std::string::npos) << error;
  // Errors from parsing also come through LoadStateFile, as Failed with the parser's message.
  write("lto-sim-state 1\ntape.filemark 2\nstate.position 3\nend\n");
  EXPECT_EQ(LoadStateFile(path, &read, &error), LoadOutcome::Failed);
  EXPECT_NE(error.find("beyond the end of data"), std::string::npos) << error;
}

TEST_F(StateFileOnDisk, UnreadableOrUnwritablePlacesAreErrors) {
  SavedDrive read;
  std::string error;
  // A directory opens but is no regular file, so the result is Failed, not Missing.
  EXPECT_EQ(LoadStateFile(dir_, &read, &error), LoadOutcome::Failed);
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  // A path whose parent directory does not exist counts as Missing, like an absent file.
  EXPECT_EQ(LoadStateFile(dir_ + "/missing/drive", &read, &error), LoadOutcome::Missing);
  std::ofstream(dir_ + "/bad") << "lto-sim-state 1\nstate.loaded perhaps\nend\n";
  EXPECT_EQ(LoadStateFile(dir_ + "/bad", &read, &error), LoadOutcome::Failed);
  // Errors from a file on disk are prefixed with its path and the line number.
  EXPECT_NE(error.find(dir_ + "/bad: line 2"), std::string::npos) << error;
}

}  // namespace
