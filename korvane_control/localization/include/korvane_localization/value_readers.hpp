// Readers that turn incoming values and environment variables into finite numbers or
// booleans, falling back to nothing or to a default instead of failing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "korvane_common/value.hpp"

namespace korvane_localization
{

/// A parsed value as a finite double: a number as itself, true 1.0 and false 0.0, a text as
/// a decimal number (blanks around it allowed, "1_0" is 10). Null, lists, mappings, other
/// texts and every infinite or NaN result (also "inf" or "nan" as text) give nothing.
std::optional<double> finite_float(const korvane_common::Value & value) noexcept;

/// The same for a text.
std::optional<double> finite_float(std::string_view text) noexcept;

/// `fallback` when the variable is unset; otherwise true exactly for "1", "yes", "true" or
/// "on" (stripped, any case). Every other text, the empty one included, is false.
bool env_bool(const std::string & name, bool fallback);

/// The variable as a finite number, or `fallback` when it is unset, empty, not a number or
/// not finite.
double env_float(const std::string & name, double fallback);

/// The variable's text as is (an empty text included), or `fallback` when it is unset.
std::string env_text(const std::string & name, const std::string & fallback);

}  // namespace korvane_localization
