// The stand-in's `--ros-args` parsing: the input, split at NUL bytes, is the argument list. A
// parse either ends with the two documented errors or gives arguments whose non-ROS part is
// the input without its ROS sections, whose remaps and parameter overrides answer for any node
// without other exceptions, and whose log levels are rcutils severities.
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "rclcpp/detail/ros_arguments.hpp"
#include "rclcpp/exceptions.hpp"
#include "rcutils/logging.h"

namespace detail = rclcpp::detail;

namespace
{

// The flags of a ROS section that take the next argument as their value, whatever it is:
// even "--" or "--ros-args" is then a value, not the end or the start of a section.
bool takes_value(const std::string & arg)
{
  static const std::set<std::string> flags = {
    "-r", "--remap", "-p", "--param", "--params-file", "--log-level", "--log-config-file",
    "-e", "--enclave"};
  return flags.count(arg) != 0;
}

// The arguments outside `--ros-args` ... `--` sections, in order.
std::vector<std::string> outside_sections(const std::vector<std::string> & args)
{
  std::vector<std::string> outside;
  bool inside = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string & arg = args[i];
    if (!inside) {
      if (arg == "--ros-args") {
        inside = true;
      } else {
        outside.push_back(arg);
      }
    } else if (arg == "--") {
      inside = false;
    } else if (takes_value(arg)) {
      ++i;
    }
  }
  return outside;
}

bool is_severity(int level)
{
  return level == RCUTILS_LOG_SEVERITY_DEBUG || level == RCUTILS_LOG_SEVERITY_INFO ||
         level == RCUTILS_LOG_SEVERITY_WARN || level == RCUTILS_LOG_SEVERITY_ERROR ||
         level == RCUTILS_LOG_SEVERITY_FATAL || level == RCUTILS_LOG_SEVERITY_UNSET;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  const auto args = korvane_fuzz::split_at_nul(korvane_fuzz::as_text(data, size));
  detail::RosArguments parsed;
  try {
    parsed = detail::RosArguments::parse(args);
  } catch (const rclcpp::exceptions::RCLInvalidROSArgsError &) {
    return 0;
  } catch (const rclcpp::exceptions::UnknownROSArgsError &) {
    return 0;
  }
  FUZZ_CHECK(parsed.non_ros_arguments() == outside_sections(args), "non-ROS arguments differ");
  for (const auto & [logger, level] : parsed.log_levels()) {
    FUZZ_CHECK(is_severity(level), "log level " + std::to_string(level) + " for " + logger);
  }
  for (const char * node : {"node", "talker", "a"}) {
    (void)detail::remapped_node_name(node, &parsed, nullptr);
    (void)detail::remapped_namespace(node, &parsed, nullptr);
    for (const bool service : {false, true}) {
      try {
        (void)parsed.remap_name(std::string("/ns/") + node + "/chatter", node, "/ns", service);
        (void)parsed.remap_name("/chatter", node, "/", service);
      } catch (const rclcpp::exceptions::NameValidationError &) {
      }
    }
  }
  for (const char * fqn : {"/node", "/ns/talker", "/a/b/c"}) {
    try {
      (void)parsed.parameter_overrides(fqn);
    } catch (const rclcpp::exceptions::InvalidParameterValueException &) {
    }
  }
  return 0;
}
