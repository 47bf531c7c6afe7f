#include "korvane_padbridge/http_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace korvane_padbridge
{
namespace
{

// Connections taken from the listener in one pass at most, so that a flood of connections
// cannot keep the loop from SDL's events.
constexpr std::size_t kAcceptsPerPass = kMaxConnections + kListenBacklog;

// The one read of a connection's request, without waiting, and its answer: true when the
// connection is done with (answered, or closed or failed on the peer's side), false when
// nothing has arrived yet.
bool answer_if_arrived(int socket, ControllerManager & manager)
{
  std::array<char, kRequestBytes> buffer{};
  const ssize_t received = recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    return false;
  }
  answer_request(socket, manager, buffer.data(), received);
  return true;
}

}  // namespace

HttpServer::HttpServer(int listener, ControllerManager & manager, PeerCheck peers,
  std::chrono::milliseconds read_limit, std::chrono::milliseconds young_grace)
: listener_(listener), manager_(manager), peers_(std::move(peers)), read_limit_(read_limit),
  young_grace_(young_grace)
{
  if (listener_ >= 0) {
    // Taking every waiting connection must end where the queue does, not block there.
    fcntl(listener_, F_SETFL, fcntl(listener_, F_GETFL) | O_NONBLOCK);
  }
  connections_.reserve(kMaxConnections);
  watched_.reserve(kMaxConnections + 1);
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

  // While no newcomer could be held, the listener is left alone: the waiting connections stay
  // in the kernel's queue, where their requests arrive, until a place frees or a held
  // connection passes its grace. A full queue is emptied all the same, since the kernel
  // turns every new client away until it moves.
  const Clock::time_point now = Clock::now();
  const bool draining = listen_queue_full();
  const bool taking = draining || could_take_newcomer(now);
  watched_.clear();
  watched_.push_back({taking ? listener_ : -1, POLLIN, 0});
  for (const Connection & connection : connections_) {
    watched_.push_back({connection.socket, POLLIN, 0});
  }
  const int ready = poll(watched_.data(), watched_.size(), wait_ms(now, taking));

  // Answered in the order they were accepted, each completely before the next is read.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < connections_.size(); ++i) {
    const Connection connection = connections_[i];
    bool done = ready > 0 && watched_[i + 1].revents != 0 &&
      answer_if_arrived(connection.socket, manager_);
    // One that has delivered nothing by its deadline is closed unanswered.
    if (!done && Clock::now() >= connection.deadline) {
      done = true;
    }
    if (done) {
      close(connection.socket);
    } else {
      connections_[kept++] = connection;
    }
  }
  connections_.resize(kept);

  if (taking && ready > 0 && (watched_[0].revents & POLLIN) != 0) {
    accept_waiting(draining);
  }
}

int HttpServer::wait_ms(Clock::time_point now, bool taking) const
{
  auto wait = std::chrono::duration_cast<Clock::duration>(kPassWait);
  for (const Connection & connection : connections_) {
    wait = std::min(wait, std::max(connection.deadline - now, Clock::duration::zero()));
    if (!taking) {
      // The first grace to end lets a waiting newcomer in.
      wait = std::min(wait,
          std::max(connection.accepted + young_grace_ - now, Clock::duration::zero()));
    }
  }
  // Rounded up, so that a pass does not wake just before a deadline and spin until it.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
}

void HttpServer::accept_waiting(bool draining)
{
  for (std::size_t taken = 0; taken < kAcceptsPerPass; ++taken) {
    const Clock::time_point now = Clock::now();
    // A connection is taken only where it can be held, so that none is closed merely for
    // arriving while every place is young; only a full queue, which turns every new client
    // away, is emptied.
    if (!draining && !could_take_newcomer(now)) {
      return;
    }
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    const int socket =
      accept4(listener_, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_CLOEXEC);
    if (socket < 0) {
      return;  // the queue is empty, or the connection went away before it was taken
    }
    // Peers from outside the machine's own networks are closed without an answer. A request
    // that has already arrived is answered at once and needs no place. A newcomer from a peer
    // beyond its share that finds no place is closed, unanswered.
    if (length > sizeof(peer) || !peers_.admits(peer, now) ||
      answer_if_arrived(socket, manager_) || !make_room(peer.sin_addr.s_addr, now))
    {
      close(socket);
      continue;
    }
    connections_.push_back({socket, now, now + read_limit_, peer.sin_addr.s_addr});
  }
}

std::size_t HttpServer::held_by(std::uint32_t peer) const
{
  return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(),
         [peer](const Connection & c) {return c.peer == peer;}));
}

bool HttpServer::young(const Connection & connection, Clock::time_point now) const
{
  return now - connection.accepted < young_grace_;
}

bool HttpServer::could_take_newcomer(Clock::time_point now) const
{
  return connections_.size() < kMaxConnections ||
         std::any_of(connections_.begin(), connections_.end(), [&](const Connection & c) {
             return !young(c, now) || held_by(c.peer) > kMaxConnectionsPerPeer;
           });
}

bool HttpServer::listen_queue_full() const
{
  // For a listening socket Linux reports the connections waiting to be accepted and the
  // queue's length in these two fields.
  tcp_info info{};
  socklen_t length = sizeof(info);
  return getsockopt(listener_, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
         info.tcpi_unacked >= info.tcpi_sacked;
}

void HttpServer::answer_arrived()
{
  watched_.clear();
  for (const Connection & connection : connections_) {
    watched_.push_back({connection.socket, POLLIN, 0});
  }
  if (poll(watched_.data(), watched_.size(), 0) <= 0) {
    return;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < connections_.size(); ++i) {
    if (watched_[i].revents != 0 && answer_if_arrived(connections_[i].socket, manager_)) {
      close(connections_[i].socket);
    } else {
      connections_[kept++] = connections_[i];
    }
  }
  connections_.resize(kept);
}

bool HttpServer::make_room(std::uint32_t peer, Clock::time_point now)
{
  if (connections_.size() < kMaxConnections) {
    return true;
  }
  // A request that has come in since the pass's wait is answered rather than lost to a
  // newcomer; that alone may free a place.
  answer_arrived();
  if (connections_.size() < kMaxConnections) {
    return true;
  }
  const bool within_share = held_by(peer) < kMaxConnectionsPerPeer;
  // The earliest deadline among the connections of peers beyond their share, else among
  // those past their grace; the first accepted among equal ones. The others keep their order.
  auto beyond = connections_.end();
  auto old = connections_.end();
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    const bool past_grace = !young(*it, now);
    if ((past_grace || within_share) && held_by(it->peer) > kMaxConnectionsPerPeer &&
      (beyond == connections_.end() || it->deadline < beyond->deadline))
    {
      beyond = it;
    }
    if (past_grace && (old == connections_.end() || it->deadline < old->deadline)) {
      old = it;
    }
  }
  const auto victim = beyond != connections_.end() ? beyond : old;
  if (victim == connections_.end()) {
    return false;
  }
  answer_if_arrived(victim->socket, manager_);
  close(victim->socket);
  connections_.erase(victim);
  return true;
}

}  // namespace korvane_padbridge
