// The daemon's loop: the listening socket and a small set of accepted connections, watched
// together, so that a client that connects and stays silent costs the others nothing. Still
// one thread: every request is answered completely before the next one is read, between two
// pumps of SDL's events.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include "korvane_padbridge/controller_manager.hpp"
#include "korvane_padbridge/http_interface.hpp"
#include "korvane_padbridge/peer_check.hpp"

namespace korvane_padbridge
{

/// Connections held while their requests are awaited; one accepted beyond them is closed
/// unanswered.
constexpr std::size_t kMaxConnections = 16;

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
  };

  int wait_ms(Clock::time_point now) const;
  void accept_waiting(Clock::time_point now);

  int listener_;
  ControllerManager & manager_;
  PeerCheck peers_;
  std::chrono::milliseconds read_limit_;
  std::vector<Connection> connections_;
  std::vector<pollfd> watched_;
};

}  // namespace korvane_padbridge
