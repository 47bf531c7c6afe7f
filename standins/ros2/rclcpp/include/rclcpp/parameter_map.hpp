#ifndef RCLCPP__PARAMETER_MAP_HPP_
#define RCLCPP__PARAMETER_MAP_HPP_

#include <string>
#include <unordered_map>
#include <vector>

#include "rclcpp/parameter.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

/// Parameters by fully qualified node name.
using ParameterMap = std::unordered_map<std::string, std::vector<Parameter>>;

/// The parameters of a params file, by node name (given a leading '/'). With `node_fqn`, only
/// the entries that match that node (wildcards included), merged in file order under that one
/// name. Throws rclcpp::exceptions::RCLError when the file cannot be read or parsed, and
/// rclcpp::exceptions::InvalidParameterValueException for an empty list.
RCLCPP_PUBLIC
ParameterMap
parameter_map_from_yaml_file(const std::string & yaml_filename, const char * node_fqn = nullptr);

}  // namespace rclcpp

#endif  // RCLCPP__PARAMETER_MAP_HPP_
