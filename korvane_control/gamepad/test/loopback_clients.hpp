// Clients of a loopback listener for the daemon's loop tests and its benchmark: a connection
// from a chosen loopback address, and silent clients that open a new connection as soon as the
// server closes one of theirs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace pad_test
{

// A connection to the loopback listener on `port`, from `source` (host byte order) when it is
// not 0; -1 when it cannot be made.
inline int connect_to(std::uint16_t port, std::uint32_t source = 0)
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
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
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One silent connection from each of `sources` (host byte order), kept open without a word on
// a thread of its own: whenever the server closes one, a new one from the same address takes
// its place at once, until the object is destroyed. Connecting blocks while the listen queue
// is full, so the clients wait for the server rather than give up.
class ReopeningSilentClients
{
public:
  ReopeningSilentClients(std::uint16_t port, std::vector<std::uint32_t> sources)
  : port_(port), sources_(std::move(sources)), thread_([this] {run();}) {}
  ~ReopeningSilentClients()
  {
    stop_ = true;
    thread_.join();
  }
  ReopeningSilentClients(const ReopeningSilentClients &) = delete;
  ReopeningSilentClients & operator=(const ReopeningSilentClients &) = delete;

  // Connections the server closed and that were opened again.
  int reopened() const {return reopened_;}

private:
  void run()
  {
    std::vector<pollfd> held;
    for (const std::uint32_t source : sources_) {
      held.push_back({connect_to(port_, source), POLLIN, 0});
    }
    while (!stop_) {
      poll(held.data(), held.size(), 1);
      for (std::size_t i = 0; i < held.size() && !stop_; ++i) {
        pollfd & p = held[i];
        char byte = 0;
        if (p.fd >= 0 && (p.revents == 0 || recv(p.fd, &byte, 1, MSG_DONTWAIT) > 0)) {
          continue;
        }
        if (p.fd >= 0) {
          close(p.fd);
          ++reopened_;
        }
        p.fd = connect_to(port_, sources_[i]);
        p.revents = 0;
      }
    }
    for (const pollfd & p : held) {
      if (p.fd >= 0) {
        close(p.fd);
      }
    }
  }

  std::uint16_t port_;
  std::vector<std::uint32_t> sources_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reopened_{0};
  std::thread thread_;
};

// `count` loopback addresses from `first` on (host byte order), one after another.
inline std::vector<std::uint32_t> loopback_range(std::uint32_t first, std::uint32_t count)
{
  std::vector<std::uint32_t> addresses;
  for (std::uint32_t i = 0; i < count; ++i) {
    addresses.push_back(first + i);
  }
  return addresses;
}

}  // namespace pad_test
