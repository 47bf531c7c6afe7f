// Which peers the bridge answers: loopback and the subnets of the machine's own interfaces,
// over an interface list that is read again at most once a minute.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "korvane_padbridge/peer_check.hpp"

namespace
{

using korvane_padbridge::Ipv4Subnet;
using korvane_padbridge::PeerCheck;
using korvane_padbridge::peer_admitted;
using namespace std::chrono_literals;

std::uint32_t ip(const char * text)
{
  in_addr address{};
  EXPECT_EQ(inet_pton(AF_INET, text, &address), 1) << text;
  return ntohl(address.s_addr);
}

Ipv4Subnet subnet(const char * address, const char * netmask)
{
  return {ip(address), ip(netmask)};
}

sockaddr_in peer(const char * text)
{
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(ip(text));
  return address;
}

TEST(PeerAdmitted, LoopbackAndTheSubnetsOfOwnInterfaces)
{
  const std::vector<Ipv4Subnet> lan = {subnet("192.168.4.10", "255.255.255.0")};
  const std::vector<Ipv4Subnet> two = {subnet("192.168.4.10", "255.255.255.0"),
    subnet("172.16.0.1", "255.255.0.0")};
  const std::vector<Ipv4Subnet> host_route = {subnet("10.8.0.2", "255.255.255.255")};
  struct Case
  {
    const char * peer;
    std::vector<Ipv4Subnet> subnets;
    bool admitted;
  };
  for (const Case & c : std::vector<Case>{
      {"127.0.0.1", {}, true},
      {"127.255.3.9", {}, true},
      {"128.0.0.1", {}, false},
      {"126.255.255.255", {}, false},
      {"192.168.4.77", lan, true},
      {"192.168.4.255", lan, true},
      {"192.168.5.77", lan, false},
      {"192.168.3.255", lan, false},
      {"10.0.0.7", lan, false},
      {"172.16.200.3", two, true},
      {"172.17.0.3", two, false},
      // An interface with a /32 netmask (a tunnel, say) is its own network alone.
      {"10.8.0.2", host_route, true},
      {"10.8.0.3", host_route, false},
      {"127.0.0.1", host_route, true},
    })
  {
    SCOPED_TRACE(c.peer);
    EXPECT_EQ(peer_admitted(ip(c.peer), c.subnets), c.admitted);
  }
}

TEST(PeerCheck, InterfaceListIsReadAgainAtMostOnceAMinute)
{
  const auto t0 = PeerCheck::Clock::now();
  std::vector<Ipv4Subnet> listed = {subnet("192.168.4.10", "255.255.255.0")};
  bool readable = true;
  int reads = 0;
  PeerCheck check([&](std::vector<Ipv4Subnet> & out) {
      ++reads;
      out = listed;
      return readable;
    }, t0);
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(check.admits(peer("192.168.4.77"), t0));

  // The robot moves to another network: the old list holds until it is a minute old.
  listed = {subnet("10.20.0.5", "255.255.0.0")};
  EXPECT_TRUE(check.admits(peer("192.168.4.77"), t0 + 59s));
  EXPECT_FALSE(check.admits(peer("10.20.9.9"), t0 + 59s));
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(check.admits(peer("10.20.9.9"), t0 + 60s));
  EXPECT_FALSE(check.admits(peer("192.168.4.77"), t0 + 60s));
  EXPECT_EQ(reads, 2);

  // A read that fails keeps the list read before it.
  readable = false;
  listed = {};
  EXPECT_TRUE(check.admits(peer("10.20.9.9"), t0 + 121s));
  EXPECT_EQ(reads, 3);
  EXPECT_TRUE(check.admits(peer("127.0.0.1"), t0 + 121s));
  EXPECT_EQ(reads, 3);
}

}  // namespace
