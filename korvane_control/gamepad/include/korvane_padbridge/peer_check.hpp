// Which peers the gamepad bridge answers: programs on the robot itself and on the networks its
// own interfaces sit on. A peer from anywhere else (an uplink, a VPN, a forwarded port) could
// otherwise read every pad's live input and drive its light bar and rumble.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace korvane_padbridge
{

/// One IPv4 address of this machine with its netmask, both in host byte order.
struct Ipv4Subnet
{
  std::uint32_t address = 0;
  std::uint32_t netmask = 0;
};

/// How long an interface list read is used before it is read again.
constexpr std::chrono::minutes kSubnetRefresh{1};

/// True when `peer` (host byte order) is in 127.0.0.0/8 or inside the subnet of one of
/// `subnets`; an interface with a /32 netmask admits its own address only.
bool peer_admitted(std::uint32_t peer, const std::vector<Ipv4Subnet> & subnets);

/// The admit rule over an interface list that is read at construction and again, when a peer
/// is checked, once the last read is kSubnetRefresh old. A read that fails keeps the list
/// read before it.
class PeerCheck
{
public:
  using Clock = std::chrono::steady_clock;
  using Reader = std::function<bool(std::vector<Ipv4Subnet> &)>;

  /// The IPv4 addresses and netmasks of the machine's own interfaces (getifaddrs).
  PeerCheck();
  /// `read` fills the list and tells whether it could; `now` is the time of the first read.
  PeerCheck(Reader read, Clock::time_point now);

  /// Whether the peer of an accepted connection is answered. Only IPv4 peers are.
  bool admits(const sockaddr_in & peer, Clock::time_point now);

private:
  void refresh(Clock::time_point now);

  Reader read_;
  std::vector<Ipv4Subnet> subnets_;
  Clock::time_point read_at_;
};

}  // namespace korvane_padbridge
