/*
 * Reads numbers from parsed values and text, and settings from environment variables. The numeric
 * readers share one rule: what is not a finite number counts as absent.
 */
#include "korvane_localization/value_readers.hpp"

#include <cmath>
#include <cstdlib>

#include "korvane_common/conversions.hpp"
#include "korvane_common/text.hpp"

namespace korvane_localization
{

std::optional<double> finite_float(const korvane_common::Value & value) noexcept
{
  const auto number = korvane_common::try_to_number(value);
  if (!number || !std::isfinite(*number)) {
    return std::nullopt;
  }
  return number;
}

std::optional<double> finite_float(std::string_view text) noexcept
{
  const auto number = korvane_common::try_parse_float(text);
  if (!number || !std::isfinite(*number)) {
    return std::nullopt;
  }
  return number;
}

// The fallback serves only an unset variable. One that is set to anything but the four words, even
// to nothing, reads as false.
bool env_bool(const std::string & name, bool fallback)
{
  const char * raw = std::getenv(name.c_str());
  if (raw == nullptr) {
    return fallback;
  }
  const std::string text = korvane_common::ascii_lower(korvane_common::strip(raw));
  return text == "1" || text == "yes" || text == "true" || text == "on";
}

// Unlike env_bool, a set but unusable value such as "abc" or "nan" also gives the fallback.
double env_float(const std::string & name, double fallback)
{
  const char * raw = std::getenv(name.c_str());
  if (raw == nullptr) {
    return fallback;
  }
  return finite_float(std::string_view(raw)).value_or(fallback);
}

// A variable set to an empty string stays empty here.
std::string env_text(const std::string & name, const std::string & fallback)
{
  const char * raw = std::getenv(name.c_str());
  return raw == nullptr ? fallback : std::string(raw);
}

}  // namespace korvane_localization
