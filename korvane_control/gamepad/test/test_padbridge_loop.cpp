// The daemon's loop on a loopback listener: passes that pump SDL and watch every connection
// at once, silent clients that cost the others nothing and are closed at their read limit,
// the 16 places and each peer's share of 4 (a newcomer to a full set takes the place of a
// peer beyond its share, else of a connection past its grace, else waits beside the places),
// silent closes counted against a peer's share, the rest of a long request read before the
// close, peers from outside the machine's networks, peers that hang up, a hundred clients at
// once, and the program itself answering a loopback peer and refusing a port that is taken.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korvane_padbridge/http_interface.hpp"
#include "korvane_padbridge/http_server.hpp"
#include "korvane_padbridge/peer_check.hpp"
#include "loopback_fixture.hpp"
#include "wait_until.hpp"
#include "wrk_run.hpp"

namespace pad_test
{
namespace
{

using korvane_padbridge::Ipv4Subnet;
using korvane_padbridge::kMaxConnections;
using korvane_padbridge::kMaxConnectionsPerPeer;
using korvane_padbridge::open_listener;
using namespace std::chrono_literals;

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

// The patient limits with another grace and waiting limit.
ConnectionLimits limits_with(std::chrono::milliseconds young_grace,
  std::chrono::milliseconds waiting_limit)
{
  ConnectionLimits limits = patient_limits();
  limits.young_grace = young_grace;
  limits.waiting_limit = waiting_limit;
  return limits;
}

// Four silent connections from each of 127.0.0.2 to 127.0.0.5, all held: every peer is within
// its share.
constexpr std::uint32_t kFirstSharer = 0x7F000002;
constexpr std::uint32_t kLastSharer = 0x7F000005;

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
  serve_with(patient_limits());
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
  ConnectionLimits limits;
  limits.read_limit = 100ms;
  serve_with(limits);
  const int silent = client();
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(answer_of(silent), "");
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 100ms);
  EXPECT_EQ(server->open_connections(), 0u);
}

TEST_F(Loopback, NewcomerTakesThePlaceOfAPeerBeyondItsShare)
{
  // Whatever is closed while the silent connections are open was closed to make room, young
  // as it was.
  serve_with(patient_limits());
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
    ASSERT_TRUE(hold(beyond, 0x7F000002, kMaxConnections - c.within_share));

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
    EXPECT_EQ(server->open_connections(), kMaxConnections - 1);
    serve_with(patient_limits());  // closes the rest
  }
}

TEST_F(Loopback, NewcomerWithAnArrivedRequestIsAnsweredWithoutTakingAPlace)
{
  serve_with(patient_limits());
  std::vector<int> silent;
  ASSERT_TRUE(hold(silent, 0x7F000002, kMaxConnections));
  for (const std::uint32_t source : {0x7F000001u, 0x7F000002u}) {
    SCOPED_TRACE(source);
    const int asking = client(source);
    send_text(asking, kListRequest);
    EXPECT_EQ(answer_of(asking), kEmptyList);
  }
  for (const int fd : silent) {
    EXPECT_FALSE(closed_by_server(fd));
  }
  EXPECT_EQ(server->open_connections(), kMaxConnections);
}

TEST_F(Loopback, NewcomerOfAPeerBeyondItsShareTakesNoPlaceOfItsOwnPeerOrOfALighterOne)
{
  // 127.0.0.2 holds fifteen places and 127.0.0.3 one, 60 ms old: young, or past a grace of
  // 20 ms. A newcomer of 127.0.0.2 is taken (a place held silent by a peer beyond its share, or
  // past its grace, could be made for a newcomer of another peer), but no place is given up
  // for it: trading one of a peer's connections for another would close a slow client of the
  // peer for nothing, and 127.0.0.3 holds less than it. It waits beside the places, and no
  // other newcomer is taken while it does. A request it sends while it waits is answered; else
  // it is closed unanswered at its waiting limit. Then the client queued behind it is taken
  // and answered.
  struct Case
  {
    const char * label;
    std::chrono::milliseconds grace;
    bool sends;
  };
  for (const Case & c : {Case{"young places, silent newcomer", 60s, false},
      Case{"young places, newcomer sending", 60s, true},
      Case{"places past their grace, silent newcomer", 20ms, false},
      Case{"places past their grace, newcomer sending", 20ms, true}})
  {
    SCOPED_TRACE(c.label);
    // Long enough that the checks made while the newcomer waits come before it ends, also on
    // a loaded machine.
    constexpr auto kWaitingLimit = 1s;
    serve_with(limits_with(c.grace, kWaitingLimit));
    std::vector<int> held;
    ASSERT_TRUE(hold(held, 0x7F000002, kMaxConnections - 1));
    ASSERT_TRUE(hold(held, 0x7F000003, 1));
    serve_for(60ms);
    const auto taken = std::chrono::steady_clock::now();
    const int more = client(0x7F000002);
    serve_for(50ms);
    const int behind = client(0x7F000001);
    send_text(behind, kListRequest);
    serve_for(50ms);
    EXPECT_FALSE(closed_by_server(more));
    EXPECT_FALSE(closed_by_server(behind));  // neither answered nor closed: still queued

    if (c.sends) {
      send_text(more, kListRequest);
    }
    EXPECT_EQ(answer_of(more), c.sends ? kEmptyList : "");
    if (!c.sends) {
      EXPECT_GE(std::chrono::steady_clock::now() - taken, kWaitingLimit);
    }
    EXPECT_EQ(answer_of(behind), kEmptyList);
    for (const int fd : held) {
      EXPECT_FALSE(closed_by_server(fd));
    }
  }
}

TEST_F(Loopback, YoungConnectionsWithinTheirShareAreNeverClosedToMakeRoom)
{
  // Four silent connections from each of 127.0.0.2 to 127.0.0.5: no peer is beyond its share
  // and, with a grace of a minute, none is old enough to give up its place.
  serve_with(patient_limits());
  std::vector<int> held;
  for (std::uint32_t peer = kFirstSharer; peer <= kLastSharer; ++peer) {
    ASSERT_TRUE(hold(held, peer, kMaxConnectionsPerPeer));
  }
  ASSERT_EQ(server->open_connections(), kMaxConnections);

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
  EXPECT_EQ(server->open_connections(), kMaxConnections);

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
  serve_with(limits_with(kGrace, 60s));
  std::vector<int> held;
  const auto begin = std::chrono::steady_clock::now();
  for (std::uint32_t peer = kFirstSharer; peer <= kLastSharer; ++peer) {
    ASSERT_TRUE(hold(held, peer, kMaxConnectionsPerPeer));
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


TEST_F(Loopback, ListenQueueAtItsHighWaterIsTakenDownToHalf)
{
  // Places, all young: 127.0.0.2 three, 127.0.0.3 to .5 four each, 127.0.0.6 one. In the
  // listen queue, in this order: a client of 127.0.0.7 that has sent its request, silent ones
  // of 127.0.0.2, .8, .9 and .10, then silent ones of 127.0.0.11 up to one short of the high
  // water: no place can be made, so all of them wait there.
  constexpr auto kWaitingLimit = 1s;
  serve_with(limits_with(60s, kWaitingLimit));
  std::vector<int> held;
  ASSERT_TRUE(hold(held, 0x7F000002, 3));
  for (std::uint32_t peer = 0x7F000003; peer <= 0x7F000005; ++peer) {
    ASSERT_TRUE(hold(held, peer, kMaxConnectionsPerPeer));
  }
  ASSERT_TRUE(hold(held, 0x7F000006, 1));
  const int asking = client(0x7F000007);
  send_text(asking, kListRequest);
  const int heavy = client(0x7F000002);
  const int light = client(0x7F000008);
  const int newcomer = client(0x7F000009);
  const int refused = client(0x7F00000A);
  std::vector<int> fillers;
  while (fillers.size() + 6 < static_cast<std::size_t>(korvane_padbridge::kListenHighWater)) {
    fillers.push_back(client(0x7F00000B));
  }
  serve_for(50ms);
  EXPECT_FALSE(closed_by_server(asking));
  EXPECT_EQ(server->open_connections(), kMaxConnections);

  // At the high water, the half that waited longest is taken: the request is answered; the
  // silent ones wait beside the places while there is room for them, two at most, one of a
  // peer: 127.0.0.2's, which then holds four, gives way to 127.0.0.9's, which holds less;
  // .10's finds the waiting ones' peers holding no more than it would and is closed, and so
  // are the fillers taken. Those that connected last stay in the queue.
  const auto at_high_water = std::chrono::steady_clock::now();
  fillers.push_back(client(0x7F00000B));
  EXPECT_EQ(answer_of(asking), kEmptyList);
  EXPECT_EQ(answer_of(heavy), "");
  EXPECT_EQ(answer_of(refused), "");
  const std::size_t taken = korvane_padbridge::kListenHighWater / 2 - 5;
  for (std::size_t i = 0; i < fillers.size(); ++i) {
    EXPECT_EQ(closed_by_server(fillers[i]), i < taken) << i;
  }

  // A held client's request frees a place, which the waiting one that came first takes: it
  // stays past the waiting limit, while the other is closed unanswered at it.
  send_text(held[5], kListRequest);
  EXPECT_EQ(answer_of(held[5]), kEmptyList);
  EXPECT_EQ(answer_of(newcomer), "");
  EXPECT_GE(std::chrono::steady_clock::now() - at_high_water, kWaitingLimit);
  serve_for(50ms);
  EXPECT_FALSE(closed_by_server(light));
  send_text(light, kListRequest);
  EXPECT_EQ(answer_of(light), kEmptyList);
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (i != 5) {
      EXPECT_FALSE(closed_by_server(held[i])) << i;
    }
  }
}

TEST_F(Loopback, SilentClosesCountAgainstAPeersShare)
{
  // 127.0.0.2 holds four young places, its share, beside the twelve of three other peers.
  // Once the listen queue fills to its high water with more of its connections, those taken
  // find no place: the first waits beside the places, the others are closed silent. While
  // those closes are remembered it is beyond its share, and a newcomer from 127.0.0.6 takes
  // the place of its first connection, young as it is; once they are forgotten it is within
  // its share again, and the newcomer waits in the queue until a place frees.
  struct Case
  {
    const char * label;
    std::chrono::milliseconds half_life;
    bool place_given_up;
  };
  for (const Case & c : {Case{"remembered", 60s, true}, Case{"forgotten", 20ms, false}}) {
    SCOPED_TRACE(c.label);
    ConnectionLimits limits = patient_limits();
    limits.silent_half_life = c.half_life;
    serve_with(limits);
    std::vector<int> held;
    for (std::uint32_t peer = kFirstSharer; peer <= kLastSharer; ++peer) {
      ASSERT_TRUE(hold(held, peer, kMaxConnectionsPerPeer));
    }
    std::vector<int> more;
    while (more.size() < static_cast<std::size_t>(korvane_padbridge::kListenHighWater)) {
      more.push_back(connect_to(port, kFirstSharer));
    }
    ASSERT_TRUE(serve_until([&] {return closed_by_server(more[1]);}));
    for (const int fd : more) {
      close(fd);  // those still in the queue are closed when taken, unanswered and not silent
    }
    serve_for(300ms);  // 15 half-lives of the short memory

    const int newcomer = client(0x7F000006);
    if (c.place_given_up) {
      ASSERT_TRUE(serve_until([&] {return closed_by_server(held[0]);}));
    } else {
      serve_for(100ms);
      EXPECT_FALSE(closed_by_server(held[0]));
      EXPECT_FALSE(closed_by_server(newcomer));
      send_text(held[4], kListRequest);
      EXPECT_EQ(answer_of(held[4]), kEmptyList);
    }
    send_text(newcomer, kListRequest);
    EXPECT_EQ(answer_of(newcomer), kEmptyList);
    for (std::size_t i = 1; i < held.size(); ++i) {
      if (i != 4 || c.place_given_up) {
        EXPECT_FALSE(closed_by_server(held[i])) << i;
      }
    }
  }
}

// A request whose header block is longer than the one read that answers it: the answer comes
// whole and the connection ends in an orderly close, never a reset, also for a client that
// reads only a while after sending.
TEST_F(Loopback, RestOfALongRequestIsReadBeforeTheClose)
{
  struct Case
  {
    const char * label;
    std::string headers;
    std::chrono::milliseconds pause_within;  // between two halves of the request
  };
  const std::string cookie = "Cookie: " + std::string(8 * 1024, 'c') + "\r\n";
  std::string many;
  for (int i = 0; i < 1000; ++i) {
    many += "X-Header-" + std::to_string(i) + ": value\r\n";
  }
  const std::string block = "X-Block: " + std::string(64 * 1024, 'b') + "\r\n";
  for (const Case & c : {Case{"8 KB cookie", cookie, 0ms}, Case{"64 KB header", block, 0ms},
      Case{"1000 headers", many, 0ms}, Case{"64 KB header in two halves", block, 30ms}})
  {
    SCOPED_TRACE(c.label);
    const ServingThread serving(*server);
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    const std::string request = "GET /controllers HTTP/1.1\r\nHost: robot\r\n" + c.headers +
      "\r\n";
    const std::size_t half = c.pause_within > 0ms ? request.size() / 2 : request.size();
    send_text(fd, request.substr(0, half));
    std::this_thread::sleep_for(c.pause_within);
    send_text(fd, request.substr(half));
    std::this_thread::sleep_for(50ms);
    std::string answer;
    ssize_t n = 0;
    for (;;) {
      char buffer[4096];
      n = recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) {
        break;
      }
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(n, 0) << "the connection ended in " << std::strerror(errno);
    EXPECT_EQ(answer, kEmptyList);
    close(fd);
  }
}

TEST_F(Loopback, RestOfARequestIsReadOnlyWithinItsBounds)
{
  // A request line answered whose header block never ends: closed at the rest's time limit,
  // with nothing left unread; and one that goes on sending past the bound is closed, the loop
  // serving on.
  const ServingThread serving(*server);
  const int unended = connect_to(port);
  ASSERT_GE(unended, 0);
  send_text(unended, "GET /controllers HTTP/1.1\r\nX: " + std::string(5000, 'x'));
  EXPECT_EQ(read_to_end(unended), kEmptyList);
  close(unended);

  const int endless = connect_to(port);
  ASSERT_GE(endless, 0);
  const timeval patience{5, 0};
  setsockopt(endless, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof(patience));
  send_text(endless, "GET /controllers HTTP/1.1\r\n");
  const std::string chunk(64 * 1024, 'x');
  std::size_t sent = 0;
  ssize_t n = 0;
  while (sent < 64 * korvane_padbridge::kRestBytes &&
    (n = send(endless, chunk.data(), chunk.size(), MSG_NOSIGNAL)) > 0)
  {
    sent += static_cast<std::size_t>(n);
  }
  // Refused with a reset, not left unread (the send would time out).
  const int error = n < 0 ? errno : 0;
  EXPECT_TRUE(error == ECONNRESET || error == EPIPE) << sent << " bytes sent, then "
                                                     << std::strerror(error);
  close(endless);

  const int next = connect_to(port);
  ASSERT_GE(next, 0);
  send_text(next, kListRequest);
  EXPECT_EQ(read_to_end(next), kEmptyList);
  close(next);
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
    serve_with(ConnectionLimits(), interfaces(c.subnets));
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

TEST_F(Loopback, HundredClientsAtOnceAreServedWithoutErrors)
{
  const std::optional<std::string> wrk = find_on_path("wrk");
  if (!wrk) {
    GTEST_SKIP() << "wrk is not installed (tools/deps.sh installs it)";
  }
  connect_pad();
  // Nothing is closed for taking too long: on a loaded machine one of wrk's threads may send
  // its request more than the waiting limit after its connect was taken, and the waiting
  // limit is not what this test is about.
  serve_with(patient_limits());
  WrkReport report;
  std::string answer;
  {
    const ServingThread serving(*server);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/controllers/0/input";
    // A hundred connections at once, more than the places, and each reopened as soon as it
    // is answered: those that find no place wait in the listen queue while their requests
    // arrive, and none is closed unanswered, to make room or with a reset.
    report = run_wrk(*wrk, url, 2, 100, 5);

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
