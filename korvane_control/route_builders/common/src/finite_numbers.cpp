/*
 * Reads finite doubles and whole numbers: the text readers return nullopt for input they cannot
 * use, while the Value reader throws a ValueError that quotes the value.
 */
#include "korvane_route_builders/finite_numbers.hpp"

#include <cmath>

#include "korvane_common/conversions.hpp"
#include "korvane_common/errors.hpp"

namespace korvane_route_builders
{

std::optional<double> finite_real_from_text(std::string_view text)
{
  const std::optional<double> number = korvane_common::try_parse_float(text);
  // NaN and infinity are refused here just like text that did not parse.
  if (!number || !std::isfinite(*number)) {
    return std::nullopt;
  }
  return number;
}

std::optional<std::int64_t> whole_number_from_text(std::string_view text)
{
  return korvane_common::try_parse_int(text);
}

double finite_number(const korvane_common::Value & value)
{
  const double number = korvane_common::to_number(value);
  if (!std::isfinite(number)) {
    throw korvane_common::ValueError(
      "not a finite number: " + korvane_common::value_repr(value));
  }
  return number;
}

}  // namespace korvane_route_builders
