// The USB distance sensor's byte stream: binary zone frames, text lines and JSON zone lines.
// Every frame handed on has 1 to 64 zones and its distances flag, every line is trimmed, not
// blank and no JSON line, and the same bytes give the same frames and lines whether they come
// in one read or in reads of the sizes the input's first byte picks.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "korvane_driver/kestro_usb.hpp"

namespace kd = korvane_driver;

namespace
{

struct Seen
{
  std::vector<std::string> frames;  // each frame's bytes, for comparison
  std::vector<std::string> lines;
};

Seen run(const std::uint8_t * data, std::size_t size, std::size_t chunk)
{
  Seen seen;
  kd::KestroUsbStream stream(
    [&seen](const kd::KestroUsbFrame & frame) {
      FUZZ_CHECK(frame.zones >= 1 && frame.zones <= 64, "zones " + std::to_string(frame.zones));
      FUZZ_CHECK((frame.flags & 0x01) != 0, "a frame without distances");
      std::string fields = std::to_string(frame.seq) + " " + std::to_string(frame.zones) + " " +
      std::to_string(frame.flags);
      for (int z = 0; z < 64; ++z) {
        fields += " " + std::to_string(frame.fdist[z]) + "," + std::to_string(frame.aux1[z]) +
        "," + std::to_string(frame.aux2[z]) + "," + std::to_string(frame.aux3[z]) + "," +
        std::to_string(frame.aux4[z]) + "," + std::to_string(frame.aux5[z]) + "," +
        std::to_string(frame.aux6[z]) + "," + std::to_string(frame.aux7[z]);
      }
      seen.frames.push_back(fields);
    },
    [&seen](const std::string & line) {
      FUZZ_CHECK(!line.empty() && line.size() <= kd::KestroUsbStream::kMaxLineLength,
      "a line of " + std::to_string(line.size()) + " bytes");
      FUZZ_CHECK(line.front() != '{', "a JSON line handed on as text");
      FUZZ_CHECK(line.find_first_of(" \t") != 0 && line.find_last_of(" \t") != line.size() - 1,
      "an untrimmed line");
      seen.lines.push_back(line);
    });
  for (std::size_t at = 0; at < size; at += chunk) {
    stream.consume(data + at, std::min(chunk, size - at));
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  if (size == 0) {
    return 0;
  }
  const std::size_t chunk = data[0] % 16 + 1;
  const Seen whole = run(data + 1, size - 1, size);
  const Seen pieces = run(data + 1, size - 1, chunk);
  FUZZ_CHECK(whole.frames == pieces.frames, "frames depend on how the bytes were read");
  FUZZ_CHECK(whole.lines == pieces.lines, "lines depend on how the bytes were read");

  // A line on its own as the JSON reader sees it.
  const std::string line(korvane_fuzz::as_text(data, size));
  kd::KestroUsbFrame frame;
  if (kd::KestroUsbStream::parseJsonFrame(line, &frame)) {
    FUZZ_CHECK(frame.zones >= 1 && frame.zones <= 64 && frame.flags == 0x01, "a bad JSON frame");
  }
  return 0;
}
