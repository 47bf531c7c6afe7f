// The daemon's loop: the listening socket and a small set of accepted connections, watched
// together, so that a client that connects and stays silent costs the others nothing. Still
// one thread: every request is answered completely before the next one is read, between two
// pumps of SDL's events.
//
// Newcomers are taken from the listener while a place can be made for them, and down to half
// of kListenHighWater once that many wait there, so that the kernel's queue never fills and
// turns new clients away (their connects would wait for retransmits of 1 s and more). What a
// newcomer then gets depends on what its peer address already holds, counting the connections
// of that peer that were closed lately without a request: a peer that keeps silent
// connections open, from one address or many, uses up its share and loses its places to a
// client that sends what it came for.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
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
/// peer's silent sockets never push out another peer's. What a peer holds counts, beside its
/// open connections, those closed lately without a request (see kSilentCloseHalfLife).
constexpr std::size_t kMaxConnectionsPerPeer = 4;
/// A held connection younger than this is never closed to make room, unless its peer is
/// beyond its share and the newcomer's is not. Without it, clients that reopen every socket
/// closed on them would turn the set over within milliseconds, and a client that sends a
/// moment after connecting would be closed before it had sent.
constexpr std::chrono::milliseconds kYoungConnectionGrace{250};
/// A client that sends at once has sent within this after it was accepted. A held connection
/// of a peer beyond its share that has not is taken for a silent one, whose place a newcomer
/// of a peer within its share may take: while none waits beside the places, newcomers are
/// then taken from the listen queue, and one that finds no place waits beside them.
constexpr std::chrono::milliseconds kPromptRequest{50};
/// While one waits beside the places or no place can be made for a newcomer (none is free,
/// answered, past its grace or taken for a silent one of a peer beyond its share), newcomers
/// wait in the listen queue, where their requests arrive, until it holds this many: then it is
/// taken down to half of that, the longest waiting first, and those that have not sent and
/// find no place wait beside the places or are closed. A burst of clients that send a
/// moment after connecting thus waits in the queue rather than being closed, and silent ones
/// from many addresses never fill it.
constexpr int kListenHighWater = kListenBacklog / 4;
/// Newcomers that have not sent and find no place wait beside the places, this many at most
/// and at most kMaxWaitingPerPeer of one peer. With the listener, the places and the newcomer
/// being looked at, the loop holds at most 20 sockets.
constexpr std::size_t kMaxWaiting = 2;
constexpr std::size_t kMaxWaitingPerPeer = 1;
/// How long a waiting newcomer may take to deliver its request, unless a place frees for it
/// first: the young connection's grace, so that a client that sends within the grace is
/// answered whether it found a place or waited beside them (while all places are held by young
/// connections of peers within their shares, none can be made for it sooner).
constexpr std::chrono::milliseconds kWaitingLimit = kYoungConnectionGrace;
/// A connection closed without a request counts against its peer's share as one held
/// connection, halving every this long: a peer whose silent connections are closed and opened
/// again as fast as the loop closes them is soon beyond its share, one whose client was
/// closed once is within it again in seconds.
constexpr std::chrono::seconds kSilentCloseHalfLife{10};
/// Peers whose silent closes are remembered; when more have some, the one with the least is
/// forgotten. A flood from more addresses than this keeps forgetting some of them, which then
/// look within their share and keep their places: 400 loopback addresses with 2 silent
/// sockets each shut a client out with 256. An entry is a few dozen bytes.
constexpr std::size_t kRememberedPeers = 4096;
/// A request whose header block does not end within its first read (4095 bytes) is answered
/// from that read; the rest is then read and dropped, up to this many bytes and for at most
/// kRestWait, so that closing with unread bytes does not send a reset that could reach the
/// client before the answer.
constexpr std::size_t kRestBytes = 1 << 20;
constexpr std::chrono::milliseconds kRestWait{200};

/// The time limits of the loop; shorter or longer in tests.
struct ConnectionLimits
{
  std::chrono::milliseconds read_limit = kRequestReadLimit;
  std::chrono::milliseconds young_grace = kYoungConnectionGrace;
  std::chrono::milliseconds waiting_limit = kWaitingLimit;
  std::chrono::milliseconds silent_half_life = kSilentCloseHalfLife;
};

class HttpServer
{
public:
  using Clock = std::chrono::steady_clock;

  /// Serves the connections of `listener` (made non-blocking here; it stays the caller's) from
  /// `manager`, answering the peers that `peers` admits, within `limits`: each connection may
  /// take `read_limit` to deliver its request (a waiting one `waiting_limit`) and is kept from
  /// being closed to make room for `young_grace` after it was accepted.
  HttpServer(int listener, ControllerManager & manager, PeerCheck peers = PeerCheck(),
    ConnectionLimits limits = ConnectionLimits());
  /// Closes the connections still held, unanswered.
  ~HttpServer();

  HttpServer(const HttpServer &) = delete;
  HttpServer & operator=(const HttpServer &) = delete;

  /// One pass: pumps SDL's events; waits at most kPassWait (less when a time limit or a grace
  /// ends sooner) for every held connection at once, and for the listener while a newcomer
  /// would be taken; then answers, one after another, each connection whose request has
  /// arrived (one read of at most 4095 bytes, as handle_request reads it), gives waiting
  /// connections the places that can be made for them, closes unanswered each one whose time
  /// limit has passed, and takes the connections waiting on the listener (see
  /// kListenHighWater). A newcomer whose request is already there is answered at once; any
  /// other takes a free place or the place of a held connection (answered first when its
  /// request has arrived by then), else waits beside the places, else is closed.
  void serve_pass();

  /// Connections accepted and not yet answered or closed: held and waiting.
  std::size_t open_connections() const;

private:
  struct Connection
  {
    Connection(int socket, Clock::time_point accepted, Clock::time_point deadline,
      std::uint32_t peer)
    : socket(socket), accepted(accepted), deadline(deadline), peer(peer) {}

    int socket;
    Clock::time_point accepted;
    Clock::time_point deadline;
    std::uint32_t peer;  // IPv4 address, network byte order
    bool waiting = false;  // beside the places
    bool answered = false;  // its rest is being read before it is closed
    std::size_t rest_read = 0;
    std::string tail;  // the last bytes read, to find the header block's end across reads
  };
  enum class Read
  {
    nothing,  // no request yet
    done,  // answered, or closed or failed on the peer's side: to be closed
    rest,  // answered; the rest of the request is still to be read
  };

  /// What a peer's silent connections that were closed still count against its share.
  class SilentCloses
  {
public:
    explicit SilentCloses(std::chrono::milliseconds half_life) : half_life_(half_life) {}
    void add(std::uint32_t peer, Clock::time_point now);
    double of(std::uint32_t peer, Clock::time_point now) const;

private:
    struct Count
    {
      double closes;
      Clock::time_point at;
    };
    double decayed(const Count & count, Clock::time_point now) const;

    std::chrono::milliseconds half_life_;
    std::unordered_map<std::uint32_t, Count> peers_;
  };

  /// Fills the poll list: `listener` (-1 for none), then every connection.
  void watch(int listener);
  int wait_ms(Clock::time_point now, bool taking) const;
  /// Whether a newcomer is to be taken: none waits beside the places, and a place can be made
  /// for a newcomer of some peer: one is free, answered or held past its grace (by another
  /// peer), or held silent by a peer beyond its share (when the newcomer's is within its).
  bool room_for_newcomer(Clock::time_point now) const;
  /// Connections waiting in the listen queue.
  int queued() const;
  /// Reads and answers the request of `connection` if it has arrived.
  Read take_request(Connection & connection, Clock::time_point now);
  /// Reads and drops what has come of the rest of an answered request; true when it is all
  /// read, the peer has closed or the bound is reached.
  static bool read_rest(Connection & connection);
  /// Answers and closes the connections whose requests or rests have arrived since the pass's
  /// wait (`ready` is what that wait found).
  void serve_ready(int ready, Clock::time_point now);
  /// Gives the waiting connections the places that can be made for them, the one whose peer
  /// holds least first.
  void give_places(Clock::time_point now);
  void close_expired(Clock::time_point now);
  /// Takes the connections waiting on the listener while a place can be made for them, and
  /// down to half its high water once the queue has reached it.
  void accept_waiting();
  /// Where a newcomer that has not sent its request goes: a place, else the waiting ones,
  /// else closed.
  void admit(Connection newcomer, Clock::time_point now);
  /// Whether a newcomer of `peer`, which holds `peer_holds`, may wait, making room among the
  /// waiting ones when they are as many as they may be: one whose answer is out gives way,
  /// else the one of the peer holding most, if that peer holds more than `peer` would with
  /// the newcomer.
  bool make_waiting_room(std::uint32_t peer, double peer_holds, Clock::time_point now);
  /// Makes room among the places for one more connection of `peer`, which holds `peer_holds`
  /// besides it; false when none can be made. The place given up is, closest to its deadline
  /// first, one whose answer is out and whose rest is being read, else a connection of a peer
  /// beyond its share (a young one only when the asking peer is within its share), else one
  /// past its grace; of those not answered, never one of `peer` itself, as trading one of a
  /// peer's connections for another would close a slow client for nothing, nor one of a peer
  /// holding less than `peer` would with the place.
  bool make_room(std::uint32_t peer, double peer_holds, Clock::time_point now);
  /// Answers the held and waiting connections whose requests have arrived since the pass's
  /// wait, closing those that are done with.
  void answer_arrived(Clock::time_point now);
  /// Closes `connection` (the caller forgets it): one whose request has arrived is answered
  /// first; one without counts against its peer's share.
  void let_go(Connection & connection, Clock::time_point now);
  /// Closes a connection without a request, counting it against its peer's share.
  void close_silent(const Connection & connection, Clock::time_point now);
  /// A connection answered at accept whose rest is to be read: kept for it where a place or a
  /// waiting one is free, else its rest read so far as it has come, and closed.
  void keep_for_rest(Connection connection);

  /// What `peer` holds: its connections and its silent closes of late.
  double holding(std::uint32_t peer, Clock::time_point now) const;
  std::size_t places_used() const;
  std::size_t waiting_used() const;
  /// Whether a connection waits beside the places for a place or its request.
  bool waiting_for_place() const;
  bool young(const Connection & connection, Clock::time_point now) const;

  int listener_;
  ControllerManager & manager_;
  PeerCheck peers_;
  ConnectionLimits limits_;
  SilentCloses silent_;
  std::vector<Connection> connections_;
  std::vector<pollfd> watched_;
};

}  // namespace korvane_padbridge
