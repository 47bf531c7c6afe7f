/*
 * Tests the setting rows at three levels. The refusal tests compare the exact message for values
 * inside and outside each kind of range, and the descriptor tests read back what a row publishes.
 * The fixture tests then declare rows on real nodes whose overrides stand in for a launch
 * configuration. They check which value wins, which exception ends the declaration, and which
 * parameters exist after a failure, which depends on the order of the rows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvane_common/errors.hpp"
#include "korvane_common/node_settings.hpp"
#include "rclcpp/rclcpp.hpp"
#include "ros_session.hpp"

namespace
{

using korvane_common::SettingRow;
using korvane_common::above;
using korvane_common::at_least;
using korvane_common::between;
using korvane_common::integer_row;
using korvane_common::number_row;

const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();

// One value offered to one row, with the expected message; an empty line means that the value is
// accepted.
struct RefusalCase
{
  SettingRow row;
  rclcpp::ParameterValue value;
  std::optional<std::string> line;
};

TEST(SettingRefusal, NamesTheParameterTheValueAndTheRange)
{
  const SettingRow radius = number_row("wheel_radius", 0.05, "m", "wheel radius", above(0.0));
  const SettingRow offset = number_row("stamp_offset", 0.0, "s", "added to each stamp");
  const SettingRow ratio = number_row("ratio", 0.5, "", "share", between(0.0, 1.0));
  const SettingRow distance = number_row("distance", 1.0, "m", "gate", at_least(0.0));
  const SettingRow window = integer_row("window", 50, "scans", "window", at_least(1));
  const SettingRow count = integer_row("count", 3, "", "count", above(0));
  const SettingRow any = integer_row("any", 3, "", "any integer");
  // The cases sit at the edges: 1e-300 is still above 0, -0.0 compares equal to 0.0 and so passes
  // a range from 0, and -1e-9 just misses it. NaN and the infinities are refused even by the row
  // without bounds.
  const std::vector<RefusalCase> cases = {
    {radius, rclcpp::ParameterValue(0.05), std::nullopt},
    {radius, rclcpp::ParameterValue(1e-300), std::nullopt},
    {radius, rclcpp::ParameterValue(0.0), "wheel_radius must be a finite number > 0, got 0.0"},
    {radius, rclcpp::ParameterValue(-0.05),
      "wheel_radius must be a finite number > 0, got -0.05"},
    {radius, rclcpp::ParameterValue(kNaN), "wheel_radius must be a finite number > 0, got nan"},
    {radius, rclcpp::ParameterValue(kInf), "wheel_radius must be a finite number > 0, got inf"},
    {offset, rclcpp::ParameterValue(-1e300), std::nullopt},
    {offset, rclcpp::ParameterValue(kNaN), "stamp_offset must be a finite number, got nan"},
    {offset, rclcpp::ParameterValue(-kInf), "stamp_offset must be a finite number, got -inf"},
    {ratio, rclcpp::ParameterValue(0.0), std::nullopt},
    {ratio, rclcpp::ParameterValue(1.0), std::nullopt},
    {ratio, rclcpp::ParameterValue(1.5), "ratio must be a finite number from 0 to 1, got 1.5"},
    {ratio, rclcpp::ParameterValue(-0.0), std::nullopt},
    {distance, rclcpp::ParameterValue(0.0), std::nullopt},
    {distance, rclcpp::ParameterValue(-1e-9),
      "distance must be a finite number >= 0, got -1e-09"},
    {window, rclcpp::ParameterValue(std::int64_t{1}), std::nullopt},
    {window, rclcpp::ParameterValue(std::int64_t{0}), "window must be an integer >= 1, got 0"},
    {window, rclcpp::ParameterValue(std::int64_t{-5}), "window must be an integer >= 1, got -5"},
    {count, rclcpp::ParameterValue(std::int64_t{0}), "count must be an integer > 0, got 0"},
    {count, rclcpp::ParameterValue(std::int64_t{1}), std::nullopt},
    {any, rclcpp::ParameterValue(std::numeric_limits<std::int64_t>::min()), std::nullopt},
    // A value of another type is the client library's to refuse.
    {radius, rclcpp::ParameterValue(std::string("big")), std::nullopt},
  };
  for (const auto & c : cases) {
    // Names the row and value in a failure, since all cases share one assertion.
    SCOPED_TRACE(c.row.name + " = " + rclcpp::to_string(c.value));
    // Comparing the optionals checks both outcomes at once: acceptance matches just an empty line,
    // and a refusal must match word for word.
    EXPECT_EQ(korvane_common::refusal(c.row, c.value), c.line);
  }
}

TEST(SettingDescriptor, CarriesDescriptionUnitAndRange)
{
  const auto radius =
    korvane_common::descriptor_of(number_row("wheel_radius", 0.05, "m", "wheel radius",
      above(0.0)));
  EXPECT_EQ(radius.name, "wheel_radius");
  EXPECT_EQ(radius.type, rclcpp::PARAMETER_DOUBLE);
  EXPECT_EQ(radius.description, "wheel radius [m]");
  ASSERT_EQ(radius.floating_point_range.size(), 1u);
  // The range cannot leave out its end: its lower end is the smallest double above 0.
  EXPECT_GT(radius.floating_point_range[0].from_value, 0.0);
  EXPECT_EQ(radius.floating_point_range[0].to_value, std::numeric_limits<double>::max());
  // The numeric range holds the next double after 0, so the words are where a reader sees the
  // exact bound.
  EXPECT_EQ(radius.additional_constraints, "a finite number > 0");

  // For integers "above 0" can be stated exactly as from 1. The empty unit must leave no brackets
  // in the description.
  const auto window =
    korvane_common::descriptor_of(integer_row("window", 50, "", "window", above(0)));
  EXPECT_EQ(window.description, "window");
  ASSERT_EQ(window.integer_range.size(), 1u);
  EXPECT_EQ(window.integer_range[0].from_value, 1);
  EXPECT_EQ(window.integer_range[0].to_value, std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(window.floating_point_range.empty());

  // A row without a range must publish no limits of either kind.
  const auto flag = korvane_common::descriptor_of(korvane_common::flag_row("on", true, "on"));
  EXPECT_TRUE(flag.floating_point_range.empty());
  EXPECT_TRUE(flag.integer_range.empty());
}

// Gives each test its own session, a common set of rows and a way to build a node with chosen
// overrides.
class DeclareSettings : public ::testing::Test
{
protected:
  // As a fixture member it exists before a test body creates its nodes and is destroyed after
  // those local nodes are gone.
  korvane_control::testing::RosSession session_;

  // The order is part of the tests: a failure at wheel_radius must leave frame declared and window
  // undeclared, and another test changes the window row by its index 2.
  const std::vector<SettingRow> rows_ = {
    korvane_common::text_row("frame", "odom", "frame of the output"),
    number_row("wheel_radius", 0.05, "m", "wheel radius", above(0.0)),
    integer_row("window", 50, "scans", "window length", at_least(1)),
    korvane_common::flag_row("publish_tf", false, "also send the transform"),
  };

  // The overrides are only stored in the options here; declare_settings finds them there and the
  // node applies them on declaration.
  std::shared_ptr<rclcpp::Node> node_with(const std::vector<rclcpp::Parameter> & overrides)
  {
    return std::make_shared<rclcpp::Node>(
      "settings_test", rclcpp::NodeOptions().parameter_overrides(overrides));
  }
};

// One row is overridden and the rest keep their defaults, so both sources of a value are covered
// in a single declaration.
TEST_F(DeclareSettings, DeclaresEveryRowWithItsValueAndDescriptor)
{
  auto node = node_with({rclcpp::Parameter("window", 7)});
  const auto values = korvane_common::declare_settings(*node, rows_);
  EXPECT_EQ(values.text("frame"), "odom");
  EXPECT_EQ(values.number("wheel_radius"), 0.05);
  EXPECT_EQ(values.integer("window"), 7);
  EXPECT_FALSE(values.flag("publish_tf"));
  // The descriptors come back in the order of the names asked for, so index 0 is wheel_radius and
  // index 1 is window.
  const auto described = node->describe_parameters({"wheel_radius", "window"});
  EXPECT_EQ(described[0].description, "wheel radius [m]");
  EXPECT_EQ(described[0].floating_point_range.size(), 1u);
  EXPECT_EQ(described[1].integer_range.at(0).from_value, 1);
}

// The rows are read once: a later set, in range or not, is refused as the client library
// refuses a read-only parameter, and the value taken at start-up stays.
TEST_F(DeclareSettings, LaterSetsAreRefusedAsReadOnly)
{
  auto node = node_with({rclcpp::Parameter("wheel_radius", 0.2)});
  korvane_common::declare_settings(*node, rows_);
  // Mixes values in range, such as 0.1 and 9, with values out of range, such as NaN and 0. All
  // must give the same read-only reason, which shows that the range plays no part in the refusal.
  for (const rclcpp::Parameter & set : {
      rclcpp::Parameter("wheel_radius", 0.1), rclcpp::Parameter("wheel_radius", kNaN),
      rclcpp::Parameter("window", 0), rclcpp::Parameter("window", 9),
      rclcpp::Parameter("frame", "map"), rclcpp::Parameter("publish_tf", true)})
  {
    SCOPED_TRACE(set.get_name() + " = " + set.value_to_string());
    const auto result = node->set_parameter(set);
    EXPECT_FALSE(result.successful);
    EXPECT_EQ(result.reason,
      "parameter '" + set.get_name() + "' cannot be set because it is read-only");
    EXPECT_TRUE(node->describe_parameters({set.get_name()}).at(0).read_only);
  }
  // The override 0.2 and the defaults of the other rows must survive every attempt above.
  EXPECT_EQ(node->get_parameter("wheel_radius").as_double(), 0.2);
  EXPECT_EQ(node->get_parameter("window").as_int(), 50);
  EXPECT_EQ(node->get_parameter("frame").as_string(), "odom");
  EXPECT_FALSE(node->get_parameter("publish_tf").as_bool());
}

// The value is checked before declare_parameter is called, so the refused parameter never comes
// into being, and the throw ends the loop before window.
TEST_F(DeclareSettings, RefusedOverrideStopsBeforeThatParameterExists)
{
  auto node = node_with({rclcpp::Parameter("wheel_radius", kNaN)});
  try {
    korvane_common::declare_settings(*node, rows_);
    // Reached only if nothing was thrown; without it a missing exception would not be reported as
    // such.
    FAIL() << "declared";
  } catch (const korvane_common::ValueError & e) {
    EXPECT_STREQ(e.what(), "wheel_radius must be a finite number > 0, got nan");
  }
  EXPECT_TRUE(node->has_parameter("frame"));
  EXPECT_FALSE(node->has_parameter("wheel_radius"));
  EXPECT_FALSE(node->has_parameter("window"));
}

TEST_F(DeclareSettings, RefusesADefaultOutOfRange)
{
  // A default taken from the environment can be as wrong as an override.
  auto rows = rows_;
  // The row asks for at least 1, so a default of 0 is refused once no override replaces it.
  rows[2].default_value = rclcpp::ParameterValue(std::int64_t{0});
  auto node = node_with({});
  EXPECT_THROW(korvane_common::declare_settings(*node, rows), korvane_common::ValueError);
  // An override in range replaces the bad default.
  auto overridden = node_with({rclcpp::Parameter("window", 3)});
  EXPECT_EQ(korvane_common::declare_settings(*overridden, rows).integer("window"), 3);
}

// refusal stays silent on a type mismatch, so the text reaches declare_parameter, and the
// exception comes from there instead of being a ValueError.
TEST_F(DeclareSettings, OverrideOfAnotherTypeIsTheClientLibrarysTypeError)
{
  auto node = node_with({rclcpp::Parameter("wheel_radius", "big")});
  EXPECT_THROW(
    korvane_common::declare_settings(*node, rows_),
    rclcpp::exceptions::InvalidParameterTypeException);
}

// A row without a default takes the value given; without one the declaration ends with the
// client library's error for a statically typed parameter that must be given, and the rows
// after it stay undeclared.
TEST_F(DeclareSettings, RequiredRowTakesTheGivenValueOrEndsTheDeclaration)
{
  const std::vector<SettingRow> rows = {
    korvane_common::required_text_row("name", "node name"),
    korvane_common::text_row("frame", "imu_link", "frame of the messages"),
  };
  // With an override the required row goes the same way as the others, descriptor included.
  auto given = node_with({rclcpp::Parameter("name", "imu")});
  EXPECT_EQ(korvane_common::declare_settings(*given, rows).text("name"), "imu");
  EXPECT_EQ(given->describe_parameters({"name"}).at(0).description, "node name");

  auto missing = node_with({});
  EXPECT_THROW(
    korvane_common::declare_settings(*missing, rows),
    rclcpp::exceptions::UninitializedStaticallyTypedParameterException);
  // frame has a usable default, yet it stays undeclared because the missing name ends the loop
  // first.
  EXPECT_FALSE(missing->has_parameter("frame"));

  // An override of the wrong type counts as given, so this ends in the type error and not in the
  // missing-value error.
  auto wrong_type = node_with({rclcpp::Parameter("name", 3)});
  EXPECT_THROW(
    korvane_common::declare_settings(*wrong_type, rows),
    rclcpp::exceptions::InvalidParameterTypeException);
}

// The outputs row keeps its default and the ports row takes its override. The type of ports comes
// from the typed default, which holds even though that list has no elements.
TEST_F(DeclareSettings, ListRowsKeepTheirTypeAndValues)
{
  const std::vector<SettingRow> rows = {
    korvane_common::text_list_row("outputs", {"grid"}, "outputs to publish"),
    korvane_common::integer_list_row("ports", {}, "active ports"),
  };
  auto node = node_with({rclcpp::Parameter("ports", std::vector<int64_t>{1, 3})});
  const auto values = korvane_common::declare_settings(*node, rows);
  EXPECT_EQ(values.texts("outputs"), std::vector<std::string>{"grid"});
  EXPECT_EQ(values.integers("ports"), (std::vector<int64_t>{1, 3}));
  const auto described = node->describe_parameters({"outputs", "ports"});
  EXPECT_EQ(described[0].type, rclcpp::PARAMETER_STRING_ARRAY);
  EXPECT_EQ(described[1].type, rclcpp::PARAMETER_INTEGER_ARRAY);
  EXPECT_TRUE(described[1].integer_range.empty());
}

}  // namespace
