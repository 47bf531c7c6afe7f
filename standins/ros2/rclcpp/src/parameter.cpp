/*
 * Pairs a name with a ParameterValue and passes typed reads, comparison and message conversion on
 * to that value. Text output runs in one chain: the stream operators call to_string, which wraps
 * entries from _to_json_dict_entry in braces, and each entry takes its value text from the
 * ParameterValue overload of to_string. Nothing here changes a parameter after construction.
 */
#include "rclcpp/parameter.hpp"

#include <string>
#include <vector>

#include "rclcpp/node_interfaces/node_parameters.hpp"

namespace rclcpp
{

// The value is default-constructed, so its type is PARAMETER_NOT_SET until another parameter is
// assigned over it.
Parameter::Parameter()
: name_("")
{}

Parameter::Parameter(const std::string & name)
: name_(name), value_()
{}

Parameter::Parameter(const std::string & name, const ParameterValue & value)
: name_(name), value_(value)
{}

Parameter::Parameter(const rclcpp::node_interfaces::ParameterInfo & parameter_info)
: Parameter(parameter_info.descriptor.name, parameter_info.value)
{}

// Both name and value must match, so equal values under different names compare unequal.
bool
Parameter::operator==(const Parameter & rhs) const
{
  return name_ == rhs.name_ && value_ == rhs.value_;
}

bool
Parameter::operator!=(const Parameter & rhs) const
{
  return !(*this == rhs);
}

ParameterType
Parameter::get_type() const
{
  return value_.get_type();
}

std::string
Parameter::get_type_name() const
{
  return rclcpp::to_string(get_type());
}

const std::string &
Parameter::get_name() const
{
  return name_;
}

rcl_interfaces::msg::ParameterValue
Parameter::get_value_message() const
{
  return value_.to_value_msg();
}

// Hands out a reference to the member, not a copy, so it must not outlive this Parameter.
const rclcpp::ParameterValue &
Parameter::get_parameter_value() const
{
  return value_;
}

bool
Parameter::as_bool() const
{
  return get_value<ParameterType::PARAMETER_BOOL>();
}

int64_t
Parameter::as_int() const
{
  return get_value<ParameterType::PARAMETER_INTEGER>();
}

double
Parameter::as_double() const
{
  return get_value<ParameterType::PARAMETER_DOUBLE>();
}

const std::string &
Parameter::as_string() const
{
  return get_value<ParameterType::PARAMETER_STRING>();
}

const std::vector<uint8_t> &
Parameter::as_byte_array() const
{
  return get_value<ParameterType::PARAMETER_BYTE_ARRAY>();
}

const std::vector<bool> &
Parameter::as_bool_array() const
{
  return get_value<ParameterType::PARAMETER_BOOL_ARRAY>();
}

const std::vector<int64_t> &
Parameter::as_integer_array() const
{
  return get_value<ParameterType::PARAMETER_INTEGER_ARRAY>();
}

const std::vector<double> &
Parameter::as_double_array() const
{
  return get_value<ParameterType::PARAMETER_DOUBLE_ARRAY>();
}

const std::vector<std::string> &
Parameter::as_string_array() const
{
  return get_value<ParameterType::PARAMETER_STRING_ARRAY>();
}

// The ParameterValue constructor checks the type number and throws std::runtime_error for an
// unknown one, so a malformed message yields no Parameter.
Parameter
Parameter::from_parameter_msg(const rcl_interfaces::msg::Parameter & parameter)
{
  return Parameter(parameter.name, ParameterValue(parameter.value));
}

rcl_interfaces::msg::Parameter
Parameter::to_parameter_msg() const
{
  rcl_interfaces::msg::Parameter parameter;
  parameter.name = name_;
  parameter.value = value_.to_value_msg();
  return parameter;
}

std::string
Parameter::value_to_string() const
{
  return rclcpp::to_string(value_);
}

// Builds one entry without outer braces, so that both to_string overloads can share it. The value
// is quoted whatever its type: an integer 10 named rate gives "rate": {"type": "integer", "value":
// "10"}.
std::string
_to_json_dict_entry(const Parameter & param)
{
  return "\"" + param.get_name() + "\": {\"type\": \"" + param.get_type_name() +
         "\", \"value\": \"" + param.value_to_string() + "\"}";
}

std::string
to_string(const Parameter & param)
{
  return "{" + _to_json_dict_entry(param) + "}";
}

// Puts all entries in a single pair of braces, in vector order. An empty vector gives "{}".
std::string
to_string(const std::vector<Parameter> & parameters)
{
  std::string text = "{";
  bool first = true;
  for (const Parameter & parameter : parameters) {
    // The separator goes before every entry but the first, which leaves no trailing comma.
    if (!first) {
      text += ", ";
    }
    first = false;
    text += _to_json_dict_entry(parameter);
  }
  return text + "}";
}

std::ostream &
operator<<(std::ostream & os, const rclcpp::Parameter & pv)
{
  os << rclcpp::to_string(pv);
  return os;
}

std::ostream &
operator<<(std::ostream & os, const std::vector<Parameter> & parameters)
{
  os << rclcpp::to_string(parameters);
  return os;
}

}  // namespace rclcpp
