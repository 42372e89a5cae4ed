// The iSCSI transport's login on the real iSCSI library, against listeners
// the test opens on the loopback itself: nothing listening, a listener that
// never answers, one that closes at once and one that speaks another
// protocol. The login ends in each case, with a message that says what
// happened on one line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "host/transports/iscsi_transport.h"

namespace {

using tape::IscsiAddress;
using tape::IscsiTransport;

// What the listener does with each connection.
enum class Behaviour {
  Silent,     // accepts nothing: the kernel completes the handshake, nobody answers
  Close,      // accepts and closes at once
  OtherTalk,  // accepts, answers in another protocol, closes
};

class Listener {
 public:
  explicit Listener(Behaviour behaviour) : behaviour_(behaviour) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr *>(&address), length), 0);
    EXPECT_EQ(::getsockname(socket_, reinterpret_cast<sockaddr *>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    EXPECT_EQ(::listen(socket_, 4), 0);
    if (behaviour_ != Behaviour::Silent) thread_ = std::thread([this] { Serve(); });
  }
  ~Listener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(socket_);
  }
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;

  int port() const { return port_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd waiting{socket_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int connection = ::accept(socket_, nullptr, nullptr);
      if (connection < 0) continue;
      if (behaviour_ == Behaviour::OtherTalk) {
        char request[512];
        pollfd reading{connection, POLLIN, 0};
        if (::poll(&reading, 1, 1000) > 0) (void)::read(connection, request, sizeof(request));
        const std::string answer(96, '\n');  // more than a PDU header of blank lines
        (void)::write(connection, answer.data(), answer.size());
      }
      ::close(connection);
    }
  }

  Behaviour behaviour_;
  int socket_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A port on the loopback that nothing listens on.
int ClosedPort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  EXPECT_EQ(::bind(probe, reinterpret_cast<sockaddr *>(&address), length), 0);
  EXPECT_EQ(::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length), 0);
  ::close(probe);
  return ntohs(address.sin_port);
}

const char *NoEnvironment(const char *) { return nullptr; }

std::string LoginFailure(int port) {
  IscsiAddress address;
  std::string error;
  EXPECT_TRUE(
      tape::ParseIscsiUrl("iscsi://127.0.0.1:" + std::to_string(port) + "/iqn.2026-12.test:none/0",
                          &address, &error, NoEnvironment))
      << error;
  address.loginSeconds = 2;
  auto transport = IscsiTransport::Open(address, tape::MakeLibIscsi(), &error);
  EXPECT_EQ(transport, nullptr);
  return error;
}

TEST(IscsiLogin, EndsAndSaysWhatHappened) {
  struct Case {
    const char *what;
    Behaviour behaviour;
    bool listening;
    const char *said;
  };
  const Case cases[] = {
      {"nothing listens", Behaviour::Silent, false, "the connection was refused"},
      {"a listener that never answers", Behaviour::Silent, true, "did not answer the login"},
      {"a listener that closes at once", Behaviour::Close, true, "closed the connection"},
      {"a listener of another protocol", Behaviour::OtherTalk, true, "not an iSCSI target"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    if (c.listening) {
      Listener listener(c.behaviour);
      error = LoginFailure(listener.port());
    } else {
      error = LoginFailure(ClosedPort());
    }
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
    EXPECT_NE(error.find("127.0.0.1:"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

}  // namespace
