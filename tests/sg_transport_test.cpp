// The Linux pass-through transport over a stand-in for the pass-through
// library: what it hands the library for each command, and what it makes of
// the library's answers. No SCSI device is needed.
#include "host/transports/sg_transport.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <scsi/sg_pt.h>
}

namespace {

using tape::DataDirection;
using tape::Delivery;
using tape::NodeFault;
using tape::NodeInfo;
using tape::ScsiCommand;
using tape::ScsiResult;
using tape::SgTransport;

// Linux character-device majors: 9 belongs to the st tape driver and 21 to the SCSI generic
// driver. The node tests use them to tell a tape node from a generic one.
constexpr unsigned kTapeMajor = 9;
constexpr unsigned kGenericMajor = 21;
// The descriptor the fake hands back from OpenDevice. Construct and Do expect exactly this value,
// and CloseDevice counts a close only when it gets it.
constexpr int kFd = 7;

// What the library was handed for the last command, and what it answers.
struct PassThroughScript {
  // The fields are, in order: the errno from looking at the node, whether it is a device node, its
  // major and its minor. The default is a generic node, so Open succeeds unless a test changes it.
  NodeInfo node{0, true, kGenericMajor, 0};
  // A negative errno here makes OpenDevice fail. The refusal cases use -EBUSY, -EACCES, -ENXIO and
  // -EIO.
  int openResult = kFd;
  // Stays -1 until OpenDevice runs, so a test can tell "never opened" from any real flag set.
  int openFlags = -1;
  bool closed = false;

  // Handed over.
  std::vector<uint8_t> cdb;
  // The transport's own sense buffer. Do writes the scripted sense into it, as a device would.
  uint8_t *senseBuffer = nullptr;
  int senseRoom = 0;
  uint8_t *dataIn = nullptr;
  // The length fields start at -1 so that "not set" differs from a zero-length transfer.
  int dataInLength = -1;
  const uint8_t *dataOut = nullptr;
  int dataOutLength = -1;
  int timeout = -1;
  // The two counts must match once a command is done, showing that every pass-through object built
  // for a command was released.
  int constructed = 0;
  int destructed = 0;

  // Answered.
  int doResult = 0;
  int category = SCSI_PT_RESULT_GOOD;
  int status = 0;
  std::vector<uint8_t> sense;
  // A value of 0 or more lets a test report a sense length different from the bytes actually
  // written.
  int senseLength = -1;  // -1: the length of Sense
  int residual = 0;
  int osError = 0;
  int transportError = 0;
  tape::PathLimits limits;  // what the kernel reports of the node
  // The descriptor Limits was called with, or -1 if Limits was never asked.
  int limitsAskedOf = -1;
  // Answers of the commands to come, each a (category, status, sense); the
  // fields above answer once these are used up.
  struct Answer {
    int category;
    int status;
    std::vector<uint8_t> sense;
  };
  // Do takes the front entry and copies it into category, status and sense. Once the queue is
  // empty, the last entry taken keeps answering until a test overwrites those fields.
  std::vector<Answer> queued;
  std::vector<std::vector<uint8_t>> sent;  // every command block, in order
};

// Records into the shared script every argument the transport passes, and answers from the
// script's fields. The script is held by reference, so a test can change the answers after Open
// has taken ownership of the fake.
class FakePassThrough : public tape::PassThroughLibrary {
 public:
  // The script must outlive both the fake and the transport that owns it.
  explicit FakePassThrough(PassThroughScript *script) : s_(*script) {}

  NodeInfo Inspect(const std::string &) override { return s_.node; }
  int OpenDevice(const std::string &, int flags) override {
    s_.openFlags = flags;
    return s_.openResult;
  }
  // `closed` is true only if the descriptor handed back is kFd.
  void CloseDevice(int fd) override { s_.closed = fd == kFd; }
  // Returns the address of object_ as an opaque handle. The fake never reads through it.
  sg_pt_base *Construct(int fd) override {
    EXPECT_EQ(fd, kFd);
    s_.constructed++;
    return reinterpret_cast<sg_pt_base *>(&object_);
  }
  void Destruct(sg_pt_base *) override { s_.destructed++; }
  void SetCdb(sg_pt_base *, const uint8_t *cdb, int length) override {
    s_.cdb.assign(cdb, cdb + length);
  }
  void SetSense(sg_pt_base *, uint8_t *sense, int length) override {
    s_.senseBuffer = sense;
    s_.senseRoom = length;
  }
  void SetDataIn(sg_pt_base *, uint8_t *data, int length) override {
    s_.dataIn = data;
    s_.dataInLength = length;
  }
  void SetDataOut(sg_pt_base *, const uint8_t *data, int length) override {
    s_.dataOut = data;
    s_.dataOutLength = length;
  }
  // Keeps a copy of the current command block in `sent`, so a test can check the order of every
  // command issued, not just the last one.
  int Do(sg_pt_base *, int fd, int timeoutSeconds) override {
    EXPECT_EQ(fd, kFd);
    s_.timeout = timeoutSeconds;
    s_.sent.push_back(s_.cdb);
    if (!s_.queued.empty()) {
      s_.category = s_.queued.front().category;
      s_.status = s_.queued.front().status;
      s_.sense = s_.queued.front().sense;
      s_.queued.erase(s_.queued.begin());
    }
    // The device writes its sense into the buffer it was given.
    if (s_.senseBuffer != nullptr && !s_.sense.empty()) {
      // Copies no more than senseRoom bytes. For example, the 40-byte sense of the sense test fits
      // whole into a room of 252, while a longer script would be cut to the room.
      std::memcpy(s_.senseBuffer, s_.sense.data(),
                  std::min<size_t>(s_.sense.size(), static_cast<size_t>(s_.senseRoom)));
    }
    return s_.doResult;
  }
  int ResultCategory(const sg_pt_base *) override { return s_.category; }
  int Status(const sg_pt_base *) override { return s_.status; }
  // The reported length need not match what was written. The sense test writes 40 bytes but
  // reports 14, or 100000.
  int SenseLength(const sg_pt_base *) override {
    return s_.senseLength >= 0 ? s_.senseLength : static_cast<int>(s_.sense.size());
  }
  int Residual(const sg_pt_base *) override { return s_.residual; }
  int OsError(const sg_pt_base *) override { return s_.osError; }
  int TransportError(const sg_pt_base *) override { return s_.transportError; }
  // Records the descriptor, so a test can check that the limits were asked of the node that was
  // opened.
  tape::PathLimits Limits(int fd) override {
    s_.limitsAskedOf = fd;
    return s_.limits;
  }

 private:
  PassThroughScript &s_;
  // Exists only to give Construct a distinct, valid address.
  int object_ = 0;
};

// Always opens /dev/sg3, so the error checks can look for that path. A null fault or error goes to
// a local variable, which lets callers that ignore them leave them out.
std::unique_ptr<SgTransport> OpenWith(PassThroughScript *script, NodeFault *fault = nullptr,
                                      std::string *error = nullptr) {
  NodeFault ignoredFault;
  std::string ignoredError;
  return SgTransport::Open("/dev/sg3", std::make_unique<FakePassThrough>(script),
                           fault ? fault : &ignoredFault, error ? error : &ignoredError);
}

// Fixed-format sense: the sense key is in byte 2, the additional length in byte 7, and ASC/ASCQ in
// bytes 12 and 13. Its 14 bytes are the length the sense test expects the transport to keep.
const std::vector<uint8_t> kFixedSense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00};

// The same fixed layout with sense key 0x06, which the attention test checks against
// SCSI_SENSE_UNIT_ATTENTION, plus the ASC/ASCQ given.
std::vector<uint8_t> UnitAttention(uint8_t asc, uint8_t ascq) {
  return {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, ascq};
}

// Records what the transport tells of its own commands.
struct OwnCommands : tape::TransportObserver {
  std::vector<std::string> told;
  // Each entry is the reason, the opcode in decimal, and the status. The attention test only
  // counts the entries, one per TEST UNIT READY.
  void OnTransportCommand(std::string_view why, const ScsiCommand &command,
                          const ScsiResult &result) override {
    told.push_back(std::string(why) + ": " + std::to_string(command.cdb[0]) + " -> " +
                   std::to_string(result.status));
  }
};

// Checks that the transport opens read-write and non-blocking, and passes the caller's buffers,
// direction and timeout in seconds straight to the library.
TEST(SgTransport, HandsTheRequestsOwnBuffersToTheLibrary) {
  PassThroughScript script;
  auto transport = OpenWith(&script);
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(script.openFlags, O_RDWR | O_NONBLOCK);

  const uint8_t readPosition[10] = {0x34, 0x06};
  std::vector<uint8_t> in(32, 0xEE);
  ScsiResult result = transport->Execute(ScsiCommand{readPosition, DataDirection::In, in, 4200});
  EXPECT_EQ(result.delivery, Delivery::Delivered);
  EXPECT_EQ(script.cdb, std::vector<uint8_t>(readPosition, readPosition + 10));
  EXPECT_EQ(script.dataIn, in.data());  // no copy in between
  EXPECT_EQ(script.dataInLength, 32);
  EXPECT_EQ(script.dataOut, nullptr);
  EXPECT_EQ(script.timeout, 4200);
  // The transport must offer at least 252 bytes of sense room. The sense test later shows that the
  // limit it enforces is exactly 252.
  EXPECT_GE(script.senseRoom, 252);

  // Replaces the fields of the same object the fake holds by reference, so the next command is
  // recorded from a clean slate.
  script = PassThroughScript{};
  const uint8_t modeSelect[6] = {0x15, 0x10, 0, 0, 12, 0};
  std::vector<uint8_t> out(12, 0x42);
  transport->Execute(ScsiCommand{modeSelect, DataDirection::Out, out, 60});
  EXPECT_EQ(script.dataOut, out.data());
  EXPECT_EQ(script.dataOutLength, 12);
  EXPECT_EQ(script.dataIn, nullptr);
  EXPECT_EQ(script.timeout, 60);

  // No data: neither buffer; a time-out beyond what the layer can carry in
  // milliseconds is held at its longest.
  script = PassThroughScript{};
  const uint8_t rewind[6] = {0x01};
  // With the timeout in seconds, 0xFFFFFFFF seconds in milliseconds would overflow an int. It is
  // held at INT_MAX / 1000, which is 2147483 seconds.
  transport->Execute(ScsiCommand{rewind, DataDirection::None, {}, 0xFFFFFFFF});
  EXPECT_EQ(script.dataIn, nullptr);
  EXPECT_EQ(script.dataOut, nullptr);
  EXPECT_EQ(script.timeout, INT_MAX / 1000);
  // The script was reset just before the rewind, so this compares the counts for that one command
  // only.
  EXPECT_EQ(script.constructed, script.destructed);
}

// Each case sets one answer from the library and checks the delivery, status, sense length and
// residual the transport derives from it.
TEST(SgTransport, MapsTheLayersAnswers) {
  struct Case {
    const char *what;
    int doResult;
    int category;
    int status;
    std::vector<uint8_t> sense;
    int residual;
    int osError;
    int host;
    Delivery delivery;
    uint8_t wantStatus;
    size_t wantSense;
    uint32_t wantResidual;
  };
  // clang-format off
  const Case cases[] = {
      {"good", 0, SCSI_PT_RESULT_GOOD, 0, {}, 0, 0, 0, Delivery::Delivered, 0, 0, 0},
      {"short read", 0, SCSI_PT_RESULT_GOOD, 0, {}, 12, 0, 0, Delivery::Delivered, 0, 0, 12},
      {"residual beyond the buffer", 0, SCSI_PT_RESULT_GOOD, 0, {}, 500, 0, 0, Delivery::Delivered, 0, 0, 32},
      {"check condition", 0, SCSI_PT_RESULT_SENSE, 2, kFixedSense, 0, 0, 0, Delivery::Delivered, 2, kFixedSense.size(), 0},
      {"busy", 0, SCSI_PT_RESULT_STATUS, 8, {}, 0, 0, 0, Delivery::Delivered, 8, 0, 0},
      {"host: no connection", 0, SCSI_PT_RESULT_TRANSPORT_ERR, 0, {}, 0, 0, 0x01, Delivery::NoDevice, 0, 0, 0},
      {"host: bus busy", 0, SCSI_PT_RESULT_TRANSPORT_ERR, 0, {}, 0, 0, 0x02, Delivery::Busy, 0, 0, 0},
      {"host: timed out", 0, SCSI_PT_RESULT_TRANSPORT_ERR, 0, {}, 0, 0, 0x03, Delivery::Timeout, 0, 0, 0},
      {"host: bus reset", 0, SCSI_PT_RESULT_TRANSPORT_ERR, 0, {}, 0, 0, 0x08, Delivery::Reset, 0, 0, 0},
      {"host: adapter error", 0, SCSI_PT_RESULT_TRANSPORT_ERR, 0, {}, 0, 0, 0x07, Delivery::Failed, 0, 0, 0},
      {"driver status alone", 0, SCSI_PT_RESULT_TRANSPORT_ERR, 0, {}, 0, 0, 0, Delivery::Failed, 0, 0, 0},
      {"pass-through time-out", SCSI_PT_DO_TIMEOUT, SCSI_PT_RESULT_GOOD, 0, {}, 0, 0, 0, Delivery::Timeout, 0, 0, 0},
      {"not a SCSI device", -ENOTTY, SCSI_PT_RESULT_OS_ERR, 0, {}, 0, ENOTTY, 0, Delivery::Failed, 0, 0, 0},
      {"device gone", 0, SCSI_PT_RESULT_OS_ERR, 0, {}, 0, ENODEV, 0, Delivery::NoDevice, 0, 0, 0},
      {"device busy", -EBUSY, SCSI_PT_RESULT_OS_ERR, 0, {}, 0, EBUSY, 0, Delivery::Busy, 0, 0, 0},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PassThroughScript script;
    auto transport = OpenWith(&script);
    ASSERT_NE(transport, nullptr);
    script.doResult = c.doResult;
    script.category = c.category;
    script.status = c.status;
    script.sense = c.sense;
    script.residual = c.residual;
    script.osError = c.osError;
    // The host code goes to transportError. With a transport-error category, the table maps 0x01
    // to NoDevice, 0x02 to Busy, 0x03 to Timeout, 0x08 to Reset, and 0x07 or 0 to Failed.
    script.transportError = c.host;
    // A 32-byte READ(6) into a 32-byte buffer. A residual of 500 is therefore held to 32, the size
    // of the buffer.
    const uint8_t read[6] = {0x08, 0, 0, 0, 32, 0};
    std::vector<uint8_t> in(32);
    const ScsiResult result = transport->Execute(ScsiCommand{read, DataDirection::In, in, 60});
    EXPECT_EQ(result.delivery, c.delivery);
    EXPECT_EQ(result.status, c.wantStatus);
    EXPECT_EQ(result.senseLength, c.wantSense);
    EXPECT_EQ(result.residual, c.wantResidual);
    // No case in the table may report an overrun.
    EXPECT_FALSE(result.overrun);
    if (c.delivery != Delivery::Delivered) {
      // A failed delivery must leave a message, and its PathError must begin with the node's path.
      EXPECT_FALSE(transport->LastError().empty());
      // A command the path did not deliver is the path's, named by its node.
      EXPECT_EQ(transport->PathError().rfind("/dev/sg3: ", 0), 0u) << transport->PathError();
    } else {
      // A check condition or busy status is still delivered. It is the device's answer, not the
      // path's, so PathError stays empty.
      EXPECT_EQ(transport->PathError(), "");
    }
  }
}

// Before, a variable read asked for 16 MiB - 1 whatever the path took, and
// the kernel refused it before the drive saw it. The transport now tells
// the largest transfer the kernel reports for the node, and a refusal
// names the node and the errno.
TEST(SgTransport, TellsTheLargestTransferTheKernelTakesAndItsRefusal) {
  // Each pair is the reserved buffer followed by the queue limit. The largest transfer is the
  // smaller of the two that are non-zero, or 0 if neither is reported. For example, {16 MiB, 8
  // MiB} gives 8 MiB.
  struct Case {
    const char *what;
    tape::PathLimits limits;
    uint32_t most;
  };
  const Case cases[] = {
      {"nothing reported", {0, 0}, 0},
      {"reserved buffer alone (a tape node)", {1u << 20, 0}, 1u << 20},
      {"queue alone", {0, 512u << 10}, 512u << 10},
      {"queue below the reserve", {16u << 20, 8u << 20}, 8u << 20},
      {"reserve below the queue", {256u << 10, 4u << 20}, 256u << 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PassThroughScript script;
    script.limits = c.limits;
    auto transport = OpenWith(&script);
    ASSERT_NE(transport, nullptr);
    // The limits are read once, from the opened descriptor, during Open.
    EXPECT_EQ(script.limitsAskedOf, kFd);
    EXPECT_EQ(transport->MaxTransferBytes(), c.most);
  }
  PassThroughScript script;
  auto transport = OpenWith(&script);
  ASSERT_NE(transport, nullptr);
  // An operating-system refusal gives a Failed delivery, and PathError is "/dev/sg3: ", then
  // strerror's text, then the errno's name in parentheses.
  script.doResult = -ENOMEM;
  script.category = SCSI_PT_RESULT_OS_ERR;
  script.osError = ENOMEM;
  const uint8_t read[6] = {0x08, 0, 0x80, 0, 0, 0};
  std::vector<uint8_t> in(1);
  const ScsiResult result = transport->Execute(ScsiCommand{read, DataDirection::In, in, 60});
  EXPECT_EQ(result.delivery, Delivery::Failed);
  EXPECT_EQ(transport->PathError(),
            "/dev/sg3: " + std::string(std::strerror(ENOMEM)) + " (ENOMEM)");
}

// Only the length the library reports counts as sense. Bytes the fake wrote past that length must
// not reach the result.
TEST(SgTransport, KeepsOnlyTheSenseTheDeviceReturned) {
  PassThroughScript script;
  auto transport = OpenWith(&script);
  ASSERT_NE(transport, nullptr);
  script.category = SCSI_PT_RESULT_SENSE;
  script.status = 2;
  script.sense = kFixedSense;
  script.sense.resize(40, 0xAB);
  script.senseLength = 14;  // the rest of the buffer is not the drive's
  const uint8_t tur[6] = {};
  const ScsiResult result = transport->Execute(ScsiCommand{tur, DataDirection::None, {}, 60});
  ASSERT_EQ(result.senseLength, 14);
  EXPECT_EQ(std::vector<uint8_t>(result.Sense().begin(), result.Sense().end()), kFixedSense);
  // A layer that claims more than the buffer held is held to the buffer.
  script.senseLength = 100000;
  // A reported length larger than the buffer is held to 252, the transport's sense room.
  EXPECT_EQ(transport->Execute(ScsiCommand{tur, DataDirection::None, {}, 60}).senseLength, 252);
}

// What happened before the run (power on, a reset, a changed cartridge) is
// taken on opening, as the kernel's tape driver takes it, so that the first
// request does not fail for it; what else the drive answers is left to the
// requests.
TEST(SgTransport, TakesUnitAttentionsPendingFromBeforeTheRun) {
  using Answer = PassThroughScript::Answer;
  // A plain GOOD ends the taking of attentions. Each of the other answers either continues it or
  // stops it, as the cases show.
  const Answer good{SCSI_PT_RESULT_GOOD, 0, {}};
  const Answer reset{SCSI_PT_RESULT_SENSE, 2, UnitAttention(0x29, 0x00)};
  const Answer changed{SCSI_PT_RESULT_SENSE, 2, UnitAttention(0x28, 0x00)};
  const Answer notReady{
      SCSI_PT_RESULT_SENSE, 2, {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x00}};
  // Descriptor format puts the sense key in byte 1 and ASC/ASCQ in bytes 2 and 3. The test expects
  // this entry to yield 0x29/0x02.
  const Answer descriptorReset{SCSI_PT_RESULT_SENSE, 2, {0x72, 0x06, 0x29, 0x02, 0, 0, 0, 0}};
  // A transport error with host code 0, which the mapping table delivers as Failed. It ends the
  // loop with no attention taken.
  const Answer gone{SCSI_PT_RESULT_TRANSPORT_ERR, 0, {}};
  struct Case {
    const char *what;
    std::vector<Answer> answers;
    size_t commands;                         // TEST UNIT READYs sent
    std::vector<std::pair<int, int>> taken;  // ASC/ASCQ of each attention taken
  };
  // Taking attentions stops at the first answer that is not a unit attention, or at a path
  // failure. It also stops after four TEST UNIT READYs even when six resets are queued.
  const Case cases[] = {
      {"nothing pending", {good}, 1, {}},
      {"power on or reset", {reset, good}, 2, {{0x29, 0x00}}},
      {"a reset, then a changed cartridge",
       {reset, changed, good},
       3,
       {{0x29, 0x00}, {0x28, 0x00}}},
      {"in descriptor format", {descriptorReset, good}, 2, {{0x29, 0x02}}},
      {"no cartridge after the reset: left to the requests", {reset, notReady}, 2, {{0x29, 0x00}}},
      {"the path fails: left to the requests", {gone}, 1, {}},
      {"attentions without end: bounded",
       {reset, reset, reset, reset, reset, reset},
       4,
       {{0x29, 0}, {0x29, 0}, {0x29, 0}, {0x29, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PassThroughScript script;
    auto transport = OpenWith(&script);
    ASSERT_NE(transport, nullptr);
    // Open issues no command by itself. Attentions are taken only when TakePendingAttentions is
    // called.
    EXPECT_TRUE(script.sent.empty()) << "opening sends nothing by itself";
    OwnCommands observer;
    // The observer is set before the attentions are taken, so each TEST UNIT READY issued is
    // reported to it.
    transport->SetObserver(&observer);
    script.queued = c.answers;
    transport->TakePendingAttentions();
    ASSERT_EQ(script.sent.size(), c.commands);
    for (const std::vector<uint8_t> &cdb : script.sent) {
      // TEST UNIT READY is six zero bytes.
      EXPECT_EQ(cdb, std::vector<uint8_t>(6, 0)) << "TEST UNIT READY";
    }
    EXPECT_EQ(observer.told.size(), c.commands) << "every command is in the trace";
    std::vector<std::pair<int, int>> taken;
    for (const ScsiSense &sense : transport->AttentionsTaken()) {
      EXPECT_EQ(sense.key, SCSI_SENSE_UNIT_ATTENTION);
      taken.emplace_back(sense.asc, sense.ascq);
    }
    EXPECT_EQ(taken, c.taken);
    // The first command of a request is the drive's answer of now.
    script.queued.clear();
    // These fields still hold the last queued answer, such as a reset in the bounded case. Without
    // this reset, the request's TEST UNIT READY would meet that answer.
    script.category = SCSI_PT_RESULT_GOOD;
    script.status = 0;
    script.sense.clear();
    const uint8_t tur[6] = {};
    EXPECT_EQ(transport->Execute(ScsiCommand{tur, DataDirection::None, {}, 60}).status, 0);
  }
}

// The path is refused at the inspection step, at the check of the node's type, or when the open
// fails. Minors without the 0x80 bit on the tape major are rewinding nodes and are refused before
// any open.
TEST(SgTransport, RefusesNodesItCannotUse) {
  struct Case {
    const char *what;
    NodeInfo node;
    int openResult;
    NodeFault fault;
    const char *message;
  };
  // clang-format off
  const Case cases[] = {
      {"missing", {ENOENT, false, 0, 0}, kFd, NodeFault::Missing, "no such device"},
      {"not permitted to look", {EACCES, false, 0, 0}, kFd, NodeFault::NotPermitted, "not permitted"},
      {"a file", {0, false, 0, 0}, kFd, NodeFault::NotADevice, "not a device node"},
      {"rewinding tape node", {0, true, kTapeMajor, 0}, kFd, NodeFault::Rewinding, "rewinds the tape each time it is closed"},
      {"rewinding tape node of another mode", {0, true, kTapeMajor, 0x23}, kFd, NodeFault::Rewinding, "/dev/nstN"},
      {"busy", {0, true, kTapeMajor, 0x80}, -EBUSY, NodeFault::Busy, "busy"},
      {"not permitted to open", {0, true, kGenericMajor, 1}, -EACCES, NodeFault::NotPermitted, "not permitted"},
      {"gone since", {0, true, kGenericMajor, 1}, -ENXIO, NodeFault::Missing, "no such device"},
      {"other failure", {0, true, kGenericMajor, 1}, -EIO, NodeFault::Failed, "cannot open"},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PassThroughScript script;
    script.node = c.node;
    script.openResult = c.openResult;
    // The fault starts at None, so a refusal has to set it.
    NodeFault fault = NodeFault::None;
    std::string error;
    EXPECT_EQ(OpenWith(&script, &fault, &error), nullptr);
    EXPECT_EQ(fault, c.fault);
    // Every refusal message names the path and contains the case's phrase.
    EXPECT_NE(error.find("/dev/sg3"), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// A no-rewind tape node (minor 0x80) and a generic node must both open, and both must close when
// the transport is destroyed.
TEST(SgTransport, OpensNoRewindTapeAndGenericNodesAndClosesThem) {
  for (const NodeInfo node : {NodeInfo{0, true, kTapeMajor, 0x80}, NodeInfo{0, true, 21, 4}}) {
    PassThroughScript script;
    script.node = node;
    // The fault starts at Failed, so a success has to clear it to None.
    NodeFault fault = NodeFault::Failed;
    auto transport = OpenWith(&script, &fault);
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(fault, NodeFault::None);
    // Destroying the transport must close the descriptor. `closed` turns true only for kFd.
    transport.reset();
    EXPECT_TRUE(script.closed);
  }
}

}  // namespace
