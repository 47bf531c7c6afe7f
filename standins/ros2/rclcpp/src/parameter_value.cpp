/*
 * Holds a parameter value as a ROS message whose type field tells which payload field is
 * meaningful, and turns types and values into text. Each typed constructor fills one payload field
 * and sets the matching type; the constructor taking a message copies it and checks the type
 * instead. Reading, printing and comparing all depend on that pairing of type and payload.
 */
#include "rclcpp/parameter_value.hpp"

#include <ios>
#include <sstream>
#include <string>
#include <vector>

namespace rclcpp
{

std::string
to_string(const ParameterType type)
{
  switch (type) {
    case ParameterType::PARAMETER_NOT_SET:
      return "not set";
    case ParameterType::PARAMETER_BOOL:
      return "bool";
    case ParameterType::PARAMETER_INTEGER:
      return "integer";
    case ParameterType::PARAMETER_DOUBLE:
      return "double";
    case ParameterType::PARAMETER_STRING:
      return "string";
    case ParameterType::PARAMETER_BYTE_ARRAY:
      return "byte_array";
    case ParameterType::PARAMETER_BOOL_ARRAY:
      return "bool_array";
    case ParameterType::PARAMETER_INTEGER_ARRAY:
      return "integer_array";
    case ParameterType::PARAMETER_DOUBLE_ARRAY:
      return "double_array";
    case ParameterType::PARAMETER_STRING_ARRAY:
      return "string_array";
    default:
      return "unknown type";
  }
}

std::ostream &
operator<<(std::ostream & os, const ParameterType type)
{
  os << rclcpp::to_string(type);
  return os;
}

namespace
{

// "[a, b, c]" with the stream flags given (hexadecimal bytes, boolalpha).
template<typename ValueT, typename PrintT = ValueT>
std::string
array_to_string(const std::vector<ValueT> & array, std::ios::fmtflags flags = std::ios::dec)
{
  std::ostringstream text;
  // The mask clears the number base and boolalpha before the given flags are set. Passing only
  // boolalpha therefore leaves no base flag, which still prints integers in decimal.
  text.setf(flags, std::ios_base::basefield | std::ios::boolalpha);
  text << std::showbase << "[";
  bool first = true;
  for (const ValueT & value : array) {
    if (!first) {
      text << ", ";
    }
    first = false;
    // PrintT matters for bytes: a uint8_t would be streamed as a character, while an int prints as
    // a number.
    text << static_cast<PrintT>(value);
  }
  text << "]";
  return text.str();
}

}  // namespace

std::string
to_string(const ParameterValue & value)
{
  switch (value.get_type()) {
    case ParameterType::PARAMETER_NOT_SET:
      return "not set";
    case ParameterType::PARAMETER_BOOL:
      return value.get<bool>() ? "true" : "false";
    case ParameterType::PARAMETER_INTEGER:
      return std::to_string(value.get<int64_t>());
    case ParameterType::PARAMETER_DOUBLE:
      // std::to_string always writes six decimals, so 0.5 becomes "0.500000".
      return std::to_string(value.get<double>());
    case ParameterType::PARAMETER_STRING:
      return value.get<std::string>();
    case ParameterType::PARAMETER_BYTE_ARRAY:
      // With showbase, the bytes 0 and 255 print as "[0, 0xff]", since zero gets no prefix.
      return array_to_string<uint8_t, int>(value.get<std::vector<uint8_t>>(), std::ios::hex);
    case ParameterType::PARAMETER_BOOL_ARRAY:
      return array_to_string(value.get<std::vector<bool>>(), std::ios::boolalpha);
    case ParameterType::PARAMETER_INTEGER_ARRAY:
      return array_to_string(value.get<std::vector<int64_t>>());
    case ParameterType::PARAMETER_DOUBLE_ARRAY:
      // Elements use the stream's default format, unlike a single double: 0.5 appears here as
      // "0.5".
      return array_to_string(value.get<std::vector<double>>());
    case ParameterType::PARAMETER_STRING_ARRAY:
      return array_to_string(value.get<std::vector<std::string>>());
    default:
      return "unknown type";
  }
}

ParameterValue::ParameterValue()
{
  value_.type = rcl_interfaces::msg::ParameterType::PARAMETER_NOT_SET;
}

ParameterValue::ParameterValue(const rcl_interfaces::msg::ParameterValue & value)
{
  value_ = value;
  // Accepts just the listed types. A message with type 42 throws "Unknown type: 42", and no object
  // is created.
  switch (value.type) {
    case PARAMETER_NOT_SET:
    case PARAMETER_BOOL:
    case PARAMETER_INTEGER:
    case PARAMETER_DOUBLE:
    case PARAMETER_STRING:
    case PARAMETER_BYTE_ARRAY:
    case PARAMETER_BOOL_ARRAY:
    case PARAMETER_INTEGER_ARRAY:
    case PARAMETER_DOUBLE_ARRAY:
    case PARAMETER_STRING_ARRAY:
      break;
    default:
      throw std::runtime_error("Unknown type: " + std::to_string(value.type));
  }
}

ParameterValue::ParameterValue(const bool bool_value)
{
  value_.bool_value = bool_value;
  value_.type = PARAMETER_BOOL;
}

// An exact match for int keeps a call with a plain literal such as 5 from being ambiguous between
// the bool, int64_t and double overloads.
ParameterValue::ParameterValue(const int int_value)
: ParameterValue(static_cast<int64_t>(int_value))
{}

ParameterValue::ParameterValue(const int64_t int_value)
{
  value_.integer_value = int_value;
  value_.type = PARAMETER_INTEGER;
}

ParameterValue::ParameterValue(const float double_value)
: ParameterValue(static_cast<double>(double_value))
{}

ParameterValue::ParameterValue(const double double_value)
{
  value_.double_value = double_value;
  value_.type = PARAMETER_DOUBLE;
}

ParameterValue::ParameterValue(const std::string & string_value)
{
  value_.string_value = string_value;
  value_.type = PARAMETER_STRING;
}

// Without this overload a string literal would pick the bool constructor, because pointer to bool
// is a built-in conversion and ranks above building a std::string. The pointer must refer to a
// null-terminated string.
ParameterValue::ParameterValue(const char * string_value)
: ParameterValue(std::string(string_value))
{}

ParameterValue::ParameterValue(const std::vector<uint8_t> & byte_array_value)
{
  value_.byte_array_value = byte_array_value;
  value_.type = PARAMETER_BYTE_ARRAY;
}

ParameterValue::ParameterValue(const std::vector<bool> & bool_array_value)
{
  value_.bool_array_value = bool_array_value;
  value_.type = PARAMETER_BOOL_ARRAY;
}

ParameterValue::ParameterValue(const std::vector<int> & int_array_value)
{
  // The vector types differ, so elements are widened to int64_t one by one.
  value_.integer_array_value.assign(int_array_value.cbegin(), int_array_value.cend());
  value_.type = PARAMETER_INTEGER_ARRAY;
}

ParameterValue::ParameterValue(const std::vector<int64_t> & int_array_value)
{
  value_.integer_array_value = int_array_value;
  value_.type = PARAMETER_INTEGER_ARRAY;
}

ParameterValue::ParameterValue(const std::vector<float> & double_array_value)
{
  // Widening keeps the float's exact value, so 0.1f does not become equal to the double 0.1.
  value_.double_array_value.assign(double_array_value.cbegin(), double_array_value.cend());
  value_.type = PARAMETER_DOUBLE_ARRAY;
}

ParameterValue::ParameterValue(const std::vector<double> & double_array_value)
{
  value_.double_array_value = double_array_value;
  value_.type = PARAMETER_DOUBLE_ARRAY;
}

ParameterValue::ParameterValue(const std::vector<std::string> & string_array_value)
{
  value_.string_array_value = string_array_value;
  value_.type = PARAMETER_STRING_ARRAY;
}

ParameterType
ParameterValue::get_type() const
{
  return static_cast<ParameterType>(value_.type);
}

rcl_interfaces::msg::ParameterValue
ParameterValue::to_value_msg() const
{
  return value_;
}

// Compares the whole message, type included, so integer 1 and double 1.0 are different. Payload
// fields that the type does not select count too, which can matter for values built from a
// message.
bool
ParameterValue::operator==(const ParameterValue & rhs) const
{
  return value_ == rhs.value_;
}

bool
ParameterValue::operator!=(const ParameterValue & rhs) const
{
  return value_ != rhs.value_;
}

}  // namespace rclcpp
