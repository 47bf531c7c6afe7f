// Readers of the number at the start of a text, with the rules of std::stod and std::stoi but
// independent of the process locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace korvane_common
{

/// The number std::stod would read from `text`: leading white space skipped, then the longest
/// prefix strtod accepts (decimal or hexadecimal digits, an exponent, "inf", "infinity",
/// "nan"); whatever follows is ignored. Nothing when no number starts the text or when the
/// value overflows or underflows (where std::stod throws out_of_range). The decimal point is
/// always '.'.
std::optional<double> leading_double(const std::string & text);

/// What strtof reads from the start of a text, and how many characters it took.
struct LeadingFloat
{
  float value = 0.0f;       ///< as strtof gives it: +-HUGE_VALF above float's range, 0 or a
                            ///< subnormal below it
  std::size_t length = 0;   ///< leading white space included; 0 when no number starts the text
  bool in_range = true;     ///< false where strtof reports ERANGE
};

/// The number strtof would read from `text` (leading white space, decimal or hexadecimal
/// digits, an exponent, "inf", "infinity", "nan"), with '.' as the decimal point whatever the
/// process locale. Unlike leading_double it tells where the number ends and keeps a value out
/// of float's range, for readers that go on after the number or judge the range themselves.
LeadingFloat leading_float(const char * text);

/// The number std::stoi would read from `text` in base 10: leading white space, an optional
/// sign, digits up to the first other character (so "3.9" gives 3). Nothing when no digit
/// starts the text or the value lies outside the 32-bit signed range.
std::optional<int> leading_int(const std::string & text);

/// The number std::stoull would read from `text` in base 10: leading white space, an optional
/// sign, digits up to the first other character. A minus sign negates in unsigned arithmetic,
/// as strtoull does ("-1" gives 2^64 - 1). Nothing when no digit starts the text or the
/// digits exceed the 64-bit unsigned range.
std::optional<std::uint64_t> leading_uint64(const std::string & text);

}  // namespace korvane_common
