// The README against the programs it describes. Each node is created here, as its program or
// the control_server creates it, and what it shows through the client library (its declared
// parameters with their types and defaults, the topics, services and actions it adds to the
// graph) is held against the tables of its README section; every TARVOS_ variable that the
// sources name is held against the section of the program that names it. A name the README
// does not list fails, and so does a row that no node has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "korvane_common/number_text.hpp"
#include "korvane_lidar/scan_fusion_node.hpp"
#include "korvane_lidar/scan_retimer_node.hpp"
#include "korvane_lidar/scan_trust_filter.hpp"
#include "korvane_localization/marker_fix_node.hpp"
#include "korvane_odometry/odometry_node.hpp"
#include "korvane_overhead_view/overhead_view_node.hpp"
#include "korvane_panel/panel_supervisor_node.hpp"
#include "korvane_probes/beacon_probe.hpp"
#include "korvane_probes/dutycycle_probe.hpp"
#include "korvane_probes/kestro_probe.hpp"
#include "korvane_probes/pin_probe.hpp"
#include "korvane_probes/range_probe.hpp"
#include "korvane_probes/servo_probe.hpp"
#include "korvane_readme_check/node_surface.hpp"
#include "korvane_readme_check/readme_compare.hpp"
#include "korvane_readme_check/readme_diagram.hpp"
#include "korvane_readme_check/readme_tables.hpp"
#include "readme_under_test.hpp"
#include "korvane_readme_check/source_variables.hpp"
#include "korvane_route_follower/marker_trail_node.hpp"
#include "korvane_vision/frame_inspector_node.hpp"
#include "rclcpp/rclcpp.hpp"
#include "ros_session.hpp"

#ifdef KORVANE_README_CHECK_COMPONENTS
#include "control_server_fixture.hpp"
#include "fake_serial_sensor.hpp"
#include "device_settings.hpp"
#include "korvane_components/attitude.hpp"
#include "korvane_components/kestro.hpp"
#include "korvane_components/vantel.hpp"
#include "korvane_components/vardo.hpp"
#endif

extern char ** environ;

namespace
{

using namespace korvane_readme_check;

using readme_test::lines;
using readme_test::readme;

// The README unit of each source folder (or file) that names TARVOS_ variables.
const std::vector<std::pair<std::string, std::string>> kUnitOfSource = {
  {"localization/", "marker_fix_node"},
  {"route_follower/", "marker_trail_node"},
  {"vision/", "frame_inspector_node"},
  {"overhead_view/", "overhead_view_node"},
  {"panel/", "panel_supervisor_node"},
  {"launch_libraries/runspec_common.py", "runspec_common"},
  {"launch_libraries/bringup_tools.py", "bringup_tools"},
};

std::optional<std::string> unit_of_source(const std::string & file)
{
  for (const auto & [prefix, unit] : kUnitOfSource) {
    if (file.rfind(prefix, 0) == 0) {
      return unit;
    }
  }
  return std::nullopt;
}

// ---- the nodes -----------------------------------------------------------------------------

// What one start of a unit's program keeps alive, and the nodes whose parameters are its own
// (for the device components, the control_server node the factories declare them on).
struct Running
{
  std::vector<rclcpp::Node::SharedPtr> parameter_nodes;
  std::shared_ptr<void> keep;
};

// One way of starting a unit's program; a unit is started in each of its ways in turn, so that
// every topic it can create is seen.
struct Start
{
  std::string what;  // "default settings", "with publish_tf"
  std::function<Running()> run;
  // False when the settings given are not the defaults; else the parameters it sets.
  bool defaults = true;
  std::set<std::string> set_here;
};

struct Subject
{
  std::string unit;
  std::vector<Start> starts;
  // The node's settings table, for the nodes that declare theirs through one.
  std::function<std::vector<korvane_common::SettingRow>()> table = {};
  // The node names its starts take are checked against the section's "Node name: " line.
  bool named_node = true;
};

// A failing case is named by its unit.
void PrintTo(const Subject & subject, std::ostream * out)
{
  *out << subject.unit;
}

template<typename NodeT>
Running node_with(const std::vector<rclcpp::Parameter> & overrides = {})
{
  auto node = std::make_shared<NodeT>(rclcpp::NodeOptions().parameter_overrides(overrides));
  return {{node}, node};
}

Start plain(std::string what, std::function<Running()> run)
{
  return Start{std::move(what), std::move(run), true, {}};
}

#ifdef KORVANE_README_CHECK_COMPONENTS

using korvane_control::testing::ControlServer;
using korvane_control::testing::fixture_path;
using korvane_driver::testing::FakeSerialSensor;

// A USB colour sensor that acknowledges every setting.
std::unique_ptr<FakeSerialSensor> usb_colour_sensor()
{
  auto sensor = std::make_unique<FakeSerialSensor>();
  sensor->onCommand([](FakeSerialSensor & port, const std::string & command) {
      port.send(command == "GETCONFIG" ? "SN: V-1\nFV: 2.0\n" : "OK\n");
    });
  return sensor;
}

// The control_server of the robot: a node with the fixture's parameter file, one factory.
struct ServerWithPorts
{
  std::vector<std::unique_ptr<FakeSerialSensor>> ports;
  std::unique_ptr<ControlServer> server;
};

template<typename Factory>
Running control_server(
  const std::string & file, Factory factory,
  std::vector<std::unique_ptr<FakeSerialSensor>> ports = {},
  const std::vector<rclcpp::Parameter> & overrides = {})
{
  auto held = std::make_shared<ServerWithPorts>();
  held->ports = std::move(ports);
  held->server = std::make_unique<ControlServer>(fixture_path(file), overrides);
  held->server->initialize(factory);
  rclcpp::Node::SharedPtr control_node(held, &held->server->node());
  return {{control_node}, held};
}

const std::set<std::string> kNamesOnly = {
  "vardo.sensors", "kestro.sensors", "vantel.sensors", "imu.name", "imu.topic"};

template<typename Factory>
Subject component(
  const std::string & unit, Factory factory,
  std::function<std::vector<korvane_common::SettingRow>()> table)
{
  // The parameters are the control_server's, whose node is the robot's own.
  return Subject{unit, {
      Start{"one device with default settings", [factory] {
          return control_server("device_names_only.yaml", factory);
        }, true, kNamesOnly},
      Start{"every output on", [factory] {
          return control_server("every_device_output.yaml", factory);
        }, false, {}}}, std::move(table), false};
}

Subject vantel_component()
{
  Subject subject = component(
    "vantel_component", &korvane_control::Vantel::initialize,
    [] {return korvane_control::device_settings::vantel_table({"floor"});});
  // The colour, hex and distance topics exist only on USB.
  subject.starts[1].run = [] {
      std::vector<std::unique_ptr<FakeSerialSensor>> ports;
      ports.push_back(usb_colour_sensor());
      ports.push_back(usb_colour_sensor());
      const std::vector<rclcpp::Parameter> overrides = {
        rclcpp::Parameter("vantel.colour_usb.serial_port", ports[0]->path()),
        rclcpp::Parameter("vantel.hex_usb.serial_port", ports[1]->path())};
      return control_server(
        "every_device_output.yaml", &korvane_control::Vantel::initialize, std::move(ports),
        overrides);
    };
  return subject;
}

#endif

std::vector<Subject> subjects()
{
  using rclcpp::Parameter;
  std::vector<Subject> all = {
#ifdef KORVANE_README_CHECK_COMPONENTS
    component("vardo_component", &korvane_control::Vardo::initialize,
      [] {return korvane_control::device_settings::vardo_table({"drive"});}),
    component("kestro_component", &korvane_control::Kestro::initialize,
      [] {return korvane_control::device_settings::kestro_table({"front_tof"});}),
    vantel_component(),
    component("attitude_component", &korvane_control::Imu::initialize,
      &korvane_control::device_settings::imu_table),
#endif
    {"xwheel_odometry_node", {
        plain("default settings", [] {return node_with<korvane_control::XWheelOdometryNode>();}),
        Start{"with publish_tf", [] {
            return node_with<korvane_control::XWheelOdometryNode>({Parameter("publish_tf", true)});
          }, true, {"publish_tf"}}},
      [] {return korvane_control::odometry_settings_table(korvane_control::kXDriveProfile);}},
    {"rollerwheel_odometry_node", {
        plain("default settings", [] {return node_with<korvane_control::OdometryNode>();}),
        Start{"with publish_tf", [] {
            return node_with<korvane_control::OdometryNode>({Parameter("publish_tf", true)});
          }, true, {"publish_tf"}}},
      [] {return korvane_control::odometry_settings_table(korvane_control::kMecanumProfile);}},
    {"frame_inspector_node", {
        plain("default settings", [] {return node_with<korvane_control::FrameInspectorNode>();})}},
    {"overhead_view_node", {
        plain("default settings", [] {return node_with<korvane_control::OverheadViewNode>();})},
      &korvane_control::OverheadViewNode::settings_table},
    {"marker_fix_node", {
        plain("default settings", [] {return node_with<korvane_control::MarkerFixNode>();})},
      &korvane_control::MarkerFixNode::settings_table},
    {"marker_trail_node", {
        plain("default settings", [] {
          auto node = std::make_shared<MarkerTrailNode>();
          return Running{{node}, node};
        })}, &MarkerTrailNode::settings_table},
    {"panel_supervisor_node", {
        plain("default settings", [] {return node_with<korvane_control::PanelSupervisorNode>();}),
        Start{"with the return to start", [] {
            return node_with<korvane_control::PanelSupervisorNode>(
              {Parameter("reset_action", "nav_return_to_start")});
          }, true, {"reset_action"}}}, &korvane_control::PanelSupervisorNode::settings_table},
    {"scan_retimer_node", {plain("default settings", [] {return node_with<ScanRetimerNode>();})},
      &ScanRetimerNode::settings_table},
    {"scan_fusion_node", {plain("default settings", [] {return node_with<ScanFusionNode>();})},
      &ScanFusionNode::settings_table},
    {"scan_trust_filter_node", {
        plain("default settings", [] {return node_with<ScanTrustFilter>();})},
      &ScanTrustFilter::settings_table},
    {"kestro_probe", {plain("as started", [] {return node_with<KestroProbe>();})}},
    {"servo_probe", {plain("as started", [] {return node_with<ServoProbe>();})}},
    {"pin_probe", {plain("as started", [] {return node_with<PinProbe>();})}},
    {"beacon_probe", {plain("as started", [] {return node_with<BeaconProbe>();})}},
    {"dutycycle_probe", {plain("as started", [] {return node_with<DutycycleProbe>();})}},
    {"sonar_probe", {plain("as started", [] {return node_with<SonarProbe>();})}},
    {"irrange_probe", {plain("as started", [] {return node_with<IrrangeProbe>();})}},
  };
  return all;
}

// Units that hold node rows the nodes of this build cannot show (without the simulated board
// the device components are not built into this test).
const std::set<std::string> & not_checked_here()
{
  static const std::set<std::string> units = {
#ifndef KORVANE_README_CHECK_COMPONENTS
    "vardo_component", "kestro_component", "vantel_component", "attitude_component",
#endif
  };
  return units;
}

// ---- environment ---------------------------------------------------------------------------

void unset_tarvos_variables()
{
  std::vector<std::string> names;
  for (char ** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("TARVOS_", 0) == 0) {
      names.push_back(text.substr(0, text.find('=')));
    }
  }
  for (const std::string & name : names) {
    unsetenv(name.c_str());
  }
}

// A value of the parameter's type unlike its default, as the variable's text and as the value
// the parameter must then take.
std::optional<std::pair<std::string, rclcpp::ParameterValue>> other_value(
  const std::string & parameter, const rclcpp::ParameterValue & default_value)
{
  switch (default_value.get_type()) {
    case rclcpp::ParameterType::PARAMETER_BOOL: {
        const bool value = !default_value.get<bool>();
        return std::make_pair(std::string(value ? "true" : "false"), rclcpp::ParameterValue(value));
      }
    case rclcpp::ParameterType::PARAMETER_INTEGER: {
        const int64_t value = default_value.get<int64_t>() + 1;
        return std::make_pair(std::to_string(value), rclcpp::ParameterValue(value));
      }
    case rclcpp::ParameterType::PARAMETER_DOUBLE: {
        const double value = default_value.get<double>() + 0.25;
        return std::make_pair(korvane_common::double_text(value), rclcpp::ParameterValue(value));
      }
    case rclcpp::ParameterType::PARAMETER_STRING: {
        const std::string value = "readme_check_" + parameter;
        return std::make_pair(value, rclcpp::ParameterValue(value));
      }
    default:
      return std::nullopt;
  }
}

// ---- the test ------------------------------------------------------------------------------

// The programs started one after another in one process, as the README check starts them.
class Programs : public ::testing::Test
{
protected:
  void SetUp() override {unset_tarvos_variables();}
  void TearDown() override {unset_tarvos_variables();}

  // Starts the program once: what it adds to the graph goes into `graph`, merged with what
  // earlier starts added, and the parameters it declares are returned.
  std::map<std::string, rclcpp::ParameterValue> start_once(
    const Subject & subject, const Start & start, NodeSurface & graph,
    std::set<std::string> * node_names = nullptr)
  {
    const GraphSnapshot before = snapshot_graph(*observer);
    Running running;
    try {
      running = start.run();
    } catch (const std::exception & error) {
      ADD_FAILURE() << "`" << subject.unit << "` did not start (" << start.what << "): " <<
        error.what();
      return {};
    }
    add_graph_changes(before, snapshot_graph(*observer), graph);
    NodeSurface declared;
    for (const rclcpp::Node::SharedPtr & node : running.parameter_nodes) {
      add_parameters(*node, declared);
      if (node_names != nullptr) {
        node_names->insert(node->get_name());
      }
    }
    return declared.parameters;
  }

  // What the program adds to the graph over all its starts.
  NodeSurface surface_of(const Subject & subject)
  {
    NodeSurface surface;
    for (const Start & start : subject.starts) {
      start_once(subject, start, surface);
    }
    return surface;
  }

  korvane_control::testing::RosSession ros;
  rclcpp::Node::SharedPtr observer = std::make_shared<rclcpp::Node>("readme_check_observer");
};

class ReadmeUnit : public Programs, public ::testing::WithParamInterface<Subject>
{
protected:
  // A parameter whose default the README says comes from a variable takes that variable's
  // value when it is set: each such variable is set to a value unlike the default, and the
  // program started once more with its first settings.
  Findings variable_defaults(
    const Subject & subject, const Unit & unit,
    const std::map<std::string, rclcpp::ParameterValue> & defaults)
  {
    Findings findings;
    std::map<std::string, std::pair<std::string, rclcpp::ParameterValue>> settings;  // by variable
    std::map<std::string, std::pair<std::string, const Row *>> expected;  // by parameter
    for (const auto & [name, value] : defaults) {
      const Row * row = row_for(unit, Kind::Parameter, name);
      const std::optional<std::string> variable = row ? default_variable(*row) : std::nullopt;
      if (!variable) {
        continue;
      }
      const auto other = other_value(name, value);
      if (!other) {
        findings.push_back(
          "`" + name + "`: no other value of its type to set " + *variable + " to");
        continue;
      }
      if (!settings.emplace(*variable, *other).second) {
        findings.push_back(
          "README line " + std::to_string(row->line) + ": " + *variable +
          " is named as the default of more than one parameter of `" + subject.unit + "`");
        continue;
      }
      expected[name] = {*variable, row};
    }
    if (settings.empty()) {
      return findings;
    }
    for (const auto & [variable, setting] : settings) {
      setenv(variable.c_str(), setting.first.c_str(), 1);
    }
    NodeSurface graph;
    const auto parameters = start_once(subject, subject.starts.front(), graph);
    unset_tarvos_variables();
    for (const auto & [name, source] : expected) {
      const auto & [text, value] = settings.at(source.first);
      const auto found = parameters.find(name);
      if (found == parameters.end() || !(found->second == value)) {
        findings.push_back(
          "README line " + std::to_string(source.second->line) + ": with " + source.first + "=" +
          text + " the parameter `" + name + "` of `" + subject.unit + "` is " +
          (found == parameters.end() ? "missing" : value_text(found->second)) +
          ", not " + value_text(value));
      }
    }
    return findings;
  }
};

TEST_P(ReadmeUnit, ListsWhatItsNodesHave)
{
  const Subject & subject = GetParam();
  const Unit * unit = readme().unit(subject.unit);
  ASSERT_NE(unit, nullptr) << "the README has no \"### `" << subject.unit << "`\" section";

  std::set<std::string> findings;
  const auto add = [&findings](const Findings & more) {findings.insert(more.begin(), more.end());};
  NodeSurface all;
  std::map<std::string, rclcpp::ParameterValue> first_defaults;
  std::set<std::string> node_names;
  for (const Start & start : subject.starts) {
    const auto parameters = start_once(subject, start, all, &node_names);
    const auto holds_default = [&start](const std::string & name) {
        return start.defaults && start.set_here.count(name) == 0;
      };
    add(compare_parameters(*unit, subject.unit, parameters, holds_default));
    if (&start == &subject.starts.front()) {
      first_defaults = parameters;
    }
  }
  add(compare_topics(*unit, subject.unit, all.topics));
  add(compare_services(*unit, subject.unit, all.services));
  add(compare_actions(*unit, subject.unit, all.actions));
  add(variable_defaults(subject, *unit, first_defaults));
  if (subject.table) {
    add(compare_setting_rows(*unit, subject.unit, subject.table()));
  }
  if (subject.named_node) {
    for (const std::string & name : node_names) {
      add(compare_node_name(*unit, subject.unit, name));
    }
  }
  EXPECT_TRUE(findings.empty()) << "\n" << lines({findings.begin(), findings.end()});
}

INSTANTIATE_TEST_SUITE_P(
  Readme, ReadmeUnit, ::testing::ValuesIn(subjects()),
  [](const ::testing::TestParamInfo<Subject> & info) {return info.param.unit;});

// The data-flow diagram's arrows against the programs they leave and reach, as those programs
// start here.
TEST_F(Programs, DiagramArrowsAreOnTheProgramsSurfaces)
{
  std::vector<const CodeBlock *> diagrams;
  for (const CodeBlock & block : readme().code_blocks) {
    if (block.language == "mermaid") {
      diagrams.push_back(&block);
    }
  }
  ASSERT_EQ(diagrams.size(), 1u) << "the README should hold one Mermaid diagram";
  const Diagram diagram = read_diagram(*diagrams.front());
  ASSERT_FALSE(diagram.arrows.empty());
  std::vector<std::string> programs(not_checked_here().begin(), not_checked_here().end());
  std::map<std::string, NodeSurface> surfaces;
  for (const Subject & subject : subjects()) {
    programs.push_back(subject.unit);
    if (diagram.boxes.count(subject.unit) > 0) {
      surfaces[subject.unit] = surface_of(subject);
    }
  }
  const Findings findings = compare_diagram(diagram, programs, surfaces);
  EXPECT_TRUE(findings.empty()) << "\n" << lines(findings);
}

// ---- settings after start-up -----------------------------------------------------------------

// A value inside the setting's declared range and unlike its own; none for a type without one.
std::optional<rclcpp::ParameterValue> other_in_range(
  const rclcpp::ParameterValue & value, const rcl_interfaces::msg::ParameterDescriptor & described)
{
  using T = rclcpp::ParameterType;
  switch (value.get_type()) {
    case T::PARAMETER_DOUBLE: {
        const double own = value.get<double>();
        double from = -std::numeric_limits<double>::max();
        double to = std::numeric_limits<double>::max();
        if (!described.floating_point_range.empty()) {
          from = described.floating_point_range[0].from_value;
          to = described.floating_point_range[0].to_value;
        }
        for (const double other : {own + 0.25, own - 0.25, (from + to) / 2.0}) {
          if (other >= from && other <= to && other != own) {
            return rclcpp::ParameterValue(other);
          }
        }
        return std::nullopt;
      }
    case T::PARAMETER_INTEGER: {
        const std::int64_t own = value.get<std::int64_t>();
        std::int64_t from = std::numeric_limits<std::int64_t>::min();
        std::int64_t to = std::numeric_limits<std::int64_t>::max();
        if (!described.integer_range.empty()) {
          from = described.integer_range[0].from_value;
          to = described.integer_range[0].to_value;
        }
        if (own < to) {
          return rclcpp::ParameterValue(own + 1);
        }
        return own > from ? std::optional(rclcpp::ParameterValue(own - 1)) : std::nullopt;
      }
    case T::PARAMETER_BOOL: return rclcpp::ParameterValue(!value.get<bool>());
    case T::PARAMETER_STRING: return rclcpp::ParameterValue(value.get<std::string>() + "_set");
    case T::PARAMETER_STRING_ARRAY: {
        auto items = value.get<std::vector<std::string>>();
        items.push_back("set");
        return rclcpp::ParameterValue(items);
      }
    case T::PARAMETER_INTEGER_ARRAY: {
        auto items = value.get<std::vector<std::int64_t>>();
        items.push_back(1);
        return rclcpp::ParameterValue(items);
      }
    default:
      return std::nullopt;
  }
}

// The values a setting is tried with after start-up: NaN and the infinities for a
// floating-point one (which the client library's range check lets through or counts as a
// bound), and a value of its type inside its range, unlike its own.
std::vector<rclcpp::ParameterValue> later_values(
  const rclcpp::ParameterValue & value, const rcl_interfaces::msg::ParameterDescriptor & described)
{
  std::vector<rclcpp::ParameterValue> values;
  if (value.get_type() == rclcpp::ParameterType::PARAMETER_DOUBLE) {
    const double inf = std::numeric_limits<double>::infinity();
    for (const double odd : {std::nan(""), inf, -inf}) {
      values.emplace_back(odd);
    }
  }
  if (const auto other = other_in_range(value, described)) {
    values.push_back(*other);
  }
  return values;
}

// The client library's arguments for one override, as a robot's command line gives it.
std::string override_argument(const std::string & name, const rclcpp::ParameterValue & value)
{
  const std::string text = value.get_type() == rclcpp::ParameterType::PARAMETER_DOUBLE ?
    korvane_common::double_text(value.get<double>()) : std::to_string(value.get<std::int64_t>());
  return name + ":=" + text;
}

// The client library initialised with command-line arguments for the test's nodes.
class SessionWithArguments
{
public:
  explicit SessionWithArguments(std::vector<std::string> arguments)
  : arguments_(std::move(arguments))
  {
    std::vector<const char *> argv;
    for (const std::string & argument : arguments_) {
      argv.push_back(argument.c_str());
    }
    rclcpp::init(static_cast<int>(argv.size()), argv.data());
  }
  ~SessionWithArguments() {rclcpp::shutdown();}
  SessionWithArguments(const SessionWithArguments &) = delete;
  SessionWithArguments & operator=(const SessionWithArguments &) = delete;

private:
  std::vector<std::string> arguments_;
};

class SettingsAfterStartUp : public ::testing::TestWithParam<Subject>
{
protected:
  void SetUp() override {unset_tarvos_variables();}
  void TearDown() override {unset_tarvos_variables();}
};

// Every node reads its settings once, at start-up. Each setting the node declares, found from
// the node itself, refuses a later set as read-only (for a number: NaN, the infinities and a
// value within its range) and keeps its value; and a number given at start-up on the command
// line is the value the node declares.
TEST_P(SettingsAfterStartUp, AreReadOnlyAndTakeStartUpOverrides)
{
  const Subject & subject = GetParam();
  std::vector<std::string> arguments = {"readme_check", "--ros-args"};
  std::map<std::string, rclcpp::ParameterValue> overridden;
  {
    korvane_control::testing::RosSession ros;
    const Running running = subject.starts.front().run();
    for (const rclcpp::Node::SharedPtr & node : running.parameter_nodes) {
      NodeSurface declared;
      add_parameters(*node, declared);
      ASSERT_FALSE(declared.parameters.empty() && subject.table) << node->get_name();
      for (const auto & [name, value] : declared.parameters) {
        SCOPED_TRACE(name);
        const auto described = node->describe_parameters({name}).at(0);
        EXPECT_TRUE(described.read_only);
        for (const rclcpp::ParameterValue & later : later_values(value, described)) {
          SCOPED_TRACE(rclcpp::to_string(later));
          const auto result = node->set_parameter(rclcpp::Parameter(name, later));
          EXPECT_FALSE(result.successful);
          EXPECT_EQ(result.reason,
            "parameter '" + name + "' cannot be set because it is read-only");
        }
        EXPECT_EQ(node->get_parameter(name).get_parameter_value(), value);
        const auto type = value.get_type();
        if (type != rclcpp::PARAMETER_DOUBLE && type != rclcpp::PARAMETER_INTEGER) {
          continue;
        }
        if (const auto other = other_in_range(value, described)) {
          arguments.insert(arguments.end(), {"-p", override_argument(name, *other)});
          overridden[name] = *other;
        }
      }
    }
  }
  if (overridden.empty()) {
    return;
  }
  SessionWithArguments ros(arguments);
  Running restarted;
  ASSERT_NO_THROW(restarted = subject.starts.front().run());
  std::map<std::string, rclcpp::ParameterValue> taken;
  for (const rclcpp::Node::SharedPtr & node : restarted.parameter_nodes) {
    NodeSurface declared;
    add_parameters(*node, declared);
    taken.insert(declared.parameters.begin(), declared.parameters.end());
  }
  for (const auto & [name, value] : overridden) {
    EXPECT_EQ(taken.at(name), value) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
  EveryNode, SettingsAfterStartUp, ::testing::ValuesIn(subjects()),
  [](const ::testing::TestParamInfo<Subject> & info) {return info.param.unit;});

// The quick start's "`program` (node `name`)" pairs name the node each program creates.
TEST(Readme, QuickStartNamesTheNodesTheProgramsCreate)
{
  korvane_control::testing::RosSession ros;
  ASSERT_FALSE(readme().quick_start_nodes.empty()) << "the quick start names no node";
  std::vector<std::string> findings;
  for (const QuickStartNode & named : readme().quick_start_nodes) {
    const auto all = subjects();
    const auto subject = std::find_if(all.begin(), all.end(),
        [&named](const Subject & s) {return s.unit == named.program && s.named_node;});
    if (subject == all.end()) {
      findings.push_back(
        "README line " + std::to_string(named.line) + ": `" + named.program +
        "` is no program whose node this test creates");
      continue;
    }
    unset_tarvos_variables();
    const Running running = subject->starts.front().run();
    const std::string actual = running.parameter_nodes.front()->get_name();
    if (actual != named.node) {
      findings.push_back(
        "README line " + std::to_string(named.line) + ": the node of `" + named.program +
        "` is named \"" + actual + "\", the quick start says \"" + named.node + "\"");
    }
  }
  EXPECT_TRUE(findings.empty()) << "\n" << lines(findings);
}

TEST(Readme, TablesKeepTheirForm)
{
  EXPECT_TRUE(readme().problems.empty()) << "\n" << lines(readme().problems);
}

// Every unit with rows of nodes is one whose nodes the test above creates, so that no section
// escapes the check.
TEST(Readme, EverySectionWithNodeRowsIsChecked)
{
  std::set<std::string> created;
  for (const Subject & subject : subjects()) {
    created.insert(subject.unit);
  }
  std::vector<std::string> findings;
  for (const Unit & unit : readme().units) {
    const bool node_rows = !unit.rows_of(Kind::Parameter).empty() ||
      !unit.rows_of(Kind::Topic).empty() || !unit.rows_of(Kind::Service).empty() ||
      !unit.rows_of(Kind::Action).empty();
    for (const std::string & name : unit.names) {
      if (node_rows && created.count(name) == 0 && not_checked_here().count(name) == 0) {
        findings.push_back(
          "README line " + std::to_string(unit.line) + ": the section of `" + name +
          "` lists parameters, topics, services or actions, but no node of it is created here");
      }
    }
  }
  EXPECT_TRUE(findings.empty()) << "\n" << lines(findings);
}

TEST(Readme, ListsEveryVariableWhereTheSourcesNameIt)
{
  const SourceVariables scan = variables_in_tree(KORVANE_SOURCE_DIR);
  EXPECT_TRUE(scan.partial_names.empty())
    << "variable names built at run time cannot be checked:\n" << lines(scan.partial_names);
  ASSERT_FALSE(scan.variables.empty()) << "no TARVOS_ variable found below " << KORVANE_SOURCE_DIR;

  std::map<std::string, std::set<std::string>> named;  // by unit
  std::vector<std::string> findings;
  for (const VariableMention & mention : scan.variables) {
    const std::optional<std::string> unit = unit_of_source(mention.file);
    if (!unit) {
      findings.push_back(
        mention.file + ":" + std::to_string(mention.line) + " names " + mention.name +
        ", and no README section belongs to that file");
      continue;
    }
    named[*unit].insert(mention.name);
  }
  std::set<std::string> units;
  for (const auto & entry : kUnitOfSource) {
    units.insert(entry.second);
  }
  for (const std::string & unit_name : units) {
    const Unit * unit = readme().unit(unit_name);
    if (unit == nullptr) {
      findings.push_back("the README has no \"### `" + unit_name + "`\" section");
      continue;
    }
    const std::set<std::string> listed = listed_variables(*unit);
    for (const std::string & name : named[unit_name]) {
      if (listed.count(name) == 0) {
        findings.push_back(
          "`" + unit_name + "` reads or sets " + name + ", which its README section does not list");
      }
    }
    for (const std::string & name : listed) {
      if (named[unit_name].count(name) == 0) {
        findings.push_back(
          "README line " + std::to_string(unit->line) + ": the section of `" + unit_name +
          "` lists " + name + ", which its sources never name");
      }
    }
  }
  // A variable listed in a section the scan has no sources for cannot be true.
  for (const Unit & unit : readme().units) {
    const bool scanned = std::any_of(
      unit.names.begin(), unit.names.end(),
      [&units](const std::string & n) {return units.count(n) > 0;});
    if (!scanned && !listed_variables(unit).empty()) {
      findings.push_back(
        "README line " + std::to_string(unit.line) + ": the section of `" + unit.names.front() +
        "` lists TARVOS_ variables, but its program reads none");
    }
  }
  EXPECT_TRUE(findings.empty()) << "\n" << lines(findings);
}

}  // namespace
