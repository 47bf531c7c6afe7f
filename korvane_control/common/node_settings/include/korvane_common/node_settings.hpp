// A node's settings as one table. Each row names a parameter, its type and default (and the
// environment variable that default comes from, where there is one), its unit, what it means
// and the values it may take. declare_settings declares the rows in order, each with a
// descriptor that carries its description and range so that ROS tools show them,
// and refuses a value outside the range (NaN and infinities included) with one line that
// names the parameter, the value and the range, before that parameter exists: a node built on
// it does not start with a setting that makes no sense. The nodes read their settings once, at
// start-up, so every row is declared read-only: a later set (`ros2 param set`) is refused
// rather than reported done and ignored, while the value given at start-up (a command-line or
// parameter-file override) is the one declared.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rcl_interfaces/msg/parameter_descriptor.hpp"
#include "rclcpp/rclcpp.hpp"

namespace korvane_common
{

// The values a number setting may take: from `from` to `to`, both included, or above `from`
// when `above_from` is set. A floating-point setting must be finite in every case.
struct SettingRange
{
  double from = -std::numeric_limits<double>::max();
  double to = std::numeric_limits<double>::max();
  bool above_from = false;
};

// Any finite number; a floating-point row has this range unless it is given another.
SettingRange any_finite();
SettingRange at_least(double from);
// Above `from`, `from` itself refused: a length, period or rate that cannot be zero.
SettingRange above(double from);
SettingRange between(double from, double to);

struct SettingRow
{
  std::string name;
  // The built-in default, or the one taken from `variable`; its type is the parameter's type.
  rclcpp::ParameterValue default_value;
  // The environment variable the default comes from; empty when the default is built in.
  std::string variable;
  std::string unit;
  std::string description;
  // Integer and floating-point rows only.
  std::optional<SettingRange> range;
  // The earlier row whose value is this one's default, in place of `default_value` (which
  // still gives the type); empty when there is none.
  std::string same_as;
  // No default: the value must be given, and `default_value` only gives the type. Without one
  // the declaration ends with the client library's error for an uninitialized statically
  // typed parameter.
  bool required = false;

  // The same row with its default taken from `variable_name`.
  SettingRow from_variable(std::string variable_name) const;
  // The same row with the value of the earlier row `earlier` as its default.
  SettingRow defaulting_to(std::string earlier) const;
};

SettingRow number_row(
  std::string name, double default_value, std::string unit, std::string description,
  SettingRange range = any_finite());
// Without a range an integer row takes any 64-bit value.
SettingRow integer_row(
  std::string name, std::int64_t default_value, std::string unit, std::string description,
  std::optional<SettingRange> range = std::nullopt);
SettingRow flag_row(std::string name, bool default_value, std::string description);
SettingRow text_row(std::string name, std::string default_value, std::string description);
// A text row without a default (`required`).
SettingRow required_text_row(std::string name, std::string description);
SettingRow text_list_row(
  std::string name, std::vector<std::string> default_value, std::string description);
SettingRow integer_list_row(
  std::string name, std::vector<std::int64_t> default_value, std::string description);

// The descriptor the row is declared with: read-only, its description (with the unit in
// brackets), its range as a floating-point or integer range, and a range above its lower end,
// which a range cannot hold, in its additional constraints.
rcl_interfaces::msg::ParameterDescriptor descriptor_of(const SettingRow & row);

// The refusal of `value` for the row ("wheel_radius must be a finite number > 0, got -0.05"),
// or none when the row takes it. A value of another type is left to the client library, which
// refuses it with its own type error.
std::optional<std::string> refusal(const SettingRow & row, const rclcpp::ParameterValue & value);

// The values the rows were declared with, by name.
class DeclaredSettings
{
public:
  explicit DeclaredSettings(std::map<std::string, rclcpp::ParameterValue> values);

  double number(const std::string & name) const;
  std::int64_t integer(const std::string & name) const;
  bool flag(const std::string & name) const;
  std::string text(const std::string & name) const;
  std::vector<std::string> texts(const std::string & name) const;
  std::vector<std::int64_t> integers(const std::string & name) const;

private:
  const rclcpp::ParameterValue & value(const std::string & name) const;

  std::map<std::string, rclcpp::ParameterValue> values_;
};

// Declares the rows on the node in their order. The value each takes (its override, else its
// default) is checked first: a refused one throws korvane_common::ValueError with the refusal
// line and leaves that parameter and the rows after it undeclared.
DeclaredSettings declare_settings(rclcpp::Node & node, const std::vector<SettingRow> & rows);

}  // namespace korvane_common
