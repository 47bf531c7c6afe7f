// Number text: the float and integer readers, the leading-number readers and the number
// writers. A number read from text and written again reads back as the same value.
#include <cmath>
#include <cstring>
#include <string>

#include "fuzz_support.hpp"
#include "korvane_common/conversions.hpp"
#include "korvane_common/leading_number.hpp"
#include "korvane_common/number_text.hpp"

namespace
{

// The input is used twice: as text for the number readers, and, when long enough, as the raw bits
// of a double for the writers. Both ways lead through check_double_text, which demands an exact
// round trip as same_double defines it: two NaNs match, while 0.0 and -0.0 differ.
bool same_double(double a, double b)
{
  return (std::isnan(a) && std::isnan(b)) ||
         (a == b && std::signbit(a) == std::signbit(b));
}

void check_double_text(double value)
{
  const std::string text = korvane_common::double_text(value);
  const auto back = korvane_common::try_parse_float(text);
  FUZZ_CHECK(back.has_value(), "double_text wrote unreadable " + text);
  FUZZ_CHECK(same_double(*back, value), "double_text " + text + " reads back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  const std::string text(korvane_fuzz::as_text(data, size));

  if (const auto value = korvane_common::try_parse_float(text)) {
    check_double_text(*value);
  }
  if (const auto value = korvane_common::try_parse_int(text)) {
    // Both sides are optionals, so a text that fails to read back is caught as well as a changed
    // value.
    const auto back = korvane_common::try_parse_int(std::to_string(*value));
    FUZZ_CHECK(back == value, "integer text of " + text + " reads back differently");
    FUZZ_CHECK(
      korvane_common::try_parse_float(text).has_value(), "an integer text is no float: " + text);
  }
  if (const auto value = korvane_common::leading_double(text)) {
    // An infinity is accepted only if the text has an i, as "inf" does; for "1e999" it is a
    // failure.
    FUZZ_CHECK(!std::isinf(*value) || text.find_first_of("iI") != std::string::npos,
      "leading_double gave an infinity for " + text);
  }
  (void)korvane_common::leading_int(text);

  // The first eight bytes as a double: every bit pattern has a text that reads back.
  if (size >= sizeof(double)) {
    double value = 0.0;
    // Copied because data need not be aligned for a double.
    std::memcpy(&value, data, sizeof value);
    check_double_text(value);
    // The ninth byte picks 0 to 39 decimals; an input of exactly eight bytes gets 3.
    const int decimals = size > sizeof(double) ? data[sizeof(double)] % 40 : 3;
    const std::string fixed = korvane_common::format_fixed(value, decimals);
    if (std::isfinite(value) && std::fabs(value) < 1e300) {
      const auto back = korvane_common::try_parse_float(fixed);
      FUZZ_CHECK(back.has_value(), "format_fixed wrote unreadable " + fixed);
      // Half a unit of the last decimal is allowed: with 2 decimals 1.234 may become 1.23, as
      // 0.004 is below 0.005. The relative term covers large values, where neighbouring doubles
      // lie further apart than that.
      FUZZ_CHECK(std::fabs(*back - value) <= 0.5000001 * std::pow(10.0, -decimals) +
        std::fabs(value) * 1e-15, "format_fixed " + fixed + " is far from its value");
      const double rounded = korvane_common::round_decimals(value, decimals);
      FUZZ_CHECK(std::isfinite(rounded), "round_decimals gave a non-finite value");
    }
    // This runs for NaN and infinities too, and checks only that the text can be read, since
    // shortened digits need not give the same value.
    const auto general = korvane_common::format_general(value, decimals);
    FUZZ_CHECK(korvane_common::try_parse_float(general).has_value(),
      "format_general wrote unreadable " + general);
    (void)korvane_common::round_half_even(value);
  }
  return 0;
}
