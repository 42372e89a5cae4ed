// The iSCSI transport on the real library against the target daemon: data
// straight to and from the tape, the drive's sense and residual, a lost
// session and a time-out.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "host/transports/iscsi_transport.h"
#include "tests/target/target_fixture.h"

namespace {

using tape::DataDirection;
using tape::Delivery;
using tape::IscsiTransport;
using tape::ScsiCommand;
using tape::ScsiResult;

class IscsiTarget : public target_test::TargetTest {
 protected:
  void SetUp() override {
    TargetTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    tape::IscsiAddress address;
    std::string error;
    ASSERT_TRUE(tape::ParseIscsiUrl(Url(), &address, &error)) << error;
    transport_ = IscsiTransport::Open(address, tape::MakeLibIscsi(), &error);
    ASSERT_NE(transport_, nullptr) << error;
  }

  ScsiResult Send(std::vector<uint8_t> cdb, DataDirection direction = DataDirection::None,
                  std::span<uint8_t> data = {}, uint32_t timeout = 60) {
    return transport_->Execute(ScsiCommand{cdb, direction, data, timeout});
  }
  ScsiResult TestUnitReady(uint32_t timeout = 60) {
    return Send({0x00, 0, 0, 0, 0, 0}, DataDirection::None, {}, timeout);
  }

  std::unique_ptr<IscsiTransport> transport_;
};

TEST_F(IscsiTarget, DataSenseAndResidualComeFromTheDrive) {
  ASSERT_EQ(Send({0x1B, 0, 0, 0, 0x01, 0}).status, 0);  // LOAD
  std::vector<uint8_t> block(100);
  for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<uint8_t>(i * 7);
  // WRITE(6), one variable-length block of 100 bytes.
  ScsiResult written = Send({0x0A, 0, 0, 0, 100, 0}, DataDirection::Out, block);
  ASSERT_EQ(written.delivery, Delivery::Delivered);
  ASSERT_EQ(written.status, 0);
  ASSERT_EQ(Send({0x01, 0, 0, 0, 0, 0}).status, 0);  // REWIND

  // READ(6) asking for 200 bytes of the 100-byte block: the block arrives
  // in the buffer, the drive reports the incorrect length in its sense,
  // and the residual is what did not come.
  std::vector<uint8_t> in(200, 0xEE);
  const ScsiResult read = Send({0x08, 0, 0, 0, 200, 0}, DataDirection::In, in);
  ASSERT_EQ(read.delivery, Delivery::Delivered);
  EXPECT_EQ(read.status, SCSISTAT_CHECK_CONDITION);
  ScsiSense sense;
  ASSERT_TRUE(read.DecodeSense(&sense));
  EXPECT_EQ(sense.flags & SCSI_SENSE_INCORRECT_LENGTH, SCSI_SENSE_INCORRECT_LENGTH);
  EXPECT_TRUE(sense.infoValid);
  EXPECT_EQ(sense.information, 100);  // asked less what the block held
  EXPECT_EQ(read.residual, 100u);
  EXPECT_EQ(std::vector<uint8_t>(in.begin(), in.begin() + 100), block);
}

TEST_F(IscsiTarget, ALostSessionIsReconnectedOnce) {
  ASSERT_EQ(TestUnitReady().delivery, Delivery::Delivered);
  ASSERT_EQ(target_test::TargetScript("drop"), 0);
  // The command under which the session broke is not sent again: whether
  // the drive did it is unknown, so the request hears of a reset.
  EXPECT_EQ(TestUnitReady().delivery, Delivery::Reset);
  const ScsiResult after = TestUnitReady();
  EXPECT_EQ(after.delivery, Delivery::Delivered);
  EXPECT_EQ(after.status, 0) << "the new session's reset attention was left to the requests";
}

TEST_F(IscsiTarget, ACommandWithoutAnswerTimesOut) {
  const std::string pid = target_test::ReadLine(std::string(LTO_TARGET_DIR) + "/pid");
  ASSERT_FALSE(pid.empty());
  // The daemon this test's target runs in, held still and let go again.
  struct Held {
    pid_t pid;
    ~Held() { kill(pid, SIGCONT); }
  } held{static_cast<pid_t>(std::stol(pid))};
  ASSERT_EQ(kill(held.pid, SIGSTOP), 0);
  EXPECT_EQ(TestUnitReady(2).delivery, Delivery::Timeout);
  ASSERT_EQ(kill(held.pid, SIGCONT), 0);
  // The session was given up; the next command logs in afresh.
  const ScsiResult after = TestUnitReady();
  EXPECT_EQ(after.delivery, Delivery::Delivered);
  EXPECT_EQ(after.status, 0);
}

}  // namespace
