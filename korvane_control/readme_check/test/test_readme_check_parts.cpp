// The parts of the README check on small texts: the table reader, the name patterns, the scan
// of the sources for variables, the graph changes and the comparisons.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "korvane_readme_check/node_surface.hpp"
#include "korvane_readme_check/readme_compare.hpp"
#include "korvane_readme_check/readme_diagram.hpp"
#include "korvane_readme_check/readme_tables.hpp"
#include "korvane_readme_check/source_variables.hpp"

namespace
{

using namespace korvane_readme_check;
using rclcpp::ParameterValue;

const char * const kReadme = R"(# title

## Lidar

| Parameter | Type | Default |
|---|---|---|
| `outside_a_unit` | double | `1.0` |

### `scan_fusion_node`, `scan_other_node`: the merge

| Parameter | Type | Default | Variable | Meaning |
|---|---|---|---|---|
| `front.x` | double | `0.0` | `TARVOS_A`, else `TARVOS_B` | mount |
| `name\|with pipe` | string | `"a\|b"` | | |
| front.y | double | `0.0` | | |

| Option | Meaning |
|---|---|
| `--not-a-row` | prose |

```
| Topic | Type |
|---|---|
| `/in_a_fence` | x |
```

#### Topics

| Topic | Type | Direction |
|---|---|---|
| `/scan` | `sensor_msgs/msg/LaserScan` | publishes |

### A heading without a program

| Variable | Meaning |
|---|---|
| `TARVOS_C` | listed nowhere |

## Next

### `marker_fix_node`

| Variable | Default | Meaning |
|---|---|---|
| `TARVOS_MAP_YAML` | empty | map |
)";

// Reads kReadme once and checks the units, then their rows, then the full list of problems, so a
// problem too many fails as well as one too few.
TEST(ReadmeTables, ReadsUnitsRowsAndProblems)
{
  const ReadmeTables tables = read_readme_tables(kReadme);
  // Three `### ` headings, but two units: the heading without a name in backticks closes the open
  // unit and adds none.
  ASSERT_EQ(tables.units.size(), 2u);

  const Unit * fusion = tables.unit("scan_other_node");
  ASSERT_NE(fusion, nullptr);
  // Compares addresses: both names of the heading lead to one Unit, not to two equal copies.
  EXPECT_EQ(fusion, tables.unit("scan_fusion_node"));
  EXPECT_EQ(fusion->names, (std::vector<std::string>{"scan_fusion_node", "scan_other_node"}));
  const auto & parameters = fusion->rows_of(Kind::Parameter);
  // The table has three rows. `front.y` is written without backticks, so it becomes a problem
  // instead of a row.
  ASSERT_EQ(parameters.size(), 2u);
  EXPECT_EQ(parameters[0].name, "front.x");
  // Keys are the lower-cased column headers, while the cells keep their backticks as written.
  EXPECT_EQ(parameters[0].cells.at("default"), "`0.0`");
  EXPECT_EQ(parameters[0].cells.at("variable"), "`TARVOS_A`, else `TARVOS_B`");
  // The escaped pipe neither splits the cell nor keeps its backslash, in the name and in the
  // default below alike.
  EXPECT_EQ(parameters[1].name, "name|with pipe");
  EXPECT_EQ(parameters[1].cells.at("default"), "`\"a|b\"`");
  // A "####" heading stays in the unit; the fenced table is no table.
  ASSERT_EQ(fusion->rows_of(Kind::Topic).size(), 1u);
  EXPECT_EQ(fusion->rows_of(Kind::Topic)[0].name, "/scan");
  EXPECT_EQ(fusion->rows_of(Kind::Topic)[0].cells.at("direction"), "publishes");
  // The Variable column of a parameter table makes no Variable rows; only a table whose first
  // header is Variable does. The lookup then gives the empty list.
  EXPECT_TRUE(fusion->rows_of(Kind::Variable).empty());

  const Unit * fix = tables.unit("marker_fix_node");
  ASSERT_NE(fix, nullptr);
  ASSERT_EQ(fix->rows_of(Kind::Variable).size(), 1u);
  EXPECT_EQ(fix->rows_of(Kind::Variable)[0].line, 45);
  EXPECT_EQ(tables.unit("scan_retimer_node"), nullptr);

  EXPECT_EQ(tables.problems, (std::vector<std::string>{
      "README line 5: a parameter table outside a \"### `program`\" section",
      "README line 15: the first cell of a parameter row is not one name in backticks: front.y",
      "README line 35: a variable table outside a \"### `program`\" section"}));
}

TEST(ReadmeTables, NamePatternsStandForOneNamePart)
{
  // Each case tells one rule apart. `<name>` fits drive but not drive.m_0, since a placeholder
  // stops at a dot, and m_0/x fails in the same way at the slash. `//m_0/rpm` fails because a
  // placeholder needs at least one character. frontxx shows that the dot in front.x is literal,
  // and output2 that the whole name has to fit.
  const struct {const char * row; const char * name; bool matches;} cases[] = {
    {"vardo.<name>.can_id", "vardo.drive.can_id", true},
    {"vardo.<name>.can_id", "vardo.drive.m_0.can_id", false},
    {"vardo.<name>.m_<i>.enabled", "vardo.drive.m_3.enabled", true},
    {"/<name>/m_<i>/rpm", "/drive/m_0/rpm", true},
    {"/<name>/m_<i>/rpm", "/drive/m_0/x/rpm", false},
    {"/<name>/m_<i>/rpm", "//m_0/rpm", false},
    {"front.x", "frontxx", false},
    {"front.x", "front.x", true},
    {"/tarvos/vision/output", "/tarvos/vision/output2", false},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(std::regex_match(c.name, name_pattern(c.row)), c.matches) << c.row << " ~ " << c.name;
  }
}

TEST(SourceVariables, TakesWholeNamesFromLiteralsOutsideComments)
{
  const std::string cpp = R"(
    // std::getenv("TARVOS_IN_A_LINE_COMMENT")
    /* "TARVOS_IN_A_BLOCK_COMMENT"
    */
    const char * a = std::getenv("TARVOS_READ");
    char quote = '"'; const int n = 1'000;
    double b = env_float("TARVOS_VIA_HELPER", 1.5);
    log("TARVOS_IN_A_MESSAGE is not set");
    env.push_back("TARVOS_FOR_THE_CHILD=" + path);
    auto c = lookup(std::string("TARVOS_TAG_") + key);
    auto d = R"x(TARVOS_RAW)x";
  )";
  // The path is only a label for the findings; the source comes from the string, and no such file
  // is opened.
  const SourceVariables found = variables_in_source(cpp, SourceLanguage::Cpp, "panel/a.cpp");
  std::vector<std::string> names;
  for (const VariableMention & m : found.variables) {
    names.push_back(m.name + (m.set_for_child ? " (child)" : "") + " @" + std::to_string(m.line));
  }
  EXPECT_EQ(names, (std::vector<std::string>{
      "TARVOS_READ @5", "TARVOS_VIA_HELPER @7", "TARVOS_FOR_THE_CHILD (child) @9",
      "TARVOS_RAW @11"}));
  // A literal that ends in an underscore is the start of a name put together at run time. It is
  // kept apart from the variables, with its file and line.
  EXPECT_EQ(found.partial_names, (std::vector<std::string>{"panel/a.cpp:10: \"TARVOS_TAG_\""}));

  const std::string python = R"(
"""The module: it sets 'TARVOS_IN_A_DOCSTRING'."""
import os
# os.environ['TARVOS_IN_A_COMMENT']
values = [('TARVOS_SET', run["x"]), ("TARVOS_ALSO_SET", '#')]
path = os.environ.get('TARVOS_READ', '')
)";
  names.clear();
  for (const VariableMention & m :
    variables_in_source(python, SourceLanguage::Python, "x.py").variables)
  {
    names.push_back(m.name + " @" + std::to_string(m.line));
  }
  EXPECT_EQ(names, (std::vector<std::string>{
      "TARVOS_SET @5", "TARVOS_ALSO_SET @5", "TARVOS_READ @6"}));
}

TEST(NodeSurface, GraphChangesGiveTopicsServicesAndActions)
{
  using Counts = GraphSnapshot::Counts;
  // The graph before the node starts. What the node does is read from the difference between this
  // snapshot and the later one, so entries that are the same in both must not show up in the
  // surface.
  GraphSnapshot before;
  // The two numbers are publishers, then subscribers, as the expectations below show.
  before.topics["/tf"] = Counts{{"tf2_msgs/msg/TFMessage"}, 1, 0};
  before.topics["/unchanged"] = Counts{{"std_msgs/msg/String"}, 1, 1};
  before.services["/elsewhere/srv"] = {"std_srvs/srv/Empty"};
  // Starts as a copy, so that only the entries set below differ.
  GraphSnapshot after = before;
  // The subscriber count rises from 0 to 1 and the publisher count stays at 1, so the node
  // subscribes to /tf and does not publish it.
  after.topics["/tf"] = Counts{{"tf2_msgs/msg/TFMessage"}, 1, 1};
  after.topics["/scan"] = Counts{{"sensor_msgs/msg/LaserScan"}, 1, 1};
  after.topics["/rosout"] = Counts{{"rcl_interfaces/msg/Log"}, 1, 0};
  // An action shows in the graph as topics and services under `/_action/`. They are to be folded
  // into one action, not listed one by one.
  after.topics["/go/_action/feedback"] =
    Counts{{"nav2_msgs/action/NavigateToPose_FeedbackMessage"}, 1, 0};
  after.topics["/go/_action/status"] = Counts{{"action_msgs/msg/GoalStatusArray"}, 1, 0};
  after.topics["/spin/_action/feedback"] = Counts{{"nav2_msgs/action/Spin_FeedbackMessage"}, 0, 1};
  after.services["/go/_action/send_goal"] = {"nav2_msgs/action/NavigateToPose_SendGoal"};
  after.services["/node/get_parameters"] = {"rcl_interfaces/srv/GetParameters"};
  after.services["/node/kestro_cmd"] = {"korvane_control/srv/SetData"};

  NodeSurface surface;
  add_graph_changes(before, after, surface);
  // Only /tf and /scan remain: /unchanged has the same counts in both snapshots, /rosout is left
  // out although it is new, and the `_action` topics belong to actions.
  ASSERT_EQ(surface.topics.size(), 2u);
  EXPECT_FALSE(surface.topics.at("/tf").publishes);
  EXPECT_TRUE(surface.topics.at("/tf").subscribes);
  EXPECT_TRUE(surface.topics.at("/scan").publishes);
  EXPECT_TRUE(surface.topics.at("/scan").subscribes);
  // Of the new services only the node's own one is kept; get_parameters and the action's send_goal
  // are left out, and /elsewhere/srv was there before.
  EXPECT_EQ(surface.services, (std::map<std::string, std::vector<std::string>>{
      {"/node/kestro_cmd", {"korvane_control/srv/SetData"}}}));
  ASSERT_EQ(surface.actions.size(), 2u);
  // The type is the feedback topic's type without `_FeedbackMessage`. The side comes from the
  // counts: a new feedback publisher means the node serves /go, a new feedback subscriber means it
  // calls /spin.
  EXPECT_EQ(surface.actions.at("/go").type, "nav2_msgs/action/NavigateToPose");
  EXPECT_TRUE(surface.actions.at("/go").serves);
  EXPECT_FALSE(surface.actions.at("/go").calls);
  EXPECT_EQ(surface.actions.at("/spin").type, "nav2_msgs/action/Spin");
  EXPECT_TRUE(surface.actions.at("/spin").calls);
}

const char * const kUnits = R"(
### `fusion`

| Parameter | Type | Default | Variable |
|---|---|---|---|
| `range_max` | double | `12.0` | `TARVOS_RANGE`, else `TARVOS_OTHER` |
| `front.<side>` | double | `0.0` | |
| `output_frame` | string | `"base_scan"` | |
| `frame_id` | string | `<name>_link` | |
| `outputs` | string array | `["grid", "zones"]` | |
| `min_neighbors` | integer | `one` | |
| `gone` | bool | `true` | |

| Topic | Type | Direction |
|---|---|---|
| `/scan` | `sensor_msgs/msg/LaserScan` | publishes |
| `/<side>/scan` | `sensor_msgs/msg/LaserScan` | subscribes |

| Action | Type | Role |
|---|---|---|
| `/navigate_to_pose` | `nav2_msgs/action/NavigateToPose` | serves |

### `retimer`

| Parameter | Type | Default |
|---|---|---|
| `stamp_offset` | double | `0.0` |
)";

TEST(ReadmeCompare, ParametersByNameTypeAndDefault)
{
  const ReadmeTables tables = read_readme_tables(kUnits);
  const Unit & fusion = *tables.unit("fusion");
  // front.x and front.y both fit the single row `front.<side>`. front.y is given as an integer, so
  // that the type check has to look at each parameter and not just at the row.
  const std::map<std::string, ParameterValue> declared = {
    {"range_max", ParameterValue(12.5)},
    {"front.x", ParameterValue(0.0)},
    {"front.y", ParameterValue(int64_t{0})},
    {"output_frame", ParameterValue(std::string("base_scan"))},
    {"frame_id", ParameterValue(std::string("front_link"))},
    {"outputs", ParameterValue(std::vector<std::string>{"grid"})},
    {"min_neighbors", ParameterValue(int64_t{1})},
    // Listed in the other section only.
    {"stamp_offset", ParameterValue(0.0)},
  };
  // The last argument tells by name whether a parameter still has its default. Only where it
  // returns true is the value held against the README.
  const Findings found = compare_parameters(
    fusion, "fusion", declared, [](const std::string & name) {return name != "output_frame";});
  // The order is part of the expectation: first the parameters no row lists, then the rows that
  // fit no parameter, then the mismatches in the map's name order. That is why the README lines
  // run 7, 11, 10, 6 at the end.
  EXPECT_EQ(found, (Findings{
      "`fusion` has the parameter `stamp_offset`, which its README section does not list",
      "README line 12 (`fusion`): lists the parameter `gone`, which `fusion` does not have",
      "README line 7 (`fusion`): the parameter `front.y` has the type integer, the README says "
      "double",
      "README line 11 (`fusion`): the default `one` of `min_neighbors` does not read as integer",
      "README line 10 (`fusion`): the parameter `outputs` defaults to `[\"grid\"]`, the README "
      "says `[\"grid\", \"zones\"]`",
      "README line 6 (`fusion`): the parameter `range_max` defaults to `12.5`, the README "
      "says `12.0`"}));

  // A value the start set is not compared with the default; `<name>_link` is no value.
  const Findings set_here = compare_parameters(
    fusion, "fusion",
    {{"range_max", ParameterValue(12.5)}, {"output_frame", ParameterValue(std::string("x"))}},
    [](const std::string &) {return false;});
  // Only the five rows that name no parameter given here.
  EXPECT_EQ(set_here.size(), 5u);
  // The section has seven rows; range_max and output_frame are given, which leaves five. That
  // range_max is 12.5 and not 12.0 gives no finding, as the predicate says the value was set.
  for (const std::string & finding : set_here) {
    EXPECT_NE(finding.find("does not have"), std::string::npos) << finding;
  }
}

// A list the README leaves out of a parameter file must default to the empty list.
TEST(ReadmeCompare, ListsLeftOutDefaultToEmpty)
{
  const ReadmeTables tables = read_readme_tables(R"(
### `component`

| Parameter | Type | Default |
|---|---|---|
| `sensors` | string array | none: leave the key out |
| `ports` | integer array | none: leave the key out |
| `rate` | integer | none: leave the key out |
)");
  // sensors is empty and passes, while ports holds one element and fails. rate is a plain integer,
  // which can be no empty list, so it fails whatever its value.
  const std::map<std::string, ParameterValue> declared = {
    {"sensors", ParameterValue(std::vector<std::string>{})},
    {"ports", ParameterValue(std::vector<int64_t>{1})},
    {"rate", ParameterValue(int64_t{5})},
  };
  const auto all = [](const std::string &) {return true;};
  EXPECT_EQ(compare_parameters(*tables.unit("component"), "component", declared, all), (Findings{
      "README line 7 (`component`): the parameter `ports` defaults to `[1]`, not the empty "
      "list the README leaves out",
      "README line 8 (`component`): the parameter `rate` defaults to `5`, not the empty list "
      "the README leaves out"}));
  // A value the start set is not a default.
  EXPECT_TRUE(compare_parameters(*tables.unit("component"), "component", declared,
    [](const std::string &) {return false;}).empty());
}

TEST(ReadmeCompare, TopicsAndActionsByNameTypeAndSide)
{
  const ReadmeTables tables = read_readme_tables(kUnits);
  const Unit & fusion = *tables.unit("fusion");
  // After the types come publishes and subscribes, so laser is a subscription and published a
  // publication.
  TopicUse laser{{"sensor_msgs/msg/LaserScan"}, false, true};
  TopicUse published{{"sensor_msgs/msg/LaserScan"}, true, false};
  // /front/scan and /back/scan are both covered by the one row `/<side>/scan`, so three topics
  // against two rows give no finding.
  EXPECT_TRUE(compare_topics(fusion, "fusion", {{"/scan", published}, {"/front/scan", laser},
      {"/back/scan", laser}}).empty());
  // /scan differs in two ways, type and direction, and gets a finding for each on the same README
  // line. The unlisted /tf comes first.
  EXPECT_EQ(
    compare_topics(fusion, "fusion", {
      {"/scan", TopicUse{{"sensor_msgs/msg/PointCloud2"}, true, true}},
      {"/front/scan", laser}, {"/tf", TopicUse{{"tf2_msgs/msg/TFMessage"}, false, true}}}),
    (Findings{
      "`fusion` has the topic `/tf`, which its README section does not list",
      "README line 16 (`fusion`): `/scan` has the type `sensor_msgs/msg/PointCloud2`, the README "
      "says `sensor_msgs/msg/LaserScan`",
      "README line 16 (`fusion`): `fusion` publishes and subscribes `/scan`, the README says "
      "publishes"}));
  // The flags are serves, then calls. The type agrees with the README, so only the role is
  // reported.
  EXPECT_EQ(
    compare_actions(fusion, "fusion", {{"/navigate_to_pose",
        ActionUse{"nav2_msgs/action/NavigateToPose", false, true}}}),
    (Findings{"README line 21 (`fusion`): `fusion` calls `/navigate_to_pose`, the README says "
      "serves"}));
}

TEST(ReadmeCompare, VariablesOfVariableRowsAndParameterRows)
{
  const ReadmeTables tables = read_readme_tables(kReadme);
  // Collects each name in the Variable column, the fallback after `else` included. The other
  // unit's name comes from the first cell of its Variable table instead.
  EXPECT_EQ(listed_variables(*tables.unit("scan_fusion_node")),
    (std::set<std::string>{"TARVOS_A", "TARVOS_B"}));
  EXPECT_EQ(listed_variables(*tables.unit("marker_fix_node")),
    (std::set<std::string>{"TARVOS_MAP_YAML"}));
  const Unit & fusion = *tables.unit("scan_fusion_node");
  // Only the first name in the Variable cell counts as the source of the default: "`TARVOS_A`,
  // else `TARVOS_B`" gives TARVOS_A.
  EXPECT_EQ(default_variable(fusion.rows_of(Kind::Parameter)[0]), "TARVOS_A");
  // This row's Variable cell is blank, which gives no variable and not an empty name.
  EXPECT_EQ(default_variable(fusion.rows_of(Kind::Parameter)[1]), std::nullopt);
}

TEST(ReadmeCompare, DefaultsReadAsTheParameterType)
{
  using T = rclcpp::ParameterType;
  // A case without a value expects the text to be refused for that type. A double may be written
  // without a point (103), but an integer may not have one (1.5). Trailing text such as 0.3m is
  // refused, a string needs its quotes, a comma inside quotes does not split a list, and one bad
  // element refuses the whole list.
  const struct {const char * text; T type; std::optional<ParameterValue> value;} cases[] = {
    {"true", T::PARAMETER_BOOL, ParameterValue(true)},
    {"1", T::PARAMETER_BOOL, std::nullopt},
    {"-1", T::PARAMETER_INTEGER, ParameterValue(int64_t{-1})},
    {"1.5", T::PARAMETER_INTEGER, std::nullopt},
    {"0.35", T::PARAMETER_DOUBLE, ParameterValue(0.35)},
    {"103", T::PARAMETER_DOUBLE, ParameterValue(103.0)},
    {"0.3m", T::PARAMETER_DOUBLE, std::nullopt},
    {"\"\"", T::PARAMETER_STRING, ParameterValue(std::string())},
    {"map", T::PARAMETER_STRING, std::nullopt},
    {"[]", T::PARAMETER_STRING_ARRAY, ParameterValue(std::vector<std::string>{})},
    {"[\"a, b\", \"c\"]", T::PARAMETER_STRING_ARRAY,
      ParameterValue(std::vector<std::string>{"a, b", "c"})},
    {"[1, 3]", T::PARAMETER_INTEGER_ARRAY, ParameterValue(std::vector<int64_t>{1, 3})},
    {"[1, x]", T::PARAMETER_INTEGER_ARRAY, std::nullopt},
  };
  for (const auto & c : cases) {
    const std::optional<ParameterValue> read = read_default(c.text, c.type);
    // Has to be an ASSERT: once both sides agree on having a value, c.value can be dereferenced
    // below.
    ASSERT_EQ(read.has_value(), c.value.has_value()) << c.text;
    if (read) {
      EXPECT_TRUE(*read == *c.value) << c.text;
    }
  }
}

}  // namespace

namespace
{

const char * const kNamedUnits = R"(# title

## Quick start

- `scan_fusion_node` (node `scan_fusion`) and `marker_fix_node` (node `marker_fix_node`) on
  one line; `not_a_pair` without its node; `marker_trail_node` (node
  `marker_trail_node`) across two.

## Lidar

### `scan_fusion_node`

Node name: `scan_fusion`.

| Parameter | Type | Default | Variable | Unit | Meaning |
|---|---|---|---|---|---|
| `range_max` | double | `12.0` | | m | limit |
| `stamp_offset` | double | `0.0` | `TARVOS_B`, `TARVOS_A` | s | offset |
| `window` | integer | `1` | | | count |

### `scan_retimer_node`

| Parameter | Type | Default |
|---|---|---|
| `stamp_offset` | double | `0.0` |
)";

TEST(ReadmeTables, ReadsNodeNamesAndTheQuickStartsNodes)
{
  const ReadmeTables tables = read_readme_tables(kNamedUnits);
  EXPECT_EQ(tables.unit("scan_fusion_node")->node_names, std::vector<std::string>{"scan_fusion"});
  EXPECT_EQ(tables.unit("scan_fusion_node")->node_names_line, 13);
  // The second section has no `Node name: ` line, and the first section's name does not carry over
  // to it.
  EXPECT_TRUE(tables.unit("scan_retimer_node")->node_names.empty());
  // `not_a_pair` is followed by words and not by a node in parentheses, so it adds no entry.
  ASSERT_EQ(tables.quick_start_nodes.size(), 3u);
  EXPECT_EQ(tables.quick_start_nodes[0].program, "scan_fusion_node");
  EXPECT_EQ(tables.quick_start_nodes[0].node, "scan_fusion");
  EXPECT_EQ(tables.quick_start_nodes[1].program, "marker_fix_node");
  EXPECT_EQ(tables.quick_start_nodes[1].line, 5);
  EXPECT_EQ(tables.quick_start_nodes[2].program, "marker_trail_node");
  EXPECT_EQ(tables.quick_start_nodes[2].node, "marker_trail_node");
  EXPECT_EQ(tables.quick_start_nodes[2].line, 6);
}

TEST(ReadmeCompare, NodeNameLineAgainstTheNodesName)
{
  const ReadmeTables tables = read_readme_tables(kNamedUnits);
  EXPECT_TRUE(compare_node_name(*tables.unit("scan_fusion_node"), "scan_fusion_node",
    "scan_fusion").empty());
  // The second argument is the program and the third the node's actual name. A mismatch points to
  // the `Node name: ` line, 13, while a section without that line is reported at its heading, 21.
  EXPECT_EQ(compare_node_name(*tables.unit("scan_fusion_node"), "scan_fusion_node",
    "scan_fusion_node"), (Findings{
      "README line 13: the node of `scan_fusion_node` is named `scan_fusion_node`, the README "
      "says `scan_fusion`"}));
  EXPECT_EQ(compare_node_name(*tables.unit("scan_retimer_node"), "scan_retimer_node",
    "scan_retimer"), (Findings{
      "README line 21: the section of `scan_retimer_node` has no \"Node name: \" line; its node "
      "is named `scan_retimer`"}));
}

// A settings table row the README lacks fails, and so do its type, unit and variable when the
// README's row says otherwise.
TEST(ReadmeCompare, SettingsTableRowsAgainstTheParameterRows)
{
  using korvane_common::integer_row;
  using korvane_common::number_row;
  const ReadmeTables tables = read_readme_tables(kNamedUnits);
  const Unit & fusion = *tables.unit("scan_fusion_node");
  // The README names TARVOS_B before TARVOS_A for stamp_offset, so TARVOS_B agrees as the variable
  // the default comes from.
  EXPECT_TRUE(compare_setting_rows(fusion, "scan_fusion_node", {
      number_row("range_max", 12.0, "m", "limit"),
      number_row("stamp_offset", 0.0, "s", "offset").from_variable("TARVOS_B"),
      integer_row("window", 1, "", "count")}).empty());
  // Each row breaks one thing: the unit, the variable, the type and the name. TARVOS_A is in the
  // README's cell but not first, and that is enough for a finding. number_row makes window a
  // double where the README says integer. The findings follow the order of the rows given.
  EXPECT_EQ(compare_setting_rows(fusion, "scan_fusion_node", {
      number_row("range_max", 12.0, "km", "limit"),
      number_row("stamp_offset", 0.0, "s", "offset").from_variable("TARVOS_A"),
      number_row("window", 1.0, "", "count"),
      number_row("range_min", 0.0, "m", "limit")}), (Findings{
      "README line 17 (`scan_fusion_node`): the parameter `range_max` is in `km`, the README "
      "says `m`",
      "README line 18 (`scan_fusion_node`): the default of `stamp_offset` comes from TARVOS_A, "
      "the README's Variable column does not name it first",
      "README line 19 (`scan_fusion_node`): the parameter `window` has the type double, the "
      "README says integer",
      "`scan_fusion_node` declares the parameter `range_min`, which its README section does not "
      "list"}));
  // Without a Unit column only the names and types are held.
  EXPECT_TRUE(compare_setting_rows(*tables.unit("scan_retimer_node"), "scan_retimer_node", {
      number_row("stamp_offset", 0.0, "s", "offset")}).empty());
}

}  // namespace

namespace
{

const char * const kDiagramReadme = R"md(# title

| Key | Unit |
|---|---|
| `x` | pixels |

```mermaid
flowchart LR
  %% a comment
  camera["camera driver (outside)"]
  vision["frame_inspector_node"]
  fix["marker_fix_node"]
  lidar["lidar driver (outside)"]
  retimer["scan_retimer_node"]
  frame_map(("map"))
  frame_odom(("odom"))
  camera -->|"/camera/image"| vision
  vision -->|"/vision/output: one document per frame"| fix
  fix -->|"/vision/output"| vision
  lidar -->|"/scan_raw as scan_in"| retimer
  vision -->|"/drive/m_#lt;port#gt;/cmd"| fix
  frame_map -.->|"marker_fix_node"| frame_odom
  fix -->|"/cmd_vel"| robot
  stray text
```
)md";

}  // namespace

TEST(ReadmeDiagram, ReadsBoxesArrowsAndProseTables)
{
  const ReadmeTables tables = read_readme_tables(kDiagramReadme);
  // A prose table keeps its headers as written, so the lookup needs the capital K. Its row cells
  // keep their backticks.
  ASSERT_EQ(tables.tables_headed("Key").size(), 1u);
  EXPECT_EQ(tables.tables_headed("Key")[0]->rows,
    (std::vector<std::vector<std::string>>{{"`x`", "pixels"}}));
  ASSERT_EQ(tables.code_blocks.size(), 1u);
  EXPECT_EQ(tables.code_blocks[0].language, "mermaid");
  const Diagram diagram = read_diagram(tables.code_blocks[0]);
  EXPECT_EQ(diagram.boxes.size(), 7u);
  EXPECT_EQ(diagram.boxes.at("camera").label, "camera driver (outside)");
  EXPECT_EQ(diagram.boxes.at("frame_odom").line, 16);
  // Counts both kinds of arrow, solid and dotted, and also the one to `robot`, which is kept
  // although its box is missing.
  ASSERT_EQ(diagram.arrows.size(), 7u);
  EXPECT_EQ(diagram.arrows[1].label, "/vision/output: one document per frame");
  EXPECT_EQ(diagram.problems, (Findings{
      "README line 24: the diagram line is neither a box nor an arrow: stray text",
      "README line 23: the arrow's box `robot` is not defined in the diagram"}));

  // In `/scan_raw as scan_in` the part after `as` is the program's own name for the topic, and it
  // gains a leading slash. A colon ends the name and what follows is description. A label without
  // a slash, like the one on the dotted arrow, gives no name.
  EXPECT_EQ(diagram_name("/scan_raw as scan_in")->own_name, "/scan_in");
  EXPECT_EQ(diagram_name("/vision/output: one document")->name, "/vision/output");
  EXPECT_FALSE(diagram_name("/vision/output: one document")->own_name.has_value());
  EXPECT_FALSE(diagram_name("marker_fix_node").has_value());
}

// The boxes here are ids of their own, so the programs are named by id: a box whose id is no
// program, frame or outside piece is a finding, and so is each arrow a program's surface does
// not hold on its side.
TEST(ReadmeDiagram, ArrowsAgainstTheProgramsSurfaces)
{
  Diagram diagram = read_diagram(read_readme_tables(kDiagramReadme).code_blocks.at(0));
  // Cleared so that the findings below come from the comparison alone; the reading problems are
  // checked in the test above.
  diagram.problems.clear();
  diagram.arrows.pop_back();  // the arrow to the undefined box
  // The flags are publishes, then subscribes; the type is a dummy, and no finding expected here
  // speaks of types.
  const TopicUse in{{"t"}, false, true};
  const TopicUse out{{"t"}, true, false};
  std::map<std::string, NodeSurface> surfaces;
  surfaces["vision"].topics = {{"/camera/image", in}, {"/vision/output", out}};
  surfaces["fix"].topics = {{"/vision/output", in}, {"/drive/m_3/cmd", in}};
  // The surface has the program's own name, /scan_in, and not the /scan_raw at the other end of
  // the arrow, so the lidar arrow gives no finding.
  surfaces["retimer"].topics = {{"/scan_in", in}};
  const Findings arrows = {
      "README line 19: the diagram has `fix` publish or call `/vision/output`, which it does "
      "not",
      "README line 19: the diagram has `vision` subscribe to or serve `/vision/output`, which "
      "it does not",
      "README line 21: the diagram has `vision` publish or call `/drive/m_<port>/cmd`, which it "
      "does not"};
  EXPECT_EQ(compare_diagram(diagram, {"vision", "fix", "retimer"}, surfaces), arrows);
  // A box that is not among the programs is neither a program nor outside.
  Findings with_box = {
    "README line 14: the diagram's box `retimer` is no program of this package, no frame_ "
    "and its label does not say it is outside"};
  // The box finding comes before the arrow findings. Those stay the same, as none of them
  // concerned retimer.
  with_box.insert(with_box.end(), arrows.begin(), arrows.end());
  EXPECT_EQ(compare_diagram(diagram, {"vision", "fix"}, surfaces), with_box);
}
