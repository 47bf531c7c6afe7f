// Helpers of the fuzz targets: readers that take a path get the input through a file of this
// process, and a failed property ends the run with a message libFuzzer reports as a finding.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace korvane_fuzz
{

inline std::string_view as_text(const std::uint8_t * data, std::size_t size)
{
  return std::string_view(reinterpret_cast<const char *>(data), size);
}

// A file in the temporary folder, one per process and name, rewritten for every input.
inline std::string scratch_path(const std::string & name)
{
  const char * folder = std::getenv("TMPDIR");
  return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/korvane-fuzz-" +
         std::to_string(::getpid()) + "-" + name;
}

inline std::string write_scratch(const std::string & name, std::string_view bytes)
{
  const std::string path = scratch_path(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
  return path;
}

// Parts of the input split at each NUL byte (an argument list, several documents).
inline std::vector<std::string> split_at_nul(std::string_view text)
{
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\0', start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) {
      return parts;
    }
    start = end + 1;
  }
}

[[noreturn]] inline void property_failed(const std::string & what)
{
  std::fprintf(stderr, "property failed: %s\n", what.c_str());
  std::abort();
}

#define FUZZ_CHECK(condition, what) \
  do { \
    if (!(condition)) { \
      ::korvane_fuzz::property_failed(std::string(#condition) + ": " + (what)); \
    } \
  } while (false)

}  // namespace korvane_fuzz
