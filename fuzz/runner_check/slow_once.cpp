// Not a reader: a target for the check of tools/fuzz.sh. The input "slow once" takes 3 s the
// first time a run of the runner meets it and no time after (a file in the working folder,
// which the runner gives each target for the whole of its run, remembers it): an input that is
// fast alone but ran past the time-out once, as any can on a loaded machine. Every other input
// returns at once.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <thread>

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  if (korvane_fuzz::as_text(data, size) != "slow once" || ::access("slow-once.seen", F_OK) == 0) {
    return 0;
  }
  std::ofstream("slow-once.seen") << "seen\n";
  // Slept in short steps: libFuzzer's time-out alarm would cut one long sleep short.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}
