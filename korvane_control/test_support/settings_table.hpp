// A node's start-up held against its settings table: every number row refuses NaN, the
// infinities and the values just outside its range with its one line and leaves the node
// unbuilt, takes the closed ends of its range, and the node describes every row with its
// description and range.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvane_common/errors.hpp"
#include "korvane_common/node_settings.hpp"
#include "korvane_common/number_text.hpp"
#include "rclcpp/rclcpp.hpp"

namespace korvane_control::testing
{

using NodeMaker =
  std::function<std::shared_ptr<rclcpp::Node>(const std::vector<rclcpp::Parameter> &)>;

struct TriedValue
{
  rclcpp::ParameterValue value;
  bool refused;
};

// The values a number row is tried with: each one that lies just outside its range or is not
// finite, and the ends it includes.
inline std::vector<TriedValue> values_to_try(const korvane_common::SettingRow & row)
{
  const auto & range = *row.range;
  const double huge = std::numeric_limits<double>::max();
  std::vector<TriedValue> tried;
  if (row.default_value.get_type() == rclcpp::PARAMETER_INTEGER) {
    const auto descriptor = korvane_common::descriptor_of(row);
    const auto & ends = descriptor.integer_range.at(0);
    if (ends.from_value > std::numeric_limits<std::int64_t>::min()) {
      tried.push_back({rclcpp::ParameterValue(ends.from_value - 1), true});
      tried.push_back({rclcpp::ParameterValue(ends.from_value), false});
    }
    if (ends.to_value < std::numeric_limits<std::int64_t>::max()) {
      tried.push_back({rclcpp::ParameterValue(ends.to_value), false});
      tried.push_back({rclcpp::ParameterValue(ends.to_value + 1), true});
    }
    return tried;
  }
  const double inf = std::numeric_limits<double>::infinity();
  tried.push_back({rclcpp::ParameterValue(std::nan("")), true});
  tried.push_back({rclcpp::ParameterValue(inf), true});
  tried.push_back({rclcpp::ParameterValue(-inf), true});
  if (range.above_from) {
    tried.push_back({rclcpp::ParameterValue(range.from), true});
  } else if (range.from > -huge) {
    tried.push_back({rclcpp::ParameterValue(std::nextafter(range.from, -inf)), true});
    tried.push_back({rclcpp::ParameterValue(range.from), false});
  }
  if (range.to < huge) {
    tried.push_back({rclcpp::ParameterValue(range.to), false});
    tried.push_back({rclcpp::ParameterValue(std::nextafter(range.to, inf)), true});
  }
  return tried;
}

inline std::string shown(const rclcpp::ParameterValue & value)
{
  return value.get_type() == rclcpp::PARAMETER_DOUBLE ?
         korvane_common::double_text(value.get<double>()) : rclcpp::to_string(value);
}

// The node refuses to start with `overrides`, with exactly `line`.
inline void expect_refused(
  const NodeMaker & make, const std::vector<rclcpp::Parameter> & overrides,
  const std::string & line)
{
  SCOPED_TRACE(line);
  try {
    make(overrides);
    ADD_FAILURE() << "the node started";
  } catch (const korvane_common::ValueError & e) {
    EXPECT_EQ(std::string(e.what()), line);
  }
}

// Every number row of `rows` at each value of values_to_try, given to a node built by `make`
// with the other settings as `base` sets them.
inline void expect_ranges_hold(
  const std::vector<korvane_common::SettingRow> & rows, const NodeMaker & make,
  const std::vector<rclcpp::Parameter> & base = {})
{
  for (const auto & row : rows) {
    if (!row.range) {
      continue;
    }
    for (const auto & [value, refused] : values_to_try(row)) {
      SCOPED_TRACE(row.name + " = " + shown(value));
      std::vector<rclcpp::Parameter> overrides = base;
      overrides.emplace_back(row.name, value);
      if (refused) {
        try {
          make(overrides);
          ADD_FAILURE() << "the node started";
        } catch (const korvane_common::ValueError & e) {
          const std::string line = e.what();
          EXPECT_EQ(line.find('\n'), std::string::npos) << line;
          EXPECT_EQ(line.rfind(row.name + " must be ", 0), 0u) << line;
          EXPECT_NE(line.find(", got " + shown(value)), std::string::npos) << line;
        }
      } else {
        std::shared_ptr<rclcpp::Node> node;
        ASSERT_NO_THROW(node = make(overrides));
        EXPECT_EQ(node->get_parameter(row.name).get_parameter_value(), value);
      }
    }
  }
}

// The node's descriptors of its rows: the description and the range of each.
inline void expect_described(
  const rclcpp::Node & node, const std::vector<korvane_common::SettingRow> & rows)
{
  std::vector<std::string> names;
  for (const auto & row : rows) {
    names.push_back(row.name);
  }
  const auto described = node.describe_parameters(names);
  ASSERT_EQ(described.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    const auto expected = korvane_common::descriptor_of(rows[i]);
    EXPECT_FALSE(described[i].description.empty());
    EXPECT_EQ(described[i].description, expected.description);
    EXPECT_EQ(described[i].floating_point_range, expected.floating_point_range);
    EXPECT_EQ(described[i].integer_range, expected.integer_range);
    EXPECT_EQ(described[i].type, rows[i].default_value.get_type());
    // Every floating-point setting has a range, so that ROS tools refuse an infinity.
    if (rows[i].default_value.get_type() == rclcpp::PARAMETER_DOUBLE) {
      EXPECT_EQ(described[i].floating_point_range.size(), 1u);
    }
  }
}

// Both of the above for a node and its table.
inline void expect_settings_table(
  const std::vector<korvane_common::SettingRow> & rows, const NodeMaker & make)
{
  expect_ranges_hold(rows, make);
  expect_described(*make({}), rows);
}

}  // namespace korvane_control::testing
