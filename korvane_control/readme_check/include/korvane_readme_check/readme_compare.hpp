// The README's rows of one unit against what its nodes really have. Every finding is one line
// that names the name, the unit and, for a row, its README line.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "korvane_common/node_settings.hpp"
#include "korvane_readme_check/node_surface.hpp"
#include "korvane_readme_check/readme_tables.hpp"
#include "rclcpp/rclcpp.hpp"

namespace korvane_readme_check
{

using Findings = std::vector<std::string>;

// Each name without a row of its kind, and each row that matches no name.
Findings compare_names(
  const Unit & unit, const std::string & unit_name, Kind kind, const std::set<std::string> & names);

// Names, then per parameter its Type cell and, where `holds_default` says the value is the
// built-in default and the Default cell is one value in backticks, that value. Texts are
// written in double quotes (`"map"`); an unquoted text such as `<name>_link` is not compared.
// A Default cell "none: leave the key out" stands for the empty list.
Findings compare_parameters(
  const Unit & unit, const std::string & unit_name,
  const std::map<std::string, rclcpp::ParameterValue> & parameters,
  const std::function<bool(const std::string &)> & holds_default);

// A node's settings table against the unit's Parameter rows: each row needs a README row of
// its type; where the README has a Unit column its cell is the row's unit, and where the row's
// default comes from a variable, the Variable column names that variable first.
Findings compare_setting_rows(
  const Unit & unit, const std::string & unit_name,
  const std::vector<korvane_common::SettingRow> & rows);

// The unit's "Node name: " line against the name its node takes.
Findings compare_node_name(
  const Unit & unit, const std::string & unit_name, const std::string & node_name);

// Names, then per topic the Type cell and the Direction cell ("publishes", "subscribes" or
// "publishes and subscribes").
Findings compare_topics(
  const Unit & unit, const std::string & unit_name, const std::map<std::string, TopicUse> & topics);

// Names, then per service the Type cell.
Findings compare_services(
  const Unit & unit, const std::string & unit_name,
  const std::map<std::string, std::vector<std::string>> & services);

// Names, then per action the Type cell and the Role cell ("serves", "calls" or "serves and
// calls").
Findings compare_actions(
  const Unit & unit, const std::string & unit_name,
  const std::map<std::string, ActionUse> & actions);

// The TARVOS_ variables the unit lists: the names of its Variable rows and those in the
// Variable column of its Parameter rows.
std::set<std::string> listed_variables(const Unit & unit);

// The variable a Parameter row names first in its Variable column: the one whose value
// becomes the parameter's default when it is set.
std::optional<std::string> default_variable(const Row & row);

// The Default cell's value read as a value of `type`; none when the text does not read so.
std::optional<rclcpp::ParameterValue> read_default(
  const std::string & text, rclcpp::ParameterType type);

// A value in the README's form: `"map"`, `0.35`, `["grid"]`.
std::string value_text(const rclcpp::ParameterValue & value);

// The first row of `kind` whose name pattern matches `name`.
const Row * row_for(const Unit & unit, Kind kind, const std::string & name);

}  // namespace korvane_readme_check
