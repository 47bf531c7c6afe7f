// The README against the programs it describes. Each node is created here, as its program or
// the control_server creates it, and what it shows through the client library (its declared
// parameters with their types and defaults, the topics, services and actions it adds to the
// graph) is held against the tables of its README section; every TARVOS_ variable that the
// sources name is held against the section of the program that names it. A name the README
// does not list fails, and so does a row that no node has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "korvane_common/files.hpp"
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
#include "korvane_readme_check/readme_tables.hpp"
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

const ReadmeTables & readme()
{
  static const ReadmeTables tables = read_readme_tables(korvane_common::read_file(KORVANE_README));
  return tables;
}

std::string lines(const std::vector<std::string> & findings)
{
  std::string text;
  for (const std::string & finding : findings) {
    text += "  " + finding + "\n";
  }
  return text;
}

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

class ReadmeUnit : public ::testing::TestWithParam<Subject>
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

  korvane_control::testing::RosSession ros;
  rclcpp::Node::SharedPtr observer = std::make_shared<rclcpp::Node>("readme_check_observer");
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
