// The YAML 1.1 reader: whatever it accepts, the writer writes as text that reads back as the
// same document, and a written document is a fixed point of read then write.
#include <string>

#include "fuzz_support.hpp"
#include "korvane_common/conversions.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_common/yaml_reader.hpp"
#include "korvane_common/yaml_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  const auto text = korvane_fuzz::as_text(data, size);
  // One plain scalar typed on its own.
  try {
    const auto value = korvane_common::type_plain_scalar(text);
    (void)korvane_common::try_to_number(value);
    (void)korvane_common::try_to_integer(value);
    (void)korvane_common::to_text(value);
  } catch (const korvane_common::ValueError &) {
  }

  korvane_common::Value doc;
  try {
    doc = korvane_common::parse_yaml(text);
  } catch (const korvane_common::ValueError &) {
    return 0;
  }
  std::string written;
  try {
    written = korvane_common::write_yaml(doc);
  } catch (const korvane_common::ValueError & error) {
    korvane_fuzz::property_failed(std::string("a read document does not write: ") + error.what());
  }
  korvane_common::Value again;
  try {
    again = korvane_common::parse_yaml(written);
  } catch (const korvane_common::ValueError & error) {
    korvane_fuzz::property_failed(
      std::string("written text does not read back: ") + error.what() + "\n" + written);
  }
  const std::string rewritten = korvane_common::write_yaml(again);
  FUZZ_CHECK(rewritten == written, "read back differently:\n" + written + "---\n" + rewritten);
  (void)korvane_common::value_repr(doc);
  return 0;
}
