#include "korvane_padbridge/http_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace korvane_padbridge
{
namespace
{

const std::string kHeaderBlockEnd = "\r\n\r\n";

// A peer's share by what it holds, silent closes of late included: within it below the share,
// beyond it from one more on. A silent close that has faded to a fraction does not carry a
// peer holding its share over it.
bool within_share(double holding)
{
  return holding < static_cast<double>(kMaxConnectionsPerPeer);
}

bool beyond_share(double holding)
{
  return holding >= static_cast<double>(kMaxConnectionsPerPeer + 1);
}

bool would_block()
{
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// Whether the header block ends in `tail` followed by `length` bytes from `bytes`; `tail` then
// keeps the last three bytes, which the next read may complete the end with.
bool header_block_ends(std::string & tail, const char * bytes, std::size_t length)
{
  tail.append(bytes, length);
  const bool ends = tail.find(kHeaderBlockEnd) != std::string::npos;
  const std::size_t keep = kHeaderBlockEnd.size() - 1;
  if (tail.size() > keep) {
    tail.erase(0, tail.size() - keep);
  }
  return ends;
}

// Keeps, in their order, the items for which `drop(index, item)` is false.
template<typename Item, typename Drop>
void drop_where(std::vector<Item> & items, Drop drop)
{
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (drop(i, items[i])) {
      continue;
    }
    if (kept != i) {
      items[kept] = std::move(items[i]);
    }
    ++kept;
  }
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
}

}  // namespace

void HttpServer::SilentCloses::add(std::uint32_t peer, Clock::time_point now)
{
  if (half_life_.count() <= 0) {
    return;
  }
  const auto found = peers_.find(peer);
  if (found != peers_.end()) {
    found->second = {decayed(found->second, now) + 1.0, now};
    return;
  }
  if (peers_.size() >= kRememberedPeers) {
    peers_.erase(std::min_element(peers_.begin(), peers_.end(),
      [&](const auto & a, const auto & b) {
        return decayed(a.second, now) < decayed(b.second, now);
      }));
  }
  peers_.emplace(peer, Count{1.0, now});
}

double HttpServer::SilentCloses::of(std::uint32_t peer, Clock::time_point now) const
{
  const auto found = peers_.find(peer);
  return found == peers_.end() ? 0.0 : decayed(found->second, now);
}

double HttpServer::SilentCloses::decayed(const Count & count, Clock::time_point now) const
{
  const double halvings = std::chrono::duration<double>(now - count.at) /
    std::chrono::duration<double>(half_life_);
  return count.closes * std::exp2(-halvings);
}

HttpServer::HttpServer(int listener, ControllerManager & manager, PeerCheck peers,
  ConnectionLimits limits)
: listener_(listener), manager_(manager), peers_(std::move(peers)), limits_(limits),
  silent_(limits.silent_half_life)
{
  if (listener_ >= 0) {
    // Taking every waiting connection must end where the queue does, not block there.
    fcntl(listener_, F_SETFL, fcntl(listener_, F_GETFL) | O_NONBLOCK);
  }
  connections_.reserve(kMaxConnections + kMaxWaiting);
  watched_.reserve(kMaxConnections + kMaxWaiting + 1);
}

HttpServer::~HttpServer()
{
  for (const Connection & connection : connections_) {
    close(connection.socket);
  }
}

void HttpServer::serve_pass()
{
  manager_.pump_events();
  // While no newcomer could be given a place, the listener is left alone unless its queue is
  // filling: the waiting connections stay in the kernel's queue, where their requests arrive.
  const Clock::time_point now = Clock::now();
  const bool taking = room_for_newcomer(now) || queued() >= kListenHighWater;
  watch(taking ? listener_ : -1);
  const int ready = poll(watched_.data(), watched_.size(), wait_ms(now, taking));
  // Answered in the order they were accepted, each completely before the next is read.
  serve_ready(ready, Clock::now());
  give_places(Clock::now());
  close_expired(Clock::now());
  accept_waiting();
}

std::size_t HttpServer::open_connections() const
{
  return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(),
         [](const Connection & c) {return !c.answered;}));
}

void HttpServer::watch(int listener)
{
  watched_.clear();
  watched_.push_back({listener, POLLIN, 0});
  for (const Connection & connection : connections_) {
    watched_.push_back({connection.socket, POLLIN, 0});
  }
}

int HttpServer::wait_ms(Clock::time_point now, bool taking) const
{
  auto wait = std::chrono::duration_cast<Clock::duration>(kPassWait);
  const bool someone_waits = waiting_for_place();
  for (const Connection & connection : connections_) {
    wait = std::min(wait, std::max(connection.deadline - now, Clock::duration::zero()));
    if (connection.waiting || (taking && !someone_waits)) {
      continue;
    }
    // The first grace to end makes a place for a newcomer or a waiting connection, and so
    // may a silent one of a peer beyond its share.
    const Clock::time_point grace_ends = connection.accepted + limits_.young_grace;
    const Clock::time_point silent_from = connection.accepted + kPromptRequest;
    if (grace_ends > now) {
      wait = std::min(wait, grace_ends - now);
    }
    if (!taking && !someone_waits && silent_from > now &&
      beyond_share(holding(connection.peer, now)))
    {
      wait = std::min(wait, silent_from - now);
    }
  }
  // Rounded up, so that a pass does not wake just before a deadline and spin until it.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
}

bool HttpServer::room_for_newcomer(Clock::time_point now) const
{
  // A place held past its grace is not for a newcomer of the same peer, nor one held silent
  // for a newcomer of a peer beyond its share: none is taken while one waits beside the
  // places, so that whatever newcomer is taken has a place or waits, and is not closed for
  // having been taken.
  return !waiting_for_place() && (places_used() < kMaxConnections ||
         std::any_of(connections_.begin(), connections_.end(), [&](const Connection & c) {
             return !c.waiting && (c.answered || !young(c, now) ||
             (now - c.accepted >= kPromptRequest && beyond_share(holding(c.peer, now))));
           }));
}

int HttpServer::queued() const
{
  // For a listening socket Linux reports the connections waiting to be accepted in this field.
  tcp_info info{};
  socklen_t length = sizeof(info);
  return getsockopt(listener_, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 ?
         static_cast<int>(info.tcpi_unacked) : 0;
}

HttpServer::Read HttpServer::take_request(Connection & connection, Clock::time_point now)
{
  std::array<char, kRequestBytes> buffer{};
  const ssize_t received = recv(connection.socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (received < 0 && would_block()) {
    return Read::nothing;
  }
  if (!answer_request(connection.socket, manager_, buffer.data(), received) ||
    header_block_ends(connection.tail, buffer.data(), static_cast<std::size_t>(received)))
  {
    return Read::done;
  }
  // The answer is complete, and the peer is told so at once; what it still sends of its
  // request is read before the connection is closed.
  shutdown(connection.socket, SHUT_WR);
  connection.answered = true;
  connection.deadline = now + kRestWait;
  return read_rest(connection) ? Read::done : Read::rest;
}

bool HttpServer::read_rest(Connection & connection)
{
  std::array<char, 4096> buffer{};
  while (connection.rest_read < kRestBytes) {
    const ssize_t n = recv(connection.socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0 && would_block()) {
      return false;
    }
    if (n <= 0) {
      return true;  // the peer has closed, or the connection failed
    }
    connection.rest_read += static_cast<std::size_t>(n);
    if (header_block_ends(connection.tail, buffer.data(), static_cast<std::size_t>(n))) {
      return true;
    }
  }
  return true;
}

void HttpServer::serve_ready(int ready, Clock::time_point now)
{
  if (ready <= 0) {
    return;
  }
  drop_where(connections_, [this, now](std::size_t i, Connection & connection) {
      if (watched_[i + 1].revents == 0) {
        return false;
      }
      const bool done = connection.answered ? read_rest(connection) :
        take_request(connection, now) == Read::done;
      if (done) {
        close(connection.socket);
      }
      return done;
    });
}

void HttpServer::give_places(Clock::time_point now)
{
  for (;;) {
    // The waiting connection whose peer holds least; the first accepted among equal ones.
    int asking = -1;
    std::uint32_t asking_peer = 0;
    double least = 0.0;
    for (const Connection & connection : connections_) {
      if (connection.waiting && !connection.answered) {
        const double holds = holding(connection.peer, now);
        if (asking < 0 || holds < least) {
          asking = connection.socket;
          asking_peer = connection.peer;
          least = holds;
        }
      }
    }
    // What its peer holds besides it.
    if (asking < 0 || !make_room(asking_peer, least - 1.0, now)) {
      return;
    }
    // Making room may have answered it.
    const auto found = std::find_if(connections_.begin(), connections_.end(),
        [asking](const Connection & c) {return c.socket == asking;});
    if (found != connections_.end() && !found->answered) {
      found->waiting = false;
      found->deadline = found->accepted + limits_.read_limit;
    }
  }
}

void HttpServer::close_expired(Clock::time_point now)
{
  drop_where(connections_, [this, now](std::size_t, Connection & connection) {
      if (now < connection.deadline) {
        return false;
      }
      let_go(connection, now);
      return true;
    });
}

void HttpServer::accept_waiting()
{
  // A queue at its high water is taken down to half of it, the longest waiting first: they
  // are the likeliest to have sent their requests, and those that connected last have the
  // time to send theirs. At most a queue's worth is taken in one pass, so that a flood of
  // connections cannot keep the loop from SDL's events.
  bool draining = queued() >= kListenHighWater;
  for (int taken = 0; taken < kListenBacklog; ++taken) {
    draining = draining && queued() > kListenHighWater / 2;
    if (!draining && !room_for_newcomer(Clock::now())) {
      return;
    }
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    const int socket =
      accept4(listener_, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_CLOEXEC);
    if (socket < 0) {
      if (errno == ECONNABORTED || errno == EINTR) {
        continue;  // that one went away before it was taken
      }
      return;  // the queue is empty
    }
    // Peers from outside the machine's own networks are closed without an answer. A request
    // that has already arrived is answered at once and needs no place.
    const Clock::time_point now = Clock::now();
    if (length > sizeof(peer) || !peers_.admits(peer, now)) {
      close(socket);
      continue;
    }
    Connection newcomer(socket, now, now + limits_.read_limit, peer.sin_addr.s_addr);
    switch (take_request(newcomer, now)) {
      case Read::done:
        close(socket);
        break;
      case Read::rest:
        keep_for_rest(std::move(newcomer));
        break;
      case Read::nothing:
        admit(std::move(newcomer), now);
        break;
    }
  }
}

void HttpServer::admit(Connection newcomer, Clock::time_point now)
{
  const double holds = holding(newcomer.peer, now);
  // Connections waiting for a place have it before a newcomer.
  if (!waiting_for_place() && make_room(newcomer.peer, holds, now)) {
    connections_.push_back(std::move(newcomer));
    return;
  }
  if (make_waiting_room(newcomer.peer, holds, now)) {
    newcomer.waiting = true;
    newcomer.deadline = now + limits_.waiting_limit;
    connections_.push_back(std::move(newcomer));
    return;
  }
  close_silent(newcomer, now);
}

bool HttpServer::make_waiting_room(std::uint32_t peer, double peer_holds, Clock::time_point now)
{
  const auto of_peer = std::count_if(connections_.begin(), connections_.end(),
      [peer](const Connection & c) {return c.waiting && !c.answered && c.peer == peer;});
  if (static_cast<std::size_t>(of_peer) >= kMaxWaitingPerPeer) {
    return false;
  }
  if (waiting_used() < kMaxWaiting) {
    return true;
  }
  // One whose answer is out first; else the one of the peer holding most, if it holds more
  // than `peer`, the one closest to its deadline among equal ones.
  auto victim = connections_.end();
  double most = peer_holds + 1.0;
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (!it->waiting) {
      continue;
    }
    const double holds = it->answered ? HUGE_VAL : holding(it->peer, now);
    if (holds > most || (victim != connections_.end() && holds == most &&
      it->deadline < victim->deadline))
    {
      victim = it;
      most = holds;
    }
  }
  if (victim == connections_.end()) {
    return false;
  }
  let_go(*victim, now);
  connections_.erase(victim);
  return true;
}

bool HttpServer::make_room(std::uint32_t peer, double peer_holds, Clock::time_point now)
{
  if (places_used() < kMaxConnections) {
    return true;
  }
  // A request that has come in since the pass's wait is answered rather than lost to a
  // newcomer; that alone may free a place.
  answer_arrived(now);
  if (places_used() < kMaxConnections) {
    return true;
  }
  const bool asking_within = within_share(peer_holds);
  // The earliest deadline among the connections whose answers are out, else among those of
  // peers beyond their share, else among those past their grace; the first accepted among
  // equal ones. The others keep their order.
  auto answered = connections_.end();
  auto beyond = connections_.end();
  auto old = connections_.end();
  const auto earlier = [this](auto candidate, auto best) {
      return best == connections_.end() || candidate->deadline < best->deadline;
    };
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->waiting) {
      continue;
    }
    if (it->answered) {
      answered = earlier(it, answered) ? it : answered;
      continue;
    }
    // Never one of the asking peer, nor of a peer holding less than it would with the place.
    const double holds = holding(it->peer, now);
    if (it->peer == peer || holds < peer_holds + 1.0) {
      continue;
    }
    const bool past_grace = !young(*it, now);
    if ((past_grace || asking_within) && earlier(it, beyond) && beyond_share(holds)) {
      beyond = it;
    }
    if (past_grace && earlier(it, old)) {
      old = it;
    }
  }
  const auto victim = answered != connections_.end() ? answered :
    beyond != connections_.end() ? beyond : old;
  if (victim == connections_.end()) {
    return false;
  }
  let_go(*victim, now);
  connections_.erase(victim);
  return true;
}

void HttpServer::answer_arrived(Clock::time_point now)
{
  watch(-1);
  serve_ready(poll(watched_.data(), watched_.size(), 0), now);
}

void HttpServer::let_go(Connection & connection, Clock::time_point now)
{
  if (connection.answered) {
    close(connection.socket);
    return;
  }
  switch (take_request(connection, now)) {
    case Read::nothing:
      close_silent(connection, now);
      return;
    case Read::rest:
      // Its place is given up all the same: what has come of the rest is read.
      read_rest(connection);
      close(connection.socket);
      return;
    case Read::done:
      close(connection.socket);
      return;
  }
}

void HttpServer::close_silent(const Connection & connection, Clock::time_point now)
{
  silent_.add(connection.peer, now);
  close(connection.socket);
}

void HttpServer::keep_for_rest(Connection connection)
{
  if (places_used() < kMaxConnections) {
    connections_.push_back(std::move(connection));
  } else if (waiting_used() < kMaxWaiting) {
    connection.waiting = true;
    connections_.push_back(std::move(connection));
  } else {
    read_rest(connection);
    close(connection.socket);
  }
}

double HttpServer::holding(std::uint32_t peer, Clock::time_point now) const
{
  const auto open = std::count_if(connections_.begin(), connections_.end(),
      [peer](const Connection & c) {return c.peer == peer;});
  return static_cast<double>(open) + silent_.of(peer, now);
}

std::size_t HttpServer::places_used() const
{
  return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(),
         [](const Connection & c) {return !c.waiting;}));
}

std::size_t HttpServer::waiting_used() const
{
  return connections_.size() - places_used();
}

bool HttpServer::waiting_for_place() const
{
  return std::any_of(connections_.begin(), connections_.end(),
           [](const Connection & c) {return c.waiting && !c.answered;});
}

bool HttpServer::young(const Connection & connection, Clock::time_point now) const
{
  return now - connection.accepted < limits_.young_grace;
}

}  // namespace korvane_padbridge
