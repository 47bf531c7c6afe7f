// The daemon's loop on a loopback listener of its own (port 0), for the loop's tests and the
// attack rows: passes run by the test or on a thread of their own, clients from chosen
// loopback addresses, and a count of the sockets the loop holds.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvane_padbridge/http_interface.hpp"
#include "korvane_padbridge/http_server.hpp"
#include "korvane_padbridge/peer_check.hpp"
#include "loopback_clients.hpp"
#include "pad_fixture.hpp"

namespace pad_test
{

using korvane_padbridge::ConnectionLimits;
using korvane_padbridge::HttpServer;
using korvane_padbridge::PeerCheck;

inline std::uint16_t bound_port(int listener)
{
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
  return ntohs(address.sin_port);
}

inline void send_text(int fd, const std::string & text)
{
  ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Whether the server has closed the connection, without waiting (its answer, if any, is read
// and dropped).
inline bool closed_by_server(int fd)
{
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) {
      return false;
    }
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n <= 0) {
      return true;
    }
  }
}

// The sockets of this process bound to the loopback address and `port`: a listener's there,
// and those of the connections it accepted. (A client socket bound to another loopback
// address may be given the same port.)
inline std::size_t sockets_on_port(std::uint16_t port)
{
  std::size_t count = 0;
  DIR * folder = opendir("/proc/self/fd");
  if (folder == nullptr) {
    return 0;
  }
  while (const dirent * entry = readdir(folder)) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] != '.' &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
      address.sin_family == AF_INET && ntohs(address.sin_port) == port &&
      ntohl(address.sin_addr.s_addr) == INADDR_LOOPBACK)
    {
      ++count;
    }
  }
  closedir(folder);
  return count;
}

// Besides its sockets the daemon holds its three standard streams and SDL's two sockets; it
// must stay within 25 file descriptors whatever its peers do.
constexpr std::size_t kDaemonOtherFds = 5;
constexpr std::size_t kDaemonFdBound = 25;

// Runs the server's passes on a thread of its own while the test's clients wait as clients
// do, until destroyed. Between passes it counts the sockets on the server's port now and
// then: the listener and the connections held (while a pass looks at a newcomer, it holds
// one more).
class ServingThread
{
public:
  explicit ServingThread(HttpServer & server, std::uint16_t port = 0)
  : thread_([this, &server, port] {
        auto counted = std::chrono::steady_clock::now();
        while (!stop_) {
          server.serve_pass();
          const auto now = std::chrono::steady_clock::now();
          if (port != 0 && now - counted >= std::chrono::milliseconds(20)) {
            most_sockets_ = std::max(most_sockets_.load(), sockets_on_port(port));
            counted = now;
          }
        }
      }) {}
  ~ServingThread()
  {
    stop();
  }
  ServingThread(const ServingThread &) = delete;
  ServingThread & operator=(const ServingThread &) = delete;

  void stop()
  {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  // The most file descriptors the daemon would have held: its other ones, the sockets counted
  // between passes and a newcomer.
  std::size_t most_daemon_fds() const {return kDaemonOtherFds + most_sockets_ + 1;}

private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> most_sockets_{0};
  std::thread thread_;
};

inline const char * const kListRequest = "GET /controllers HTTP/1.1\r\nHost: robot\r\n\r\n";
inline const std::string kEmptyList =
  "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 18\r\n"
  "Connection: close\r\n\r\n{\"controllers\":[]}";

// Limits under which nothing is closed for taking too long while a test runs: whatever is
// closed was closed to make room.
inline ConnectionLimits patient_limits()
{
  using std::chrono::seconds;
  return {seconds(60), seconds(60), seconds(60), korvane_padbridge::kSilentCloseHalfLife};
}

class Loopback : public PadTest
{
protected:
  void SetUp() override
  {
    start();
    listener = korvane_padbridge::open_listener(INADDR_LOOPBACK, 0);
    ASSERT_GE(listener, 0);
    port = bound_port(listener);
    serve_with(ConnectionLimits());
  }

  void TearDown() override
  {
    server.reset();
    for (const int fd : clients) {
      close(fd);
    }
    close(listener);
    PadTest::TearDown();
  }

  void serve_with(ConnectionLimits limits, PeerCheck peers = PeerCheck())
  {
    server.reset();
    server = std::make_unique<HttpServer>(listener, manager, std::move(peers), limits);
  }

  // A client connection that the fixture closes at the end.
  int client(std::optional<std::uint32_t> source = std::nullopt)
  {
    const int fd = connect_to(port, source.value_or(0));
    EXPECT_GE(fd, 0);
    clients.push_back(fd);
    return fd;
  }

  // Adds `count` silent connections from `peer` (host byte order) to `held` and passes until
  // the server holds them all; false when they were not all taken. The set must have room
  // for them, and the limits must keep them (patient_limits).
  bool hold(std::vector<int> & held, std::uint32_t peer, std::size_t count)
  {
    const std::size_t before = server->open_connections();
    for (std::size_t added = 0; added < count; ++added) {
      held.push_back(client(peer));
    }
    return serve_until([&] {return server->open_connections() == before + count;});
  }

  // Passes until `done` holds; false when it did not within `passes`.
  bool serve_until(const std::function<bool()> & done, int passes = 1000)
  {
    for (int i = 0; i < passes && !done(); ++i) {
      server->serve_pass();
    }
    return done();
  }

  // Passes for at least `time`.
  void serve_for(std::chrono::milliseconds time)
  {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
      server->serve_pass();
    }
  }

  // Passes until the server has closed `fd`; everything it sent before.
  std::string answer_of(int fd, int passes = 1000)
  {
    std::string bytes;
    for (int i = 0; i < passes; ++i) {
      server->serve_pass();
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) {
          break;
        }
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n <= 0) {
          return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
      }
    }
    ADD_FAILURE() << "the connection was not closed within " << passes << " passes";
    return bytes;
  }

  int listener = -1;
  std::uint16_t port = 0;
  std::unique_ptr<HttpServer> server;
  std::vector<int> clients;
};

}  // namespace pad_test
