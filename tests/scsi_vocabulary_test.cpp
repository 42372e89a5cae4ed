// The shared builders and bounded readers of include/scsi.h, against whole,
// truncated and lying answers. Each answer is copied into a buffer of
// exactly its own length, so that a reader looking past it trips the
// sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "scsi.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Turns a ScsiBytes view into a std::string of exactly its length, so embedded bytes are kept and
// a view of length 0 compares equal to "".
std::string Text(const ScsiBytes &bytes) {
  return {reinterpret_cast<const char *>(bytes.data), bytes.length};
}

// ---------------------------------------------------------------------------
// Command builders.

TEST(ScsiBuilders, LayOutEachCommandByteForByte) {
  // Each case pairs the bytes a command must have with the bytes the builder wrote, and name
  // labels any mismatch.
  struct Case {
    const char *name;
    Bytes expected;
    Bytes built;
  };
  // Returns a fresh vector of the command's length after the lambda has filled it. A byte the
  // builder skips stays 0xEE and fails the comparison.
  auto build = [](size_t length, auto fill) {
    Bytes cdb(length, 0xEE);  // every byte must be written
    fill(cdb.data());
    return cdb;
  };
  // Allocation lengths go big-endian into the field before the control byte: 260 is 0x0104, so
  // INQUIRY carries 0x01, 0x04 in bytes 3 and 4, and LOG SENSE carries them in bytes 7 and 8. With
  // no page control given, LOG SENSE fills the top bits of byte 2 itself. A page code is cut to
  // six bits, so 0xF1 keeps 0x31 and goes out as 0x71.
  const Case cases[] = {
      {"standard INQUIRY",
       {0x12, 0, 0, 0, 0x60, 0},
       build(6, [](uint8_t *c) { ScsiBuildInquiry(c, 0x60); })},
      {"INQUIRY, long allocation",
       {0x12, 0, 0, 0x01, 0x04, 0},
       build(6, [](uint8_t *c) { ScsiBuildInquiry(c, 260); })},
      {"serial number page",
       {0x12, 0x01, 0x80, 0, 0x40, 0},
       build(6, [](uint8_t *c) { ScsiBuildInquiryVpd(c, VPD_PAGE_UNIT_SERIAL_NUMBER, 64); })},
      {"READ POSITION short",
       {0x34, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},
       build(10, [](uint8_t *c) { ScsiBuildReadPosition(c, READ_POSITION_SHORT_FORM); })},
      {"READ POSITION vendor",
       {0x34, 0x01, 0, 0, 0, 0, 0, 0, 0, 0},
       build(10, [](uint8_t *c) { ScsiBuildReadPosition(c, READ_POSITION_VENDOR_FORM); })},
      {"READ POSITION TCLP",
       {0x34, 0x02, 0, 0, 0, 0, 0, 0, 0, 0},
       build(10, [](uint8_t *c) { ScsiBuildReadPosition(c, READ_POSITION_TCLP_FORM); })},
      {"READ POSITION long",
       {0x34, 0x06, 0, 0, 0, 0, 0, 0, 0, 0},
       build(10, [](uint8_t *c) { ScsiBuildReadPosition(c, READ_POSITION_LONG_FORM); })},
      {"LOG SENSE cumulative",
       {0x4D, 0, 0x42, 0, 0, 0, 0, 0x01, 0x04, 0},
       build(10, [](uint8_t *c) { ScsiBuildLogSense(c, LOG_PAGE_WRITE_ERRORS, 260); })},
      {"LOG SENSE, page control given",
       {0x4D, 0, 0x2E, 0, 0, 0, 0, 0x04, 0x00, 0},
       build(10, [](uint8_t *c) { ScsiBuildLogSense(c, LOG_PAGE_TAPE_ALERT, 1024, 0x00); })},
      {"LOG SENSE, page code masked",
       {0x4D, 0, 0x71, 0, 0, 0, 0, 0, 0x10, 0},
       build(10, [](uint8_t *c) { ScsiBuildLogSense(c, 0xF1, 16); })},
      {"MODE SENSE(6), header and block descriptor",
       {0x1A, 0, 0, 0, 0x0C, 0},
       build(6, [](uint8_t *c) { ScsiBuildModeSense6(c, 0, 0, 12); })},
      {"MODE SENSE(6) of a page, no block descriptor",
       {0x1A, 0x08, 0x0F, 0, 0x20, 0},
       build(6, [](uint8_t *c) { ScsiBuildModeSense6(c, MODE_SENSE_DBD, 0x0F, 0x20); })},
      {"READ ATTRIBUTE values from the first",
       {0x8C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0, 0},
       build(16, [](uint8_t *c) { ScsiBuildReadAttribute(c, READ_ATTRIBUTE_VALUES, 0, 0, 4096); })},
      {"READ ATTRIBUTE, partition, first identifier, long allocation",
       {0x8C, 0x05, 0, 0, 0, 0, 0, 0x01, 0x04, 0x01, 0x01, 0x02, 0x03, 0x04, 0, 0},
       build(16, [](uint8_t *c) { ScsiBuildReadAttribute(c, 0xE5, 1, 0x0401, 0x01020304); })},
      {"READ(6) of one variable block",
       {0x08, 0, 0x01, 0x00, 0x00, 0},
       build(6,
             [](uint8_t *c) {
               // The transfer length fills the 24 bits of bytes 2 to 4: 65536 is 0x010000, laid
               // out as 0x01, 0x00, 0x00.
               ScsiBuildRead6(c, {false, false, 65536});
             })},
      {"READ(6), SILI",
       {0x08, 0x02, 0, 0x02, 0x00, 0},
       build(6,
             [](uint8_t *c) {
               // SILI goes into bit 1 of byte 1 (0x02) and fixed into bit 0 (0x01), as the next
               // case shows.
               ScsiBuildRead6(c, {false, true, 512});
             })},
      {"READ(6) of fixed blocks",
       {0x08, 0x01, 0xFF, 0xFF, 0xFF, 0},
       build(6,
             [](uint8_t *c) {
               ScsiBuildRead6(c, {true, false, 0xFFFFFF});
             })},
      {"READ(6), a length past 24 bits cut",
       {0x08, 0, 0, 0, 0x01, 0},
       build(6,
             [](uint8_t *c) {
               // Only the low 24 bits survive, so 0x1000001 goes out as 0x000001.
               ScsiBuildRead6(c, {false, false, 0x1000001});
             })},
      {"WRITE(6) of one variable block",
       {0x0A, 0, 0x04, 0x00, 0x00, 0},
       build(6,
             [](uint8_t *c) {
               ScsiBuildWrite6(c, {false, false, 0x40000});
             })},
      {"WRITE(6) of fixed blocks, SILI not sent",
       {0x0A, 0x01, 0, 0, 0x10, 0},
       build(6,
             [](uint8_t *c) {
               // WRITE(6) takes the fixed bit but drops SILI, so byte 1 is 0x01 even though both
               // flags are true.
               ScsiBuildWrite6(c, {true, true, 16});
             })},
      {"TEST UNIT READY",
       {0x00, 0, 0, 0, 0, 0},
       build(6, [](uint8_t *c) { ScsiBuildTestUnitReady(c); })},
      {"REWIND, immediate",
       {0x01, 0x01, 0, 0, 0, 0},
       build(6, [](uint8_t *c) { ScsiBuildRewind(c, true); })},
      {"LOCATE(10) to the drive's own address, immediate",
       {0x2B, 0x05, 0, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0},
       build(10,
             [](uint8_t *c) {
               // Byte 1 carries immediate as 0x01, the block address type as 0x04 and change
               // partition as 0x02. The block fills bytes 3 to 6 and the partition fills byte 8,
               // as the next case's 256 and 1 show.
               ScsiBuildLocate10(c, {true, true, false, 0xFFFFFFFE, 0});
             })},
      {"LOCATE(10), changing partition",
       {0x2B, 0x02, 0, 0, 0, 0x01, 0x00, 0, 0x01, 0},
       build(10,
             [](uint8_t *c) {
               ScsiBuildLocate10(c, {false, false, true, 256, 1});
             })},
      {"SPACE(6) back over filemarks",
       {0x11, 0x01, 0xFF, 0xFF, 0xFE, 0},
       build(6,
             [](uint8_t *c) {
               // The signed count goes out as 24-bit two's complement, so -2 becomes 0xFFFFFE.
               ScsiBuildSpace6(c, {SPACE_FILEMARKS, -2});
             })},
      {"SPACE(6) to end of data",
       {0x11, 0x03, 0, 0, 0, 0},
       build(6,
             [](uint8_t *c) {
               ScsiBuildSpace6(c, {SPACE_END_OF_DATA, 0});
             })},
      {"ERASE(6) long, immediate (bit 1)",
       {0x19, 0x03, 0, 0, 0, 0},
       build(6,
             [](uint8_t *c) {
               // Byte 1's 0x03 holds both flags: long erase in bit 0 and immediate in bit 1.
               ScsiBuildErase6(c, {true, true});
             })},
      {"LOAD UNLOAD, retension and load, immediate",
       {0x1B, 0x01, 0, 0, 0x03, 0},
       build(6,
             [](uint8_t *c) {
               // Immediate sets bit 0 of byte 1, and load and retension set 0x01 and 0x02 of byte
               // 4. The empty struct in the next case unloads with every byte zero.
               ScsiBuildLoadUnload(c, {true, true, true, 0});
             })},
      {"LOAD UNLOAD, unload",
       {0x1B, 0, 0, 0, 0, 0},
       build(6, [](uint8_t *c) { ScsiBuildLoadUnload(c, {}); })},
      {"PREVENT ALLOW MEDIUM REMOVAL, prevent",
       {0x1E, 0, 0, 0, 0x01, 0},
       build(6, [](uint8_t *c) { ScsiBuildPreventAllowMediumRemoval(c, true); })},
      {"WRITE FILEMARKS(6) of setmarks, immediate",
       {0x10, 0x03, 0xFF, 0xFF, 0xFF, 0},
       build(6,
             [](uint8_t *c) {
               ScsiBuildWriteFilemarks6(c, {true, true, 0xFFFFFF});
             })},
      {"READ BLOCK LIMITS",
       {0x05, 0, 0, 0, 0, 0},
       build(6, [](uint8_t *c) { ScsiBuildReadBlockLimits(c); })},
      {"MODE SELECT(6) in page format",
       {0x15, 0x10, 0, 0, 0x14, 0},
       build(6,
             [](uint8_t *c) {
               // Page format is 0x10 of byte 1, and the parameter list length, 20, fills byte 4.
               ScsiBuildModeSelect6(c, {true, false, 20});
             })},
  };
  // Every case is checked even after one fails, and each failure carries its name.
  for (const Case &c : cases) EXPECT_EQ(c.built, c.expected) << c.name;
}

// ---------------------------------------------------------------------------
// READ(6) and WRITE(6): the command block as a drive reads it, and what the
// sense of one says of the transfer.

TEST(ScsiTransferReaders, ReadTheCommandBlockOnlyWhenWhole) {
  // Each case gives a command block and what the reader must return and write. The five-byte case
  // expects every output zeroed, not left as it was.
  const struct {
    const char *name;
    Bytes cdb;
    bool read;
    bool fixed;
    bool sili;
    uint32_t length;
    uint8_t reserved;
  } cases[] = {
      {"variable", {0x08, 0x00, 0x01, 0x02, 0x03, 0}, true, false, false, 0x010203, 0},
      {"fixed", {0x0A, 0x01, 0, 0, 0x20, 0}, true, true, false, 0x20, 0},
      {"SILI", {0x08, 0x02, 0, 0, 0x20, 0}, true, false, true, 0x20, 0},
      {"reserved bits", {0x08, 0xE7, 0xFF, 0xFF, 0xFF, 0}, true, true, true, 0xFFFFFF, 0xE4},
      {"five bytes", {0x08, 0x01, 0, 0, 0x20}, false, false, false, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The outputs start at values no case expects. A reader that leaves them alone on a refused
    // block is caught, because a refusal must write false, false, 0 and a reserved value of 0.
    ScsiTransfer6 transfer{true, true, 99};
    uint8_t reserved = 0xFF;
    // The reader accepts the WRITE(6) opcode 0x0A as it accepts READ(6). The reserved output gets
    // the bits of byte 1 other than fixed and SILI, so 0xE7 yields 0xE4.
    EXPECT_EQ(ScsiReadTransfer6(c.cdb.data(), c.cdb.size(), &transfer, &reserved), c.read);
    EXPECT_EQ(transfer.fixed, c.fixed);
    EXPECT_EQ(transfer.sili, c.sili);
    EXPECT_EQ(transfer.length, c.length);
    EXPECT_EQ(reserved, c.reserved);
  }
}

// ---------------------------------------------------------------------------
// The motion commands as a drive reads them: what a builder lays out reads
// back field for field, and a block cut short reads as nothing.

TEST(ScsiMotionReaders, ReadBackWhatTheBuildersLayOutAndNothingFromAShortBlock) {
  // One ten-byte buffer serves every builder below; the six-byte commands use only its first six
  // bytes.
  uint8_t cdb[CDB10GENERIC_LENGTH];

  const ScsiLocate locate{true, false, true, 0xFEDCBA98, 3};
  ScsiBuildLocate10(cdb, locate);
  ScsiLocate locateRead;
  // Every field comes back as built, including a block address whose top bit is set.
  ASSERT_TRUE(ScsiReadLocate10(cdb, CDB10GENERIC_LENGTH, &locateRead));
  EXPECT_EQ(locateRead.immediate, locate.immediate);
  EXPECT_EQ(locateRead.blockAddressType, locate.blockAddressType);
  EXPECT_EQ(locateRead.changePartition, locate.changePartition);
  EXPECT_EQ(locateRead.block, locate.block);
  EXPECT_EQ(locateRead.partition, locate.partition);
  // A block one byte short is refused and the output cleared: block reads 0, not the value the
  // previous read gave.
  EXPECT_FALSE(ScsiReadLocate10(cdb, CDB10GENERIC_LENGTH - 1, &locateRead));
  EXPECT_EQ(locateRead.block, 0u);

  // The count's sign survives its 24 bits at both ends of the field.
  for (const int32_t count :
       {int32_t{SCSI_SPACE6_COUNT_MINIMUM}, -1, 0, 1, int32_t{SCSI_SPACE6_COUNT_MAXIMUM}}) {
    // The loop covers both ends of the signed field and the values around zero.
    ScsiBuildSpace6(cdb, {SPACE_SEQUENTIAL_FILEMARKS, count});
    ScsiSpace space;
    ASSERT_TRUE(ScsiReadSpace6(cdb, CDB6GENERIC_LENGTH, &space));
    // Reading sign-extends bit 23, so the minimum comes back negative rather than as a large
    // 24-bit value.
    EXPECT_EQ(space.count, count);
    EXPECT_EQ(space.code, SPACE_SEQUENTIAL_FILEMARKS);
  }

  // Load false with retension true shows that the two bits of byte 4 are read apart. The other
  // actions come back as given.
  ScsiBuildLoadUnload(cdb, {true, false, true, LOAD_UNLOAD_HOLD});
  ScsiLoadUnload load;
  ASSERT_TRUE(ScsiReadLoadUnload(cdb, CDB6GENERIC_LENGTH, &load));
  EXPECT_TRUE(load.immediate);
  EXPECT_FALSE(load.load);
  EXPECT_TRUE(load.retension);
  EXPECT_EQ(load.otherActions, LOAD_UNLOAD_HOLD);

  // Setmarks without immediate would fail if the reader swapped the two flags. The count 0x123456
  // has a different value in each of its three bytes.
  ScsiBuildWriteFilemarks6(cdb, {false, true, 0x123456});
  ScsiWriteFilemarks marks;
  ASSERT_TRUE(ScsiReadWriteFilemarks6(cdb, CDB6GENERIC_LENGTH, &marks));
  EXPECT_FALSE(marks.immediate);
  EXPECT_TRUE(marks.setmarks);
  EXPECT_EQ(marks.count, 0x123456u);

  // Immediate and long erase differ here, so swapped bits would fail.
  ScsiBuildErase6(cdb, {true, false});
  ScsiErase erase;
  ASSERT_TRUE(ScsiReadErase6(cdb, CDB6GENERIC_LENGTH, &erase));
  EXPECT_TRUE(erase.immediate);
  EXPECT_FALSE(erase.longErase);

  bool immediate = false;
  ScsiBuildRewind(cdb, true);
  ASSERT_TRUE(ScsiReadRewind(cdb, CDB6GENERIC_LENGTH, &immediate));
  EXPECT_TRUE(immediate);

  uint8_t prevent = 0;
  ScsiBuildPreventAllowMediumRemoval(cdb, true);
  ASSERT_TRUE(ScsiReadPreventAllowMediumRemoval(cdb, CDB6GENERIC_LENGTH, &prevent));
  // A true builder argument reads back as the byte value MEDIUM_REMOVAL_PREVENT, not as a bool.
  EXPECT_EQ(prevent, MEDIUM_REMOVAL_PREVENT);

  // Every six-byte reader refuses five bytes, with nothing read.
  const Bytes five = {SCSIOP_SPACE, 0x07, 0xFF, 0xFF, 0xFF};
  // Starting at 7, 7 shows that the refusal clears the count to 0.
  ScsiSpace space{7, 7};
  EXPECT_FALSE(ScsiReadSpace6(five.data(), five.size(), &space));
  EXPECT_EQ(space.count, 0);
  EXPECT_FALSE(ScsiReadLoadUnload(five.data(), five.size(), &load));
  EXPECT_FALSE(ScsiReadWriteFilemarks6(five.data(), five.size(), &marks));
  EXPECT_FALSE(ScsiReadErase6(five.data(), five.size(), &erase));
  EXPECT_FALSE(ScsiReadRewind(five.data(), five.size(), &immediate));
  EXPECT_FALSE(ScsiReadPreventAllowMediumRemoval(five.data(), five.size(), &prevent));
  // The INQUIRY and MODE SELECT readers refuse these bytes as well, even though byte 0 is not
  // their opcode.
  ScsiInquiryRequest inquiry;
  EXPECT_FALSE(ScsiReadInquiryRequest(five.data(), five.size(), &inquiry));
  ScsiModeSelect6 select;
  EXPECT_FALSE(ScsiReadModeSelect6(five.data(), five.size(), &select));
}

// The commands a drive reads besides the motions: every field a builder
// lays out reads back, the fields no builder sends read as they came, and
// a block cut short reads as nothing.
TEST(ScsiRequestReaders, ReadEveryFieldAndNothingFromAShortBlock) {
  // Sixteen bytes, so the READ ATTRIBUTE builder fits; each reader is handed its own command
  // length.
  uint8_t cdb[CDB16GENERIC_LENGTH];

  ScsiBuildLogSense(cdb, LOG_PAGE_TAPE_CAPACITY, 0x1234);
  ScsiLogSenseRequest log;
  // Built with no page control, the block reads back as LOG_SENSE_CUMULATIVE. The flags and
  // parameter pointer the builder never set read as zero.
  ASSERT_TRUE(ScsiReadLogSense(cdb, CDB10GENERIC_LENGTH, &log));
  EXPECT_EQ(log.page, LOG_PAGE_TAPE_CAPACITY);
  EXPECT_EQ(log.pageControl, LOG_SENSE_CUMULATIVE);
  EXPECT_EQ(log.allocationLength, 0x1234);
  EXPECT_FALSE(log.parameterPointerControl || log.saveParameters);
  EXPECT_EQ(log.parameterPointer, 0);
  // These are hand-laid fields no builder sends. Byte 1's 0x03 sets both flags, byte 2's 0xC1
  // splits into page control and page 0x01, byte 3 is the subpage, and bytes 5 and 6 are the
  // parameter pointer.
  const Bytes logAsked = {0x4D, 0x03, 0xC1, 0x07, 0, 0xAB, 0xCD, 0, 0x10, 0};
  ASSERT_TRUE(ScsiReadLogSense(logAsked.data(), logAsked.size(), &log));
  EXPECT_TRUE(log.parameterPointerControl && log.saveParameters);
  // The page control is kept in place in the top two bits of byte 2, not shifted down.
  EXPECT_EQ(log.pageControl, 0xC0);
  EXPECT_EQ(log.page, 0x01);
  EXPECT_EQ(log.subpage, 0x07);
  EXPECT_EQ(log.parameterPointer, 0xABCD);
  // Nine bytes are refused and the page is cleared to 0.
  EXPECT_FALSE(ScsiReadLogSense(logAsked.data(), CDB10GENERIC_LENGTH - 1, &log));
  EXPECT_EQ(log.page, 0);

  // Page control and page share byte 2, and each comes back apart.
  ScsiBuildModeSense6(cdb, MODE_SENSE_DBD, MODE_SENSE_CHANGEABLE_VALUES | MODE_PAGE_ALL, 0xFC);
  ScsiModeSense6 sense;
  ASSERT_TRUE(ScsiReadModeSense6(cdb, CDB6GENERIC_LENGTH, &sense));
  EXPECT_TRUE(sense.disableBlockDescriptors);
  EXPECT_EQ(sense.pageControl, MODE_SENSE_CHANGEABLE_VALUES);
  EXPECT_EQ(sense.page, MODE_PAGE_ALL);
  EXPECT_EQ(sense.allocationLength, 0xFC);

  ScsiBuildModeSelect6(cdb, {true, true, 0x1C});
  ScsiModeSelect6 select;
  ASSERT_TRUE(ScsiReadModeSelect6(cdb, CDB6GENERIC_LENGTH, &select));
  EXPECT_TRUE(select.pageFormat && select.savePages);
  EXPECT_EQ(select.parameterListLength, 0x1C);
  EXPECT_EQ(select.otherBits, 0);
  // Byte 1's 0xF3 holds page format 0x10 and save pages 0x01; the remaining bits, 0xE2, come back
  // in otherBits.
  const Bytes selectReserved = {0x15, 0xF3, 0, 0, 4, 0};
  ASSERT_TRUE(ScsiReadModeSelect6(selectReserved.data(), selectReserved.size(), &select));
  EXPECT_EQ(select.otherBits, 0xE2);

  // The service action is kept to its low five bits, so 0xE5 reads back as 0x05, the same byte the
  // builder test expects.
  ScsiBuildReadAttribute(cdb, 0xE5, 2, 0x0401, 0x01020304);
  ScsiReadAttributeRequest attribute;
  ASSERT_TRUE(ScsiReadReadAttribute(cdb, CDB16GENERIC_LENGTH, &attribute));
  EXPECT_EQ(attribute.serviceAction, 0x05);
  EXPECT_EQ(attribute.partition, 2);
  EXPECT_EQ(attribute.firstId, 0x0401);
  EXPECT_EQ(attribute.allocationLength, 0x01020304u);
  // Fifteen bytes are refused and the allocation length is cleared.
  EXPECT_FALSE(ScsiReadReadAttribute(cdb, CDB16GENERIC_LENGTH - 1, &attribute));
  EXPECT_EQ(attribute.allocationLength, 0u);

  // Descriptor format sets bit 0 of byte 1, and the allocation length 0xFC fills byte 4.
  ScsiBuildRequestSense(cdb, {true, 0xFC});
  EXPECT_EQ(Bytes(cdb, cdb + CDB6GENERIC_LENGTH), (Bytes{0x03, 0x01, 0, 0, 0xFC, 0}));
  ScsiRequestSense request;
  ASSERT_TRUE(ScsiReadRequestSense(cdb, CDB6GENERIC_LENGTH, &request));
  EXPECT_TRUE(request.descriptorFormat);
  EXPECT_EQ(request.allocationLength, 0xFC);

  ScsiBuildReadBlockLimits(cdb);
  // The outputs start set, so the read must write false and 0 for a block whose byte 1 is clear.
  ScsiBlockLimitsRequest limits{true, 0xFF};
  ASSERT_TRUE(ScsiReadBlockLimitsRequest(cdb, CDB6GENERIC_LENGTH, &limits));
  EXPECT_FALSE(limits.maximumObjectIdentifier);
  EXPECT_EQ(limits.otherBits, 0);
  // Byte 1's 0x03 reads as the maximum object identifier flag (0x01), with 0x02 left in otherBits.
  const Bytes limitsAsked = {0x05, 0x03, 0, 0, 0, 0};
  ASSERT_TRUE(ScsiReadBlockLimitsRequest(limitsAsked.data(), limitsAsked.size(), &limits));
  EXPECT_TRUE(limits.maximumObjectIdentifier);
  EXPECT_EQ(limits.otherBits, 0x02);

  uint8_t opcode = 0xFF;
  // A length of zero holds no opcode: the reader refuses it and writes 0.
  EXPECT_FALSE(ScsiReadOperationCode(cdb, 0, &opcode));
  EXPECT_EQ(opcode, 0);
  EXPECT_TRUE(ScsiReadOperationCode(cdb, 1, &opcode));
  EXPECT_EQ(opcode, SCSIOP_READ_BLOCK_LIMITS);

  // Every six-byte reader refuses five bytes.
  const Bytes five = {SCSIOP_MODE_SENSE, 0xFF, 0xFF, 0xFF, 0xFF};
  // Five bytes with every field set must still read as nothing, and the allocation length comes
  // back 0.
  EXPECT_FALSE(ScsiReadModeSense6(five.data(), five.size(), &sense));
  EXPECT_FALSE(ScsiReadRequestSense(five.data(), five.size(), &request));
  EXPECT_FALSE(ScsiReadBlockLimitsRequest(five.data(), five.size(), &limits));
  EXPECT_EQ(sense.allocationLength, 0);
}

TEST(ScsiBlockLimitsReader, NeedsTheWholeAnswerAndReadsWhatIsLaidOut) {
  uint8_t data[READ_BLOCK_LIMITS_LENGTH];
  // The layout is byte 0 zero, bytes 1 to 3 the 24-bit maximum, and bytes 4 and 5 the minimum.
  ScsiPutBlockLimits(data, {0xFFFFFF, 0x0200});
  const Bytes expected = {0, 0xFF, 0xFF, 0xFF, 0x02, 0x00};
  EXPECT_EQ(Bytes(data, data + sizeof(data)), expected);
  // Every length from 0 to five bytes is refused, and each refusal clears the maximum that was set
  // to 1 beforehand.
  for (size_t length = 0; length < READ_BLOCK_LIMITS_LENGTH; length++) {
    const Bytes cut(data, data + length);
    ScsiBlockLimits limits{1, 1};
    EXPECT_FALSE(ScsiReadBlockLimits(cut.data(), cut.size(), &limits)) << length;
    EXPECT_EQ(limits.maximum, 0u);
  }
  ScsiBlockLimits limits;
  ASSERT_TRUE(ScsiReadBlockLimits(data, sizeof(data), &limits));
  EXPECT_EQ(limits.maximum, 0xFFFFFFu);
  EXPECT_EQ(limits.minimum, 0x0200u);
}

// Each case's sense is encoded to fixed-format bytes and decoded again before the transfer facts
// are read from it.
TEST(ScsiTransferReaders, TheSenseSaysMarksAndASignedResidue) {
  const struct {
    const char *name;
    ScsiSense sense;
    ScsiTransferSense expected;
  } cases[] = {
      {"filemark", {0, 0, 1, SCSI_SENSE_FILEMARK, true, 8}, {true, false, false, true, 8}},
      {"early warning",
       {0, 0, 2, SCSI_SENSE_END_OF_MEDIUM, true, 0},
       {false, true, false, true, 0}},
      {"longer block",
       {0, 0, 0, SCSI_SENSE_INCORRECT_LENGTH, true, -400},
       {false, false, true, true, -400}},
      {"no valid information",
       {0, 0, 0, SCSI_SENSE_INCORRECT_LENGTH, false, 77},
       {false, false, true, false, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Through the fixed-format bytes, as a drive sends them.
    uint8_t bytes[SCSI_SENSE_FIXED_LENGTH];
    ScsiEncodeSense(c.sense, bytes);
    ScsiSense decoded;
    ASSERT_TRUE(ScsiDecodeSense(bytes, sizeof(bytes), &decoded));
    // The residue is signed, so -400 survives the round trip. With no valid information, the
    // residue reads 0 even though the case's sense gives 77.
    const ScsiTransferSense said = ScsiReadTransferSense(decoded);
    EXPECT_EQ(said.filemark, c.expected.filemark);
    EXPECT_EQ(said.endOfMedium, c.expected.endOfMedium);
    EXPECT_EQ(said.incorrectLength, c.expected.incorrectLength);
    EXPECT_EQ(said.residueValid, c.expected.residueValid);
    EXPECT_EQ(said.residue, c.expected.residue);
  }
}

// ---------------------------------------------------------------------------
// The mode parameter header and its block descriptor.

TEST(ScsiModeHeaderReader, ReadsOnlyAWholeBlockDescriptorTheHeaderAnnounces) {
  // sent is how many of the twelve laid-out bytes arrive; descriptorLength is what byte 3
  // announces.
  struct Case {
    const char *name;
    size_t sent;
    uint8_t descriptorLength;
    bool read;
  };
  // Only a descriptor length of 8, with all eight descriptor bytes received, is read. A length of
  // 0 or 7 is refused even when all twelve bytes came.
  const Case cases[] = {
      {"whole", 12, 8, true},
      {"a page follows", 40, 8, true},
      {"cut inside the block length", 11, 8, false},
      {"header only", 4, 8, false},
      {"no descriptor announced", 12, 0, false},
      {"a short descriptor announced", 12, 7, false},
  };
  for (const Case &c : cases) {
    // Bytes 0 to 3 are the header, with the flags in byte 2 and the descriptor length in byte 3.
    // Bytes 4 to 11 are the descriptor, density code first and block length in the last three
    // bytes.
    Bytes data = {0x0B,
                  0x18,
                  MODE_WRITE_PROTECT | MODE_BUFFERED_MODE,
                  c.descriptorLength,
                  0x5E,
                  0,
                  0,
                  0,
                  0,
                  0x01,
                  0x00,
                  0x00};
    data.resize(c.sent, 0);  // exactly what came, so that ASan sees any read past it
    ScsiModeHeader header;
    // A refused read must leave the header untouched, unlike the command readers, which clear
    // their outputs; so the sentinel 0xEE has to survive.
    header.densityCode = 0xEE;
    EXPECT_EQ(ScsiReadModeHeader(data.data(), data.size(), &header), c.read) << c.name;
    if (!c.read) {
      EXPECT_EQ(header.densityCode, 0xEE) << c.name << ": nothing is read";
      continue;
    }
    // A page following the descriptor, as in the 40-byte case, does not change what the header
    // gives.
    EXPECT_EQ(header.mediumType, 0x18) << c.name;
    EXPECT_TRUE(header.writeProtected) << c.name;
    EXPECT_EQ(header.densityCode, 0x5E) << c.name;
    // The bytes 0x01, 0x00, 0x00 at 9 to 11 read big-endian as 0x10000.
    EXPECT_EQ(header.blockLength, 0x10000u) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Standard INQUIRY.

Bytes InquiryAnswer(uint8_t additionalLength, size_t sent) {
  // Ninety-six bytes are laid out and then cut to sent. Byte 4 counts the bytes after it, so a
  // whole answer of 96 announces 91.
  Bytes data(96, 0);
  data[0] = 0x01;  // sequential access
  data[1] = INQUIRY_REMOVABLE;
  data[2] = 0x06;
  data[4] = additionalLength;
  data[6] = INQUIRY_MULTI_PORT;
  // Vendor fills bytes 8 to 15, product bytes 16 to 31, and revision bytes 32 to 35.
  std::memcpy(&data[8], "VENDOR  PRODUCT NAME    REV1", 28);
  data.resize(sent);
  return data;
}

TEST(ScsiInquiryReader, TakesOnlyFieldsBothAnnouncedAndReceived) {
  struct Case {
    const char *name;
    Bytes answer;
    bool read;
    bool multiPort;
    std::string vendor, product, revision;
  };
  // A field is taken only if it lies wholly inside both the bytes received and byte 4's count plus
  // five. So 35 bytes drop the revision, an announced 11 covers 16 bytes and keeps only the
  // vendor, and an announced 0 covers five bytes and leaves the multi-port flag in byte 6 false.
  const Case cases[] = {
      {"whole", InquiryAnswer(91, 96), true, true, "VENDOR  ", "PRODUCT NAME    ", "REV1"},
      {"exactly the standard part", InquiryAnswer(31, 36), true, true, "VENDOR  ",
       "PRODUCT NAME    ", "REV1"},
      {"cut inside the revision", InquiryAnswer(91, 35), true, true, "VENDOR  ", "PRODUCT NAME    ",
       ""},
      {"cut inside the vendor", InquiryAnswer(91, 12), true, true, "", "", ""},
      {"only the flags", InquiryAnswer(91, 7), true, true, "", "", ""},
      {"announces less than it sends", InquiryAnswer(11, 96), true, true, "VENDOR  ", "", ""},
      {"announces nothing", InquiryAnswer(0, 96), true, false, "", "", ""},
      {"device type alone", InquiryAnswer(91, 1), true, false, "", "", ""},
      {"nothing", Bytes{}, false, false, "", "", ""},
  };
  for (const Case &c : cases) {
    ScsiInquiry inquiry;
    // Only the empty answer is refused; a single byte still reads, with its device type.
    ASSERT_EQ(ScsiReadInquiry(c.answer.data(), c.answer.size(), &inquiry), c.read) << c.name;
    EXPECT_EQ(inquiry.multiPort, c.multiPort) << c.name;
    EXPECT_EQ(Text(inquiry.vendor), c.vendor) << c.name;
    EXPECT_EQ(Text(inquiry.product), c.product) << c.name;
    EXPECT_EQ(Text(inquiry.revision), c.revision) << c.name;
    // The device type is checked only on a read that succeeded.
    if (c.read) {
      EXPECT_EQ(inquiry.deviceType, INQUIRY_DEVICE_TYPE_SEQUENTIAL) << c.name;
    }
  }
}

TEST(ScsiInquiryReader, SplitsQualifierFromDeviceType) {
  // Byte 0's 0x7F splits into the qualifier, its top three bits (3), and the device type, its low
  // five bits (0x1F).
  const Bytes answer = {0x7F, 0x00, 0x05, 0x02, 0x00};
  ScsiInquiry inquiry;
  ASSERT_TRUE(ScsiReadInquiry(answer.data(), answer.size(), &inquiry));
  EXPECT_EQ(inquiry.qualifier, 3);
  EXPECT_EQ(inquiry.deviceType, 0x1F);
  EXPECT_FALSE(inquiry.removable);
  EXPECT_EQ(inquiry.version, 0x05);
}

// ---------------------------------------------------------------------------
// Vital product data: the unit serial number.

Bytes SerialPage(uint8_t page, uint16_t announced, const std::string &serial, size_t cut = 0) {
  // Sized first, then filled: GCC 12 at -O2 misreads an insert after a
  // 4-byte list as out of bounds.
  Bytes data(4 + serial.size(), 0);
  // Byte 0 is the device type, byte 1 the page code, and bytes 2 and 3 the big-endian page length
  // the case announces; the serial starts at byte 4.
  data[0] = 0x01;
  data[1] = page;
  data[2] = static_cast<uint8_t>(announced >> 8);
  data[3] = static_cast<uint8_t>(announced & 0xFF);
  std::copy(serial.begin(), serial.end(), data.begin() + 4);
  // Dropping bytes from the end models an allocation too short for the answer.
  data.resize(data.size() - cut);
  return data;
}

TEST(ScsiSerialNumberReader, ReadsTheNumberWithinBothLengths) {
  struct Case {
    const char *name;
    Bytes answer;
    bool read;
    std::string serial;
  };
  // The serial runs to the shorter of the announced length and the bytes received, then loses
  // leading blanks and trailing blanks and NULs. With 14 bytes laid out and 6 cut, four serial
  // bytes remain, "MV8A". Page 0x83, or fewer than four header bytes, is refused.
  const Case cases[] = {
      {"whole", SerialPage(0x80, 10, "MV8A100234"), true, "MV8A100234"},
      {"padded both sides", SerialPage(0x80, 14, std::string("  AB12  \0\0\0\0\0\0", 14)), true,
       "AB12"},
      {"announces less", SerialPage(0x80, 4, "MV8A100234"), true, "MV8A"},
      {"announces more than it sends", SerialPage(0x80, 200, "MV8A100234"), true, "MV8A100234"},
      {"cut by the allocation", SerialPage(0x80, 10, "MV8A100234", 6), true, "MV8A"},
      {"empty", SerialPage(0x80, 0, ""), true, ""},
      {"only blanks", SerialPage(0x80, 4, "    "), true, ""},
      {"another page", SerialPage(0x83, 10, "MV8A100234"), false, ""},
      {"header cut", Bytes{0x01, 0x80, 0x00}, false, ""},
      {"nothing", Bytes{}, false, ""},
  };
  for (const Case &c : cases) {
    ScsiBytes serial;
    ASSERT_EQ(ScsiReadSerialNumber(c.answer.data(), c.answer.size(), &serial), c.read) << c.name;
    EXPECT_EQ(Text(serial), c.serial) << c.name;
  }
}

// ---------------------------------------------------------------------------
// READ POSITION.

TEST(ScsiPositionReaders, NeedThePositionFieldWhole) {
  struct Case {
    const char *name;
    bool longForm;
    size_t sent;
    bool read;
    bool fileKnown;
  };
  // The short form needs its first block field, bytes 4 to 7, so 8 bytes read and 7 do not. The
  // long form needs the block field ending at byte 16, and reports the file only when bytes 16 to
  // 23 all arrived.
  const Case cases[] = {
      {"short, whole", false, 20, true, false},
      {"short, first block only", false, 8, true, false},
      {"short, cut inside the first block", false, 7, false, false},
      {"short, nothing", false, 0, false, false},
      {"long, whole", true, 32, true, true},
      {"long, up to the file", true, 24, true, true},
      {"long, cut inside the file", true, 23, true, false},
      {"long, object number only", true, 16, true, false},
      {"long, cut inside the object number", true, 15, false, false},
      {"long, header only", true, 4, false, false},
  };
  for (const Case &c : cases) {
    ScsiPosition laidOut;
    laidOut.flags = READ_POSITION_BOP;
    laidOut.block = 0x01020304;
    laidOut.file = 7;
    laidOut.partition = 1;
    // Partition 1, file 7 and a 32-bit block fit both forms, so one laid-out position serves every
    // case.
    Bytes data(c.longForm ? READ_POSITION_LONG_LENGTH : READ_POSITION_SHORT_LENGTH, 0);
    if (c.longForm) {
      ScsiPutLongPosition(data.data(), laidOut);
    } else {
      ScsiPutShortPosition(data.data(), laidOut);
    }
    data.resize(c.sent);
    ScsiPosition read;
    const bool ok = c.longForm ? ScsiReadLongPosition(data.data(), data.size(), &read)
                               : ScsiReadShortPosition(data.data(), data.size(), &read);
    ASSERT_EQ(ok, c.read) << c.name;
    // blockKnown follows the return exactly: a refused read leaves it false.
    EXPECT_EQ(read.blockKnown, c.read) << c.name;
    EXPECT_EQ(read.fileKnown, c.fileKnown) << c.name;
    if (!c.read) continue;
    EXPECT_EQ(read.block, 0x01020304u) << c.name;
    EXPECT_EQ(read.flags, READ_POSITION_BOP) << c.name;
    EXPECT_EQ(read.partition, 1u) << c.name;
    if (c.fileKnown) {
      EXPECT_EQ(read.file, 7u) << c.name;
    }
  }
}

TEST(ScsiPositionReaders, UnknownPositionsAreSaidSo) {
  struct Case {
    const char *name;
    uint8_t flags;
    bool blockKnown;
    bool fileKnown;
  };
  // BPU makes both the block and the file unknown; MPU makes only the file unknown.
  const Case cases[] = {
      {"known", 0x00, true, true},
      {"early warning", READ_POSITION_EOP, true, true},
      {"block position unknown", READ_POSITION_BPU, false, false},
      {"mark position unknown", READ_POSITION_MPU, true, false},
  };
  for (const Case &c : cases) {
    Bytes longData(READ_POSITION_LONG_LENGTH, 0);
    // Every other byte stays zero; only the flags byte varies.
    longData[0] = c.flags;
    ScsiPosition read;
    ASSERT_TRUE(ScsiReadLongPosition(longData.data(), longData.size(), &read)) << c.name;
    EXPECT_EQ(read.blockKnown, c.blockKnown) << c.name;
    EXPECT_EQ(read.fileKnown, c.fileKnown) << c.name;
    Bytes shortData(READ_POSITION_SHORT_LENGTH, 0);
    shortData[0] = c.flags;
    ASSERT_TRUE(ScsiReadShortPosition(shortData.data(), shortData.size(), &read)) << c.name;
    EXPECT_EQ(read.blockKnown, c.blockKnown) << c.name;
    EXPECT_FALSE(read.fileKnown) << c.name;  // the short form has no file
  }
}

TEST(ScsiPositionReaders, LayOutWhatTheReadersRead) {
  ScsiPosition position;
  // Distinct bytes in every field show where each one lands.
  position.block = 0x0102030405060708;
  position.file = 0x1112131415161718;
  position.partition = 0x21222324;
  Bytes data(READ_POSITION_LONG_LENGTH, 0xEE);
  ScsiPutLongPosition(data.data(), position);
  // Long form: byte 0 is the flags, 1 to 3 are zero, 4 to 7 the partition, 8 to 15 the block, 16
  // to 23 the file, and 24 to 31 zero. Every 0xEE is overwritten.
  EXPECT_EQ(data, (Bytes{0,    0,    0,    0,    0x21, 0x22, 0x23, 0x24, 1, 2, 3, 4, 5, 6, 7, 8,
                         0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0, 0, 0, 0, 0, 0, 0, 0}));
  position.block = 0x0A0B0C0D;
  Bytes shortData(READ_POSITION_SHORT_LENGTH, 0xEE);
  ScsiPutShortPosition(shortData.data(), position);
  // Short form: byte 1 takes the partition's low byte, 0x24, and the block fills both bytes 4 to 7
  // and 8 to 11. The rest is zeroed.
  EXPECT_EQ(shortData, (Bytes{0,    0x24, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D, 0x0A, 0x0B,
                              0x0C, 0x0D, 0, 0, 0,    0,    0,    0,    0,    0}));
}

// ---------------------------------------------------------------------------
// LOG SENSE pages.

struct Parameter {
  // A parameter's code and value; the helper derives the length byte from the value's size.
  uint16_t code;
  Bytes value;
};

// A page of the given parameters whose header announces Announced bytes
// (their true length when negative), cut to Sent bytes (whole when
// negative).
Bytes LogPage(uint8_t page, const std::vector<Parameter> &parameters, int announced = -1,
              int sent = -1) {
  // The page header is written last, once the parameter bytes are known.
  Bytes data(LOG_HEADER_LENGTH, 0);
  for (const Parameter &p : parameters) {
    Bytes header(LOG_PARAMETER_HEADER_LENGTH, 0);
    // Every parameter carries control byte 0x60, which the number test checks comes back.
    ScsiPutLogParameterHeader(header.data(), p.code, 0x60, static_cast<uint8_t>(p.value.size()));
    data.insert(data.end(), header.begin(), header.end());
    data.insert(data.end(), p.value.begin(), p.value.end());
  }
  // A negative announced makes the header's length the parameter bytes actually laid out, 19 for
  // the three-parameter page.
  const size_t length = announced < 0 ? data.size() - LOG_HEADER_LENGTH : size_t(announced);
  ScsiPutLogHeader(data.data(), page, static_cast<uint16_t>(length));
  // Cutting after the header is written models an answer shorter than the page it announces.
  if (sent >= 0) data.resize(size_t(sent));
  return data;
}

// One parameter as the iterator yields it; cut marks a value shortened by the page length or by
// the bytes received.
struct Walked {
  uint16_t code;
  std::string value;  // the bytes given, as text
  bool cut;
};

// Collects every parameter the iterator yields. A page whose header cannot be read walks as empty.
std::vector<Walked> Walk(const Bytes &page) {
  std::vector<Walked> walked;
  ScsiLogHeader header;
  if (!ScsiReadLogHeader(page.data(), page.size(), &header)) return walked;
  ScsiLogParameterIterator parameters(header);
  ScsiLogParameter parameter;
  while (parameters.Next(&parameter)) {
    walked.push_back({parameter.code, Text(parameter.value), parameter.cut});
  }
  return walked;
}

// Lets gtest compare whole walks and, through PrintTo, print both sides on a mismatch.
bool operator==(const Walked &a, const Walked &b) {
  return a.code == b.code && a.value == b.value && a.cut == b.cut;
}

void PrintTo(const Walked &w, std::ostream *out) {
  *out << "{" << w.code << ", \"" << w.value << "\", " << (w.cut ? "cut" : "whole") << "}";
}

// Stops at the first NUL, so a value built here never holds one.
Bytes Value(const char *text) { return Bytes(text, text + std::strlen(text)); }

TEST(ScsiLogReaders, WalkNeverPastThePageLengthNorTheBytesReceived) {
  // Codes 1, 2 and 3 with values of 2, 4 and 1 bytes, each after a four-byte header.
  const std::vector<Parameter> three = {{1, Value("ab")}, {2, Value("cdef")}, {3, Value("g")}};
  // 4 + 6 + 8 + 5 = 23 bytes whole.
  struct Case {
    const char *name;
    Bytes page;
    std::vector<Walked> walked;
  };
  // The walk stops at the smaller of the page length and the bytes received. With a page length of
  // 10, the first parameter takes six bytes and the second's header the next four, so the second
  // is yielded with an empty, cut value; a length of 8 cannot hold that header, so it is not
  // yielded. Sending 22 of 23 bytes cuts the last value to nothing, while 21 cuts its header and
  // drops it.
  const Case cases[] = {
      {"whole", LogPage(0x02, three), {{1, "ab", false}, {2, "cdef", false}, {3, "g", false}}},
      {"no parameters", LogPage(0x02, {}), {}},
      {"page length ends inside a value",
       LogPage(0x02, three, 10),
       {{1, "ab", false}, {2, "", true}}},
      {"page length ends inside a header", LogPage(0x02, three, 8), {{1, "ab", false}}},
      {"page length says nothing", LogPage(0x02, three, 0), {}},
      {"answer cut inside the last value",
       LogPage(0x02, three, -1, 22),
       {{1, "ab", false}, {2, "cdef", false}, {3, "", true}}},
      {"answer cut inside the last header",
       LogPage(0x02, three, -1, 21),
       {{1, "ab", false}, {2, "cdef", false}}},
      {"answer cut inside the first value", LogPage(0x02, three, -1, 9), {{1, "a", true}}},
      {"page length beyond the answer",
       LogPage(0x02, three, 0xFFFF, 18),
       {{1, "ab", false}, {2, "cdef", false}}},
      {"header only", LogPage(0x02, three, -1, 4), {}},
      {"header cut", LogPage(0x02, three, -1, 3), {}},
      {"empty", Bytes{}, {}},
  };
  for (const Case &c : cases) {
    // A buffer of exactly the answer's size: reading past it is caught.
    EXPECT_EQ(Walk(c.page), c.walked) << c.name;
  }
}

TEST(ScsiLogReaders, HeaderSaysPageAndSubpage) {
  struct Case {
    const char *name;
    Bytes bytes;
    bool read;
    uint8_t page, subpage;
    bool subpageFormat, disableSave;
    uint16_t pageLength;
    size_t parameterBytes;
  };
  // Byte 0's low six bits are the page, 0x80 is disable save and 0x40 is subpage format; byte 1
  // counts as the subpage only with that flag set. parameters.length is the page length bounded by
  // the bytes after the header, so 256 announced with one byte sent gives 1. Three bytes are
  // refused with every field at zero.
  const Case cases[] = {
      {"plain", {0x2E, 0x00, 0x00, 0x02, 0xAA, 0xBB}, true, 0x2E, 0, false, false, 2, 2},
      {"disable save", {0xB1, 0x00, 0x00, 0x00}, true, 0x31, 0, false, true, 0, 0},
      {"subpage format", {0x4D, 0x05, 0x00, 0x01, 0xCC}, true, 0x0D, 5, true, false, 1, 1},
      {"subpage byte without the flag",
       {0x0D, 0x05, 0x00, 0x00},
       true,
       0x0D,
       0,
       false,
       false,
       0,
       0},
      {"length beyond the answer",
       {0x02, 0x00, 0x01, 0x00, 0xAA},
       true,
       0x02,
       0,
       false,
       false,
       256,
       1},
      {"cut", {0x02, 0x00, 0x00}, false, 0, 0, false, false, 0, 0},
  };
  for (const Case &c : cases) {
    ScsiLogHeader header;
    ASSERT_EQ(ScsiReadLogHeader(c.bytes.data(), c.bytes.size(), &header), c.read) << c.name;
    EXPECT_EQ(header.page, c.page) << c.name;
    EXPECT_EQ(header.subpage, c.subpage) << c.name;
    EXPECT_EQ(header.subpageFormat, c.subpageFormat) << c.name;
    EXPECT_EQ(header.disableSave, c.disableSave) << c.name;
    EXPECT_EQ(header.pageLength, c.pageLength) << c.name;
    EXPECT_EQ(header.parameters.length, c.parameterBytes) << c.name;
  }
}

TEST(ScsiLogReaders, ParameterNumbersOnlyWhenWholeAndWithinSixtyFourBits) {
  struct Case {
    const char *name;
    Bytes page;
    bool read;
    uint64_t value;
  };
  // A value reads as a big-endian number when it has one to eight bytes, or more only when the
  // bytes ahead of the last eight are zero. Empty and cut values are refused; sending 10 bytes
  // leaves two of the four value bytes.
  const Case cases[] = {
      {"one byte", LogPage(0x02, {{1, {0x2A}}}), true, 0x2A},
      {"four bytes", LogPage(0x02, {{1, {1, 2, 3, 4}}}), true, 0x01020304},
      {"eight bytes", LogPage(0x02, {{1, Bytes(8, 0xFF)}}), true, UINT64_MAX},
      {"ten bytes, zeros ahead", LogPage(0x02, {{1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 9}}}), true, 9},
      {"ten bytes, too wide", LogPage(0x02, {{1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 9}}}), false, 0},
      {"empty value", LogPage(0x02, {{1, {}}}), false, 0},
      {"cut value", LogPage(0x02, {{1, {1, 2, 3, 4}}}, -1, 10), false, 0},
  };
  for (const Case &c : cases) {
    ScsiLogHeader header;
    ASSERT_TRUE(ScsiReadLogHeader(c.page.data(), c.page.size(), &header)) << c.name;
    ScsiLogParameterIterator parameters(header);
    ScsiLogParameter parameter;
    ASSERT_TRUE(parameters.Next(&parameter)) << c.name;
    EXPECT_EQ(parameter.control, 0x60) << c.name;
    // Starting at 1 shows that a refusal writes 0.
    uint64_t value = 1;
    EXPECT_EQ(ScsiLogParameterNumber(parameter, &value), c.read) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
}

// ---------------------------------------------------------------------------
// READ ATTRIBUTE answers: the header, then attributes.

struct Attribute {
  // An attribute's identifier, format byte and value; the helper derives the read-only bit and the
  // length.
  uint16_t id;
  uint8_t format;
  Bytes value;
};

// An ATTRIBUTE VALUES answer; Announced < 0 announces what is there, Sent
// >= 0 cuts the answer to that many bytes.
Bytes AttributeAnswer(const std::vector<Attribute> &attributes, long announced = -1,
                      long sent = -1) {
  // The four-byte header's available length is written last, big-endian, once every attribute is
  // laid out.
  Bytes data(ATTRIBUTE_DATA_HEADER_LENGTH, 0);
  for (const Attribute &a : attributes) {
    Bytes header(ATTRIBUTE_HEADER_LENGTH);
    // Identifiers below 0x0800 are laid out read-only, so the host attribute 0x0803 below comes
    // back writable.
    ScsiPutAttributeHeader(header.data(), a.id, a.id < 0x0800, a.format,
                           static_cast<uint16_t>(a.value.size()));
    data.insert(data.end(), header.begin(), header.end());
    data.insert(data.end(), a.value.begin(), a.value.end());
  }
  // A negative announced counts only the attribute bytes, not the four-byte header: 22 for the
  // three attributes.
  const size_t length =
      announced < 0 ? data.size() - ATTRIBUTE_DATA_HEADER_LENGTH : size_t(announced);
  ScsiPutBigEndian(data.data(), length, 4);
  if (sent >= 0) data.resize(size_t(sent));
  return data;
}

// As with Walk, an answer whose header cannot be read walks as empty; the attribute's identifier
// fills Walked's code.
std::vector<Walked> WalkAttributes(const Bytes &answer) {
  std::vector<Walked> walked;
  ScsiAttributeHeader header;
  if (!ScsiReadAttributeHeader(answer.data(), answer.size(), &header)) return walked;
  ScsiAttributeIterator attributes(header);
  ScsiAttribute attribute;
  while (attributes.Next(&attribute)) {
    walked.push_back({attribute.id, Text(attribute.value), attribute.cut});
  }
  return walked;
}

TEST(ScsiAttributeReaders, WalkNeverPastTheAvailableLengthNorTheBytesReceived) {
  // Attribute headers are five bytes, so the three attributes take 7, 9 and 6 bytes after the
  // four-byte header.
  const std::vector<Attribute> three = {{0x0003, ATTRIBUTE_FORMAT_BINARY, Value("ab")},
                                        {0x0400, ATTRIBUTE_FORMAT_ASCII, Value("cdef")},
                                        {0x0806, ATTRIBUTE_FORMAT_ASCII, Value("g")}};
  // 4 + 7 + 9 + 6 = 26 bytes whole.
  struct Case {
    const char *name;
    Bytes answer;
    std::vector<Walked> walked;
  };
  // The walk is bounded as the log walk is. Available 14 holds the first attribute, 7 bytes, the
  // second's header, 5 bytes, and two value bytes, "cd", cut; available 9 cannot hold that header.
  // Sending 22 cuts the third header, which begins at byte 20, and drops it; 0xFFFFFFFF with 20
  // bytes sent yields exactly the first two whole.
  const Case cases[] = {
      {"whole",
       AttributeAnswer(three),
       {{0x0003, "ab", false}, {0x0400, "cdef", false}, {0x0806, "g", false}}},
      {"no attributes", AttributeAnswer({}), {}},
      {"available length ends inside a value",
       AttributeAnswer(three, 14),
       {{0x0003, "ab", false}, {0x0400, "cd", true}}},
      {"available length ends inside a header", AttributeAnswer(three, 9), {{0x0003, "ab", false}}},
      {"available length says nothing", AttributeAnswer(three, 0), {}},
      {"answer cut inside the last value (allocation too short)",
       AttributeAnswer(three, -1, 25),
       {{0x0003, "ab", false}, {0x0400, "cdef", false}, {0x0806, "", true}}},
      {"answer cut inside the last header",
       AttributeAnswer(three, -1, 22),
       {{0x0003, "ab", false}, {0x0400, "cdef", false}}},
      {"answer cut inside the first value", AttributeAnswer(three, -1, 10), {{0x0003, "a", true}}},
      {"available length lies beyond the answer",
       AttributeAnswer(three, 0xFFFFFFFF, 20),
       {{0x0003, "ab", false}, {0x0400, "cdef", false}}},
      {"header only", AttributeAnswer(three, -1, 4), {}},
      {"header cut", AttributeAnswer(three, -1, 3), {}},
      {"empty", Bytes{}, {}},
  };
  for (const Case &c : cases) {
    // A buffer of exactly the answer's size: reading past it is caught.
    EXPECT_EQ(WalkAttributes(c.answer), c.walked) << c.name;
  }
}

TEST(ScsiAttributeReaders, HeaderFieldsAndNumbersOnlyWhenWholeBinaryAndWithinSixtyFourBits) {
  struct Case {
    const char *name;
    Bytes answer;
    bool readOnly;
    uint8_t format;
    bool read;
    uint64_t value;
  };
  // Unlike a log parameter, an attribute number is refused past eight bytes even when the extra
  // byte is zero, and any format other than 0 is refused. Sending 12 bytes leaves three of the
  // eight value bytes, so the cut value is refused too.
  const Case cases[] = {
      {"one byte", AttributeAnswer({{0x0405, 0, {0x5E}}}), true, 0, true, 0x5E},
      {"eight bytes", AttributeAnswer({{0x0003, 0, {0, 0, 0, 0, 0, 0, 0x01, 0x02}}}), true, 0, true,
       0x0102},
      {"all ones", AttributeAnswer({{0x0220, 0, Bytes(8, 0xFF)}}), true, 0, true, UINT64_MAX},
      {"nine bytes, too wide", AttributeAnswer({{0x0220, 0, Bytes(9, 0)}}), true, 0, false, 0},
      {"ASCII is not a number", AttributeAnswer({{0x0400, 1, Value("12")}}), true, 1, false, 0},
      {"host attribute, writable text", AttributeAnswer({{0x0803, 2, Value("x")}}), false, 2, false,
       0},
      {"empty value", AttributeAnswer({{0x0003, 0, {}}}), true, 0, false, 0},
      {"cut value", AttributeAnswer({{0x0003, 0, Bytes(8, 1)}}, -1, 12), true, 0, false, 0},
  };
  for (const Case &c : cases) {
    ScsiAttributeHeader header;
    ASSERT_TRUE(ScsiReadAttributeHeader(c.answer.data(), c.answer.size(), &header)) << c.name;
    ScsiAttributeIterator attributes(header);
    ScsiAttribute attribute;
    // Each case holds one attribute, and Next must yield it even when its value is cut.
    ASSERT_TRUE(attributes.Next(&attribute)) << c.name;
    EXPECT_EQ(attribute.readOnly, c.readOnly) << c.name;
    EXPECT_EQ(attribute.format, c.format) << c.name;
    // Starting at 1 shows that a refusal writes 0.
    uint64_t value = 1;
    EXPECT_EQ(ScsiAttributeNumber(attribute, &value), c.read) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
}

}  // namespace
