// Loads a route graph under an address-space limit and reports as the route follower's node
// does: a failed load prints the node's error line and ends with status 1, a load prints the
// node count and ends with status 0. Anything else (a signal) is a load that ended the
// process.
//
// Usage: route_graph_load_check GRAPH_FILE EXTRA_KIB
// The limit is the address space the program holds at the start plus EXTRA_KIB.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "korvane_route_follower/route_graph.hpp"

namespace
{

// The kibibytes of address space the process holds, from /proc/self/status.
long address_space_kib()
{
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) {
      return std::strtol(line.c_str() + 7, nullptr, 10);
    }
  }
  return -1;
}

// Grows the stack to what the load and its error path can use, while growing is still
// allowed: a stack that needs new address space under the limit ends the process.
__attribute__((noinline)) void grow_stack()
{
  volatile char room[512 * 1024];
  for (std::size_t i = 0; i < sizeof(room); i += 4096) {
    room[i] = 0;
  }
}

}  // namespace

int main(int argc, char ** argv)
{
  if (argc != 3) {
    std::fprintf(stderr, "usage: route_graph_load_check GRAPH_FILE EXTRA_KIB\n");
    return 2;
  }
  const std::string path = argv[1];
  grow_stack();
  const long held = address_space_kib();
  if (held < 0) {
    std::fprintf(stderr, "no VmSize in /proc/self/status\n");
    return 2;
  }
  const rlim_t limit = static_cast<rlim_t>(held + std::atol(argv[2])) * 1024;
  const rlimit cap{limit, limit};
  if (::setrlimit(RLIMIT_AS, &cap) != 0) {
    std::perror("setrlimit");
    return 2;
  }
  try {
    const korvane_route_follower::RouteGraph graph(path);
    std::printf("route graph loaded: %s (%zu nodes)\n", path.c_str(), graph.node_count());
    return 0;
  } catch (const std::exception & error) {
    std::fprintf(stderr, "failed to load route graph %s: %s\n", path.c_str(), error.what());
    return 1;
  }
}
