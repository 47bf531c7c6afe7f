#ifndef RCLCPP__DETAIL__ROS_ARGUMENTS_HPP_
#define RCLCPP__DETAIL__ROS_ARGUMENTS_HPP_

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/parameter.hpp"
#include "rclcpp/parameter_value.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{
namespace detail
{

/// A params file or a parameter value that rcl's parameter parser would reject; what() is
/// rcl's reason.
class ParameterParseError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

/// Parameter values from params files and `-p` rules, kept as rcl keeps them: one entry per
/// node key (`/**`, `my_node`, `/ns/my_node`, `/ns/*`, ...) in the order the keys first
/// appear, each holding its parameters with the last value given to each name.
class ParameterOverridesByNode
{
public:
  /// Adds the parameters of a params file (node keys, `ros__parameters`, nested maps flattened
  /// with dots). Throws ParameterParseError and keeps nothing of the file when it is malformed.
  RCLCPP_PUBLIC
  void
  load_params_file(const std::string & path);

  /// Adds one `-p` value, given as YAML text, for the node key. Throws ParameterParseError.
  RCLCPP_PUBLIC
  void
  load_value(const std::string & node_key, const std::string & name, const std::string & yaml);

  /// The values for the node with this fully qualified name: every matching entry in order, a
  /// later entry overriding an earlier one. Keys without a leading '/' are taken from the root
  /// namespace; `/*` stands for one name token, `/**` for any number of them. Throws
  /// rclcpp::exceptions::InvalidParameterValueException when a matching entry holds an empty
  /// list, whose type nothing tells.
  RCLCPP_PUBLIC
  std::map<std::string, rclcpp::ParameterValue>
  for_node(const std::string & node_fqn) const;

  /// The parameters of every entry matching the node, in order, repeats included.
  RCLCPP_PUBLIC
  std::vector<rclcpp::Parameter>
  matching_parameters(const std::string & node_fqn) const;

  /// Every entry with its key given a leading '/', in order.
  RCLCPP_PUBLIC
  std::vector<std::pair<std::string, std::vector<rclcpp::Parameter>>>
  entries() const;

  // An unset value stands for an empty list.
  using Value = std::optional<rclcpp::ParameterValue>;

  struct Entry
  {
    std::string node_key;
    std::vector<std::pair<std::string, Value>> parameters;
  };

private:
  void set(const std::string & node_key, const std::string & name, Value value);

  std::vector<Entry> entries_;
};

/// The ROS arguments of a command line or of a node's options, parsed as rcl does.
class RosArguments
{
public:
  /// Parses a full argument list as main() receives it, program name included: it is simply
  /// the first non-ROS argument (a node's option arguments have none and need none). Only what
  /// stands between `--ros-args` and `--` (or the end) is ROS arguments; there may be several
  /// such sections. Supports `-r`/`--remap`, `-p`/`--param`, `--params-file`, `--log-level`, and
  /// accepts `--log-config-file`, `-e`/`--enclave` and the `--enable-*`/`--disable-*` log
  /// switches. Throws rclcpp::exceptions::RCLInvalidROSArgsError for a malformed rule or params
  /// file (what() starts with `error_prefix`: rclcpp::init() uses "failed to initialize rcl",
  /// node options "failed to parse arguments"), and rclcpp::exceptions::UnknownROSArgsError
  /// naming every other argument found in a ROS section.
  RCLCPP_PUBLIC
  static RosArguments
  parse(
    const std::vector<std::string> & args,
    const std::string & error_prefix = "failed to parse arguments");

  /// The arguments outside the ROS sections, in order (a `--` outside them is kept).
  RCLCPP_PUBLIC
  std::vector<std::string>
  non_ros_arguments() const;

  /// The replacement of the first `__node:=`/`__name:=` rule that applies to the node name.
  RCLCPP_PUBLIC
  std::optional<std::string>
  node_name_remap(const std::string & node_name) const;

  /// The replacement of the first `__ns:=` rule that applies to the node name. rcl matches a
  /// `node:__ns:=` rule against the name after the node name remap.
  RCLCPP_PUBLIC
  std::optional<std::string>
  namespace_remap(const std::string & node_name) const;

  /// The expanded replacement of the first topic (or service) remap rule whose expanded `from`
  /// name is `fqn`. `fqn` is a fully qualified, expanded name of the node; `node_name` and
  /// `node_namespace` are the node's after its own remaps. Rules written `rosservice://...`
  /// apply to services only, `rostopic://...` to topics only. Throws as
  /// expand_topic_or_service_name() does when a rule's names cannot be expanded.
  RCLCPP_PUBLIC
  std::optional<std::string>
  remap_name(
    const std::string & fqn,
    const std::string & node_name,
    const std::string & node_namespace,
    bool is_service = false) const;

  /// The parameter overrides of these arguments for the node with this fully qualified name:
  /// params files and `-p` values in command-line order, as ParameterOverridesByNode::for_node.
  RCLCPP_PUBLIC
  std::map<std::string, rclcpp::ParameterValue>
  parameter_overrides(const std::string & node_fqn) const;

  /// `--log-level` settings in order: an empty logger name for the default level. Levels are
  /// RCUTILS_LOG_SEVERITY_* values.
  RCLCPP_PUBLIC
  std::vector<std::pair<std::string, int>>
  log_levels() const;

  struct RemapRule
  {
    enum class Kind {Name, NodeName, Namespace};
    Kind kind{Kind::Name};
    bool applies_to_topics{true};
    bool applies_to_services{true};
    std::optional<std::string> node_name;
    std::string match;
    std::string replacement;
  };

private:
  std::vector<std::string> non_ros_arguments_;
  std::vector<RemapRule> remap_rules_;

  /// The replacement of the first rule of this kind that applies to the node.
  std::optional<std::string> node_rule_replacement(
    RemapRule::Kind kind, const std::string & node_name) const;
  ParameterOverridesByNode parameter_overrides_;
  std::vector<std::pair<std::string, int>> log_levels_;
};

/// The node name after remaps: the first applicable rule of `local`, else of `global`; either
/// may be null.
RCLCPP_PUBLIC
std::optional<std::string>
remapped_node_name(
  const std::string & node_name, const RosArguments * local, const RosArguments * global);

/// The namespace after remaps, for the node name after its remap, local rules first.
RCLCPP_PUBLIC
std::optional<std::string>
remapped_namespace(
  const std::string & node_name, const RosArguments * local, const RosArguments * global);

/// A node's start-up parameter values: those of the global arguments, overridden by those of
/// the local arguments, overridden by the node options' parameter overrides.
RCLCPP_PUBLIC
std::map<std::string, rclcpp::ParameterValue>
resolve_parameter_overrides(
  const std::string & node_fqn,
  const std::vector<rclcpp::Parameter> & parameter_overrides,
  const RosArguments * local,
  const RosArguments * global);

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__ROS_ARGUMENTS_HPP_
