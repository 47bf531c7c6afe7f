#ifndef RCLCPP__NODE_INTERFACES__NODE_PARAMETERS_HPP_
#define RCLCPP__NODE_INTERFACES__NODE_PARAMETERS_HPP_

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rcl_interfaces/msg/list_parameters_result.hpp"
#include "rcl_interfaces/msg/parameter_descriptor.hpp"
#include "rcl_interfaces/msg/set_parameters_result.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_parameters_interface.hpp"
#include "rclcpp/parameter.hpp"
#include "rclcpp/parameter_value.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{
class Node;
namespace node_interfaces
{

/// What a node keeps for one declared parameter.
struct ParameterInfo
{
  rclcpp::ParameterValue value;
  rcl_interfaces::msg::ParameterDescriptor descriptor;
};

/// Implementation of the NodeParameters part of the Node API: declared parameters, their
/// descriptors, start-up overrides and on-set callbacks. This node keeps no parameter services
/// and publishes no parameter events.
class NodeParameters : public NodeParametersInterface
{
public:
  RCLCPP_SMART_PTR_ALIASES_ONLY(NodeParameters)

  /// `parameter_overrides` are the start-up values already resolved for this node (arguments,
  /// then node options). With `automatically_declare_parameters_from_overrides` every override
  /// is declared at once, dynamically typed.
  RCLCPP_PUBLIC
  NodeParameters(
    const std::string & node_fqn,
    const std::map<std::string, rclcpp::ParameterValue> & parameter_overrides,
    bool allow_undeclared_parameters,
    bool automatically_declare_parameters_from_overrides);

  RCLCPP_PUBLIC
  ~NodeParameters() override;

  RCLCPP_PUBLIC
  const rclcpp::ParameterValue &
  declare_parameter(
    const std::string & name,
    const rclcpp::ParameterValue & default_value,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor{},
    bool ignore_override = false) override;

  RCLCPP_PUBLIC
  const rclcpp::ParameterValue &
  declare_parameter(
    const std::string & name,
    rclcpp::ParameterType type,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor(),
    bool ignore_override = false) override;

  RCLCPP_PUBLIC
  void
  undeclare_parameter(const std::string & name) override;

  RCLCPP_PUBLIC
  bool
  has_parameter(const std::string & name) const override;

  RCLCPP_PUBLIC
  std::vector<rcl_interfaces::msg::SetParametersResult>
  set_parameters(const std::vector<rclcpp::Parameter> & parameters) override;

  RCLCPP_PUBLIC
  rcl_interfaces::msg::SetParametersResult
  set_parameters_atomically(const std::vector<rclcpp::Parameter> & parameters) override;

  RCLCPP_PUBLIC
  std::vector<rclcpp::Parameter>
  get_parameters(const std::vector<std::string> & names) const override;

  RCLCPP_PUBLIC
  rclcpp::Parameter
  get_parameter(const std::string & name) const override;

  RCLCPP_PUBLIC
  bool
  get_parameter(
    const std::string & name,
    rclcpp::Parameter & parameter) const override;

  RCLCPP_PUBLIC
  bool
  get_parameters_by_prefix(
    const std::string & prefix,
    std::map<std::string, rclcpp::Parameter> & parameters) const override;

  RCLCPP_PUBLIC
  std::vector<rcl_interfaces::msg::ParameterDescriptor>
  describe_parameters(const std::vector<std::string> & names) const override;

  RCLCPP_PUBLIC
  std::vector<uint8_t>
  get_parameter_types(const std::vector<std::string> & names) const override;

  RCLCPP_PUBLIC
  rcl_interfaces::msg::ListParametersResult
  list_parameters(const std::vector<std::string> & prefixes, uint64_t depth) const override;

  RCLCPP_PUBLIC
  RCUTILS_WARN_UNUSED
  OnSetParametersCallbackHandle::SharedPtr
  add_on_set_parameters_callback(OnParametersSetCallbackType callback) override;

  RCLCPP_PUBLIC
  void
  remove_on_set_parameters_callback(const OnSetParametersCallbackHandle * const handler) override;

  RCLCPP_PUBLIC
  const std::map<std::string, rclcpp::ParameterValue> &
  get_parameter_overrides() const override;

  using CallbacksContainerType = std::list<OnSetParametersCallbackHandle::WeakPtr>;

private:
  RCLCPP_DISABLE_COPY(NodeParameters)

  // Stand-in internal: where rclcpp's time source reads the parameter events, the node's own
  // time source is told of every successful set here.
  friend class ::rclcpp::Node;
  std::function<void(const std::vector<rclcpp::Parameter> &)> on_parameters_changed_;

  const rclcpp::ParameterValue &
  declare_parameter_helper(
    const std::string & name,
    rclcpp::ParameterType type,
    const rclcpp::ParameterValue & default_value,
    rcl_interfaces::msg::ParameterDescriptor parameter_descriptor,
    bool ignore_override);

  // Puts `name` into `parameters_out` with its initial value (the override unless ignored, else
  // the default) once the type, range and callback checks accept it.
  rcl_interfaces::msg::SetParametersResult
  declare_into(
    const std::string & name,
    const rclcpp::ParameterValue & default_value,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor,
    std::map<std::string, ParameterInfo> & parameters_out,
    CallbacksContainerType & callbacks,
    bool ignore_override);

  // Checks descriptors and callbacks, then writes the values into `parameter_infos`.
  rcl_interfaces::msg::SetParametersResult
  set_atomically_into(
    const std::vector<rclcpp::Parameter> & parameters,
    std::map<std::string, ParameterInfo> & parameter_infos,
    CallbacksContainerType & callbacks,
    bool allow_undeclared);

  rcl_interfaces::msg::SetParametersResult
  call_callbacks(
    const std::vector<rclcpp::Parameter> & parameters,
    CallbacksContainerType & callbacks);

  // Guards against declaring, setting or changing callbacks from inside an on-set callback.
  class MutationGuard;

  // Recursive, so an on-set callback may read parameters on the thread that is setting them.
  mutable std::recursive_mutex mutex_;
  bool parameter_modification_enabled_{true};
  CallbacksContainerType on_parameters_set_callback_container_;
  std::map<std::string, ParameterInfo> parameters_;
  std::map<std::string, rclcpp::ParameterValue> parameter_overrides_;
  bool allow_undeclared_ = false;
  std::string combined_name_;
};

}  // namespace node_interfaces
}  // namespace rclcpp

#endif  // RCLCPP__NODE_INTERFACES__NODE_PARAMETERS_HPP_
