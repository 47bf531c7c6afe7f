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

/// Connections held while their requests are awaited.
constexpr std::size_t kMaxConnections = 16;
/// Each peer address's share of the held connections. A peer may hold more while places are
/// free (a client making many requests at once loses none of them); when all are held, a
/// newcomer from a peer within its share takes the place of a peer beyond it, so that one
/// peer's silent sockets never push out another peer's.
constexpr std::size_t kMaxConnectionsPerPeer = 4;
/// A held connection younger than this is never closed to make room, unless its peer is
/// beyond its share and the newcomer's is not. Without it, clients that reopen every socket
/// closed on them would turn the set over within milliseconds, and a client that sends a
/// moment after connecting would be closed before it had sent.
constexpr std::chrono::milliseconds kYoungConnectionGrace{250};

class HttpServer
{
public:
  using Clock = std::chrono::steady_clock;

  /// Serves the connections of `listener` (made non-blocking here; it stays the caller's) from
  /// `manager`, answering the peers that `peers` admits; each connection may take
  /// `read_limit` to deliver its request and is kept from being closed to make room for
  /// `young_grace` after it was accepted.
  HttpServer(int listener, ControllerManager & manager, PeerCheck peers = PeerCheck(),
    std::chrono::milliseconds read_limit = kRequestReadLimit,
    std::chrono::milliseconds young_grace = kYoungConnectionGrace);
  /// Closes the connections still held, unanswered.
  ~HttpServer();

  HttpServer(const HttpServer &) = delete;
  HttpServer & operator=(const HttpServer &) = delete;

  /// One pass: pumps SDL's events; waits at most kPassWait (less when a read limit or a grace
  /// ends sooner) for every held connection at once, and for the listener while a newcomer
  /// could be given a place; then answers, one after another, each connection whose request
  /// has arrived (one read of at most 4095 bytes, as handle_request reads it), closes
  /// unanswered each one whose read limit has passed, and takes the connections waiting on
  /// the listener. A newcomer whose request is already there is answered at once; any other
  /// takes a free place or the place of a held connection (answered first when its request
  /// has arrived by then). While no place can be made, newcomers wait in the listen queue,
  /// unless it is full: then every waiting one is taken, and those that find no place closed.
  void serve_pass();

  /// Connections accepted and not yet answered or closed.
  std::size_t open_connections() const {return connections_.size();}

private:
  struct Connection
  {
    int socket;
    Clock::time_point accepted;
    Clock::time_point deadline;
    std::uint32_t peer;  // IPv4 address, network byte order
  };

  int wait_ms(Clock::time_point now, bool taking) const;
  /// Takes the connections waiting on the listener while a place can be made for them, or,
  /// when `draining`, all of them.
  void accept_waiting(bool draining);
  std::size_t held_by(std::uint32_t peer) const;
  bool young(const Connection & connection, Clock::time_point now) const;
  /// Whether some newcomer could be held now: a place is free, a held connection is past its
  /// grace, or a peer is beyond its share.
  bool could_take_newcomer(Clock::time_point now) const;
  /// Whether the listen queue holds as many connections as it takes, so that the kernel turns
  /// new ones away until one is accepted.
  bool listen_queue_full() const;
  /// Answers and closes the held connections whose requests have arrived since the pass's
  /// wait.
  void answer_arrived();
  /// Makes room for one more connection of `peer` when kMaxConnections are held; false when
  /// none can be made. The place given up is, closest to its deadline first, a connection of
  /// a peer beyond its share (a young one only when `peer` is within its share), else one past
  /// its grace.
  bool make_room(std::uint32_t peer, Clock::time_point now);

  int listener_;
  ControllerManager & manager_;
  PeerCheck peers_;
  std::chrono::milliseconds read_limit_;
  std::chrono::milliseconds young_grace_;
  std::vector<Connection> connections_;
  std::vector<pollfd> watched_;
};

}  // namespace korvane_padbridge
