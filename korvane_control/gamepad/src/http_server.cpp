#include "korvane_padbridge/http_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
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

}  // namespace

HttpServer::HttpServer(int listener, ControllerManager & manager, PeerCheck peers,
  std::chrono::milliseconds read_limit)
: listener_(listener), manager_(manager), peers_(std::move(peers)), read_limit_(read_limit)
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

  watched_.clear();
  watched_.push_back({listener_, POLLIN, 0});
  for (const Connection & connection : connections_) {
    watched_.push_back({connection.socket, POLLIN, 0});
  }
  const int ready = poll(watched_.data(), watched_.size(), wait_ms(Clock::now()));

  // Answered in the order they were accepted, each completely before the next is read.
  std::array<char, kRequestBytes> buffer{};
  std::size_t kept = 0;
  for (std::size_t i = 0; i < connections_.size(); ++i) {
    const Connection connection = connections_[i];
    bool done = false;
    if (ready > 0 && watched_[i + 1].revents != 0) {
      const ssize_t received = recv(connection.socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (received >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        answer_request(connection.socket, manager_, buffer.data(), received);
        done = true;
      }
    }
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

  if (ready > 0 && (watched_[0].revents & POLLIN) != 0) {
    accept_waiting(Clock::now());
  }
}

int HttpServer::wait_ms(Clock::time_point now) const
{
  auto wait = std::chrono::duration_cast<Clock::duration>(kPassWait);
  for (const Connection & connection : connections_) {
    wait = std::min(wait, std::max(connection.deadline - now, Clock::duration::zero()));
  }
  // Rounded up, so that a pass does not wake just before a deadline and spin until it.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
}

void HttpServer::accept_waiting(Clock::time_point now)
{
  for (std::size_t taken = 0; taken < kAcceptsPerPass; ++taken) {
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    const int socket =
      accept4(listener_, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_CLOEXEC);
    if (socket < 0) {
      return;  // the queue is empty, or the connection went away before it was taken
    }
    // Peers from outside the machine's own networks are closed without an answer.
    if (length > sizeof(peer) || !peers_.admits(peer, now)) {
      close(socket);
      continue;
    }
    make_room();
    connections_.push_back({socket, now + read_limit_, peer.sin_addr.s_addr});
  }
}

std::size_t HttpServer::held_by(std::uint32_t peer) const
{
  return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(),
         [peer](const Connection & c) {return c.peer == peer;}));
}

void HttpServer::make_room()
{
  if (connections_.size() < kMaxConnections) {
    return;
  }
  // The earliest deadline among the connections of peers beyond their share, or among all
  // when no peer is; the first accepted among equal ones. The others keep their order.
  const auto beyond_share = [this](const Connection & c) {
      return held_by(c.peer) > kMaxConnectionsPerPeer;
    };
  const bool any_beyond = std::any_of(connections_.begin(), connections_.end(), beyond_share);
  auto victim = connections_.end();
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    const bool candidate = !any_beyond || beyond_share(*it);
    if (candidate && (victim == connections_.end() || it->deadline < victim->deadline)) {
      victim = it;
    }
  }
  close(victim->socket);
  connections_.erase(victim);
}

}  // namespace korvane_padbridge
