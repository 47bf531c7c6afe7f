#include "korvane_common/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "locale_c.hpp"

namespace korvane_common
{
namespace
{

// Formats as printf's %.*f / %.*g do in the "C" locale: std::to_chars with a precision rounds
// the exact binary value, ties to even, and never takes a decimal comma from the process
// locale.
std::string chars_double(std::chars_format format, int precision, double value)
{
  std::string out(64, '\0');
  for (;;) {
    const auto res = std::to_chars(out.data(), out.data() + out.size(), value, format, precision);
    if (res.ec == std::errc()) {
      out.resize(static_cast<std::size_t>(res.ptr - out.data()));
      return out;
    }
    out.resize(out.size() * 4);
  }
}

}  // namespace

std::string double_text(double value)
{
  if (std::isnan(value)) {
    return "nan";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-inf" : "inf";
  }
  // std::to_chars gives the shortest digits that read back exactly; only the layout (where
  // the point goes, when to switch to an exponent) is ours.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const std::size_t e_pos = sci.find('e');
  const std::string mantissa = sci.substr(0, e_pos);
  const int exponent = std::stoi(sci.substr(e_pos + 1));
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') {
      digits.push_back(c);
    }
  }
  if (value == 0.0) {
    return sign + "0.0";
  }
  const int n = static_cast<int>(digits.size());
  if (exponent >= -4 && exponent < 16) {
    if (exponent >= 0) {
      std::string whole, frac;
      if (n > exponent + 1) {
        whole = digits.substr(0, static_cast<std::size_t>(exponent + 1));
        frac = digits.substr(static_cast<std::size_t>(exponent + 1));
      } else {
        whole = digits + std::string(static_cast<std::size_t>(exponent + 1 - n), '0');
        frac = "0";
      }
      return sign + whole + "." + frac;
    }
    return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  std::string out = sign + digits.substr(0, 1);
  if (n > 1) {
    out += "." + digits.substr(1);
  }
  char exp_text[16];
  std::snprintf(exp_text, sizeof(exp_text), "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return out + exp_text;
}

std::string format_fixed(double value, int decimals)
{
  if (std::isnan(value)) {
    return "nan";  // printf would write "-nan" for a NaN with its sign bit set
  }
  return chars_double(std::chars_format::fixed, decimals < 0 ? 0 : decimals, value);
}

std::string format_general(double value, int precision)
{
  if (std::isnan(value)) {
    return "nan";
  }
  return chars_double(std::chars_format::general, precision < 0 ? 6 : precision, value);
}

double round_decimals(double value, int decimals)
{
  if (decimals < 0) {
    throw std::invalid_argument("round_decimals: decimals must be 0 or more");
  }
  if (!std::isfinite(value) || decimals > 400) {
    // No double has a digit this far right of the point that rounding could change.
    return value;
  }
  // The exact decimal expansion rounded to `decimals`, read back: round-to-even on the exact
  // binary value with no double-rounding step in between.
  const std::string text = chars_double(std::chars_format::fixed, decimals, value);
  return detail::strtod_c(text.c_str(), nullptr);
}

std::int64_t round_half_even(double value)
{
  if (std::isnan(value)) {
    return 0;
  }
  const double floor_value = std::floor(value);
  const double diff = value - floor_value;  // exact for every double
  double r = floor_value;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(floor_value, 2.0) != 0.0)) {
    r = floor_value + 1.0;
  }
  constexpr double kTwo63 = 9223372036854775808.0;
  if (r >= kTwo63) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (r < -kTwo63) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(r);
}

}  // namespace korvane_common
