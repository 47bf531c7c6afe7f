// The daemon's loop on a loopback listener: passes that pump SDL and serve one connection at a
// time, a silent client closed after the read limit, peers that hang up, a load of more
// clients than the backlog holds, and the program itself refusing a port that is taken.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "korvane_padbridge/http_interface.hpp"
#include "pad_fixture.hpp"
#include "wrk_run.hpp"

namespace pad_test
{
namespace
{

using korvane_padbridge::open_listener;
using korvane_padbridge::serve_pass;
using namespace std::chrono_literals;

int bound_port(int listener)
{
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
  return ntohs(address.sin_port);
}

int connect_to(int port)
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void send_text(int fd, const std::string & text)
{
  ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

const char * const kListRequest = "GET /controllers HTTP/1.1\r\nHost: robot\r\n\r\n";
const std::string kEmptyList =
  "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 18\r\n"
  "Connection: close\r\n\r\n{\"controllers\":[]}";

class Loopback : public PadTest
{
protected:
  void SetUp() override
  {
    start();
    listener = open_listener(INADDR_LOOPBACK, 0);
    ASSERT_GE(listener, 0);
    port = bound_port(listener);
  }

  void TearDown() override
  {
    close(listener);
    PadTest::TearDown();
  }

  // Passes until one connection was served; false when none came within `passes`.
  bool serve_one(std::chrono::milliseconds read_limit = 1s, int passes = 500)
  {
    for (int i = 0; i < passes; ++i) {
      if (serve_pass(listener, manager, read_limit)) {
        return true;
      }
    }
    return false;
  }

  int listener = -1;
  int port = 0;
};

TEST_F(Loopback, PassPumpsEventsAndWaitsForAConnection)
{
  ASSERT_GE(attach_pad(), 0);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(serve_pass(listener, manager));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 9ms);
  // The pass pumped SDL's events: the pad is served.
  EXPECT_EQ(manager.slots().size(), 1u);
}

TEST_F(Loopback, SilentClientIsClosedAfterTheLimitAndTheNextOneAnswered)
{
  const int silent = connect_to(port);
  const int queued = connect_to(port);
  ASSERT_GE(silent, 0);
  ASSERT_GE(queued, 0);
  send_text(queued, kListRequest);

  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(serve_one(100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 100ms);
  EXPECT_EQ(read_to_end(silent), "");

  ASSERT_TRUE(serve_one(100ms));
  EXPECT_EQ(read_to_end(queued), kEmptyList);
  close(silent);
  close(queued);
}

TEST_F(Loopback, PeersThatHangUpLeaveTheLoopServing)
{
  struct Case
  {
    const char * label;
    bool reset;  // close with a reset instead of an orderly shutdown
    bool send_request;
  };
  for (const Case & c : {Case{"closed after its request", false, true},
      Case{"reset after its request", true, true},
      Case{"closed before sending anything", false, false}})
  {
    SCOPED_TRACE(c.label);
    const int gone = connect_to(port);
    ASSERT_GE(gone, 0);
    if (c.send_request) {
      send_text(gone, kListRequest);
    }
    if (c.reset) {
      const linger abort{1, 0};
      setsockopt(gone, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    }
    close(gone);
    ASSERT_TRUE(serve_one(200ms));

    const int next = connect_to(port);
    ASSERT_GE(next, 0);
    send_text(next, kListRequest);
    ASSERT_TRUE(serve_one());
    EXPECT_EQ(read_to_end(next), kEmptyList);
    close(next);
  }
}

TEST_F(Loopback, LoadOfTwiceTheBacklogIsServedWithoutErrors)
{
  const std::optional<std::string> wrk = find_on_path("wrk");
  if (!wrk) {
    GTEST_SKIP() << "wrk is not installed (tools/deps.sh installs it)";
  }
  connect_pad();
  std::atomic<bool> stop{false};
  std::thread loop([&] {
      while (!stop) {
        serve_pass(listener, manager);
      }
    });
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/controllers/0/input";
  const WrkReport report =
    run_wrk(*wrk, url, 2, 2 * korvane_padbridge::kListenBacklog, 5);

  // Still answering once the load is over.
  const int after = connect_to(port);
  std::string answer;
  if (after >= 0) {
    send_text(after, "GET /controllers/0/input HTTP/1.1\r\n\r\n");
    answer = read_to_end(after);
    close(after);
  }
  stop = true;
  loop.join();

  EXPECT_TRUE(report.finished) << report.output;
  EXPECT_GT(report.requests_per_second, 0.0) << report.output;
  EXPECT_FALSE(report.socket_errors) << report.output;
  EXPECT_EQ(report.non_2xx, 0) << report.output;
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", 0), 0u) << answer;
}

// A listening socket on port 4000 of every interface, or nothing when another program holds
// the port already (which serves the test as well).
int hold_port_4000()
{
  // Not inherited by the daemon, so that only this test holds it.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(korvane_padbridge::kHttpPort);
  if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0 ||
    listen(fd, 1) != 0)
  {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(Padbridge, PortTakenExitsWithStatusOneSilently)
{
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // When another program holds the port, it may let it go while the daemon starts; then the
  // daemon serves, is stopped, and the round is repeated.
  for (int round = 0; round < 5; ++round) {
    const int held = hold_port_4000();
    korvane_control::testing::Child child = korvane_control::testing::spawn({PADBRIDGE});
    ASSERT_GT(child.pid, 0);
    std::string output;
    korvane_control::testing::read_rest(child.out, output, 20s);
    close(child.out);
    const int status = korvane_control::testing::wait_for(child.pid, 5s);
    if (held >= 0) {
      close(held);
    } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      continue;  // the port came free and the daemon served until it was killed
    }
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(output, "");
    return;
  }
  FAIL() << "port 4000 could not be held";
}

}  // namespace
}  // namespace pad_test
