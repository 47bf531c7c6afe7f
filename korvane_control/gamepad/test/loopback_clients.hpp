// Clients of a loopback listener for the daemon's loop tests and its benchmark: a connection
// from a chosen loopback address, silent clients that open a new connection whenever one of
// theirs is closed, and a client that asks for the list a while after connecting and tells
// how that went.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pad_test
{

// A socket of the loopback listener on `port` from `source` (host byte order) when it is not
// 0, connecting (without waiting, when `flags` holds SOCK_NONBLOCK) or connected; -1 when it
// cannot be made.
inline int open_to(std::uint16_t port, std::uint32_t source, int flags)
{
  const int fd = socket(AF_INET, SOCK_STREAM | flags, 0);
  if (fd >= 0 && source != 0) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(source);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof(local)) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0 &&
    errno != EINPROGRESS)
  {
    close(fd);
    return -1;
  }
  return fd;
}

// A connection to the loopback listener on `port`, from `source` (host byte order) when it is
// not 0; -1 when it cannot be made.
inline int connect_to(std::uint16_t port, std::uint32_t source = 0)
{
  return open_to(port, source, 0);
}

// Silent connections from `sources` (host byte order; an address listed twice holds two),
// kept open without a word by `threads` threads until the object is destroyed. Each connects
// without waiting; one whose handshake is not done within `handshake_limit`, and one that the
// server closes, is replaced at once by a new one from the same address.
class SilentClients
{
public:
  SilentClients(std::uint16_t port, const std::vector<std::uint32_t> & sources, int threads = 1,
    std::chrono::milliseconds handshake_limit = std::chrono::milliseconds(200))
  : port_(port), handshake_limit_(handshake_limit)
  {
    std::vector<std::vector<std::uint32_t>> shares(static_cast<std::size_t>(threads));
    for (std::size_t i = 0; i < sources.size(); ++i) {
      shares[i % shares.size()].push_back(sources[i]);
    }
    for (auto & share : shares) {
      threads_.emplace_back([this, share] {run(share);});
    }
  }
  ~SilentClients()
  {
    stop_ = true;
    for (std::thread & thread : threads_) {
      thread.join();
    }
  }
  SilentClients(const SilentClients &) = delete;
  SilentClients & operator=(const SilentClients &) = delete;

  // Connections the server closed, each opened again.
  long closed_by_server() const {return closed_;}

private:
  using Clock = std::chrono::steady_clock;

  struct Held
  {
    std::uint32_t source;
    int fd = -1;
    bool connected = false;
    Clock::time_point since;
  };

  void reopen(Held & held)
  {
    if (held.fd >= 0) {
      close(held.fd);
    }
    held.fd = open_to(port_, held.source, SOCK_NONBLOCK);
    held.connected = false;
    held.since = Clock::now();
  }

  // Whether the connection is still as it should be: connecting within its limit, or
  // connected and not closed by the server.
  bool still_held(Held & held, short events)
  {
    if (held.fd < 0) {
      return false;
    }
    if (!held.connected) {
      if ((events & (POLLOUT | POLLERR | POLLHUP)) == 0) {
        return Clock::now() - held.since < handshake_limit_;
      }
      int error = 0;
      socklen_t length = sizeof(error);
      getsockopt(held.fd, SOL_SOCKET, SO_ERROR, &error, &length);
      held.connected = error == 0;
      return held.connected;
    }
    if (events == 0) {
      return true;
    }
    char byte = 0;
    const ssize_t n = recv(held.fd, &byte, 1, MSG_DONTWAIT);
    if (n > 0 || (n < 0 && errno == EAGAIN)) {
      return true;
    }
    ++closed_;
    return false;
  }

  void run(const std::vector<std::uint32_t> & sources)
  {
    std::vector<Held> held;
    for (const std::uint32_t source : sources) {
      held.push_back({source, -1, false, Clock::now()});
      reopen(held.back());
    }
    std::vector<pollfd> watched(held.size());
    while (!stop_) {
      for (std::size_t i = 0; i < held.size(); ++i) {
        watched[i] = {held[i].fd, static_cast<short>(held[i].connected ? POLLIN : POLLOUT), 0};
      }
      poll(watched.data(), watched.size(), 2);
      for (std::size_t i = 0; i < held.size() && !stop_; ++i) {
        if (!still_held(held[i], watched[i].revents)) {
          reopen(held[i]);
        }
      }
    }
    for (const Held & h : held) {
      if (h.fd >= 0) {
        close(h.fd);
      }
    }
  }

  std::uint16_t port_;
  std::chrono::milliseconds handshake_limit_;
  std::atomic<bool> stop_{false};
  std::atomic<long> closed_{0};
  std::vector<std::thread> threads_;
};

// `count` loopback addresses from `first` on (host byte order), one after another, each
// `times` times over.
inline std::vector<std::uint32_t> loopback_range(std::uint32_t first, std::uint32_t count,
  std::size_t times = 1)
{
  std::vector<std::uint32_t> addresses;
  for (std::uint32_t i = 0; i < count; ++i) {
    addresses.insert(addresses.end(), times, first + i);
  }
  return addresses;
}

// How one request for the list went: answered with it, closed without an answer (a reset
// included), or neither within the client's patience; and how long its connect took.
struct Asked
{
  enum Outcome {answered, closed_unanswered, no_end, no_connection} outcome;
  std::chrono::steady_clock::duration connect_time;
  /// From the connect's start to the send: the wait asked for, and more on a busy machine. The
  /// server accepts the connection after the connect has started (the client may be held up
  /// between the handshake's end and its next step), so a request sent within the server's
  /// grace of this start was sent within the grace of its accept.
  std::chrono::steady_clock::duration sent_after{};
};

// Connects from 127.0.0.1, waits `delay`, sends GET /controllers and reads until the server
// closes, waiting at most `patience` for each read.
inline Asked ask_for_the_list(std::uint16_t port, std::chrono::milliseconds delay,
  std::chrono::milliseconds patience = std::chrono::seconds(5))
{
  const auto begin = std::chrono::steady_clock::now();
  const int fd = connect_to(port);
  const auto connect_time = std::chrono::steady_clock::now() - begin;
  if (fd < 0) {
    return {Asked::no_connection, connect_time};
  }
  std::this_thread::sleep_for(delay);
  const auto sent_after = std::chrono::steady_clock::now() - begin;
  const std::string request = "GET /controllers HTTP/1.1\r\nHost: robot\r\n\r\n";
  std::string answer;
  Asked::Outcome outcome = Asked::closed_unanswered;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
    static_cast<ssize_t>(request.size()))
  {
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(patience.count())) <= 0) {
        outcome = Asked::no_end;
        break;
      }
      char buffer[4096];
      const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) {
        const bool whole = n == 0 && answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 &&
          answer.find("{\"controllers\":[") != std::string::npos;
        outcome = whole ? Asked::answered : Asked::closed_unanswered;
        break;
      }
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return {outcome, connect_time, sent_after};
}

}  // namespace pad_test
