// The one in-memory form of parsed configuration values, shared by the JSON and YAML layers.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace korvane_common
{

/// A parsed value: null, boolean, integer (signed or unsigned 64-bit), double, text (UTF-8),
/// list, or mapping with text keys kept in insertion order. Integers and doubles stay apart
/// (1 and 1.0 are different kinds), so callers can tell "12" from "12.0" as the user wrote it.
///
/// The JSON reader and the YAML reader both produce it; the JSON writer and the YAML writer
/// both take it; the conversions of conversions.hpp read it. It is nlohmann's ordered_json, so
/// build documents with its usual API: `Value doc = Value::object(); doc["id"] = 3;`.
/// A repeated key keeps its first position and takes the later value (as a dictionary would).
using Value = nlohmann::ordered_json;

/// An integer beyond the 64-bit range, as the YAML reader keeps one (the value-text rules read
/// integers of any size): a Value of binary kind with this subtype, holding the integer's
/// decimal text ("-123456789012345678901"). The conversions of conversions.hpp take it to a
/// real as Python's float() does (the nearest double; too large for a double is an error)
/// and refuse it as a 64-bit integer; the JSON and YAML writers write its digits.
inline constexpr std::uint8_t kBigIntegerSubtype = 0x62;

inline Value big_integer(std::string_view decimal_text)
{
  return Value::binary(
    std::vector<std::uint8_t>(decimal_text.begin(), decimal_text.end()), kBigIntegerSubtype);
}

inline bool is_big_integer(const Value & value) noexcept
{
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kBigIntegerSubtype;
}

/// The decimal text of a big integer; empty for any other value.
inline std::string big_integer_text(const Value & value)
{
  if (!is_big_integer(value)) {
    return {};
  }
  const auto & bytes = value.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace korvane_common
