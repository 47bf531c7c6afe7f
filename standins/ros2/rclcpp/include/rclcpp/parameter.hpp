#ifndef RCLCPP__PARAMETER_HPP_
#define RCLCPP__PARAMETER_HPP_

#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "rcl_interfaces/msg/parameter.hpp"
#include "rcl_interfaces/msg/parameter_value.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/parameter_value.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

namespace node_interfaces
{
struct ParameterInfo;
}  // namespace node_interfaces

/// A named parameter value.
class Parameter
{
public:
  /// An unnamed parameter whose value is not set.
  RCLCPP_PUBLIC
  Parameter();

  /// A named parameter whose value is not set.
  RCLCPP_PUBLIC
  explicit Parameter(const std::string & name);

  RCLCPP_PUBLIC
  Parameter(const std::string & name, const ParameterValue & value);

  /// Any value a ParameterValue can be built from.
  template<typename ValueTypeT>
  Parameter(const std::string & name, ValueTypeT value)
  : Parameter(name, ParameterValue(value))
  {}

  /// The name and value a node keeps for one of its parameters.
  RCLCPP_PUBLIC
  explicit Parameter(const rclcpp::node_interfaces::ParameterInfo & parameter_info);

  RCLCPP_PUBLIC
  bool
  operator==(const Parameter & rhs) const;

  RCLCPP_PUBLIC
  bool
  operator!=(const Parameter & rhs) const;

  RCLCPP_PUBLIC
  ParameterType
  get_type() const;

  RCLCPP_PUBLIC
  std::string
  get_type_name() const;

  RCLCPP_PUBLIC
  const std::string &
  get_name() const;

  RCLCPP_PUBLIC
  rcl_interfaces::msg::ParameterValue
  get_value_message() const;

  RCLCPP_PUBLIC
  const rclcpp::ParameterValue &
  get_parameter_value() const;

  /// The value as the given parameter type; throws rclcpp::ParameterTypeException.
  template<ParameterType ParamT>
  decltype(auto)
  get_value() const
  {
    return value_.get<ParamT>();
  }

  /// A copy of the value as the given C++ type (rclcpp::ParameterValue gives the value itself,
  /// rclcpp::Parameter this parameter); throws
  /// rclcpp::exceptions::InvalidParameterTypeException, which names the parameter.
  template<typename T>
  decltype(auto)
  get_value() const;

  /// Throw rclcpp::ParameterTypeException when the value has another type.
  RCLCPP_PUBLIC
  bool
  as_bool() const;

  RCLCPP_PUBLIC
  int64_t
  as_int() const;

  RCLCPP_PUBLIC
  double
  as_double() const;

  RCLCPP_PUBLIC
  const std::string &
  as_string() const;

  RCLCPP_PUBLIC
  const std::vector<uint8_t> &
  as_byte_array() const;

  RCLCPP_PUBLIC
  const std::vector<bool> &
  as_bool_array() const;

  RCLCPP_PUBLIC
  const std::vector<int64_t> &
  as_integer_array() const;

  RCLCPP_PUBLIC
  const std::vector<double> &
  as_double_array() const;

  RCLCPP_PUBLIC
  const std::vector<std::string> &
  as_string_array() const;

  RCLCPP_PUBLIC
  static Parameter
  from_parameter_msg(const rcl_interfaces::msg::Parameter & parameter);

  RCLCPP_PUBLIC
  rcl_interfaces::msg::Parameter
  to_parameter_msg() const;

  RCLCPP_PUBLIC
  std::string
  value_to_string() const;

private:
  std::string name_;
  ParameterValue value_;
};

/// `"name": {"type": "integer", "value": "5"}`
RCLCPP_PUBLIC
std::string
_to_json_dict_entry(const Parameter & param);

/// `{"name": {"type": "integer", "value": "5"}}`
RCLCPP_PUBLIC
std::string
to_string(const Parameter & param);

/// The parameters as one JSON-like dictionary, in their order.
RCLCPP_PUBLIC
std::string
to_string(const std::vector<Parameter> & parameters);

RCLCPP_PUBLIC
std::ostream &
operator<<(std::ostream & os, const rclcpp::Parameter & pv);

RCLCPP_PUBLIC
std::ostream &
operator<<(std::ostream & os, const std::vector<Parameter> & parameters);

namespace detail
{

// Copies, as get_value<T>() returns them.
template<typename T>
auto
parameter_value_as(const ParameterValue & value)
{
  if constexpr (std::is_same<T, ParameterValue>::value) {
    return value;
  } else {
    return value.get<T>();
  }
}

}  // namespace detail

template<typename T>
decltype(auto)
Parameter::get_value() const
{
  if constexpr (std::is_same<T, Parameter>::value) {
    return static_cast<const Parameter &>(*this);
  } else {
    try {
      return detail::parameter_value_as<T>(value_);
    } catch (const ParameterTypeException & ex) {
      throw exceptions::InvalidParameterTypeException(name_, ex.what());
    }
  }
}

}  // namespace rclcpp

#endif  // RCLCPP__PARAMETER_HPP_
