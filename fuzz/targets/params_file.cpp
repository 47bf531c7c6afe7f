// The stand-in's parameter files, read through `--params-file` and through
// parameter_map_from_yaml_file. A file is refused with the documented errors and then changes
// nothing already loaded; a file that is read gives every node the same values by both ways.
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "rclcpp/detail/ros_arguments.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/parameter_map.hpp"

namespace detail = rclcpp::detail;

namespace
{

const char * const kNodes[] = {"/node", "/ns/node", "/control_server", "/a/b/c"};

using Values = std::map<std::string, rclcpp::ParameterValue>;

// Values compared by type and text, so that a NaN equals itself.
bool same(const Values & a, const Values & b)
{
  if (a.size() != b.size()) {
    return false;
  }
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.get_type() != j->second.get_type() ||
      rclcpp::to_string(i->second) != rclcpp::to_string(j->second))
    {
      return false;
    }
  }
  return true;
}

// The values for the node, or nothing when a matching entry holds an empty list.
bool values_for(const detail::ParameterOverridesByNode & overrides, const char * fqn, Values & out)
{
  try {
    out = overrides.for_node(fqn);
    return true;
  } catch (const rclcpp::exceptions::InvalidParameterValueException &) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  static const std::string before = korvane_fuzz::write_scratch("before.yaml",
      "/**:\n  ros__parameters:\n    rate: 5\n    names: [a, b]\n");
  const std::string path = korvane_fuzz::write_scratch("params.yaml",
      korvane_fuzz::as_text(data, size));

  detail::ParameterOverridesByNode overrides;
  overrides.load_params_file(before);
  Values kept;
  FUZZ_CHECK(values_for(overrides, "/node", kept), "the first file has no empty list");
  try {
    overrides.load_params_file(path);
  } catch (const detail::ParameterParseError &) {
    Values now;
    FUZZ_CHECK(values_for(overrides, "/node", now) && same(now, kept),
      "a refused file changed the values");
    return 0;
  }

  detail::ParameterOverridesByNode alone;
  alone.load_params_file(path);
  for (const char * fqn : kNodes) {
    Values from_file;
    if (!values_for(alone, fqn, from_file)) {
      continue;
    }
    rclcpp::ParameterMap map;
    try {
      map = rclcpp::parameter_map_from_yaml_file(path, fqn);
    } catch (const rclcpp::exceptions::InvalidParameterValueException &) {
      korvane_fuzz::property_failed(std::string("the map has an empty list for ") + fqn);
    }
    Values from_map;
    for (const auto & entry : map) {
      FUZZ_CHECK(entry.first == fqn, "the map names another node: " + entry.first);
      for (const rclcpp::Parameter & parameter : entry.second) {
        from_map[parameter.get_name()] = parameter.get_parameter_value();
      }
    }
    FUZZ_CHECK(same(from_map, from_file), std::string("the two ways differ for ") + fqn);
  }
  try {
    (void)rclcpp::parameter_map_from_yaml_file(path);
  } catch (const rclcpp::exceptions::InvalidParameterValueException &) {
  }
  return 0;
}
