/*
 * Loads a YAML parameter file into overrides grouped by node name, then copies either one node's
 * matches or all entries into a ParameterMap. Parse failures leave as RCLError.
 */
#include "rclcpp/parameter_map.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "rcl/error_handling.h"
#include "rcl/types.h"
#include "rclcpp/detail/ros_arguments.hpp"
#include "rclcpp/exceptions.hpp"

namespace rclcpp
{

ParameterMap
parameter_map_from_yaml_file(const std::string & yaml_filename, const char * node_fqn)
{
  detail::ParameterOverridesByNode overrides;
  try {
    overrides.load_params_file(yaml_filename);
  } catch (const detail::ParameterParseError & ex) {
    // Zero-filled, and each copy stops one byte short of its buffer, so the text stays
    // null-terminated even when a long message is cut.
    rcl_error_state_t state{};
    std::strncpy(state.message, ex.what(), sizeof(state.message) - 1);
    std::strncpy(state.file, __FILE__, sizeof(state.file) - 1);
    state.line_number = __LINE__;
    throw rclcpp::exceptions::RCLError(RCL_RET_ERROR, &state, "");
  }

  ParameterMap map;
  if (node_fqn) {
    auto parameters = overrides.matching_parameters(node_fqn);
    // A node without matches gets no key, so the caller receives an empty map.
    if (!parameters.empty()) {
      map[node_fqn] = std::move(parameters);
    }
    return map;
  }
  for (auto & entry : overrides.entries()) {
    // Indexing creates the list on first use; appending keeps earlier parameters if a name occurs
    // again.
    auto & parameters = map[entry.first];
    parameters.insert(parameters.end(), entry.second.begin(), entry.second.end());
  }
  return map;
}

}  // namespace rclcpp
