// The USB sensors' text replies: the distance sensor's one-line configuration report, the
// colour sensor's multi-line report, the EEPROM read reply and the line collector both
// drivers feed their bytes through. Lines come from the input, cut at line feeds.
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "korvane_driver/kestro_usb.hpp"
#include "korvane_driver/vantel_usb.hpp"

namespace kd = korvane_driver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  // Lines as the reader thread collects them.
  std::vector<std::string> lines;
  std::string buffer;
  std::string line;
  for (std::size_t i = 0; i < size; ++i) {
    if (kd::usb_text::takeTextLine(buffer, data[i], kd::KestroUsb::kMaxLineLength, line)) {
      FUZZ_CHECK(!line.empty() && line.size() <= kd::KestroUsb::kMaxLineLength,
        "a collected line of " + std::to_string(line.size()) + " bytes");
      lines.push_back(kd::usb_text::trimCopy(line));
    }
  }
  for (const std::string & text : lines) {
    kd::KestroUsbConfig config;
    if (kd::KestroUsb::ParseReportLine(text, &config)) {
      FUZZ_CHECK(config.raw == text, "the report keeps its line");
      FUZZ_CHECK(config.fieldError.empty(), "a report that read names a field error");
    }
  }
  kd::VantelUsbConfig config;
  if (kd::VantelUsb::ParseReportLines(lines, &config)) {
    FUZZ_CHECK(config.fieldError.empty(), "a report that read names a field error");
  }
  (void)kd::KestroUsb::replyIsError(lines);
  unsigned short value = 0;
  (void)kd::usb_text::parseEeReadReply(lines, "EE.R", "= ", &value);
  return 0;
}
