// The class driver's data path through the host on the simulated drive:
// READ(6) and WRITE(6) from and into the caller's buffer, and each answer of
// the drive as the platform's class driver reports it.
#include "host/data_path.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <numeric>
#include <string>

#include "sim/state_file.h"
#include "sim/state_store.h"
#include "tests/fixture.h"

namespace tape::testing {
namespace {

using sim::TapeEntry;

// Bytes no two blocks of a test share: Seed tells them apart.
Bytes Pattern(size_t length, uint8_t seed) {
  // Byte i is seed * 31 + i * 7 + i / 256 taken modulo 256; with seed 1 it starts 31, 38, 45. The
  // i / 256 term shifts each 256-byte stretch so a stretch is not a copy of the one before it.
  Bytes bytes(length);
  for (size_t i = 0; i < length; i++) bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7 + i / 256);
  return bytes;
}

// The bytes sim::Fill gives for this stretch of tape, which is what blocks with no data of their
// own read back as.
Bytes FillPattern(uint64_t offset, size_t length) {
  Bytes bytes(length);
  sim::Fill(offset, bytes);
  return bytes;
}

sim::Profile SmallTape() {
  sim::Profile profile;
  // With 100000-byte blocks, the tenth write ends at 1000000, past the 980000 warning point.
  profile.capacityMb = 1;  // early warning past 980000 bytes
  return profile;
}

// A data command's trace keeps the data's first bytes and a digest of all
// of it, never a copy of the whole.
void ExpectTraced(const Bytes &kept, const CommandTrace &trace, const Bytes &data) {
  // kept must equal the first min(data size, kTracedDataBytes) bytes; the digest must cover the
  // whole length and hash of the data.
  EXPECT_EQ(kept, Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(
                                                         std::min(data.size(), kTracedDataBytes))));
  ASSERT_TRUE(trace.digest.has_value());
  EXPECT_EQ(trace.digest->length, data.size());
  EXPECT_EQ(trace.digest->hash, DataHash(data));
}

class DataPath : public ::testing::Test {
 protected:
  // The profile goes to the drive, so SmallTapePath can run the same helpers on a one-megabyte
  // tape.
  explicit DataPath(sim::Profile profile = {}) : hosted(profile) {}

  DataResult Write(const Bytes &data, uint32_t blockSize = 0) {
    hosted.recorder.Clear();
    // Clears the recorder first, so commands[0] is this write's command; block size 0 means
    // variable-length blocks.
    return WriteData(*hosted.device, data, BlockMode{blockSize});
  }
  // Reads into the first Length bytes of a buffer whose rest must stay as
  // it was (0xEE): nothing may land past what was asked.
  DataResult Read(size_t length, Bytes *out, BlockMode mode = {}) {
    hosted.recorder.Clear();
    // 64 guard bytes of 0xEE sit past the span the read is given.
    Bytes buffer(length + 64, 0xEE);
    const DataResult result = ReadData(*hosted.device, std::span(buffer).first(length), mode);
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(length), buffer.end(),
                            [](uint8_t b) { return b == 0xEE; }))
        << "written past the buffer";
    EXPECT_LE(result.bytes, length);
    // out gets only the bytes the result reports, not the whole buffer.
    out->assign(buffer.begin(), buffer.begin() + result.bytes);
    return result;
  }
  void WriteFilemark() {
    TAPE_WRITE_MARKS marks{TAPE_FILEMARKS, 1, FALSE};
    ASSERT_EQ(hosted.Run(Request::WriteMarks, &marks).status, TAPE_STATUS_SUCCESS);
  }
  void Locate(uint64_t block) {
    TAPE_SET_POSITION position{
        block == 0 ? ULONG{TAPE_REWIND} : ULONG{TAPE_LOGICAL_BLOCK}, 0, {}, FALSE};
    position.Offset.QuadPart = static_cast<LONGLONG>(block);
    ASSERT_EQ(hosted.Run(Request::SetPosition, &position).status, TAPE_STATUS_SUCCESS);
  }
  void SetBlockSize(uint32_t size) {
    TAPE_SET_MEDIA_PARAMETERS parameters{size};
    ASSERT_EQ(hosted.Run(Request::SetMediaParameters, &parameters).status, TAPE_STATUS_SUCCESS);
  }

  HostedDrive hosted;
};

class SmallTapePath : public DataPath {
 protected:
  SmallTapePath() : DataPath(SmallTape()) {}
};

TEST_F(DataPath, VariableBlocksComeBackByteForByteUpToAFilemarkAndEndOfData) {
  const std::vector<Bytes> blocks{Pattern(1, 1), Pattern(65536, 2), Pattern(300000, 3)};
  for (const Bytes &block : blocks) {
    const DataResult written = Write(block);
    EXPECT_EQ(written.status, TAPE_STATUS_SUCCESS);
    EXPECT_EQ(written.bytes, block.size());
    ASSERT_EQ(hosted.recorder.commands.size(), 1u);
    const auto length = static_cast<uint32_t>(block.size());
    // WRITE(6) with byte 1 zero for variable blocks, and the length in bytes 2-4 high byte first;
    // 65536 goes in as 0x01, 0x00, 0x00.
    EXPECT_EQ(hosted.recorder.commands[0].cdb,
              (Bytes{0x0A, 0x00, static_cast<uint8_t>(length >> 16),
                     static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0}));
    ExpectTraced(hosted.recorder.commands[0].dataOut, hosted.recorder.commands[0], block);
  }
  WriteFilemark();
  Locate(0);
  Bytes read;
  for (const Bytes &block : blocks) {
    const DataResult result = Read(block.size(), &read);
    EXPECT_EQ(result.status, TAPE_STATUS_SUCCESS);
    EXPECT_EQ(read, block);
    EXPECT_TRUE(result.blockLengthKnown);
    EXPECT_EQ(result.blockLength, block.size());
    EXPECT_EQ(hosted.recorder.commands.at(0).cdb[0], SCSIOP_READ6);
    ExpectTraced(hosted.recorder.commands.at(0).dataIn, hosted.recorder.commands.at(0), block);
  }
  // The filemark: nothing read, the tape past the mark.
  DataResult mark = Read(512, &read);
  EXPECT_EQ(mark.status, TAPE_STATUS_FILEMARK_DETECTED);
  EXPECT_TRUE(mark.filemark);
  EXPECT_EQ(mark.bytes, 0u);
  // Three blocks and the filemark read: position 4.
  EXPECT_EQ(hosted.drive.State().position, 4u);
  DataResult end = Read(512, &read);
  EXPECT_EQ(end.status, TAPE_STATUS_NO_DATA_DETECTED);
  EXPECT_TRUE(end.endOfData);
  EXPECT_FALSE(end.filemark);
  EXPECT_EQ(end.bytes, 0u);
  EXPECT_EQ(hosted.drive.State().position, 4u);  // end of data does not move
}

TEST_F(DataPath, TheTransportMovesDataStraightFromAndIntoTheCallersBuffer) {
  const uint8_t *seen = nullptr;
  // Keeps the data pointer each command carried; matching the caller's own pointer shows no copy
  // was made in between.
  hosted.hook = [&](const ScsiCommand &command, ScsiResult *) { seen = command.data.data(); };
  const Bytes block = Pattern(4096, 9);
  Write(block);
  EXPECT_EQ(seen, block.data());
  Locate(0);
  Bytes buffer(4096);
  EXPECT_EQ(ReadData(*hosted.device, buffer, {}).bytes, 4096u);
  EXPECT_EQ(seen, buffer.data());
  EXPECT_EQ(buffer, block);
}

TEST_F(DataPath, FixedBlocksMoveAsManyBlocksAsTheBufferHolds) {
  SetBlockSize(512);
  uint32_t blockSize = 0;
  EXPECT_EQ(MediaBlockSize(*hosted.device, &blockSize), TAPE_STATUS_SUCCESS);
  EXPECT_EQ(blockSize, 512u);
  const Bytes data = Pattern(4 * 512, 4);
  const DataResult written = Write(data, 512);
  EXPECT_EQ(written.status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(written.bytes, data.size());
  // Byte 1 is 0x01 for fixed blocks, and bytes 2-4 count blocks, not bytes: 2048 bytes / 512 = 4.
  EXPECT_EQ(hosted.recorder.commands.at(0).cdb, (Bytes{0x0A, 0x01, 0, 0, 4, 0}));
  EXPECT_EQ(hosted.drive.State().tape.Objects(), 4u);
  WriteFilemark();
  Locate(0);

  // Eight asked, four there: the filemark stops the read past it.
  Bytes read;
  // Asks for eight 512-byte blocks where only four lie before the filemark.
  const DataResult result = Read(8 * 512, &read, BlockMode{512});
  EXPECT_EQ(hosted.recorder.commands.at(0).cdb, (Bytes{0x08, 0x01, 0, 0, 8, 0}));
  EXPECT_EQ(result.status, TAPE_STATUS_FILEMARK_DETECTED);
  EXPECT_TRUE(result.filemark);
  EXPECT_TRUE(result.residueValid);
  // Residue 8 - 4 = 4 blocks not read; the position 5 that follows is past the four blocks and the
  // mark.
  EXPECT_EQ(result.residue, 4);
  EXPECT_EQ(result.bytes, data.size());
  EXPECT_EQ(read, data);
  EXPECT_EQ(hosted.drive.State().position, 5u);

  // End of data after blocks read: those blocks count.
  Locate(2);
  // Cuts the tape after block 3, dropping the filemark, so the read from block 2 meets end of data
  // after two blocks.
  hosted.drive.State().tape.Truncate(4);
  const DataResult end = Read(4 * 512, &read, BlockMode{512});
  EXPECT_EQ(end.status, TAPE_STATUS_NO_DATA_DETECTED);
  EXPECT_TRUE(end.endOfData);
  EXPECT_EQ(end.bytes, 2 * 512u);
  EXPECT_EQ(read, Bytes(data.begin() + 1024, data.end()));
}

TEST_F(DataPath, TransfersTheDriveCannotTakeAreRefusedBeforeAnythingIsSent) {
  const struct {
    size_t length;
    uint32_t blockSize;
  } refused[] = {
      {1000, 512},                 // not whole blocks
      {0x1000000, 0},              // a variable block past 24 bits
      {size_t{0x1000000} * 2, 2},  // more blocks than 24 bits count
  };
  for (const auto &row : refused) {
    SCOPED_TRACE(row.length);
    EXPECT_EQ(CheckTransfer(row.length, BlockMode{row.blockSize}), TAPE_STATUS_INVALID_PARAMETER);
    Bytes buffer(row.length);
    hosted.recorder.Clear();
    const DataResult read = ReadData(*hosted.device, buffer, BlockMode{row.blockSize});
    const DataResult written = WriteData(*hosted.device, buffer, BlockMode{row.blockSize});
    for (const DataResult &result : {read, written}) {
      EXPECT_EQ(result.status, TAPE_STATUS_INVALID_PARAMETER);
      EXPECT_FALSE(result.sent);
      EXPECT_EQ(result.bytes, 0u);
    }
    // Refused before anything is sent, so neither the read nor the write records a command.
    EXPECT_TRUE(hosted.recorder.commands.empty());
  }
  EXPECT_EQ(CheckTransfer(0xFFFFFF, {}), TAPE_STATUS_SUCCESS);
  EXPECT_EQ(CheckTransfer(1024, BlockMode{512}), TAPE_STATUS_SUCCESS);
  // Nothing to move: nothing sent.
  EXPECT_EQ(Write({}).status, TAPE_STATUS_SUCCESS);
  EXPECT_TRUE(hosted.recorder.commands.empty());
}

// A variable block of another length than the buffer: shorter is read
// whole; longer fills the buffer, is reported, and its tail is lost.
TEST_F(DataPath, IncorrectLengthBlocksAreReportedAsThePlatformDoes) {
  // The rows read one 1000-byte block into buffers of 1500, 600 or 1000 bytes; residue is buffer
  // minus block, 1500 - 1000 = 500 or 600 - 1000 = -400.
  const Bytes block = Pattern(1000, 5);
  const struct {
    const char *name;
    size_t buffer;
    bool sili;
    TAPE_STATUS status;
    uint32_t bytes;
    bool incorrectLength;
    bool longer;
    int32_t residue;
  } rows[] = {
      {"shorter block", 1500, false, TAPE_STATUS_SUCCESS, 1000, true, false, 500},
      {"shorter, SILI", 1500, true, TAPE_STATUS_SUCCESS, 1000, false, false, 0},
      {"longer block", 600, false, TAPE_STATUS_BUFFER_OVERFLOW, 600, true, true, -400},
      {"longer, SILI", 600, true, TAPE_STATUS_BUFFER_OVERFLOW, 600, true, true, -400},
      {"exact", 1000, false, TAPE_STATUS_SUCCESS, 1000, false, false, 0},
  };
  Write(block);
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    Locate(0);
    Bytes read;
    const DataResult result = Read(row.buffer, &read, BlockMode{0, row.sili});
    // Byte 1 carries 0x02 when SILI is asked for; it silences only the shorter-block report, and a
    // longer block is reported either way.
    EXPECT_EQ(hosted.recorder.commands.at(0).cdb[1], row.sili ? 0x02 : 0x00);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.bytes, row.bytes);
    EXPECT_EQ(result.incorrectLength, row.incorrectLength);
    EXPECT_EQ(result.blockLonger, row.longer);
    EXPECT_EQ(result.residue, row.residue);
    EXPECT_TRUE(result.blockLengthKnown);
    EXPECT_EQ(result.blockLength, 1000u);
    EXPECT_EQ(read, Bytes(block.begin(), block.begin() + row.bytes));
    EXPECT_EQ(hosted.drive.State().position, 1u);  // past the block either way
  }
}

TEST_F(DataPath, AFixedReadStopsAtABlockOfAnotherLength) {
  Write(Pattern(512, 1));
  // A 100-byte block after a 512-byte one breaks the fixed read.
  Write(Pattern(100, 2));
  SetBlockSize(512);
  Locate(0);
  Bytes read;
  const DataResult result = Read(3 * 512, &read, BlockMode{512});
  EXPECT_EQ(result.status, TAPE_STATUS_INVALID_BLOCK_LENGTH);
  EXPECT_TRUE(result.incorrectLength);
  EXPECT_FALSE(result.blockLonger);
  // Three blocks asked and one read in full leave a residue of 2; the tape stops past the short
  // block, at position 2.
  EXPECT_EQ(result.residue, 2);
  EXPECT_EQ(result.bytes, 512u);
  EXPECT_EQ(read, Pattern(512, 1));
  EXPECT_EQ(hosted.drive.State().position, 2u);
}

TEST_F(SmallTapePath, EarlyWarningThenVolumeOverflow) {
  const Bytes block = Pattern(100000, 6);
  // Nine blocks bring the tape to 900000 bytes, still under the warning point.
  for (int i = 0; i < 9; i++) ASSERT_EQ(Write(block).status, TAPE_STATUS_SUCCESS) << i;
  // Past the early-warning point: written, and said.
  const DataResult warned = Write(block);
  EXPECT_EQ(warned.status, TAPE_STATUS_END_OF_MEDIA);
  EXPECT_TRUE(warned.earlyWarning);
  EXPECT_FALSE(warned.endOfMedium);
  EXPECT_EQ(warned.bytes, block.size());
  EXPECT_EQ(hosted.drive.State().tape.Objects(), 10u);
  // The medium is full: nothing of the block is written.
  const DataResult overflow = Write(block);
  EXPECT_EQ(overflow.status, TAPE_STATUS_EOM_OVERFLOW);
  EXPECT_TRUE(overflow.endOfMedium);
  EXPECT_FALSE(overflow.earlyWarning);
  EXPECT_EQ(overflow.bytes, 0u);
  EXPECT_EQ(hosted.drive.State().tape.Objects(), 10u);
  Locate(9);
  Bytes read;
  EXPECT_EQ(Read(block.size(), &read).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(read, block);
}

TEST_F(SmallTapePath, AFixedWriteAtTheEndOfTheMediumWritesTheBlocksThatFit) {
  SetBlockSize(100000);
  // Nine 100000-byte blocks in one fixed write.
  ASSERT_EQ(Write(Pattern(900000, 7), 100000).status, TAPE_STATUS_SUCCESS);
  const Bytes last = Pattern(300000, 8);
  const DataResult result = Write(last, 100000);
  EXPECT_EQ(result.status, TAPE_STATUS_EOM_OVERFLOW);
  EXPECT_TRUE(result.endOfMedium);
  // Three blocks asked: one written and 2 left over, so 100000 bytes are reported.
  EXPECT_EQ(result.residue, 2);
  EXPECT_EQ(result.bytes, 100000u);
  Locate(9);
  Bytes read;
  EXPECT_EQ(Read(100000, &read, BlockMode{100000}).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(read, Bytes(last.begin(), last.begin() + 100000));
}

TEST(DataPathProtected, AProtectedCartridgeTakesNoData) {
  sim::Profile profile;
  // A write-protected medium rejects the write before any block is recorded or any data stored.
  profile.writeProtected = true;
  HostedDrive hosted(profile);
  const Bytes block = Pattern(512, 1);
  const DataResult result = WriteData(*hosted.device, block, {});
  EXPECT_EQ(result.status, TAPE_STATUS_MEDIA_WRITE_PROTECTED);
  EXPECT_TRUE(result.writeProtected);
  EXPECT_EQ(result.bytes, 0u);
  EXPECT_TRUE(hosted.drive.State().tape.Empty());
  EXPECT_EQ(hosted.drive.Data().Size(), 0u);
}

TEST_F(DataPath, WritingInTheMiddleEndsTheDataThereDataIncluded) {
  const Bytes a = Pattern(1000, 1), b = Pattern(2000, 2), c = Pattern(3000, 3), d = Pattern(500, 4);
  // Three blocks of 1000, 2000 and 3000 bytes: 6000 bytes of data.
  for (const Bytes *block : {&a, &b, &c}) Write(*block);
  EXPECT_EQ(hosted.drive.Data().Size(), 6000u);
  Locate(1);
  // Writing at block 1 drops b and c: two blocks remain, holding 1000 + 500 = 1500 bytes.
  EXPECT_EQ(Write(d).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(hosted.drive.State().tape.Objects(), 2u);
  EXPECT_EQ(hosted.drive.Data().Size(), 1500u);
  Locate(0);
  Bytes read;
  EXPECT_EQ(Read(4000, &read).bytes, 1000u);
  EXPECT_EQ(read, a);
  EXPECT_EQ(Read(4000, &read).bytes, 500u);
  EXPECT_EQ(read, d);
  EXPECT_EQ(Read(4000, &read).status, TAPE_STATUS_NO_DATA_DETECTED);
  // A filemark and an erase cut the data too.
  Locate(1);
  WriteFilemark();
  // A filemark at block 1 drops d and its data, leaving a's 1000 bytes.
  EXPECT_EQ(hosted.drive.Data().Size(), 1000u);
}

TEST_F(DataPath, BlocksRecordedWithoutDataReadAsTheFillPattern) {
  // A cartridge that went in with data recorded elsewhere.
  hosted.drive.InsertCartridge(hosted.drive.State().cartridge, 3000);
  // Clears the attention the drive holds after the insertion, so it does not answer the next
  // command.
  hosted.drive.State().pendingAttention = 0;
  // The cartridge went in with 3000 bytes recorded and no data stored for them.
  EXPECT_EQ(hosted.drive.DataNow().fillBytes, 3000u);
  Bytes read;
  const DataResult result = Read(4000, &read);
  EXPECT_EQ(result.status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(read, FillPattern(0, 3000));

  // Written after it: kept, and the fill stays before it.
  Locate(2);
  const Bytes block = Pattern(700, 3);
  Write(block);
  // The new block's data starts at tape byte 3000, after the 3000 fill bytes.
  EXPECT_EQ(hosted.drive.State().dataFrom, 3000u);
  const sim::SimDrive::DataFacts facts = hosted.drive.DataNow();
  EXPECT_EQ(facts.fillBytes, 3000u);
  EXPECT_EQ(facts.keptBytes, 700u);
  EXPECT_EQ(facts.missingBytes, 0u);
  EXPECT_EQ(facts.where, "memory");
  Locate(2);
  EXPECT_EQ(Read(4000, &read).bytes, 700u);
  EXPECT_EQ(read, block);
}

TEST_F(DataPath, AStateFileOfEarlierVersionsReadsAsTheFillPattern) {
  sim::SavedDrive saved;
  std::string error;
  // A version-1 state file with no data: two 1000-byte blocks, a filemark and a 24-byte block.
  ASSERT_TRUE(sim::ParseStateFile(
      "lto-sim-state 1\ntape.block 1000 2\ntape.filemark\ntape.block 24\nend\n", &saved, &error))
      << error;
  hosted.drive.State() = std::move(saved.state);
  Bytes read;
  EXPECT_EQ(Read(1000, &read).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(read, FillPattern(0, 1000));
  EXPECT_EQ(Read(1000, &read).status, TAPE_STATUS_SUCCESS);
  // Each block reads as the fill at its own tape offset: 0, 1000, then 2000 for the 24-byte block,
  // since the filemark holds no bytes.
  EXPECT_EQ(read, FillPattern(1000, 1000));
  EXPECT_EQ(Read(1000, &read).status, TAPE_STATUS_FILEMARK_DETECTED);
  EXPECT_EQ(Read(1000, &read).bytes, 24u);
  EXPECT_EQ(read, FillPattern(2000, 24));
  // 1000 + 1000 + 24 = 2024 fill bytes.
  EXPECT_EQ(hosted.drive.DataNow().fillBytes, 2024u);
}

// Answers no drive should give: the bytes reported are never more than the
// buffer holds nor than the transport says it moved, whatever the sense says.
TEST_F(DataPath, AnswersThatLieNeverReportMoreThanWasMoved) {
  // A check condition with its residual set, the two numbers the rows set against each other.
  const auto check = [](ScsiSense sense, uint32_t residual) {
    ScsiResult result = CheckCondition(sense);
    result.residual = residual;
    return result;
  };
  ScsiResult good;
  good.residual = 1010;
  ScsiResult timeout;
  timeout.delivery = Delivery::Timeout;
  const struct {
    const char *name;
    bool read;
    ScsiResult answer;
    TAPE_STATUS status;
    uint32_t bytes;
  } rows[] = {
      {"residual past the buffer", true, good, TAPE_STATUS_SUCCESS, 0},
      {"a longer block, little moved", true,
       check({0, 0, 0, SCSI_SENSE_INCORRECT_LENGTH, true, -5000}, 900), TAPE_STATUS_BUFFER_OVERFLOW,
       100},
      {"a filemark claiming all read", true, check({0, 0, 1, SCSI_SENSE_FILEMARK, true, 0}, 1000),
       TAPE_STATUS_FILEMARK_DETECTED, 0},
      {"a shorter block longer than the buffer", true,
       check({0, 0, 0, SCSI_SENSE_INCORRECT_LENGTH, true, 2000}, 0),
       TAPE_STATUS_INVALID_BLOCK_LENGTH, 0},
      {"a medium error, nothing said", true, check({3, 0x11, 0, 0, false, 0}, 0),
       TAPE_STATUS_DEVICE_DATA_ERROR, 0},
      {"a write that timed out", false, timeout, TAPE_STATUS_IO_TIMEOUT, 0},
      {"an overflow with a residue past the transfer", false,
       check({SCSI_SENSE_VOLUME_OVERFLOW, 0, 2, SCSI_SENSE_END_OF_MEDIUM, true, 5000}, 0),
       TAPE_STATUS_EOM_OVERFLOW, 0},
  };
  // One real block, so each read row has a READ(6) to answer.
  Write(Pattern(1000, 1));
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    hosted.hook = AnswerFor(row.read ? SCSIOP_READ6 : SCSIOP_WRITE6, -1, row.answer);
    Bytes read;
    const DataResult result = row.read ? Read(1000, &read) : Write(Pattern(1000, 2));
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.bytes, row.bytes);
    // Cleared before the locate, so the locate gets the drive's own answer.
    hosted.hook = nullptr;
    Locate(0);
  }
}

class DataFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the six X characters and creates the directory; a null return means no
    // directory was made.
    char pattern[] = "/tmp/lto-data-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/drive";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A drive whose state and data are kept at the path, as ltoctl keeps them.
  struct Kept {
    // Opens or creates the store at path, loads any saved state into the drive and points the
    // drive's block data at the store.
    explicit Kept(const std::string &path) {
      sim::StateStore::Problem problem{};
      store = sim::StateStore::Open(path, &problem, &error);
      EXPECT_NE(store, nullptr) << error;
      if (store == nullptr) return;
      // A new path has nothing loaded, and the drive keeps its default state.
      if (std::optional<sim::SavedDrive> saved = store->TakeLoaded()) {
        hosted.drive.State() = std::move(saved->state);
      }
      hosted.drive.KeepDataIn(store->Data());
    }
    // Writes the profile and state; block data is kept in the store, and the test expects
    // overwritten data to be lost when the store is reopened without a save.
    bool Save() { return store->Save(hosted.drive.GetProfile(), hosted.drive.State(), &error); }
    HostedDrive hosted;
    std::unique_ptr<sim::StateStore> store;
    std::string error;
  };

  std::string dir_, path_;
};

TEST_F(DataFile, DataSurvivesASaveAndALoadOfTheState) {
  const Bytes a = Pattern(5000, 1), b = Pattern(70000, 2);
  {
    Kept kept(path_);
    ASSERT_NE(kept.store, nullptr);
    for (const Bytes *block : {&a, &b}) {
      EXPECT_EQ(WriteData(*kept.hosted.device, *block, {}).status, TAPE_STATUS_SUCCESS);
    }
    EXPECT_EQ(kept.hosted.drive.DataNow().where, path_);
    ASSERT_TRUE(kept.Save()) << kept.error;
  }
  {
    Kept kept(path_);
    ASSERT_NE(kept.store, nullptr);
    EXPECT_EQ(kept.hosted.drive.Data().Size(), 75000u);
    // Moves the position directly, with no command sent.
    kept.hosted.drive.State().position = 0;
    Bytes buffer(100000);
    for (const Bytes *block : {&a, &b}) {
      const DataResult result = ReadData(*kept.hosted.device, buffer, {});
      EXPECT_EQ(result.bytes, block->size());
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + result.bytes), *block);
    }
    // Written over in the middle, and not saved: nothing of it stays, the
    // cut included.
    kept.hosted.drive.State().position = 1;
    EXPECT_EQ(WriteData(*kept.hosted.device, a, {}).status, TAPE_STATUS_SUCCESS);
    // Block b is replaced by a copy of a: 5000 + 5000 = 10000 bytes.
    EXPECT_EQ(kept.hosted.drive.Data().Size(), 10000u);
  }
  Kept kept(path_);
  ASSERT_NE(kept.store, nullptr);
  // Reopened without a save: both blocks and their 75000 bytes are back.
  EXPECT_EQ(kept.hosted.drive.Data().Size(), 75000u);
  EXPECT_EQ(kept.hosted.drive.State().tape.Objects(), 2u);
  kept.hosted.drive.State().position = 1;
  Bytes buffer(100000);
  const DataResult result = ReadData(*kept.hosted.device, buffer, {});
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + result.bytes), b);
  // Written over and saved: the new block is the tape's, its data the
  // tape's data.
  kept.hosted.drive.State().position = 0;
  EXPECT_EQ(WriteData(*kept.hosted.device, Pattern(100, 3), {}).status, TAPE_STATUS_SUCCESS);
  ASSERT_TRUE(kept.Save()) << kept.error;
  kept.store.reset();
  Kept again(path_);
  ASSERT_NE(again.store, nullptr);
  // Saved after a write at block 0: one 100-byte block remains.
  EXPECT_EQ(again.hosted.drive.State().tape.Objects(), 1u);
  EXPECT_EQ(again.hosted.drive.Data().Size(), 100u);
}

// Bytes the drive cannot find are an error that names the block, never
// made up; a block written after the gap lands where its place on the tape
// says, and reads back.
TEST_F(DataFile, DataMissingFromTheDatabaseIsAnErrorNamingTheBlock) {
  const Bytes a = Pattern(5000, 1);
  {
    Kept kept(path_);
    ASSERT_NE(kept.store, nullptr);
    // Two 5000-byte blocks at tape bytes 0 and 5000.
    WriteData(*kept.hosted.device, a, {});
    WriteData(*kept.hosted.device, a, {});
    ASSERT_TRUE(kept.Save()) << kept.error;
  }
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  // Deletes the stored bytes of block 1, the block at tape byte 5000.
  EXPECT_EQ(sqlite3_exec(db, "DELETE FROM data WHERE at = 5000", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  Kept kept(path_);
  ASSERT_NE(kept.store, nullptr);
  const sim::SimDrive::DataFacts facts = kept.hosted.drive.DataNow();
  EXPECT_EQ(facts.keptBytes, 5000u);
  EXPECT_EQ(facts.missingBytes, 5000u);
  kept.hosted.drive.State().position = 1;
  Bytes buffer(5000);
  const DataResult failed = ReadData(*kept.hosted.device, buffer, {});
  EXPECT_NE(failed.status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(failed.bytes, 0u);
  // The failed read leaves the tape at block 1.
  EXPECT_EQ(kept.hosted.drive.State().position, 1u);
  EXPECT_EQ(kept.hosted.drive.StoreProblem(),
            "the data of block 1 (tape bytes from 5000) is missing from " + path_);
  kept.hosted.drive.State().position = 2;
  const Bytes b = Pattern(100, 2);
  // Written where the tape places block 2, past the missing data; the test expects it to read back
  // whole.
  EXPECT_EQ(WriteData(*kept.hosted.device, b, {}).status, TAPE_STATUS_SUCCESS);
  kept.hosted.drive.State().position = 2;
  EXPECT_EQ(ReadData(*kept.hosted.device, std::span(buffer).first(100), {}).bytes, 100u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 100), b);
}

}  // namespace
}  // namespace tape::testing
