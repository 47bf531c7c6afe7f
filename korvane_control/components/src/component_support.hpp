// Helpers the device component libraries share: the text forms their log lines and command
// replies use, and the narrowing of their integer settings.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "korvane_common/number_text.hpp"

namespace korvane_control {
namespace component_support {

// A 64-bit setting as an int, values beyond int pinned to its ends: a rate or count above
// int's range is then as large as an int can say, never a wrapped small or negative value.
inline int pinned_int(int64_t value)
{
  return static_cast<int>(std::clamp<int64_t>(
           value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// ASCII lower case; other bytes are kept as they are.
inline std::string lower(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
      return static_cast<char>(std::tolower(c));
    });
  return text;
}

inline std::string join(const std::vector<std::string> & parts, const std::string & separator)
{
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    out += (i == 0 ? "" : separator) + parts[i];
  }
  return out;
}

// A number's text in replies and log lines: "%f" (six decimals), and "nan" for every NaN,
// whatever its sign bit (printf would write "-nan" for one with the bit set).
inline std::string fixed(double value)
{
  return korvane_common::format_fixed(value, 6);
}

// True for a finite command value; otherwise the reply that refuses it, naming the request
// field. The caller then sends nothing.
inline bool finite_or_reply(const char * field, double value, std::string & reply)
{
  if (std::isfinite(value)) {
    return true;
  }
  reply = std::string(field) + " must be a finite number, got " + fixed(value) +
    "; nothing sent";
  return false;
}

// The reply that refuses a command value outside its range, naming the request field; the
// texts are the bounds and the value as the caller writes them.
inline std::string range_refusal(
  const char * field, const std::string & min, const std::string & max, const std::string & got)
{
  return std::string(field) + " must be between " + min + " and " + max + ", got " + got +
         "; nothing sent";
}

// True for an integer command value from min to max; otherwise the reply that refuses it,
// naming the request field and the range. The caller then sends nothing.
inline bool in_range_or_reply(
  const char * field, int64_t value, int64_t min, int64_t max, std::string & reply)
{
  if (value >= min && value <= max) {
    return true;
  }
  reply = range_refusal(field, std::to_string(min), std::to_string(max), std::to_string(value));
  return false;
}

// The same for a real command value: the bounds in their shortest form (0 and 655.35), the
// value as replies write numbers.
inline bool within_or_reply(
  const char * field, double value, double min, double max, std::string & reply)
{
  if (value >= min && value <= max) {
    return true;
  }
  reply = range_refusal(
    field, korvane_common::format_general(min), korvane_common::format_general(max),
    fixed(value));
  return false;
}

// A value that a reply names: the one the frame carries where it differs from the one asked
// (a clamped or rounded value), else the one asked, a zero with its sign.
inline std::string sent_text(double asked, double carried)
{
  return fixed(carried == asked ? asked : carried);
}

}  // namespace component_support
}  // namespace korvane_control
