// Number readings that refuse NaN and the infinities. Everything a route graph builder reads
// as a length, a position or a count ends up in the route graph file or steers what goes
// there; a NaN in the file makes every reader of it fail while the run reports success.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "korvane_common/value.hpp"

namespace korvane_route_builders
{

// The text as a finite double (the shared number reading: blanks around it, "_" between
// digits, an exponent), or nothing when it does not read or is not finite.
std::optional<double> finite_real_from_text(std::string_view text);

// The text as a whole decimal number in 64 bits, or nothing.
std::optional<std::int64_t> whole_number_from_text(std::string_view text);

// A parsed value as a finite double (numbers, booleans, numeric texts). Throws
// korvane_common::ValueError when it does not convert or is not finite.
double finite_number(const korvane_common::Value & value);

}  // namespace korvane_route_builders
