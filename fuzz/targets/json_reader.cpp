// The JSON reader: whatever it accepts, the writer writes (NaN and the infinities allowed) as
// text that reads back as the same document in every layout.
#include <string>

#include "fuzz_support.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_common/json_reader.hpp"
#include "korvane_common/json_writer.hpp"

namespace
{

// A document that parses is written once as compact ASCII text, the reference. It is then written
// in three layouts, and each text is parsed again and rewritten in the reference layout, which
// must give the same string. Comparing strings instead of values lets a NaN match itself, which it
// would not do as a number.
korvane_common::JsonLayout allowing(korvane_common::JsonLayout layout, bool ascii)
{
  layout.allow_non_finite = true;
  layout.ensure_ascii = ascii;
  return layout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  korvane_common::Value doc;
  try {
    doc = korvane_common::parse_json(korvane_fuzz::as_text(data, size));
  } catch (const korvane_common::ValueError &) {
    // Refused input is no finding, but only ValueError counts as a refusal: another exception type
    // escapes and ends the run.
    return 0;
  }
  const auto reference = allowing(korvane_common::compact_layout(), true);
  std::string written;
  try {
    written = korvane_common::write_json(doc, reference);
  } catch (const korvane_common::ValueError & error) {
    korvane_fuzz::property_failed(std::string("a read document does not write: ") + error.what());
  }
  for (const auto & layout : {
      // The spaced layout turns ensure_ascii off, so the reader also meets the writer's text
      // without that setting.
      allowing(korvane_common::indented_layout(), true),
      allowing(korvane_common::spaced_layout(), false),
      reference})
  {
    const std::string text = korvane_common::write_json(doc, layout);
    korvane_common::Value again;
    try {
      again = korvane_common::parse_json(text);
    } catch (const korvane_common::ValueError & error) {
      korvane_fuzz::property_failed(
        std::string("written text does not read back: ") + error.what() + "\n" + text);
    }
    const std::string rewritten = korvane_common::write_json(again, reference);
    FUZZ_CHECK(rewritten == written, "read back differently:\n" + written + "\n" + rewritten);
  }
  return 0;
}
