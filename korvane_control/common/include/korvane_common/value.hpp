// The one in-memory form of parsed configuration values, shared by the JSON and YAML layers.
#pragma once

#include <nlohmann/json.hpp>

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

}  // namespace korvane_common
