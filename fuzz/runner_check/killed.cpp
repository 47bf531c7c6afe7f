// Not a reader: a target for the check of tools/fuzz.sh. The input "killed" ends the process
// with SIGKILL, as the kernel's out-of-memory killer or an operator would: libFuzzer leaves no
// finding behind, and the target stops long before its budget. Every other input returns at
// once.
#include <csignal>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  if (korvane_fuzz::as_text(data, size) == "killed") {
    std::raise(SIGKILL);
  }
  return 0;
}
