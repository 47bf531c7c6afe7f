// The daemon's loop on a loopback listener: passes that pump SDL and watch every connection
// at once, silent clients that cost the others nothing and are closed at their read limit,
// the 16 places and each peer's share of 4 (a newcomer to a full set takes the place of a
// peer beyond its share, else of the connection closest to its deadline), peers from outside
// the machine's networks, peers that hang up, a load of more clients than the backlog holds,
// and the program itself answering a loopback peer and refusing a port that is taken.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korvane_padbridge/http_interface.hpp"
#include "korvane_padbridge/http_server.hpp"
#include "korvane_padbridge/peer_check.hpp"
#include "loopback_clients.hpp"
#include "pad_fixture.hpp"
#include "wait_until.hpp"
#include "wrk_run.hpp"

namespace pad_test
{
namespace
{

using korvane_padbridge::HttpServer;
using korvane_padbridge::Ipv4Subnet;
using korvane_padbridge::PeerCheck;
using korvane_padbridge::open_listener;
using namespace std::chrono_literals;

std::uint16_t bound_port(int listener)
{
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
  return ntohs(address.sin_port);
}

void send_text(int fd, const std::string & text)
{
  ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Whether the server has closed the connection, without waiting (its answer, if any, is read
// and dropped).
bool closed_by_server(int fd)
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

// An IPv4 address of one of this machine's interfaces other than loopback (host byte order).
std::optional<std::uint32_t> own_outside_address()
{
  ifaddrs * list = nullptr;
  if (getifaddrs(&list) != 0) {
    return std::nullopt;
  }
  std::optional<std::uint32_t> found;
  for (const ifaddrs * entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
      const std::uint32_t address =
        ntohl(reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr);
      if ((address >> 24) != 127) {
        found = address;
      }
    }
  }
  freeifaddrs(list);
  return found;
}

// A peer check over a fixed interface list.
PeerCheck interfaces(std::vector<Ipv4Subnet> subnets)
{
  return PeerCheck([subnets](std::vector<Ipv4Subnet> & out) {
             out = subnets;
             return true;
           }, PeerCheck::Clock::now());
}

// Runs the server's passes on a thread of its own while the test's clients wait as clients
// do, until destroyed.
class ServingThread
{
public:
  explicit ServingThread(HttpServer & server)
  : thread_([this, &server] {
        while (!stop_) {
          server.serve_pass();
        }
      }) {}
  ~ServingThread()
  {
    stop_ = true;
    thread_.join();
  }
  ServingThread(const ServingThread &) = delete;
  ServingThread & operator=(const ServingThread &) = delete;

private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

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
    serve_with(1s);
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

  void serve_with(std::chrono::milliseconds read_limit, PeerCheck peers = PeerCheck(),
    std::chrono::milliseconds young_grace = korvane_padbridge::kYoungConnectionGrace)
  {
    server.reset();
    server = std::make_unique<HttpServer>(listener, manager, std::move(peers), read_limit,
        young_grace);
  }

  // As serve_with, with the daemon's peer check.
  void serve_with_grace(std::chrono::milliseconds read_limit,
    std::chrono::milliseconds young_grace)
  {
    serve_with(read_limit, PeerCheck(), young_grace);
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
  // the server holds them all, in batches that the listen backlog holds so that no connect
  // waits for a retry; false when they were not all taken. The set must have room for them.
  bool hold(std::vector<int> & held, std::uint32_t peer, std::size_t count)
  {
    for (std::size_t added = 0; added < count;) {
      const std::size_t before = server->open_connections();
      std::size_t batch = 0;
      for (; batch < static_cast<std::size_t>(korvane_padbridge::kListenBacklog) &&
        added < count; ++batch, ++added)
      {
        held.push_back(client(peer));
      }
      if (!serve_until([&] {return server->open_connections() == before + batch;})) {
        return false;
      }
    }
    return true;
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

TEST_F(Loopback, PassPumpsEventsAndWaitsForAConnection)
{
  ASSERT_GE(attach_pad(), 0);
  const auto begin = std::chrono::steady_clock::now();
  server->serve_pass();
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 9ms);
  // The pass pumped SDL's events: the pad is served.
  EXPECT_EQ(manager.slots().size(), 1u);
}

TEST_F(Loopback, SilentClientsCostTheOthersNothing)
{
  // A read limit far beyond what the test takes: whatever is answered while the silent
  // connections are still open was answered at once, not after they timed out.
  serve_with(60s);
  const std::vector<int> silent = {client(), client(), client()};
  ASSERT_TRUE(serve_until([this] {return server->open_connections() == 3;}));

  // SDL's events are pumped on every pass: a pad attached now is in the slots at once.
  ASSERT_GE(attach_pad(), 0);
  server->serve_pass();
  EXPECT_EQ(manager.slots().size(), 1u);
  EXPECT_EQ(server->open_connections(), 3u);

  const int asking = client();
  send_text(asking, kListRequest);
  const std::string answer = answer_of(asking);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", 0), 0u)
    << answer;
  EXPECT_NE(answer.find("{\"controllers\":[{\"index\":0,"), std::string::npos) << answer;
  EXPECT_EQ(server->open_connections(), 3u);
  for (const int fd : silent) {
    EXPECT_FALSE(closed_by_server(fd));
  }
}

TEST_F(Loopback, SilentClientIsClosedUnansweredAtItsReadLimit)
{
  serve_with(100ms);
  const int silent = client();
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(answer_of(silent), "");
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 100ms);
  EXPECT_EQ(server->open_connections(), 0u);
}

TEST_F(Loopback, NewcomerTakesThePlaceOfAPeerBeyondItsShare)
{
  // A read limit and a grace far beyond what the test takes: whatever is closed while the
  // silent connections are open was closed to make room, young as it was.
  serve_with_grace(60s, 60s);
  struct Case
  {
    const char * label;
    std::size_t within_share;  // held first by 127.0.0.3
  };
  for (const Case & c : {Case{"127.0.0.3 holds its share, 127.0.0.2 the other twelve", 4},
      Case{"127.0.0.2 holds all sixteen", 0}})
  {
    SCOPED_TRACE(c.label);
    std::vector<int> share;
    std::vector<int> beyond;
    ASSERT_TRUE(hold(share, 0x7F000003, c.within_share));
    ASSERT_TRUE(hold(beyond, 0x7F000002, korvane_padbridge::kMaxConnections - c.within_share));

    // A newcomer from 127.0.0.1 that has not sent yet takes the place of 127.0.0.2's first
    // connection, though 127.0.0.3's are older and every one is young; it is answered once
    // its request comes.
    const int asking = client(0x7F000001);
    ASSERT_TRUE(serve_until([&] {return closed_by_server(beyond[0]);}));
    send_text(asking, kListRequest);
    EXPECT_EQ(answer_of(asking), kEmptyList);
    for (const int fd : share) {
      EXPECT_FALSE(closed_by_server(fd));
    }
    for (std::size_t i = 1; i < beyond.size(); ++i) {
      EXPECT_FALSE(closed_by_server(beyond[i])) << i;
    }
    EXPECT_EQ(server->open_connections(), korvane_padbridge::kMaxConnections - 1);
    serve_with_grace(60s, 60s);  // closes the rest
  }
}

TEST_F(Loopback, NewcomerWithAnArrivedRequestIsAnsweredWithoutTakingAPlace)
{
  serve_with_grace(60s, 60s);
  std::vector<int> silent;
  ASSERT_TRUE(hold(silent, 0x7F000002, korvane_padbridge::kMaxConnections));
  for (const std::uint32_t source : {0x7F000001u, 0x7F000002u}) {
    SCOPED_TRACE(source);
    const int asking = client(source);
    send_text(asking, kListRequest);
    EXPECT_EQ(answer_of(asking), kEmptyList);
  }
  for (const int fd : silent) {
    EXPECT_FALSE(closed_by_server(fd));
  }
  EXPECT_EQ(server->open_connections(), korvane_padbridge::kMaxConnections);
}

TEST_F(Loopback, NewcomerOfAPeerBeyondItsShareFindingNoPlaceIsClosedUnanswered)
{
  serve_with_grace(60s, 60s);
  std::vector<int> silent;
  ASSERT_TRUE(hold(silent, 0x7F000002, korvane_padbridge::kMaxConnections));
  const int more = client(0x7F000002);
  EXPECT_EQ(answer_of(more), "");
  for (const int fd : silent) {
    EXPECT_FALSE(closed_by_server(fd));
  }
  EXPECT_EQ(server->open_connections(), korvane_padbridge::kMaxConnections);
}

TEST_F(Loopback, YoungConnectionsWithinTheirShareAreNeverClosedToMakeRoom)
{
  // Four silent connections from each of 127.0.0.2 to 127.0.0.5: no peer is beyond its share
  // and, with a grace of a minute, none is old enough to give up its place.
  serve_with_grace(60s, 60s);
  std::vector<int> held;
  for (std::uint32_t peer = 0x7F000002; peer <= 0x7F000005; ++peer) {
    ASSERT_TRUE(hold(held, peer, korvane_padbridge::kMaxConnectionsPerPeer));
  }
  ASSERT_EQ(server->open_connections(), korvane_padbridge::kMaxConnections);

  // A newcomer from a fifth address waits in the listen queue, closed by nobody, and closes
  // nobody, even once its request has come.
  const int waiting = client(0x7F000006);
  serve_for(50ms);
  send_text(waiting, kListRequest);
  serve_for(50ms);
  EXPECT_FALSE(closed_by_server(waiting));
  for (const int fd : held) {
    EXPECT_FALSE(closed_by_server(fd));
  }
  EXPECT_EQ(server->open_connections(), korvane_padbridge::kMaxConnections);

  // A held client's request frees a place: both are answered, and the others stay.
  send_text(held[5], kListRequest);
  EXPECT_EQ(answer_of(held[5]), kEmptyList);
  EXPECT_EQ(answer_of(waiting), kEmptyList);
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (i != 5) {
      EXPECT_FALSE(closed_by_server(held[i])) << i;
    }
  }
}

TEST_F(Loopback, NewcomerToAYoungFullSetIsServedOnceTheGraceHasPassed)
{
  // Once the grace has passed, the waiting newcomer, whose request has come meanwhile, is
  // answered; it needs no place, so the silent connections all keep theirs.
  constexpr auto kGrace = 200ms;
  serve_with_grace(60s, kGrace);
  std::vector<int> held;
  const auto begin = std::chrono::steady_clock::now();
  for (std::uint32_t peer = 0x7F000002; peer <= 0x7F000005; ++peer) {
    ASSERT_TRUE(hold(held, peer, korvane_padbridge::kMaxConnectionsPerPeer));
  }
  const int waiting = client(0x7F000006);
  send_text(waiting, kListRequest);
  EXPECT_EQ(answer_of(waiting), kEmptyList);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, kGrace);
  for (const int fd : held) {
    EXPECT_FALSE(closed_by_server(fd));
  }

  // One that has not sent yet takes the place of the connection closest to its deadline.
  const int late = client(0x7F000006);
  ASSERT_TRUE(serve_until([&] {return closed_by_server(held[0]);}));
  send_text(late, kListRequest);
  EXPECT_EQ(answer_of(late), kEmptyList);
  for (std::size_t i = 1; i < held.size(); ++i) {
    EXPECT_FALSE(closed_by_server(held[i])) << i;
  }

  // The others are still held, and each is answered once its request comes.
  for (std::size_t i = 1; i < held.size(); ++i) {
    send_text(held[i], kListRequest);
  }
  for (std::size_t i = 1; i < held.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answer_of(held[i]), kEmptyList);
  }
  EXPECT_EQ(server->open_connections(), 0u);
}

TEST_F(Loopback, FullListenQueueIsEmptiedWhileEveryPlaceIsYoung)
{
  // A queue that holds as many as it takes turns every new client away; emptied, its
  // connections with a request are answered and the others closed, the held ones untouched.
  serve_with_grace(60s, 60s);
  std::vector<int> held;
  for (std::uint32_t peer = 0x7F000002; peer <= 0x7F000005; ++peer) {
    ASSERT_TRUE(hold(held, peer, korvane_padbridge::kMaxConnectionsPerPeer));
  }
  const std::size_t queue = korvane_padbridge::kListenBacklog;
  std::vector<int> waiting;
  for (std::size_t i = 0; i + 2 < queue; ++i) {
    waiting.push_back(client(0x7F000006));
  }
  const int asking = client(0x7F000007);
  send_text(asking, kListRequest);
  // One short of full: all wait.
  serve_for(50ms);
  EXPECT_FALSE(closed_by_server(asking));
  for (const int fd : waiting) {
    EXPECT_FALSE(closed_by_server(fd));
  }
  // Full: emptied.
  waiting.push_back(client(0x7F000006));
  EXPECT_EQ(answer_of(asking), kEmptyList);
  for (const int fd : waiting) {
    EXPECT_EQ(answer_of(fd), "");
  }
  for (const int fd : held) {
    EXPECT_FALSE(closed_by_server(fd));
  }
  EXPECT_EQ(server->open_connections(), korvane_padbridge::kMaxConnections);
}

TEST_F(Loopback, ReopenedSilentSocketsOfSixteenAddressesLeaveALateSenderServed)
{
  // One silent socket from each of 127.0.0.10 to 127.0.0.25, each opened again as soon as it
  // is closed, with the daemon's read limit and grace: a client that sends 20 ms after it
  // connected is answered every time.
  serve_with(korvane_padbridge::kRequestReadLimit);
  const pad_test::ReopeningSilentClients silent(port, loopback_range(0x7F00000A, 16));
  ASSERT_TRUE(serve_until([this] {
      return server->open_connections() == korvane_padbridge::kMaxConnections;
    }));
  int answered = 0;
  {
    const ServingThread serving(*server);
    for (int attempt = 0; attempt < 20; ++attempt) {
      // From 127.0.0.1, the kernel's choice for a loopback peer.
      const int asking = connect_to(port);
      ASSERT_GE(asking, 0);
      std::this_thread::sleep_for(20ms);
      send_text(asking, kListRequest);
      answered += read_to_end(asking) == kEmptyList ? 1 : 0;
      close(asking);
    }
  }
  EXPECT_EQ(answered, 20);
  EXPECT_GT(silent.reopened(), 0);
}

TEST_F(Loopback, ReopenedSilentSocketsOfFiveAddressesCloseNoImmediateClient)
{
  // Four silent sockets from each of 127.0.0.30 to 127.0.0.34, more than the places, each
  // opened again as soon as it is closed: for 10 s, every client that sends at once is
  // answered.
  serve_with(korvane_padbridge::kRequestReadLimit);
  std::vector<std::uint32_t> sources;
  for (const std::uint32_t address : loopback_range(0x7F00001E, 5)) {
    sources.insert(sources.end(), korvane_padbridge::kMaxConnectionsPerPeer, address);
  }
  const pad_test::ReopeningSilentClients silent(port, sources);
  ASSERT_TRUE(serve_until([this] {
      return server->open_connections() == korvane_padbridge::kMaxConnections;
    }));
  int answered = 0;
  int closed_unanswered = 0;
  {
    const ServingThread serving(*server);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      const int asking = connect_to(port);
      ASSERT_GE(asking, 0);
      send_text(asking, kListRequest);
      ++(read_to_end(asking) == kEmptyList ? answered : closed_unanswered);
      close(asking);
    }
  }
  EXPECT_EQ(closed_unanswered, 0);
  EXPECT_GT(answered, 0);
  EXPECT_GT(silent.reopened(), 0);
}

TEST_F(Loopback, PeersOutsideTheOwnNetworksAreClosedUnanswered)
{
  // A peer with an address of this machine's outside interface stands for one on that
  // network; the interface lists the check is given decide whether that network is its own.
  const std::optional<std::uint32_t> outside = own_outside_address();
  struct Case
  {
    const char * label;
    bool from_outside_address;
    std::vector<Ipv4Subnet> subnets;
    bool answered;
  };
  const std::uint32_t address = outside.value_or(0);
  for (const Case & c : {
      Case{"loopback, no interface listed", false, {}, true},
      Case{"own subnet", true, {{address, 0xFFFFFF00}}, true},
      Case{"interface on another network", true, {{0x0A630001, 0xFFFF0000}}, false},
      Case{"no interface listed", true, {}, false}})
  {
    SCOPED_TRACE(c.label);
    if (c.from_outside_address && !outside) {
      continue;  // no outside interface on this machine: only loopback can be tried
    }
    serve_with(1s, interfaces(c.subnets));
    const int fd = client(c.from_outside_address ? outside : std::nullopt);
    send_text(fd, kListRequest);
    EXPECT_EQ(answer_of(fd), c.answered ? kEmptyList : "");
  }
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

    const int next = client();
    send_text(next, kListRequest);
    EXPECT_EQ(answer_of(next), kEmptyList);
    EXPECT_TRUE(serve_until([this] {return server->open_connections() == 0;}));
  }
}

TEST_F(Loopback, LoadOfTwiceTheBacklogIsServedWithoutErrors)
{
  const std::optional<std::string> wrk = find_on_path("wrk");
  if (!wrk) {
    GTEST_SKIP() << "wrk is not installed (tools/deps.sh installs it)";
  }
  connect_pad();
  WrkReport report;
  std::string answer;
  {
    const ServingThread serving(*server);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/controllers/0/input";
    report = run_wrk(*wrk, url, 2, 2 * korvane_padbridge::kListenBacklog, 5);

    // Still answering once the load is over.
    const int after = connect_to(port);
    if (after >= 0) {
      send_text(after, "GET /controllers/0/input HTTP/1.1\r\n\r\n");
      answer = read_to_end(after);
      close(after);
    }
  }

  EXPECT_TRUE(report.finished) << report.output;
  EXPECT_GT(report.requests_per_second, 0.0) << report.output;
  EXPECT_FALSE(report.socket_errors) << report.output;
  EXPECT_EQ(report.non_2xx, 0) << report.output;
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", 0), 0u) << answer;
}

// The daemon's port is its own and fixed: the tests that run the daemon hold this lock, which
// every run of the suite on this machine takes, from before they look at the port until the
// daemon has been reaped. Runs side by side thus take turns at the port instead of meeting on
// it, and a port found held under the lock is held by a program outside the suite.
class DaemonPortLock
{
public:
  DaemonPortLock()
  {
    // Opened for reading, which is all a lock needs, so that a file another user made serves.
    fd_ = open(kPath, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      fd_ = open(kPath, O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    }
    held_ = fd_ >= 0 && korvane_control::testing::wait_until(
      [this] {return flock(fd_, LOCK_EX | LOCK_NB) == 0;}, 60s);
  }
  ~DaemonPortLock()
  {
    if (fd_ >= 0) {
      close(fd_);  // and with it the lock
    }
  }
  DaemonPortLock(const DaemonPortLock &) = delete;
  DaemonPortLock & operator=(const DaemonPortLock &) = delete;

  bool held() const {return held_;}

  static constexpr const char * kPath = "/tmp/korvane_padbridge_port.lock";

private:
  int fd_ = -1;
  bool held_ = false;
};

const std::string kLockNotTaken = std::string("the lock ") + DaemonPortLock::kPath +
  " was not free within 60 s: another run of these tests holds it";
const std::string kPortHeldOutside =
  "port 4000 is held by a program outside the test suite (ss -ltnp 'sport = :4000' names it);"
  " the daemon's tests need it free";

// A listening socket on port 4000 of every interface, bound as the daemon binds it, so that
// connections of an earlier run still in TIME_WAIT on the port do not keep it; -1 when another
// socket listens there. Not inherited by the daemon, so that only this test holds it.
int hold_port_4000()
{
  const int fd = open_listener(INADDR_ANY, korvane_padbridge::kHttpPort);
  if (fd >= 0) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  return fd;
}

TEST(Padbridge, PortTakenExitsWithStatusOneSilently)
{
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const DaemonPortLock lock;
  ASSERT_TRUE(lock.held()) << kLockNotTaken;
  const int held = hold_port_4000();
  ASSERT_GE(held, 0) << kPortHeldOutside;
  korvane_control::testing::Child child = korvane_control::testing::spawn({PADBRIDGE});
  ASSERT_GT(child.pid, 0);
  std::string output;
  korvane_control::testing::read_rest(child.out, output, 20s);
  close(child.out);
  const int status = korvane_control::testing::wait_for(child.pid, 5s);
  close(held);
  ASSERT_TRUE(WIFEXITED(status)) << "the daemon served on a port this test held; " << output;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(output, "");
}

TEST(Padbridge, AnswersALoopbackPeer)
{
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const DaemonPortLock lock;
  ASSERT_TRUE(lock.held()) << kLockNotTaken;
  // Free under the lock, unless a program outside the suite holds it.
  const int free_port = hold_port_4000();
  ASSERT_GE(free_port, 0) << kPortHeldOutside;
  close(free_port);
  korvane_control::testing::Child child = korvane_control::testing::spawn({PADBRIDGE});
  ASSERT_GT(child.pid, 0);
  std::string answer;
  int status = 0;
  pid_t ended = 0;
  // Until the daemon listens, or has ended because the port was taken after all.
  korvane_control::testing::wait_until([&] {
      ended = waitpid(child.pid, &status, WNOHANG);
      const int fd = ended == 0 ? connect_to(korvane_padbridge::kHttpPort) : -1;
      if (fd >= 0) {
        send_text(fd, kListRequest);
        answer = read_to_end(fd);
        close(fd);
      }
      return ended != 0 || !answer.empty();
    }, 20s);
  if (ended == 0) {
    kill(child.pid, SIGKILL);
    waitpid(child.pid, &status, 0);
  }
  close(child.out);
  ASSERT_EQ(ended, 0) << "the daemon ended (status " << status << ") before it answered: "
                      << kPortHeldOutside;
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", 0), 0u)
    << answer;
}

}  // namespace
}  // namespace pad_test
