// The iSCSI transport over a stand-in for the iSCSI library: the URL it
// takes, what it makes of the library's answers, and how it handles a lost
// session, a refused login and a time-out. The real library meets a real
// target in the integration tests.
#include "host/transports/iscsi_transport.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tape::DataDirection;
using tape::Delivery;
using tape::IscsiAddress;
using tape::IscsiOutcome;
using tape::IscsiReply;
using tape::IscsiRequest;
using tape::IscsiTransport;
using tape::ScsiCommand;
using tape::ScsiResult;

using Bytes = std::vector<uint8_t>;

// Sense buffers of 14 bytes each; the check-condition case expects senseLength 14, their full
// length.
const Bytes kResetAttention = {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x29, 0x00};
const Bytes kMediumChanged = {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x28, 0x00};
const Bytes kIllegalRequest = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00};

// A reply the stand-in gives, with the sense it holds.
struct Scripted {
  // The defaults are a completed command with GOOD status, no sense and no residual, which is also
  // what the scripted library answers once its queue is empty.
  IscsiOutcome outcome = IscsiOutcome::Completed;
  uint8_t status = 0;
  Bytes sense;
  IscsiReply::Residual residualKind = IscsiReply::Residual::None;
  uint64_t residual = 0;
};

Scripted Reply(IscsiOutcome outcome, uint8_t status = 0, Bytes sense = {},
               IscsiReply::Residual kind = IscsiReply::Residual::None, uint64_t residual = 0) {
  return Scripted{outcome, status, std::move(sense), kind, residual};
}

// Shared by a test and the FakeIscsi handed to the transport: the test queues login results and
// replies, the fake pops them in order and records what was sent, so a test can change the script
// between calls on a transport that is already open.
struct IscsiScript {
  std::deque<bool> logins;       // each login's success; empty: success
  std::deque<Scripted> replies;  // empty: GOOD
  // Counts every Login call, including the one Open makes, so the first reconnect brings it to 2.
  int loginCount = 0;
  int logoutCount = 0;
  // Keeps each request as sent, whose data the tests compare by pointer with their own buffers;
  // cdbs holds a copy of each CDB's bytes.
  std::vector<IscsiRequest> requests;
  std::vector<Bytes> cdbs;
  Bytes sense;  // the last reply's, kept as the library keeps it
};

class FakeIscsi : public tape::IscsiLibrary {
 public:
  // Holds a reference, so the script must outlive the fake and the transport that owns it.
  explicit FakeIscsi(IscsiScript *script) : s_(*script) {}
  bool Login(const IscsiAddress &address, std::string *error) override {
    EXPECT_EQ(address.portal, "127.0.0.1:3260");
    s_.loginCount++;
    bool ok = true;
    if (!s_.logins.empty()) {
      ok = s_.logins.front();
      s_.logins.pop_front();
    }
    // The refusal text carries "refused", which tests look for in Open's error and in LastError.
    if (!ok) *error = "the target refused the login: Target not found";
    return ok;
  }
  void Logout() override { s_.logoutCount++; }
  IscsiReply Send(int lun, const IscsiRequest &request) override {
    // 2 is the LUN at the end of Address's URL.
    EXPECT_EQ(lun, 2);
    s_.requests.push_back(request);
    s_.cdbs.emplace_back(request.cdb.begin(), request.cdb.end());
    Scripted next;
    if (!s_.replies.empty()) {
      next = s_.replies.front();
      s_.replies.pop_front();
    }
    // The sense is held in the script until the next Send replaces it.
    s_.sense = next.sense;
    IscsiReply reply;
    reply.outcome = next.outcome;
    reply.status = next.status;
    reply.sense = s_.sense;
    reply.residualKind = next.residualKind;
    reply.residual = next.residual;
    // Any outcome other than Completed carries an error text.
    if (next.outcome != IscsiOutcome::Completed) reply.error = "connection lost";
    return reply;
  }

 private:
  IscsiScript &s_;
};

// An environment lookup that finds nothing, so no CHAP credentials come from the process
// environment.
const char *NoEnvironment(const char *) { return nullptr; }

// One login try after a lost session, unless a test gives more time.
IscsiAddress Address(int reconnectSeconds = 0) {
  IscsiAddress address;
  std::string error;
  // No port in the URL, so the portal gets 3260, which Login checks; the trailing 2 is the LUN
  // that Send checks.
  EXPECT_TRUE(tape::ParseIscsiUrl("iscsi://127.0.0.1/iqn.2026-12.test:tape/2", &address, &error,
                                  NoEnvironment));
  address.reconnectSeconds = reconnectSeconds;
  return address;
}

// Open itself sends a TEST UNIT READY, so script.requests holds one entry before a test's own
// commands.
std::unique_ptr<IscsiTransport> Open(IscsiScript *script) {
  std::string error;
  auto transport = IscsiTransport::Open(Address(), std::make_unique<FakeIscsi>(script), &error);
  EXPECT_NE(transport, nullptr) << error;
  return transport;
}

// All six bytes zero: the TEST UNIT READY CDB.
const uint8_t kTestUnitReady[6] = {};

ScsiResult Tur(IscsiTransport &transport) {
  // The last field is the timeout in seconds, passed on as the request's timeoutSeconds.
  return transport.Execute(ScsiCommand{kTestUnitReady, DataDirection::None, {}, 60});
}

TEST(IscsiUrl, ReadsHostPortTargetAndLun) {
  struct Case {
    const char *url;
    const char *portal;
    const char *target;
    int lun;
    const char *user;
    const char *password;
  };
  // A missing port becomes 3260, and '03260' is read as decimal and written back without the zero.
  // Credentials end at the last '@' and split at the first '%', so 'p@ss' keeps its '@'; a user
  // with no '%' has an empty password.
  const Case cases[] = {
      {"iscsi://127.0.0.1:13260/iqn.2026-12.test:tape/1", "127.0.0.1:13260",
       "iqn.2026-12.test:tape", 1, "", ""},
      {"iscsi://tapehost/iqn.2026-12.test:tape/0", "tapehost:3260", "iqn.2026-12.test:tape", 0, "",
       ""},
      {"iscsi://[::1]/iqn.x/3", "[::1]:3260", "iqn.x", 3, "", ""},
      {"iscsi://[::1]:3261/iqn.x/3", "[::1]:3261", "iqn.x", 3, "", ""},
      {"iscsi://h:1/iqn.x/255", "h:1", "iqn.x", 255, "", ""},
      {"iscsi://h:65535/iqn.x/0", "h:65535", "iqn.x", 0, "", ""},
      {"iscsi://h:03260/iqn.x/0", "h:3260", "iqn.x", 0, "", ""},
      {"iscsi://operator%secret@h/iqn.x/1", "h:3260", "iqn.x", 1, "operator", "secret"},
      {"iscsi://operator%p@ss@h:3261/iqn.x/1", "h:3261", "iqn.x", 1, "operator", "p@ss"},
      {"iscsi://operator@h/iqn.x/1", "h:3260", "iqn.x", 1, "operator", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    IscsiAddress address;
    std::string error;
    ASSERT_TRUE(tape::ParseIscsiUrl(c.url, &address, &error, NoEnvironment)) << error;
    EXPECT_EQ(address.portal, c.portal);
    EXPECT_EQ(address.target, c.target);
    EXPECT_EQ(address.lun, c.lun);
    EXPECT_EQ(address.user, c.user);
    EXPECT_EQ(address.password, c.password);
  }
}

TEST(IscsiUrl, RefusesWhatItCannotUseNamingThePartAsTyped) {
  struct Case {
    const char *url;
    const char *said;  // in the message, after the URL
  };
  // The port must be plain digits from 1 to 65535: a sign, a trailing letter, 0, empty and
  // 4294967296, which is 2^32, are all refused, and so is 65536 after a bracketed address. The LUN
  // must be 0 to 255.
  const Case cases[] = {
      {"iscsi://h:99999/iqn.x/1", "the port '99999' is not a number from 1 to 65535"},
      {"iscsi://h:-1/iqn.x/1", "the port '-1' is not"},
      {"iscsi://h:abc/iqn.x/1", "the port 'abc' is not"},
      {"iscsi://h:0/iqn.x/1", "the port '0' is not"},
      {"iscsi://h:/iqn.x/1", "the port '' is not"},
      {"iscsi://h:+80/iqn.x/1", "the port '+80' is not"},
      {"iscsi://h:80x/iqn.x/1", "the port '80x' is not"},
      {"iscsi://h:4294967296/iqn.x/1", "the port '4294967296' is not"},
      {"iscsi://[::1]:65536/iqn.x/1", "the port '65536' is not"},
      {"iscsi://fe80::1/iqn.x/1", "an IPv6 address goes in brackets"},
      {"iscsi://[::1/iqn.x/1", "lacks its closing ']'"},
      {"iscsi://:3260/iqn.x/1", "the host is missing"},
      {"iscsi://@h/iqn.x/1", "the user name before '@' is empty"},
      {"iscsi://u%@h/iqn.x/1", "the password after '%' is empty"},
      {"iscsi://host/iqn.x", "lacks a part"},
      {"iscsi://host/iqn.x/", "a LUN from 0 to 255"},
      {"iscsi://host//1", "the target IQN"},
      {"iscsi:///iqn.x/1", "lacks a part"},
      {"iscsi://host/iqn.x/lun1", "a LUN from 0 to 255"},
      {"iscsi://host/iqn.x/256", "a LUN from 0 to 255"},
      {"iscsi://host/iqn.x/-1", "a LUN from 0 to 255"},
      {"iscsi:/host/iqn.x/1", "not an iSCSI URL"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    IscsiAddress address;
    std::string error;
    ASSERT_FALSE(tape::ParseIscsiUrl(c.url, &address, &error, NoEnvironment));
    // Every message starts with the URL in single quotes followed by ': ', then the reason.
    const std::string head = std::string("'").append(c.url).append("': ");
    EXPECT_EQ(error.rfind(head, 0), 0u) << error;
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
  }
}

TEST(IscsiName, TakesTheThreeFormsAndRefusesTheRest) {
  // eui takes exactly 16 hex digits and naa 16 or 32, so 15 digits, a 'G' or 18 digits are
  // refused. The last two rows put the length limit between 223 and 224 bytes: 'iqn.2026-12.org.'
  // is 16 bytes, plus 207 or 208 letters.
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"iqn.2026-12.ltotape:ltoctl", true},
      {"iqn.1993-08.org.debian:01:abcdef", true},
      {"iqn.2026-12.org.example", true},
      {"eui.02004567A425678D", true},
      {"naa.52004567BA64678D", true},
      {"naa.62004567BA64678D0123456789ABCDEF", true},
      {"", false},
      {"iqn.", false},
      {"iqn.2026-12", false},
      {"iqn.2026-12.", false},
      {"iqn.26-12.org.example", false},
      {"iqn.2026-1.org.example", false},
      {"iqn.2026-12.Org.Example", false},  // lower case only
      {"iqn.2026-12.org example", false},
      {"iqn.2026-12.:x", false},
      {"IQN.2026-12.org.example", false},
      {"eui.02004567A425678", false},
      {"eui.02004567A425678G", false},
      {"naa.52004567BA64678D01", false},
      {"initiator", false},
      {"iqn.2026-12.org." + std::string(208, 'a'), false},  // 224 bytes
      {"iqn.2026-12.org." + std::string(207, 'a'), true},   // 223 bytes
  };
  for (const auto &c : cases) {
    std::string why;
    EXPECT_EQ(tape::IsIscsiName(c.name, &why), c.valid) << c.name;
    // A reason is given exactly when the name is refused: none for a valid name, always one for a
    // refused name.
    EXPECT_EQ(why.empty(), c.valid) << c.name << ": " << why;
  }
}

TEST(IscsiUrl, NeverRepeatsAPassword) {
  IscsiAddress address;
  std::string error;
  ASSERT_FALSE(tape::ParseIscsiUrl("iscsi://operator%secret@h:99999/iqn.x/1", &address, &error,
                                   NoEnvironment));
  // The password appears nowhere in the error; the URL is shown with *** in its place.
  EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  EXPECT_NE(error.find("iscsi://operator%***@h:99999/iqn.x/1"), std::string::npos) << error;
}

// Where the password ends is the last '@': one holding a '/' or an '@' is
// masked whole, and so is one typed the usual way after a ':'.
TEST(IscsiUrl, MasksAPasswordWhateverItHolds) {
  const struct {
    const char *url;
    const char *shown;
  } cases[] = {
      {"iscsi://u%pw@h/iqn.x/1", "iscsi://u%***@h/iqn.x/1"},
      {"iscsi://u%p/w@x@h:3260/iqn.x/1", "iscsi://u%***@h:3260/iqn.x/1"},
      {"iscsi://u:pw@h/iqn.x/1", "iscsi://u:***@h/iqn.x/1"},
      {"ISCSI://u%pw@h/iqn.x/1", "ISCSI://u%***@h/iqn.x/1"},
      {"iscsi://u@h/iqn.x/1", "iscsi://u@h/iqn.x/1"},
      {"iscsi://h/iqn.x/1", "iscsi://h/iqn.x/1"},
      {"sim:/tmp/a%b@c", "sim:/tmp/a%b@c"},
  };
  // The scheme is matched without regard to case, a password after ':' is masked like one after
  // '%', and a URL of another scheme is left as typed even when it holds '%' and '@'.
  for (const auto &c : cases) EXPECT_EQ(tape::ShownIscsiUrl(c.url), c.shown) << c.url;
  // Every occurrence of the secret is replaced; an empty secret leaves the text unchanged.
  EXPECT_EQ(tape::WithoutSecret("login as u failed: pw pw", "pw"), "login as u failed: *** ***");
  EXPECT_EQ(tape::WithoutSecret("nothing", ""), "nothing");
}

TEST(IscsiUrl, TakesChapCredentialsFromTheEnvironmentWhenTheUrlHasNone) {
  struct Case {
    const char *what;
    const char *url;
    const char *user;      // LIBISCSI_CHAP_USERNAME, or nullptr
    const char *password;  // LIBISCSI_CHAP_PASSWORD, or nullptr
    bool read;
    const char *readUser;
    const char *readPassword;
  };
  // The URL's credentials win over the environment; a user with no password is refused with a
  // message naming LIBISCSI_CHAP_PASSWORD; an empty user counts as none, and then the
  // environment's password is not taken either.
  const Case cases[] = {
      {"both set", "iscsi://h/iqn.x/1", "env-user", "env-secret", true, "env-user", "env-secret"},
      {"neither set", "iscsi://h/iqn.x/1", nullptr, nullptr, true, "", ""},
      {"the URL's win", "iscsi://u%p@h/iqn.x/1", "env-user", "env-secret", true, "u", "p"},
      {"user without password", "iscsi://h/iqn.x/1", "env-user", nullptr, false, "", ""},
      {"empty user", "iscsi://h/iqn.x/1", "", "env-secret", true, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Answers only the two CHAP variables with this case's values; it goes where NoEnvironment
    // goes in the other tests.
    auto environment = [&](const char *name) -> const char * {
      if (std::string(name) == "LIBISCSI_CHAP_USERNAME") return c.user;
      if (std::string(name) == "LIBISCSI_CHAP_PASSWORD") return c.password;
      return nullptr;
    };
    IscsiAddress address;
    std::string error;
    ASSERT_EQ(tape::ParseIscsiUrl(c.url, &address, &error, environment), c.read) << error;
    if (!c.read) {
      EXPECT_NE(error.find("LIBISCSI_CHAP_PASSWORD"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(address.user, c.readUser);
    EXPECT_EQ(address.password, c.readPassword);
  }
}

TEST(IscsiTransport, MovesDataStraightBetweenTheRequestAndTheLibrary) {
  IscsiScript script;
  auto transport = Open(&script);
  ASSERT_NE(transport, nullptr);
  const uint8_t modeSense[6] = {0x1A, 0, 0x10, 0, 28, 0};
  Bytes in(28);
  transport->Execute(ScsiCommand{modeSense, DataDirection::In, in, 4200});
  const uint8_t modeSelect[6] = {0x15, 0x10, 0, 0, 12, 0};
  Bytes out(12, 0x42);
  transport->Execute(ScsiCommand{modeSelect, DataDirection::Out, out, 300});
  // Open's own TEST UNIT READY is request 0, so the MODE SENSE and MODE SELECT are requests 1 and
  // 2.
  ASSERT_EQ(script.requests.size(), 3u);  // the login's TEST UNIT READY, then the two
  const IscsiRequest &read = script.requests[1];
  EXPECT_EQ(script.cdbs[1], Bytes(modeSense, modeSense + 6));
  EXPECT_EQ(read.direction, IscsiRequest::Direction::In);
  // Equal data pointers show the caller's buffer is handed to the library as is, not copied into
  // one of the transport's own.
  EXPECT_EQ(read.data.data(), in.data());
  EXPECT_EQ(read.data.size(), 28u);
  EXPECT_EQ(read.timeoutSeconds, 4200u);
  const IscsiRequest &write = script.requests[2];
  EXPECT_EQ(write.direction, IscsiRequest::Direction::Out);
  EXPECT_EQ(write.data.data(), out.data());
  EXPECT_EQ(write.timeoutSeconds, 300u);
}

TEST(IscsiTransport, ReturnsStatusSenseAndResidual) {
  struct Case {
    const char *what;
    Scripted reply;
    uint8_t status;
    size_t sense;
    uint32_t residual;
    bool overrun;
  };
  // An underflow of 999 on a 32-byte buffer is reported as 32, the whole buffer; an overflow
  // leaves the residual at 0 and sets overrun instead; a status with no sense gives senseLength 0.
  const Case cases[] = {
      {"good", Reply(IscsiOutcome::Completed), 0, 0, 0, false},
      {"check condition", Reply(IscsiOutcome::Completed, 2, kIllegalRequest), 2, 14, 0, false},
      {"busy", Reply(IscsiOutcome::Completed, 8), 8, 0, 0, false},
      {"underflow", Reply(IscsiOutcome::Completed, 0, {}, IscsiReply::Residual::Underflow, 12), 0,
       0, 12, false},
      {"underflow beyond the buffer",
       Reply(IscsiOutcome::Completed, 0, {}, IscsiReply::Residual::Underflow, 999), 0, 0, 32,
       false},
      {"overflow", Reply(IscsiOutcome::Completed, 0, {}, IscsiReply::Residual::Overflow, 8), 0, 0,
       0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    IscsiScript script;
    auto transport = Open(&script);
    ASSERT_NE(transport, nullptr);
    // Queued after Open, so this reply answers the READ and not the login's TEST UNIT READY.
    script.replies.push_back(c.reply);
    // READ(6) asking for 32 bytes, the size of the buffer.
    const uint8_t read[6] = {0x08, 0, 0, 0, 32, 0};
    Bytes in(32);
    const ScsiResult result = transport->Execute(ScsiCommand{read, DataDirection::In, in, 60});
    EXPECT_EQ(result.delivery, Delivery::Delivered);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.senseLength, c.sense);
    EXPECT_EQ(result.residual, c.residual);
    EXPECT_EQ(result.overrun, c.overrun);
  }
}

TEST(IscsiTransport, TakesTheNewSessionsResetAttentionOnly) {
  IscsiScript script;
  // Resets are taken until the drive answers anything else, which ends
  // the taking: two attentions here, and the third answer is not one.
  script.replies = {Reply(IscsiOutcome::Completed, 2, kResetAttention),
                    Reply(IscsiOutcome::Completed, 2, kResetAttention),
                    Reply(IscsiOutcome::Completed, 2, kMediumChanged)};
  auto transport = Open(&script);
  ASSERT_NE(transport, nullptr);
  // Two reset attentions are cleared; the medium-changed one ends the clearing and is not counted.
  EXPECT_EQ(transport->AttentionsCleared(), 2);
  // Three requests: the two that drew reset attentions and the one that ended the clearing.
  EXPECT_EQ(script.requests.size(), 3u);
  EXPECT_EQ(script.cdbs[0], Bytes(6, 0));
}

// Records what the transport tells of the commands it sends on its own.
class OwnCommands : public tape::TransportObserver {
 public:
  struct Told {
    std::string why;
    Bytes cdb;
    Delivery delivery;
    uint8_t status;
  };
  void OnTransportCommand(std::string_view why, const ScsiCommand &command,
                          const ScsiResult &result) override {
    // The CDB and result are copied so they can be compared after the call returns.
    told.push_back({std::string(why), Bytes(command.cdb.begin(), command.cdb.end()),
                    result.delivery, result.status});
  }
  std::vector<Told> told;
};

TEST(IscsiTransport, TellsOfEveryCommandItSendsOnItsOwn) {
  IscsiScript script;
  // Open's first TEST UNIT READY draws the reset attention and the second gets GOOD, which ends
  // the clearing.
  script.replies = {Reply(IscsiOutcome::Completed, 2, kResetAttention),
                    Reply(IscsiOutcome::Completed, 0)};
  OwnCommands observer;
  std::string error;
  auto transport =
      IscsiTransport::Open(Address(), std::make_unique<FakeIscsi>(&script), &error, &observer);
  ASSERT_NE(transport, nullptr) << error;
  // Both TEST UNIT READYs of the login, the attention and the one that
  // found none, with what each was for.
  ASSERT_EQ(observer.told.size(), 2u);
  for (const OwnCommands::Told &told : observer.told) {
    EXPECT_EQ(told.cdb, Bytes(6, 0));
    EXPECT_NE(told.why.find("unit attention"), std::string::npos) << told.why;
    EXPECT_EQ(told.delivery, Delivery::Delivered);
  }
  EXPECT_EQ(observer.told[0].status, 2);
  EXPECT_EQ(observer.told[1].status, 0);

  // A request's own command is not the transport's to tell.
  EXPECT_EQ(Tur(*transport).delivery, Delivery::Delivered);
  EXPECT_EQ(observer.told.size(), 2u);

  // The login after a lost session takes its attention again, and says so,
  // also when the session breaks under it.
  script.replies = {Reply(IscsiOutcome::SessionLost), Reply(IscsiOutcome::SessionLost)};
  EXPECT_EQ(Tur(*transport).delivery, Delivery::Reset);
  ASSERT_EQ(observer.told.size(), 3u);
  EXPECT_EQ(observer.told[2].delivery, Delivery::Reset);
  // 5 = the two at Open, the TEST UNIT READY that was answered, the one that lost the session and
  // the one after the reconnect.
  EXPECT_EQ(script.requests.size(), 5u);  // every command sent was told or asked for
}

TEST(IscsiTransport, ARefusedLoginOpensNothing) {
  IscsiScript script;
  script.logins = {false};
  std::string error;
  // A refused login makes Open return null before any command is sent.
  EXPECT_EQ(IscsiTransport::Open(Address(), std::make_unique<FakeIscsi>(&script), &error), nullptr);
  EXPECT_NE(error.find("refused the login"), std::string::npos);
  EXPECT_TRUE(script.requests.empty());
}

TEST(IscsiTransport, ReconnectsOnceAfterALostSession) {
  IscsiScript script;
  auto transport = Open(&script);
  ASSERT_NE(transport, nullptr);
  // The session breaks under a command; it is not sent again, since the
  // drive may have carried it out: the request hears of a reset.
  script.replies = {Reply(IscsiOutcome::SessionLost)};
  EXPECT_EQ(Tur(*transport).delivery, Delivery::Reset);
  // Open's login plus one reconnect.
  EXPECT_EQ(script.loginCount, 2);
  EXPECT_EQ(Tur(*transport).delivery, Delivery::Delivered);

  // Broken again, and the target no longer lets us in: not connected, for
  // good, without more logins.
  script.replies = {Reply(IscsiOutcome::SessionLost)};
  // With reconnectSeconds 0 there is a single try, and this queue refuses it.
  script.logins = {false};
  EXPECT_EQ(Tur(*transport).delivery, Delivery::NoDevice);
  EXPECT_NE(transport->LastError().find("refused"), std::string::npos);
  const size_t sent = script.requests.size();
  EXPECT_EQ(Tur(*transport).delivery, Delivery::NoDevice);
  EXPECT_EQ(script.loginCount, 3);
  // Once the reconnect is refused, later commands get NoDevice with no further login and nothing
  // sent: loginCount stays at 3.
  EXPECT_EQ(script.requests.size(), sent);
}

TEST(IscsiTransport, KeepsLoggingInForABoundedTimeWhileTheTargetRestarts) {
  IscsiScript script;
  std::string error;
  // Two seconds of reconnect tries instead of the single one.
  auto transport = IscsiTransport::Open(Address(2), std::make_unique<FakeIscsi>(&script), &error);
  ASSERT_NE(transport, nullptr) << error;
  // The target went away and refuses two logins before it is back.
  script.replies = {Reply(IscsiOutcome::SessionLost)};
  script.logins = {false, false, true};
  EXPECT_EQ(Tur(*transport).delivery, Delivery::Reset);
  // 4 = Open's login, the two refusals and the login that succeeds.
  EXPECT_EQ(script.loginCount, 4);
  EXPECT_EQ(Tur(*transport).delivery, Delivery::Delivered);

  // A target that stays away is given up on when the time is out.
  script.replies = {Reply(IscsiOutcome::SessionLost)};
  script.logins = std::deque<bool>(1000, false);
  EXPECT_EQ(Tur(*transport).delivery, Delivery::NoDevice);
  // Staying below 1004 shows the tries stop when the two seconds are out rather than running
  // through the whole queue.
  EXPECT_LT(script.loginCount, 4 + 1000);
  EXPECT_EQ(Tur(*transport).delivery, Delivery::NoDevice);
}

TEST(IscsiTransport, ATimeOutDropsTheSessionAndTheNextCommandLogsInAgain) {
  IscsiScript script;
  auto transport = Open(&script);
  ASSERT_NE(transport, nullptr);
  // Counted from here so only logouts that follow the time-out are compared.
  const int logouts = script.logoutCount;
  script.replies = {Reply(IscsiOutcome::TimedOut)};
  EXPECT_EQ(Tur(*transport).delivery, Delivery::Timeout);
  EXPECT_GT(script.logoutCount, logouts);
  // The time-out does not log in again; the next command does, which brings the count to 2.
  EXPECT_EQ(script.loginCount, 1);
  EXPECT_EQ(Tur(*transport).delivery, Delivery::Delivered);
  EXPECT_EQ(script.loginCount, 2);

  // When that login fails the device is reported not connected.
  script.replies = {Reply(IscsiOutcome::TimedOut)};
  script.logins = {false};
  // The time-out is reported as Timeout; the failed login shows only on the next command, as
  // NoDevice, and stays so with no further logins.
  EXPECT_EQ(Tur(*transport).delivery, Delivery::Timeout);
  EXPECT_EQ(Tur(*transport).delivery, Delivery::NoDevice);
  EXPECT_EQ(Tur(*transport).delivery, Delivery::NoDevice);
  EXPECT_EQ(script.loginCount, 3);
}

}  // namespace
