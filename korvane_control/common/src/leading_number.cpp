/*
 * Reads the number at the start of a text and ignores what follows it, so "12abc" gives 12. The C
 * conversions set errno on a range error but never clear it, so each reader zeroes it first and
 * then puts the caller's value back.
 */
#include "korvane_common/leading_number.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "locale_c.hpp"

namespace korvane_common
{

std::optional<double> leading_double(const std::string & text)
{
  const char * begin = text.c_str();
  char * end = nullptr;
  const int saved_errno = errno;
  errno = 0;
  const double value = detail::strtod_c(begin, &end);
  const bool out_of_range = errno == ERANGE;
  errno = saved_errno;
  if (end == begin || out_of_range) {
    return std::nullopt;
  }
  return value;
}

LeadingFloat leading_float(const char * text)
{
  char * end = nullptr;
  const int saved_errno = errno;
  errno = 0;
  LeadingFloat number;
  number.value = detail::strtof_c(text, &end);
  number.in_range = errno != ERANGE;
  errno = saved_errno;
  // Zero when no number was found; unlike the other readers, this one leaves that check to the
  // caller.
  number.length = static_cast<std::size_t>(end - text);
  return number;
}

std::optional<int> leading_int(const std::string & text)
{
  const char * begin = text.c_str();
  char * end = nullptr;
  const int saved_errno = errno;
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  // Where long has 64 bits, 3000000000 converts without ERANGE, so the comparison with INT_MAX is
  // what refuses it.
  const bool out_of_range = errno == ERANGE || value < INT_MIN || value > INT_MAX;
  errno = saved_errno;
  if (end == begin || out_of_range) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

std::optional<std::uint64_t> leading_uint64(const std::string & text)
{
  const char * begin = text.c_str();
  char * end = nullptr;
  const int saved_errno = errno;
  errno = 0;
  const unsigned long long value = std::strtoull(begin, &end, 10);
  const bool out_of_range = errno == ERANGE;
  errno = saved_errno;
  if (end == begin || out_of_range) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(value);
}

}  // namespace korvane_common
