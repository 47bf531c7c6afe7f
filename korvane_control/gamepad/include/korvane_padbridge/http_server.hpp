// The daemon's loop: the listening socket and a small set of accepted connections, watched
// together, so that a client that connects and stays silent costs the others nothing. Still
// one thread: every request is answered completely before the next one is read, between two
// pumps of SDL's events.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "korvane_padbridge/controller_manager.hpp"
#include "korvane_padbridge/http_interface.hpp"
#include "korvane_padbridge/peer_check.hpp"

namespace korvane_padbridge
{

/// Connections held while their requests are awaited. When all are held, a newcomer takes
/// the place of a held connection, which is closed unanswered, so that clients holding
/// sockets open without a word cannot shut a newcomer out.
constexpr std::size_t kMaxConnections = 16;
/// Each peer address's share of the held connections. A peer may hold more while places are
/// free (a client making many requests at once loses none of them), but when all are held,
/// the place is taken from a peer beyond its share: the one of its connections closest to its
/// deadline. Only when no peer is beyond its share does the connection closest to its deadline
/// give up its place. One peer's silent sockets thus never push out another peer's.
constexpr std::size_t kMaxConnectionsPerPeer = 4;

class HttpServer
{
public:
  using Clock = std::chrono::steady_clock;

  /// Serves the connections of `listener` (made non-blocking here; it stays the caller's) from
  /// `manager`, answering the peers that `peers` admits; each connection may take
  /// `read_limit` to deliver its request.
  HttpServer(int listener, ControllerManager & manager, PeerCheck peers = PeerCheck(),
    std::chrono::milliseconds read_limit = kRequestReadLimit);
  /// Closes the connections still held, unanswered.
  ~HttpServer();

  HttpServer(const HttpServer &) = delete;
  HttpServer & operator=(const HttpServer &) = delete;

  /// One pass: pumps SDL's events; waits at most kPassWait (less when a read limit ends
  /// sooner) for the listener and every held connection at once; then answers, one after
  /// another, each connection whose request has arrived (one read of at most 4095 bytes, as
  /// handle_request reads it), closes unanswered each one whose read limit has passed, and
  /// takes the connections waiting on the listener.
  void serve_pass();

  /// Connections accepted and not yet answered or closed.
  std::size_t open_connections() const {return connections_.size();}

private:
  struct Connection
  {
    int socket;
    Clock::time_point deadline;
    std::uint32_t peer;  // IPv4 address, network byte order
  };

  int wait_ms(Clock::time_point now) const;
  void accept_waiting(Clock::time_point now);
  std::size_t held_by(std::uint32_t peer) const;
  /// Makes room for one more connection when kMaxConnections are held: closes, unanswered,
  /// the one closest to its deadline among the connections of peers beyond their share, or
  /// among all when no peer is beyond it.
  void make_room();

  int listener_;
  ControllerManager & manager_;
  PeerCheck peers_;
  std::chrono::milliseconds read_limit_;
  std::vector<Connection> connections_;
  std::vector<pollfd> watched_;
};

}  // namespace korvane_padbridge
