/*
 * Describes node parameters as rows, turns each row into a ROS descriptor and declares the rows on
 * a node. The row builders fill a SettingRow; descriptor_of and refusal both read its range, one
 * for the published description and one for the start-up check. declare_settings walks the rows in
 * order, refuses a value out of range before the node has that parameter, and collects what the
 * node returns. The order matters, since a row may take its default from an earlier one. The
 * collected values come back as a DeclaredSettings, read by name and type.
 */
#include "korvane_common/node_settings.hpp"

#include <cmath>
#include <utility>

#include "korvane_common/errors.hpp"
#include "korvane_common/number_text.hpp"

namespace korvane_common
{

namespace
{

// Range ends read as written in a table: 0 rather than 0.0.
std::string bound_text(double value)
{
  // A bound of 0.0 prints as 0 while 0.5 stays 0.5; the size test keeps at least one character of
  // the number.
  std::string text = double_text(value);
  if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) {
    text.erase(text.size() - 2);
  }
  return text;
}

bool unbounded_below(const SettingRange & range)
{
  // An open lower end counts as a bound even at the lowest double, so it is still printed with its
  // "> ".
  return !range.above_from && range.from <= -std::numeric_limits<double>::max();
}

bool unbounded_above(const SettingRange & range)
{
  return range.to >= std::numeric_limits<double>::max();
}

// "> 0", ">= 1", "<= 180", "from 0 to 1"; empty without bounds.
std::string range_words(const SettingRange & range)
{
  const bool below = !unbounded_below(range);
  const bool above = !unbounded_above(range);
  if (below && above && !range.above_from) {
    return "from " + bound_text(range.from) + " to " + bound_text(range.to);
  }
  // "from ... to" includes both ends, so an open lower end is worded in parts: above 0 and up to 1
  // gives "> 0 and <= 1".
  std::string words;
  if (below) {
    words = (range.above_from ? "> " : ">= ") + bound_text(range.from);
  }
  if (above) {
    words += (words.empty() ? "<= " : " and <= ") + bound_text(range.to);
  }
  return words;
}

std::string with_range(const std::string & what, const SettingRange & range)
{
  const std::string words = range_words(range);
  return words.empty() ? what : what + " " + words;
}

bool in_range(double value, const SettingRange & range)
{
  // NaN compares false with either operator, so it lies outside every range.
  const bool low_ok = range.above_from ? value > range.from : value >= range.from;
  return low_ok && value <= range.to;
}

std::int64_t integer_end(double end)
{
  // The ends of an integer row are integers; the unbounded ends stand for the 64-bit limits.
  if (end <= static_cast<double>(std::numeric_limits<std::int64_t>::min())) {
    return std::numeric_limits<std::int64_t>::min();
  }
  // As a double the largest 64-bit integer rounds up to 2^63, which no longer fits the type.
  // Catching it here keeps the cast below within its limits.
  if (end >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(end);
}

SettingRow make_row(
  std::string name, rclcpp::ParameterValue value, std::string unit, std::string description,
  std::optional<SettingRange> range)
{
  SettingRow row;
  row.name = std::move(name);
  row.default_value = std::move(value);
  row.unit = std::move(unit);
  row.description = std::move(description);
  row.range = range;
  return row;
}

}  // namespace

SettingRange any_finite()
{
  return SettingRange{};
}

SettingRange at_least(double from)
{
  SettingRange range;
  range.from = from;
  return range;
}

// Leaves the end itself out: above(0.0) refuses 0.0 but takes 1e-300.
SettingRange above(double from)
{
  SettingRange range;
  range.from = from;
  range.above_from = true;
  return range;
}

SettingRange between(double from, double to)
{
  SettingRange range;
  range.from = from;
  range.to = to;
  return range;
}

// Returns a changed copy, so the call can be chained onto a row builder and the row it starts from
// stays as it was.
SettingRow SettingRow::from_variable(std::string variable_name) const
{
  SettingRow row = *this;
  row.variable = std::move(variable_name);
  return row;
}

// The named row must stand before this one in the list given to declare_settings, which looks its
// value up among those already taken. The row's own default_value still fixes the parameter type.
SettingRow SettingRow::defaulting_to(std::string earlier) const
{
  SettingRow row = *this;
  row.same_as = std::move(earlier);
  return row;
}

SettingRow number_row(
  std::string name, double default_value, std::string unit, std::string description,
  SettingRange range)
{
  return make_row(
    std::move(name), rclcpp::ParameterValue(default_value), std::move(unit),
    std::move(description), range);
}

// The bounds are doubles even here, so an end beyond 2^53 may be rounded before integer_end turns
// it back into an integer.
SettingRow integer_row(
  std::string name, std::int64_t default_value, std::string unit, std::string description,
  std::optional<SettingRange> range)
{
  return make_row(
    std::move(name), rclcpp::ParameterValue(default_value), std::move(unit),
    std::move(description), range);
}

// Without a range, refusal lets each value through and the descriptor carries no limits.
SettingRow flag_row(std::string name, bool default_value, std::string description)
{
  return make_row(
    std::move(name), rclcpp::ParameterValue(default_value), "", std::move(description),
    std::nullopt);
}

SettingRow text_row(std::string name, std::string default_value, std::string description)
{
  return make_row(
    std::move(name), rclcpp::ParameterValue(std::move(default_value)), "",
    std::move(description), std::nullopt);
}

SettingRow required_text_row(std::string name, std::string description)
{
  // The default serves to give the parameter its type; declare_settings does not fall back on it
  // when the value is missing.
  SettingRow row = text_row(std::move(name), "", std::move(description));
  row.required = true;
  return row;
}

SettingRow text_list_row(
  std::string name, std::vector<std::string> default_value, std::string description)
{
  return make_row(
    std::move(name), rclcpp::ParameterValue(std::move(default_value)), "",
    std::move(description), std::nullopt);
}

SettingRow integer_list_row(
  std::string name, std::vector<std::int64_t> default_value, std::string description)
{
  return make_row(
    std::move(name), rclcpp::ParameterValue(std::move(default_value)), "",
    std::move(description), std::nullopt);
}

rcl_interfaces::msg::ParameterDescriptor descriptor_of(const SettingRow & row)
{
  rcl_interfaces::msg::ParameterDescriptor descriptor;
  descriptor.name = row.name;
  descriptor.type = static_cast<std::uint8_t>(row.default_value.get_type());
  // The node refuses later sets, so the values collected at start-up stay equal to the ones it
  // holds.
  descriptor.read_only = true;
  descriptor.description = row.unit.empty() ? row.description :
    row.description + " [" + row.unit + "]";
  if (!row.range) {
    return descriptor;
  }
  const SettingRange & range = *row.range;
  if (row.default_value.get_type() == rclcpp::PARAMETER_INTEGER) {
    rcl_interfaces::msg::IntegerRange integers;
    // Above an integer end is at least the next one.
    integers.from_value = integer_end(range.from);
    // "Above 0" becomes "from 1". At the largest integer the step is left out, as it would
    // overflow.
    if (range.above_from && integers.from_value < std::numeric_limits<std::int64_t>::max()) {
      ++integers.from_value;
    }
    integers.to_value = integer_end(range.to);
    integers.step = 0;
    descriptor.integer_range.push_back(integers);
  } else if (row.default_value.get_type() == rclcpp::PARAMETER_DOUBLE) {
    // A range holds its ends; the smallest double above the lower end stands for "above it",
    // and the constraint says so in words.
    rcl_interfaces::msg::FloatingPointRange numbers;
    numbers.from_value = range.above_from ? std::nextafter(range.from, range.to) : range.from;
    numbers.to_value = range.to;
    numbers.step = 0.0;
    descriptor.floating_point_range.push_back(numbers);
    descriptor.additional_constraints = with_range("a finite number", range);
  }
  return descriptor;
}

std::optional<std::string> refusal(const SettingRow & row, const rclcpp::ParameterValue & value)
{
  // A value of another type is passed on without a message, because declare_parameter reports the
  // type error itself.
  if (!row.range || value.get_type() != row.default_value.get_type()) {
    return std::nullopt;
  }
  const SettingRange & range = *row.range;
  if (value.get_type() == rclcpp::PARAMETER_DOUBLE) {
    const double number = value.get<double>();
    if (std::isfinite(number) && in_range(number, range)) {
      return std::nullopt;
    }
    return row.name + " must be " + with_range("a finite number", range) + ", got " +
           double_text(number);
  }
  if (value.get_type() == rclcpp::PARAMETER_INTEGER) {
    const std::int64_t number = value.get<std::int64_t>();
    // Checking against the descriptor's own range keeps the check and the published limits equal.
    // For "above 0" the test is >= 1, while the message still says "> 0".
    const auto descriptor = descriptor_of(row);
    const auto & integers = descriptor.integer_range.at(0);
    if (number >= integers.from_value && number <= integers.to_value) {
      return std::nullopt;
    }
    return row.name + " must be " + with_range("an integer", range) + ", got " +
           std::to_string(number);
  }
  return std::nullopt;
}

DeclaredSettings::DeclaredSettings(std::map<std::string, rclcpp::ParameterValue> values)
: values_(std::move(values))
{
}

// The reference points into the stored map, so it must not outlive this object. An unknown name
// throws instead of yielding an empty value.
const rclcpp::ParameterValue & DeclaredSettings::value(const std::string & name) const
{
  const auto it = values_.find(name);
  if (it == values_.end()) {
    throw std::out_of_range("no setting named " + name);
  }
  return it->second;
}

// Like the other typed readers it does not convert: asking for a double from an integer row throws
// the client library's type exception.
double DeclaredSettings::number(const std::string & name) const
{
  return value(name).get<double>();
}

std::int64_t DeclaredSettings::integer(const std::string & name) const
{
  return value(name).get<std::int64_t>();
}

bool DeclaredSettings::flag(const std::string & name) const
{
  return value(name).get<bool>();
}

std::string DeclaredSettings::text(const std::string & name) const
{
  return value(name).get<std::string>();
}

std::vector<std::string> DeclaredSettings::texts(const std::string & name) const
{
  return value(name).get<std::vector<std::string>>();
}

std::vector<std::int64_t> DeclaredSettings::integers(const std::string & name) const
{
  return value(name).get<std::vector<std::int64_t>>();
}

DeclaredSettings declare_settings(rclcpp::Node & node, const std::vector<SettingRow> & rows)
{
  const auto overrides = node.get_node_parameters_interface()->get_parameter_overrides();
  std::map<std::string, rclcpp::ParameterValue> values;
  for (const SettingRow & row : rows) {
    // A same_as name that has not been handled yet makes at() throw std::out_of_range. The
    // reference into the map stays valid when later entries are added.
    const rclcpp::ParameterValue & default_value =
      row.same_as.empty() ? row.default_value : values.at(row.same_as);
    const auto given = overrides.find(row.name);
    if (row.required && given == overrides.end()) {
      // Declared from its type alone, as the client library declares a statically typed
      // parameter that must be given; it refuses the missing value.
      const rclcpp::ParameterValue & declared =
        node.declare_parameter(row.name, row.default_value.get_type(), descriptor_of(row));
      // Covers a client library that returns an unset value instead of throwing, so both ways end
      // in the same exception.
      if (declared.get_type() != row.default_value.get_type()) {
        throw rclcpp::exceptions::UninitializedStaticallyTypedParameterException(row.name);
      }
      values[row.name] = declared;
      continue;
    }
    // Just the value that will be used is checked: a default out of range does no harm when a good
    // override replaces it.
    const rclcpp::ParameterValue & taken =
      given != overrides.end() ? given->second : default_value;
    if (const auto refused = refusal(row, taken)) {
      throw ValueError(*refused);
    }
    // The default is passed, not the taken value, because the node applies the override itself. A
    // throw here or above leaves the earlier rows declared and the later ones undeclared.
    values[row.name] = node.declare_parameter(row.name, default_value, descriptor_of(row));
  }
  return DeclaredSettings(std::move(values));
}

}  // namespace korvane_common
