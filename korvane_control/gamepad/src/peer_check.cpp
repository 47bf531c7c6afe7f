/*
 * Decides by IPv4 address whether a peer is served: loopback passes, and so does an address inside
 * a subnet of one of this machine's interfaces. The subnets are cached; admits() rereads them
 * through the stored reader once they are kSubnetRefresh old, then leaves the decision to
 * peer_admitted().
 */
#include "korvane_padbridge/peer_check.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <sys/socket.h>

#include <utility>

namespace korvane_padbridge
{
namespace
{

constexpr std::uint32_t kLoopbackNet = 0x7F000000;  // 127.0.0.0/8
constexpr std::uint32_t kLoopbackMask = 0xFF000000;

// Reads the interface list; false when getifaddrs fails.
bool read_own_subnets(std::vector<Ipv4Subnet> & subnets)
{
  ifaddrs * list = nullptr;
  if (getifaddrs(&list) != 0) {
    return false;
  }
  subnets.clear();
  for (const ifaddrs * entry = list; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs may list an interface without an address, so the null tests must come before
    // sa_family is read.
    if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr ||
      entry->ifa_addr->sa_family != AF_INET)
    {
      continue;
    }
    Ipv4Subnet subnet;
    subnet.address = ntohl(reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr);
    subnet.netmask =
      ntohl(reinterpret_cast<const sockaddr_in *>(entry->ifa_netmask)->sin_addr.s_addr);
    subnets.push_back(subnet);
  }
  freeifaddrs(list);
  return true;
}

}  // namespace

bool peer_admitted(std::uint32_t peer, const std::vector<Ipv4Subnet> & subnets)
{
  if ((peer & kLoopbackMask) == kLoopbackNet) {
    return true;
  }
  for (const Ipv4Subnet & subnet : subnets) {
    if ((peer & subnet.netmask) == (subnet.address & subnet.netmask)) {
      return true;
    }
  }
  return false;
}

PeerCheck::PeerCheck()
: PeerCheck(read_own_subnets, Clock::now()) {}

PeerCheck::PeerCheck(Reader read, Clock::time_point now)
: read_(std::move(read))
{
  refresh(now);
}

bool PeerCheck::admits(const sockaddr_in & peer, Clock::time_point now)
{
  if (peer.sin_family != AF_INET) {
    return false;
  }
  if (now - read_at_ >= kSubnetRefresh) {
    refresh(now);
  }
  return peer_admitted(ntohl(peer.sin_addr.s_addr), subnets_);
}

void PeerCheck::refresh(Clock::time_point now)
{
  // Read into a fresh list, so a failed read leaves the previous subnets in force.
  std::vector<Ipv4Subnet> subnets;
  if (read_(subnets)) {
    subnets_ = std::move(subnets);
  }
  // Set after a failure too, so the next try waits kSubnetRefresh instead of running for each
  // peer.
  read_at_ = now;
}

}  // namespace korvane_padbridge
