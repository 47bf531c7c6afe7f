/*
 * Holds one dynamically typed parameter value and gives it back only as the type it was stored
 * with. A constructor picks the type from its C++ argument, and the value is kept in the form of a
 * parameter message. Reading goes through two families of get(): the one selected by C++ type
 * forwards to the one selected by ParameterType, which checks the stored type and then returns a
 * reference into the value. A mismatch ends in ParameterTypeException, and no conversion between
 * parameter types is tried.
 */
#ifndef RCLCPP__PARAMETER_VALUE_HPP_
#define RCLCPP__PARAMETER_VALUE_HPP_

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "rcl_interfaces/msg/parameter_type.hpp"
#include "rcl_interfaces/msg/parameter_value.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

// The enumerators take their numbers from the message constants, so a type means the same in the
// enum and in a message. Keep new entries tied to those constants too.
enum ParameterType : uint8_t
{
  PARAMETER_NOT_SET = rcl_interfaces::msg::ParameterType::PARAMETER_NOT_SET,
  PARAMETER_BOOL = rcl_interfaces::msg::ParameterType::PARAMETER_BOOL,
  PARAMETER_INTEGER = rcl_interfaces::msg::ParameterType::PARAMETER_INTEGER,
  PARAMETER_DOUBLE = rcl_interfaces::msg::ParameterType::PARAMETER_DOUBLE,
  PARAMETER_STRING = rcl_interfaces::msg::ParameterType::PARAMETER_STRING,
  PARAMETER_BYTE_ARRAY = rcl_interfaces::msg::ParameterType::PARAMETER_BYTE_ARRAY,
  PARAMETER_BOOL_ARRAY = rcl_interfaces::msg::ParameterType::PARAMETER_BOOL_ARRAY,
  PARAMETER_INTEGER_ARRAY = rcl_interfaces::msg::ParameterType::PARAMETER_INTEGER_ARRAY,
  PARAMETER_DOUBLE_ARRAY = rcl_interfaces::msg::ParameterType::PARAMETER_DOUBLE_ARRAY,
  PARAMETER_STRING_ARRAY = rcl_interfaces::msg::ParameterType::PARAMETER_STRING_ARRAY,
};

/// The type's name as parameter messages and exceptions show it ("integer", "string_array").
RCLCPP_PUBLIC
std::string
to_string(ParameterType type);

// Without this overload the unscoped enum would convert to an integral type and be streamed as a
// character or number, not as its name.
RCLCPP_PUBLIC
std::ostream &
operator<<(std::ostream & os, ParameterType type);

/// Thrown when a ParameterValue is read as a type it does not hold.
class ParameterTypeException : public std::runtime_error
{
public:
  // Reading a string array as an integer gives "expected [integer] got [string_array]".
  RCLCPP_PUBLIC
  ParameterTypeException(ParameterType expected, ParameterType actual)
  : std::runtime_error("expected [" + rclcpp::to_string(expected) + "] got [" +
      rclcpp::to_string(actual) + "]")
  {}
};

/// One parameter value of any of the parameter types, or none (PARAMETER_NOT_SET).
class ParameterValue
{
public:
  /// A value that is not set.
  RCLCPP_PUBLIC
  ParameterValue();
  /// Throws std::runtime_error for a message of an unknown type.
  RCLCPP_PUBLIC
  explicit ParameterValue(const rcl_interfaces::msg::ParameterValue & value);
  RCLCPP_PUBLIC
  explicit ParameterValue(const bool bool_value);
  // Needed beside the int64_t overload: a plain literal such as 5 would otherwise convert equally
  // well to bool, int64_t and the floating point types, and the call would be ambiguous.
  RCLCPP_PUBLIC
  explicit ParameterValue(const int int_value);
  RCLCPP_PUBLIC
  explicit ParameterValue(const int64_t int_value);
  RCLCPP_PUBLIC
  explicit ParameterValue(const float double_value);
  RCLCPP_PUBLIC
  explicit ParameterValue(const double double_value);
  RCLCPP_PUBLIC
  explicit ParameterValue(const std::string & string_value);
  // Without this overload a string literal would pick the bool constructor, because the built-in
  // pointer to bool conversion ranks above the user-defined one to std::string.
  RCLCPP_PUBLIC
  explicit ParameterValue(const char * string_value);
  RCLCPP_PUBLIC
  explicit ParameterValue(const std::vector<uint8_t> & byte_array_value);
  RCLCPP_PUBLIC
  explicit ParameterValue(const std::vector<bool> & bool_array_value);
  // Vectors of different element types do not convert to each other, so int elements need their
  // own overload; they read back as int64_t. The float overload below exists for the same reason
  // and reads back as double.
  RCLCPP_PUBLIC
  explicit ParameterValue(const std::vector<int> & int_array_value);
  RCLCPP_PUBLIC
  explicit ParameterValue(const std::vector<int64_t> & int_array_value);
  RCLCPP_PUBLIC
  explicit ParameterValue(const std::vector<float> & double_array_value);
  RCLCPP_PUBLIC
  explicit ParameterValue(const std::vector<double> & double_array_value);
  RCLCPP_PUBLIC
  explicit ParameterValue(const std::vector<std::string> & string_array_value);

  RCLCPP_PUBLIC
  ParameterType
  get_type() const;

  RCLCPP_PUBLIC
  rcl_interfaces::msg::ParameterValue
  to_value_msg() const;

  RCLCPP_PUBLIC
  bool
  operator==(const ParameterValue & rhs) const;

  RCLCPP_PUBLIC
  bool
  operator!=(const ParameterValue & rhs) const;

  // Reads by parameter type; each throws ParameterTypeException when the value has another type.

  template<ParameterType type>
  typename std::enable_if<type == ParameterType::PARAMETER_BOOL, const bool &>::type
  get() const
  {
    // The check must come before the read: the fields are separate, so reading the wrong one would
    // yield an unrelated value without an error. The other getters of this family follow the same
    // order.
    check_type(ParameterType::PARAMETER_BOOL);
    // The reference points into this object, so it must not outlive the ParameterValue. The same
    // holds for every get() here.
    return value_.bool_value;
  }

  template<ParameterType type>
  typename std::enable_if<type == ParameterType::PARAMETER_INTEGER, const int64_t &>::type
  get() const
  {
    check_type(ParameterType::PARAMETER_INTEGER);
    return value_.integer_value;
  }

  template<ParameterType type>
  typename std::enable_if<type == ParameterType::PARAMETER_DOUBLE, const double &>::type
  get() const
  {
    check_type(ParameterType::PARAMETER_DOUBLE);
    return value_.double_value;
  }

  template<ParameterType type>
  typename std::enable_if<type == ParameterType::PARAMETER_STRING, const std::string &>::type
  get() const
  {
    check_type(ParameterType::PARAMETER_STRING);
    return value_.string_value;
  }

  template<ParameterType type>
  typename std::enable_if<
    type == ParameterType::PARAMETER_BYTE_ARRAY, const std::vector<uint8_t> &>::type
  get() const
  {
    check_type(ParameterType::PARAMETER_BYTE_ARRAY);
    return value_.byte_array_value;
  }

  template<ParameterType type>
  typename std::enable_if<
    type == ParameterType::PARAMETER_BOOL_ARRAY, const std::vector<bool> &>::type
  get() const
  {
    check_type(ParameterType::PARAMETER_BOOL_ARRAY);
    return value_.bool_array_value;
  }

  template<ParameterType type>
  typename std::enable_if<
    type == ParameterType::PARAMETER_INTEGER_ARRAY, const std::vector<int64_t> &>::type
  get() const
  {
    check_type(ParameterType::PARAMETER_INTEGER_ARRAY);
    return value_.integer_array_value;
  }

  template<ParameterType type>
  typename std::enable_if<
    type == ParameterType::PARAMETER_DOUBLE_ARRAY, const std::vector<double> &>::type
  get() const
  {
    check_type(ParameterType::PARAMETER_DOUBLE_ARRAY);
    return value_.double_array_value;
  }

  template<ParameterType type>
  typename std::enable_if<
    type == ParameterType::PARAMETER_STRING_ARRAY, const std::vector<std::string> &>::type
  get() const
  {
    check_type(ParameterType::PARAMETER_STRING_ARRAY);
    return value_.string_array_value;
  }

  // Reads by C++ type: every integral type reads the integer (int64_t), every floating point
  // type the double, and the vectors of them the matching arrays.

  template<typename type>
  typename std::enable_if<std::is_same<type, bool>::value, const bool &>::type
  get() const
  {
    // The argument is now an enumerator, not a type, so this selects the checked getter above and
    // does not recurse.
    return get<ParameterType::PARAMETER_BOOL>();
  }

  // bool is itself an integral type, so it has to be excluded here or get<bool>() would match two
  // overloads. The result keeps the stored width: get<int>() returns const int64_t &, and any
  // narrowing is left to the caller.
  template<typename type>
  typename std::enable_if<
    std::is_integral<type>::value && !std::is_same<type, bool>::value, const int64_t &>::type
  get() const
  {
    return get<ParameterType::PARAMETER_INTEGER>();
  }

  // get<float>() also returns const double &. An integer value is not widened for it: reading a
  // stored 5 as double throws.
  template<typename type>
  typename std::enable_if<std::is_floating_point<type>::value, const double &>::type
  get() const
  {
    return get<ParameterType::PARAMETER_DOUBLE>();
  }

  // Convertibility, not identity, is tested, so get<const char *>() works as well as
  // get<std::string>(); both return the stored std::string.
  template<typename type>
  typename std::enable_if<std::is_convertible<type, std::string>::value, const std::string &>::type
  get() const
  {
    return get<ParameterType::PARAMETER_STRING>();
  }

  // Since vectors of different element types are not convertible to one another, at most one of
  // the array overloads matches a given vector type.
  template<typename type>
  typename std::enable_if<
    std::is_convertible<type, const std::vector<uint8_t> &>::value,
    const std::vector<uint8_t> &>::type
  get() const
  {
    return get<ParameterType::PARAMETER_BYTE_ARRAY>();
  }

  template<typename type>
  typename std::enable_if<
    std::is_convertible<type, const std::vector<bool> &>::value,
    const std::vector<bool> &>::type
  get() const
  {
    return get<ParameterType::PARAMETER_BOOL_ARRAY>();
  }

  // Asking for std::vector<int> returns the stored std::vector<int64_t>, which a caller cannot
  // assign to a std::vector<int> without converting the elements itself.
  template<typename type>
  typename std::enable_if<
    std::is_convertible<type, const std::vector<int> &>::value ||
    std::is_convertible<type, const std::vector<int64_t> &>::value,
    const std::vector<int64_t> &>::type
  get() const
  {
    return get<ParameterType::PARAMETER_INTEGER_ARRAY>();
  }

  // As with integers, get<std::vector<float>>() gives a reference to the stored vector of double.
  template<typename type>
  typename std::enable_if<
    std::is_convertible<type, const std::vector<float> &>::value ||
    std::is_convertible<type, const std::vector<double> &>::value,
    const std::vector<double> &>::type
  get() const
  {
    return get<ParameterType::PARAMETER_DOUBLE_ARRAY>();
  }

  template<typename type>
  typename std::enable_if<
    std::is_convertible<type, const std::vector<std::string> &>::value,
    const std::vector<std::string> &>::type
  get() const
  {
    return get<ParameterType::PARAMETER_STRING_ARRAY>();
  }

private:
  // The single gate in front of every typed read. A value that is not set fails it for each type
  // that has a getter, since none of them expects PARAMETER_NOT_SET.
  void check_type(ParameterType expected) const
  {
    if (get_type() != expected) {
      throw ParameterTypeException(expected, get_type());
    }
  }

  // Kept whole in message form; the getters return references to its fields, so replacing or
  // destroying this object ends their validity.
  rcl_interfaces::msg::ParameterValue value_;
};

/// The value as text: "not set", "true"/"false", decimal numbers, the string itself, or
/// "[a, b]" lists (byte arrays in hexadecimal).
RCLCPP_PUBLIC
std::string
to_string(const ParameterValue & value);

}  // namespace rclcpp

#endif  // RCLCPP__PARAMETER_VALUE_HPP_
