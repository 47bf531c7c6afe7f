/*
 * Checks the path of a parameter from its text form to a value held by a node: typing of YAML
 * scalars and lists, matching of params file entries to nodes, precedence among override sources,
 * and then declaring, setting, undeclaring and listing through NodeParameters. The file tests
 * write temporary YAML files, parse them with RosArguments and ask for the overrides of one fully
 * qualified node name. The later tests build NodeParameters directly, without init or a node. Its
 * constructor takes the node name, the overrides, whether undeclared parameters are allowed, and
 * whether overrides are declared automatically.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "rcl_interfaces/msg/parameter_descriptor.hpp"
#include "rcl_interfaces/srv/list_parameters.hpp"
#include "string_assertions.hpp"
#include "rclcpp/detail/ros_arguments.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/node_interfaces/node_parameters.hpp"
#include "rclcpp/parameter.hpp"
#include "rclcpp/parameter_map.hpp"
#include "rclcpp/parameter_value.hpp"

using rclcpp::Parameter;
using rclcpp::ParameterValue;
using rclcpp::detail::RosArguments;
using rclcpp::node_interfaces::NodeParameters;
using rcl_interfaces::msg::ParameterDescriptor;
using rcl_interfaces::msg::SetParametersResult;
using Overrides = std::map<std::string, ParameterValue>;

namespace
{

// Params files written for one test and removed after it.
class ParamsFiles : public ::testing::Test
{
protected:
  // mkdtemp() replaces the X characters in place, which is why the pattern is a writable local
  // array and not a string literal. Each test gets a directory of its own, so file names cannot
  // clash between tests.
  void SetUp() override
  {
    char pattern[] = "/tmp/params_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }

  void TearDown() override
  {
    // The files go first, because rmdir() removes empty directories only. A file put into the
    // directory without write() would leave it behind.
    for (const auto & path : files_) {
      std::remove(path.c_str());
    }
    rmdir(dir_.c_str());
  }

  // Stores the text in a new file and returns its path. The number of files written so far makes
  // the name unique within the test, p0.yaml and then p1.yaml, and the recorded path is what
  // TearDown() deletes.
  std::string write(const std::string & contents)
  {
    const std::string path = dir_ + "/p" + std::to_string(files_.size()) + ".yaml";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a parser opens it.
    std::ofstream(path) << contents;
    files_.push_back(path);
    return path;
  }

  // The overrides that these arguments give the node.
  static Overrides overrides(const std::vector<std::string> & ros_args, const std::string & fqn)
  {
    // "prog" stands in the place of the program name, and "--ros-args" makes the parser read what
    // follows as ROS arguments.
    std::vector<std::string> args{"prog", "--ros-args"};
    args.insert(args.end(), ros_args.begin(), ros_args.end());
    return RosArguments::parse(args).parameter_overrides(fqn);
  }

  // Set by SetUp(); the paths in files_ are all inside it.
  std::string dir_;
  std::vector<std::string> files_;
};

// Builds a descriptor that limits an integer to from..to in steps of step. With a step of 0 just
// the two bounds apply, as the Ranges test shows.
ParameterDescriptor
integer_range(int64_t from, int64_t to, uint64_t step)
{
  ParameterDescriptor descriptor;
  // The range is a sequence in the message, where an empty one means no limit, so it needs one
  // element before its fields can be set.
  descriptor.integer_range.resize(1);
  descriptor.integer_range[0].from_value = from;
  descriptor.integer_range[0].to_value = to;
  descriptor.integer_range[0].step = step;
  return descriptor;
}

// Same layout as integer_range(), but for doubles; a parameter of another type is not covered by
// it.
ParameterDescriptor
floating_point_range(double from, double to, double step)
{
  ParameterDescriptor descriptor;
  descriptor.floating_point_range.resize(1);
  descriptor.floating_point_range[0].from_value = from;
  descriptor.floating_point_range[0].to_value = to;
  descriptor.floating_point_range[0].step = step;
  return descriptor;
}

// Lets a parameter change its type after declaration, hold no value at all, and be undeclared
// again.
ParameterDescriptor
dynamic()
{
  ParameterDescriptor descriptor;
  descriptor.dynamic_typing = true;
  return descriptor;
}

// The result with which an on-set callback lets a change go ahead.
SetParametersResult
accept()
{
  SetParametersResult result;
  result.successful = true;
  return result;
}

// The result with which an on-set callback refuses a change. The reason reaches the caller, in the
// result of a set or in the exception of a declaration.
SetParametersResult
reject(const std::string & reason)
{
  SetParametersResult result;
  result.successful = false;
  result.reason = reason;
  return result;
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Values

TEST(ParameterValues, ConstructorsGiveTheirTypes)
{
  struct Case
  {
    ParameterValue value;
    rclcpp::ParameterType type;
    std::string text;
  };
  // Narrower C++ types are widened to the parameter type: int to 64-bit integer and float to
  // double, also inside arrays. The texts differ by form: a single double prints six decimals
  // ("0.250000"), while doubles in an array print short ("1.25"). Nonzero bytes print in
  // hexadecimal, so 255 is "0xff".
  const std::vector<Case> cases{
    {ParameterValue(), rclcpp::PARAMETER_NOT_SET, "not set"},
    {ParameterValue(true), rclcpp::PARAMETER_BOOL, "true"},
    {ParameterValue(7), rclcpp::PARAMETER_INTEGER, "7"},
    {ParameterValue(int64_t{-3}), rclcpp::PARAMETER_INTEGER, "-3"},
    {ParameterValue(1.5f), rclcpp::PARAMETER_DOUBLE, "1.500000"},
    {ParameterValue(0.25), rclcpp::PARAMETER_DOUBLE, "0.250000"},
    {ParameterValue("text"), rclcpp::PARAMETER_STRING, "text"},
    {ParameterValue(std::string("s")), rclcpp::PARAMETER_STRING, "s"},
    {ParameterValue(std::vector<uint8_t>{0, 1, 255}), rclcpp::PARAMETER_BYTE_ARRAY,
      "[0, 0x1, 0xff]"},
    {ParameterValue(std::vector<bool>{true, false}), rclcpp::PARAMETER_BOOL_ARRAY,
      "[true, false]"},
    {ParameterValue(std::vector<int>{1, 2}), rclcpp::PARAMETER_INTEGER_ARRAY, "[1, 2]"},
    {ParameterValue(std::vector<int64_t>{3}), rclcpp::PARAMETER_INTEGER_ARRAY, "[3]"},
    {ParameterValue(std::vector<float>{0.5f}), rclcpp::PARAMETER_DOUBLE_ARRAY, "[0.5]"},
    {ParameterValue(std::vector<double>{1.25, 2}), rclcpp::PARAMETER_DOUBLE_ARRAY, "[1.25, 2]"},
    {ParameterValue(std::vector<std::string>{"a", "b"}), rclcpp::PARAMETER_STRING_ARRAY,
      "[a, b]"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value.get_type(), c.type);
    EXPECT_EQ(rclcpp::to_string(c.value), c.text);
    // Through a message and back unchanged.
    EXPECT_EQ(ParameterValue(c.value.to_value_msg()), c.value);
  }
}

TEST(ParameterValues, CppTypesReadTheMatchingParameterTypes)
{
  EXPECT_EQ(ParameterValue(5).get<int>(), 5);
  EXPECT_EQ(ParameterValue(5).get<uint8_t>(), 5);
  EXPECT_DOUBLE_EQ(ParameterValue(0.5).get<float>(), 0.5);
  EXPECT_EQ(ParameterValue("x").get<std::string>(), "x");
  // An array is read back in its stored element type, so asking for a vector of int gives one that
  // compares with a vector of int64_t. The float vector below likewise compares with doubles.
  EXPECT_EQ(ParameterValue(std::vector<int>{1}).get<std::vector<int>>(), std::vector<int64_t>{1});
  EXPECT_EQ(
    ParameterValue(std::vector<float>{2}).get<std::vector<float>>(), std::vector<double>{2});
  // A value can also be read by parameter type instead of C++ type.
  EXPECT_EQ(ParameterValue(false).get<rclcpp::PARAMETER_BOOL>(), false);
}

TEST(ParameterValues, ReadingAnotherTypeThrows)
{
  try {
    // The requested type comes first in the message and the stored one second.
    ParameterValue(5).get<std::string>();
    FAIL();
  } catch (const rclcpp::ParameterTypeException & ex) {
    EXPECT_STREQ(ex.what(), "expected [string] got [integer]");
  }
  // No integer to double conversion, and no value is any type.
  EXPECT_THROW(ParameterValue(5).get<double>(), rclcpp::ParameterTypeException);
  EXPECT_THROW(ParameterValue().get<bool>(), rclcpp::ParameterTypeException);
  EXPECT_THROW(
    ParameterValue(std::vector<int64_t>{1}).get<std::vector<double>>(),
    rclcpp::ParameterTypeException);
}

TEST(ParameterValues, MessageOfUnknownTypeIsRejected)
{
  rcl_interfaces::msg::ParameterValue message;
  message.type = 42;
  // The braces matter: with parentheses the statement would declare a new, default constructed
  // variable called message, and nothing would throw.
  EXPECT_THROW(ParameterValue{message}, std::runtime_error);
}

TEST(Parameters, AccessorsAndTexts)
{
  const Parameter p("speed", 1.5);
  EXPECT_EQ(p.get_name(), "speed");
  EXPECT_EQ(p.get_type_name(), "double");
  EXPECT_DOUBLE_EQ(p.as_double(), 1.5);
  EXPECT_DOUBLE_EQ(p.get_value<double>(), 1.5);
  EXPECT_EQ(p.value_to_string(), "1.500000");
  EXPECT_EQ(p.get_value<ParameterValue>(), ParameterValue(1.5));
  // Asking a parameter for its own type returns a reference to the same object, not a copy, so the
  // addresses are equal.
  EXPECT_EQ(&p.get_value<Parameter>(), &p);

  std::ostringstream one;
  // The output quotes each value, numbers included: 5 prints as "5".
  one << Parameter("n", 5);
  EXPECT_EQ(one.str(), "{\"n\": {\"type\": \"integer\", \"value\": \"5\"}}");
  std::ostringstream many;
  many << std::vector<Parameter>{Parameter("a", true), Parameter("b", "x")};
  EXPECT_EQ(
    many.str(),
    "{\"a\": {\"type\": \"bool\", \"value\": \"true\"}, "
    "\"b\": {\"type\": \"string\", \"value\": \"x\"}}");

  // The name and the value both have to survive the conversion to a message and back.
  const auto message = Parameter("list", std::vector<std::string>{"a"}).to_parameter_msg();
  EXPECT_EQ(message.name, "list");
  EXPECT_EQ(Parameter::from_parameter_msg(message), Parameter("list", std::vector<std::string>{"a"}));
  // A parameter made from a name alone has no value. The set tests below use this form to ask for
  // a parameter to be removed.
  EXPECT_EQ(Parameter("x").get_type(), rclcpp::PARAMETER_NOT_SET);
}

TEST(Parameters, TypedReadsNameTheParameter)
{
  const Parameter p("mode", "fast");
  try {
    // The templated read adds the parameter name to the type error, which a bare ParameterValue
    // cannot do because it has no name.
    p.get_value<int64_t>();
    FAIL();
  } catch (const rclcpp::exceptions::InvalidParameterTypeException & ex) {
    EXPECT_STREQ(ex.what(), "parameter 'mode' has invalid type: expected [integer] got [string]");
  }
  // The as_* reads throw the plain type exception.
  EXPECT_THROW(p.as_int(), rclcpp::ParameterTypeException);
  EXPECT_THROW(p.as_bool_array(), rclcpp::ParameterTypeException);
}

// -------------------------------------------------------------------------------------------------
// Typing of values given with -p or in a params file

class ValueTyping : public ParamsFiles {};

TEST_F(ValueTyping, TypedByRclRulesFromBothSources)
{
  struct Case
  {
    std::string yaml;
    ParameterValue expected;
  };
  // A plain scalar is tried as boolean, integer and double before it ends as a string; quotes make
  // it a string at once. Integers follow C prefixes, so "010" is 8 and "0x10" is 16.
  // "99999999999999999999" does not fit 64 bits and becomes the double 1e20. A list takes one type
  // for all its elements.
  const std::vector<Case> cases{
    {"true", ParameterValue(true)},
    {"False", ParameterValue(false)},
    {"y", ParameterValue(true)},
    {"Y", ParameterValue(true)},
    {"n", ParameterValue(false)},
    {"yes", ParameterValue(true)},
    {"NO", ParameterValue(false)},
    {"on", ParameterValue(true)},
    {"Off", ParameterValue(false)},
    // Case variants other than these three are strings.
    {"oN", ParameterValue("oN")},
    {"42", ParameterValue(42)},
    {"-7", ParameterValue(-7)},
    {"+5", ParameterValue(5)},
    {"010", ParameterValue(8)},
    {"0x10", ParameterValue(16)},
    {"-0x10", ParameterValue(-16)},
    // Not an octal integer, but a double for strtod().
    {"09", ParameterValue(9.0)},
    {"99999999999999999999", ParameterValue(1e20)},
    {"1.5", ParameterValue(1.5)},
    {"1e3", ParameterValue(1000.0)},
    {".5", ParameterValue(0.5)},
    {"5.", ParameterValue(5.0)},
    {"-.inf", ParameterValue(-INFINITY)},
    {"1_000", ParameterValue("1_000")},
    {"0b101", ParameterValue("0b101")},
    {"hello world", ParameterValue("hello world")},
    {"'5'", ParameterValue("5")},
    {"\"true\"", ParameterValue("true")},
    {"''", ParameterValue("")},
    // rcl has no null: these stay strings.
    {"~", ParameterValue("~")},
    {"null", ParameterValue("null")},
    {"[1, 2, 3]", ParameterValue(std::vector<int64_t>{1, 2, 3})},
    {"[010, 0x1]", ParameterValue(std::vector<int64_t>{8, 1})},
    {"[1.0, 2.5]", ParameterValue(std::vector<double>{1.0, 2.5})},
    {"[y, off, true]", ParameterValue(std::vector<bool>{true, false, true})},
    {"[a, 'b', \"1\"]", ParameterValue(std::vector<std::string>{"a", "b", "1"})},
    {"['1', '2']", ParameterValue(std::vector<std::string>{"1", "2"})},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.yaml);
    // Each row goes through both sources, a -p rule and a params file, and must give the same
    // value and type in each.
    const auto from_rule = overrides({"-p", "value:=" + c.yaml}, "/node");
    // Fatal, because at() in the next check would throw if the value were missing.
    ASSERT_EQ(from_rule.count("value"), 1u);
    EXPECT_EQ(from_rule.at("value"), c.expected) << rclcpp::to_string(from_rule.at("value"));

    // The text is placed unquoted after the key, so quotes in a row are part of the YAML and
    // decide its type.
    const auto file = write("node:\n  ros__parameters:\n    value: " + c.yaml + "\n");
    const auto from_file = overrides({"--params-file", file}, "/node");
    ASSERT_EQ(from_file.count("value"), 1u);
    EXPECT_EQ(from_file.at("value"), c.expected) << rclcpp::to_string(from_file.at("value"));
  }
}

TEST_F(ValueTyping, NanIsADouble)
{
  // NaN compares unequal to itself, so it cannot be a row of the table above and is tested with
  // isnan(). The list uses another spelling of it.
  const auto values = overrides({"-p", "a:=.nan", "-p", "b:=[.NaN, 1.0]"}, "/node");
  EXPECT_TRUE(std::isnan(values.at("a").get<double>()));
  EXPECT_TRUE(std::isnan(values.at("b").get<std::vector<double>>().at(0)));
}

TEST_F(ValueTyping, EmptyListHasNoTypeAndFailsTheNodeItTargets)
{
  const auto file = write("node:\n  ros__parameters:\n    list: []\n");
  // Parsing succeeds although both lists are empty. The error comes when the overrides are
  // requested for a node that the entry matches.
  const auto args = RosArguments::parse({"--ros-args", "--params-file", file, "-p", "x:=[]"});
  try {
    args.parameter_overrides("/node");
    FAIL() << "expected InvalidParameterValueException";
  } catch (const rclcpp::exceptions::InvalidParameterValueException & ex) {
    EXPECT_TRUE(contains(ex.what(), "No parameter value set"));
  }
  // Other nodes only see the -p rule's empty list.
  const auto only_file = RosArguments::parse({"--ros-args", "--params-file", file});
  // The entry in the file is for "/node", so the request for "/other" never reaches the empty list
  // and does not throw.
  EXPECT_TRUE(only_file.parameter_overrides("/other").empty());
}

// -------------------------------------------------------------------------------------------------
// Params files

class ParamsFileLayout : public ParamsFiles {};

TEST_F(ParamsFileLayout, NestedMapsAreFlattenedWithDots)
{
  // Each map level adds one part to the name: vardo, front, pid and p give "vardo.front.pid.p",
  // and flow style maps count like indented ones. A key that already holds a dot is kept as it is.
  // The quoted JSON text stays one string and is not parsed into parameters.
  const auto file = write(
    "control_server:\n"
    "  ros__parameters:\n"
    "    vardo:\n"
    "      sensors: [front, rear]\n"
    "      front:\n"
    "        can_id: 3\n"
    "        pid: {p: 1.5, i: 0.0}\n"
    "    imu.rate: 50\n"
    "    lidars_json: '[{\"port\": \"/dev/ttyUSB0\"}]'\n");
  const Overrides expected{
    {"vardo.sensors", ParameterValue(std::vector<std::string>{"front", "rear"})},
    {"vardo.front.can_id", ParameterValue(3)},
    {"vardo.front.pid.p", ParameterValue(1.5)},
    {"vardo.front.pid.i", ParameterValue(0.0)},
    {"imu.rate", ParameterValue(50)},
    {"lidars_json", ParameterValue("[{\"port\": \"/dev/ttyUSB0\"}]")},
  };
  // Comparing the whole map also catches entries that should not be there.
  EXPECT_EQ(overrides({"--params-file", file}, "/control_server"), expected);
}

TEST_F(ParamsFileLayout, NodeKeysMatchNodesAsRclDoes)
{
  struct Case
  {
    std::string yaml_key;
    std::string node_fqn;
    bool matches;
  };
  const std::vector<Case> cases{
    {"/**", "/node", true},
    {"/**", "/a/b/node", true},
    // A bare name is a node of the root namespace.
    {"node", "/node", true},
    {"node", "/ns/node", false},
    {"/node", "/node", true},
    {"/ns/node", "/ns/node", true},
    {"/ns/node", "/node", false},
    {"/ns/*", "/ns/any", true},
    {"/ns/*", "/ns/a/any", false},
    {"/ns/*", "/other/any", false},
    {"/*", "/node", true},
    {"/*", "/ns/node", false},
    {"/**/node", "/node", true},
    {"/**/node", "/a/b/node", true},
    {"/**/node", "/a/b/other", false},
    {"/*/node", "/a/node", true},
    {"/*/node", "/node", false},
    {"/ns/**", "/ns/a/b", true},
    // Partial names are not wildcards, nor patterns of any other kind.
    {"/no*", "/node", false},
    {"/no*", "/n", false},
    {"/**/**/**/x", "/a/b/x", true},
    {"/**/*/**", "/a", true},
    {"/**/*/*/**", "/a", false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.yaml_key + " vs " + c.node_fqn);
    const auto file = write("\"" + c.yaml_key + "\":\n  ros__parameters:\n    p: 1\n");
    // The count of "p" tells whether the entry applied: 1 if the key matches the node and 0 if
    // not.
    EXPECT_EQ(overrides({"--params-file", file}, c.node_fqn).count("p"), c.matches ? 1u : 0u);
  }
}

TEST_F(ParamsFileLayout, NamespaceMapsAboveTheNodeJoinWithSlashes)
{
  const auto file = write(
    "robot:\n"
    "  arm:\n"
    "    ros__parameters:\n"
    "      joints: 6\n"
    "/**:\n"
    "  camera:\n"
    "    ros__parameters:\n"
    "      fps: 30\n");
  // The joined key is a full path, so "/arm" alone does not match it.
  EXPECT_EQ(overrides({"--params-file", file}, "/robot/arm").count("joints"), 1u);
  EXPECT_EQ(overrides({"--params-file", file}, "/arm").count("joints"), 0u);
  EXPECT_EQ(overrides({"--params-file", file}, "/x/y/camera").count("fps"), 1u);
}

TEST_F(ParamsFileLayout, MalformedFilesAreRejected)
{
  struct Case
  {
    std::string yaml;
    std::string reason;
  };
  const std::vector<Case> cases{
    {"just text\n", "must hold a map"},
    {"node:\n  param: 1\n", "Cannot have a value before ros__parameters"},
    {"ros__parameters:\n  param: 1\n", "no node names before ros__parameters"},
    {"node:\n  ros__parameters: 5\n", "ros__parameters must hold a map"},
    {"node:\n  ros__parameters:\n    p:\n", "No value at line 3"},
    {"node:\n  ros__parameters:\n    p: [1, a]\n", "Sequence should be of same type"},
    {"node:\n  ros__parameters:\n    p: [true, 1]\n", "Value type 'integer' do not belong"},
    {"node:\n  ros__parameters:\n    p: [[1, 2]]\n", "Sequences can only hold scalars"},
    {"node:\n  ros__parameters:\n    p:\n      - a: 1\n", "Sequences can only hold scalars"},
    {"node:\n  ros__parameters:\n    p: [1, 2\n", "Error parsing"},
    // A ',' where a node should start, at the top and after a first document.
    {", a\n", "did not find expected node content"},
    {"node:\n  ros__parameters:\n    p: 1\n---\n, b\n", "near line 5"},
    // rcl has no aliases; this one would even make a node that holds itself.
    {"base: &b\n  ros__parameters:\n    p: 1\nnode: *b\n", "Will not support aliasing at line 4"},
    {"base: &b\n  ros__paode: *b\n", "Will not support aliasing at line 2"},
    // Node keys are names and wildcards only.
    {"\"a(\":\n  ros__parameters:\n    p: 1\n", "Invalid node name or namespace 'a(' at line 1"},
    {"ns//node:\n  ros__parameters:\n    p: 1\n", "Invalid node name or namespace 'ns//node'"},
    {"ns:\n  \"\":\n    ros__parameters:\n      p: 1\n", "Invalid node name or namespace ''"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.yaml);
    const auto file = write(c.yaml);
    try {
      // A malformed file fails while the arguments are parsed, before any node asks for its
      // overrides.
      RosArguments::parse({"--ros-args", "--params-file", file});
      ADD_FAILURE() << "expected RCLInvalidROSArgsError";
    } catch (const rclcpp::exceptions::RCLInvalidROSArgsError & ex) {
      // The message repeats the option and the path, so that a user with several params files can
      // tell which one failed.
      EXPECT_TRUE(contains(ex.what(), "Couldn't parse params file: '--params-file " + file));
      EXPECT_TRUE(contains(ex.what(), c.reason));
    }
  }
}

TEST_F(ParamsFileLayout, EmptyFileGivesNothing)
{
  // An empty file is valid and simply holds no entries, while a file with bare text is rejected.
  EXPECT_TRUE(overrides({"--params-file", write("")}, "/node").empty());
}

TEST_F(ParamsFileLayout, ParameterMapFromYamlFile)
{
  const auto file = write(
    "/**:\n  ros__parameters:\n    a: 1\n"
    "node:\n  ros__parameters:\n    b: two\n    a: 3\n");
  // Without a node name the map has one entry for each node key, made absolute ("node" becomes
  // "/node"), with the parameters in file order.
  const auto all = rclcpp::parameter_map_from_yaml_file(file);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.at("/**"), (std::vector<Parameter>{Parameter("a", 1)}));
  EXPECT_EQ(all.at("/node"), (std::vector<Parameter>{Parameter("b", "two"), Parameter("a", 3)}));

  // With a node name, the entries that match it are collected under that name in file order.
  // Repeated names are not merged: "a" appears first with 1 from the wildcard and again with 3,
  // and code that applies the list in order ends with 3.
  const auto for_node = rclcpp::parameter_map_from_yaml_file(file, "/node");
  ASSERT_EQ(for_node.count("/node"), 1u);
  EXPECT_EQ(
    for_node.at("/node"),
    (std::vector<Parameter>{Parameter("a", 1), Parameter("b", "two"), Parameter("a", 3)}));

  // A file that cannot be read is an error and is not treated as an empty one.
  EXPECT_THROW(
    rclcpp::parameter_map_from_yaml_file(dir_ + "/missing.yaml"), rclcpp::exceptions::RCLError);
}

// -------------------------------------------------------------------------------------------------
// Precedence of overrides

class OverridePrecedence : public ParamsFiles {};

TEST_F(OverridePrecedence, FilesAndRulesApplyInCommandLineOrder)
{
  const auto file = write("node:\n  ros__parameters:\n    speed: 1.0\n    mode: file\n");
  // The later source wins: the rule after the file gives 2.0, and the file after the rule gives
  // 1.0. Only "speed" is affected, since the rule does not mention "mode".
  const auto rule_after = overrides({"--params-file", file, "-p", "node:speed:=2.0"}, "/node");
  EXPECT_EQ(rule_after.at("speed"), ParameterValue(2.0));
  EXPECT_EQ(rule_after.at("mode"), ParameterValue("file"));
  const auto file_after = overrides({"-p", "node:speed:=2.0", "--params-file", file}, "/node");
  EXPECT_EQ(file_after.at("speed"), ParameterValue(1.0));
  // Two files: the later one wins.
  const auto second = write("node:\n  ros__parameters:\n    mode: second\n");
  EXPECT_EQ(
    overrides({"--params-file", file, "--params-file", second}, "/node").at("mode"),
    ParameterValue("second"));
}

TEST_F(OverridePrecedence, EntriesApplyInTheOrderTheirNodeKeysFirstAppear)
{
  // The wildcard entry comes first, so the node's own entry overrides it.
  const auto wildcard_first = write(
    "/**:\n  ros__parameters:\n    rate: 10\n"
    "node:\n  ros__parameters:\n    rate: 20\n");
  // Both entries match "/node": 10 is applied first and 20 replaces it.
  EXPECT_EQ(overrides({"--params-file", wildcard_first}, "/node").at("rate"), ParameterValue(20));

  // Here the node's entry comes first; the later wildcard entry wins.
  const auto node_first = write(
    "node:\n  ros__parameters:\n    rate: 20\n"
    "/**:\n  ros__parameters:\n    rate: 10\n");
  // The same two entries in reverse order, so the less specific key wins. Order decides here, not
  // how exact the key is.
  EXPECT_EQ(overrides({"--params-file", node_first}, "/node").at("rate"), ParameterValue(10));

  // A -p rule without a node name updates the "/**" entry in place, which keeps its position.
  EXPECT_EQ(
    overrides({"-p", "rate:=1", "-p", "node:rate:=2", "-p", "rate:=3"}, "/node").at("rate"),
    ParameterValue(2));
}

TEST_F(OverridePrecedence, GlobalThenLocalThenNodeOptions)
{
  // Each name is set at one more level than the one before: "a" globally, "b" also locally, and
  // "c" in the node options as well. The value shows which level won.
  const auto global = RosArguments::parse(
    {"prog", "--ros-args", "-p", "a:=global", "-p", "b:=global", "-p", "c:=global"});
  const auto local = RosArguments::parse({"--ros-args", "-p", "b:=local", "-p", "c:=local"});
  // Local and global arguments are passed by pointer, and null stands for a source that is absent.
  const auto resolved = rclcpp::detail::resolve_parameter_overrides(
    "/node", {Parameter("c", "options")}, &local, &global);
  const Overrides expected{
    {"a", ParameterValue("global")}, {"b", ParameterValue("local")},
    {"c", ParameterValue("options")}};
  EXPECT_EQ(resolved, expected);
  EXPECT_EQ(
    rclcpp::detail::resolve_parameter_overrides("/node", {}, nullptr, nullptr), Overrides{});
}

// -------------------------------------------------------------------------------------------------
// Declaring parameters

TEST(Declare, DefaultOverrideAndIgnoredOverride)
{
  NodeParameters params("/node", {{"overridden", ParameterValue(5)}, {"ignored", ParameterValue(6)}},
    false, false);
  // The return value is the value in effect after the declaration, so it shows whether the default
  // or the override was used: "overridden" gives 5, not its default of 1.
  EXPECT_EQ(params.declare_parameter("plain", ParameterValue(1)), ParameterValue(1));
  EXPECT_EQ(params.declare_parameter("overridden", ParameterValue(1)), ParameterValue(5));
  // The last argument tells the declaration to ignore the override, so the default of 1 is kept
  // although 6 was supplied.
  EXPECT_EQ(
    params.declare_parameter("ignored", ParameterValue(1), ParameterDescriptor(), true),
    ParameterValue(1));
  EXPECT_EQ(params.get_parameter("overridden").as_int(), 5);
  // Name and type were not given in the descriptor; they are filled in from the declaration.
  const auto descriptor = params.describe_parameters({"plain"}).at(0);
  EXPECT_EQ(descriptor.name, "plain");
  EXPECT_EQ(descriptor.type, rclcpp::PARAMETER_INTEGER);
  EXPECT_FALSE(descriptor.dynamic_typing);
}

TEST(Declare, EveryFailureThrowsItsExceptionAndLeavesTheNameUndeclared)
{
  // Each declaration runs on a fresh set of parameters with these overrides; "taken" is
  // declared before it.
  const Overrides overrides{
    {"wrong_type", ParameterValue("fast")},
    {"int_for_double", ParameterValue(1)},
    {"out_of_range", ParameterValue(50)},
  };
  // One failing declaration, with the type of exception it must raise and the start of the
  // message.
  struct Expectation
  {
    std::string name;
    // Makes the declaration on the parameters it is given, so that the loop can hand each row a
    // fresh set.
    std::function<void(NodeParameters &)> declare;
    // Held as text, because a catch clause cannot be chosen at run time. The loop turns the caught
    // type into the same text.
    std::string exception;
    std::string what;
  };
  const std::vector<Expectation> cases{
    {"", [](NodeParameters & p) {p.declare_parameter("", ParameterValue(1));},
      "InvalidParametersException", "parameter name must not be empty"},
    {"taken", [](NodeParameters & p) {p.declare_parameter("taken", ParameterValue(2));},
      "ParameterAlreadyDeclaredException", "parameter 'taken' has already been declared"},
    {"wrong_type", [](NodeParameters & p) {p.declare_parameter("wrong_type", ParameterValue(1));},
      "InvalidParameterTypeException",
      "parameter 'wrong_type' has invalid type: Wrong parameter type, parameter {wrong_type} is of "
      "type {integer}, setting it to {string} is not allowed."},
    // An integer is no double: "speed: 1" in a file fails a double parameter.
    {"int_for_double",
      [](NodeParameters & p) {p.declare_parameter("int_for_double", ParameterValue(0.5));},
      "InvalidParameterTypeException",
      "parameter 'int_for_double' has invalid type: Wrong parameter type, parameter "
      "{int_for_double} is of type {double}, setting it to {integer} is not allowed."},
    {"unset", [](NodeParameters & p) {p.declare_parameter("unset", ParameterValue());},
      "InvalidParameterTypeException",
      "parameter 'unset' has invalid type: cannot declare a statically typed parameter with an "
      "uninitialized value"},
    {"by_type_not_set",
      [](NodeParameters & p) {p.declare_parameter("by_type_not_set", rclcpp::PARAMETER_NOT_SET);},
      "invalid_argument",
      "declare_parameter(): the provided parameter type cannot be rclcpp::PARAMETER_NOT_SET"},
    {"by_type_dynamic",
      [](NodeParameters & p) {
        // Asking for one specific type contradicts dynamic typing, so the combination is refused.
        p.declare_parameter("by_type_dynamic", rclcpp::PARAMETER_INTEGER, dynamic());
      },
      "invalid_argument", "declare_parameter(): cannot declare parameter of specific type"},
    {"default_out_of_range",
      [](NodeParameters & p) {
        // The default is held to the range too: 11 lies above the upper end of 10.
        p.declare_parameter("default_out_of_range", ParameterValue(11), integer_range(0, 10, 1));
      },
      "InvalidParameterValueException",
      "parameter 'default_out_of_range' could not be set: Parameter {default_out_of_range} "
      "doesn't comply with integer range."},
    {"out_of_range",
      [](NodeParameters & p) {
        // The default of 5 is valid, but the override of 50 takes its place and fails the range.
        p.declare_parameter("out_of_range", ParameterValue(5), integer_range(0, 10, 1));
      },
      "InvalidParameterValueException",
      "parameter 'out_of_range' could not be set: Parameter {out_of_range} doesn't comply with "
      "integer range."},
    {"rejected",
      [](NodeParameters & p) {
        // The handle has to stay in a variable until the declaration below, since dropping it
        // would unregister the callback. The value 1 is valid, so the refusal comes from the
        // callback alone.
        auto handle = p.add_on_set_parameters_callback(
          [](const std::vector<Parameter> &) {return reject("not now");});
        p.declare_parameter("rejected", ParameterValue(1));
      },
      "InvalidParameterValueException", "parameter 'rejected' could not be set: not now"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.exception + " for '" + c.name + "'");
    // A new set for each row, so that a name declared by one case cannot change the outcome of
    // another.
    NodeParameters params("/node", overrides, false, false);
    params.declare_parameter("taken", ParameterValue(1));
    // Stays empty if nothing is thrown, which then fails the comparison with the expected type.
    std::string thrown;
    std::string what;
    // An exception of a type not listed here leaves the test body, and gtest reports that as a
    // failure.
    try {
      c.declare(params);
    } catch (const rclcpp::exceptions::InvalidParametersException & ex) {
      thrown = "InvalidParametersException";
      what = ex.what();
    } catch (const rclcpp::exceptions::ParameterAlreadyDeclaredException & ex) {
      thrown = "ParameterAlreadyDeclaredException";
      what = ex.what();
    } catch (const rclcpp::exceptions::InvalidParameterTypeException & ex) {
      thrown = "InvalidParameterTypeException";
      what = ex.what();
    } catch (const rclcpp::exceptions::InvalidParameterValueException & ex) {
      thrown = "InvalidParameterValueException";
      what = ex.what();
    } catch (const std::invalid_argument & ex) {
      thrown = "invalid_argument";
      what = ex.what();
    }
    EXPECT_EQ(thrown, c.exception);
    EXPECT_TRUE(starts_with(what, c.what));
    // "taken" was declared before the case ran, so it remains declared. Any other failed
    // declaration must leave no trace of its name.
    if (c.name != "taken") {
      EXPECT_FALSE(params.has_parameter(c.name));
    }
  }
}

TEST(Declare, ByTypeWithoutOverrideIsDeclaredButUninitialized)
{
  NodeParameters params("/node", {{"given", ParameterValue(4)}}, false, false);
  // A declaration by type takes its value from the override, here 4.
  EXPECT_EQ(params.declare_parameter("given", rclcpp::PARAMETER_INTEGER), ParameterValue(4));

  // rclcpp's declare_parameter<T>() turns this result into
  // UninitializedStaticallyTypedParameterException; the name stays declared either way.
  EXPECT_EQ(
    params.declare_parameter("missing", rclcpp::PARAMETER_INTEGER).get_type(),
    rclcpp::PARAMETER_NOT_SET);
  // The name is taken even though no value exists, so the second declaration below fails.
  EXPECT_TRUE(params.has_parameter("missing"));
  EXPECT_THROW(
    params.declare_parameter("missing", rclcpp::PARAMETER_INTEGER),
    rclcpp::exceptions::ParameterAlreadyDeclaredException);
  try {
    params.get_parameter("missing");
    FAIL();
  } catch (const rclcpp::exceptions::ParameterUninitializedException & ex) {
    EXPECT_STREQ(ex.what(), "parameter 'missing' is not initialized");
  }
  // The ways to read an uninitialized parameter differ: the overload returning a Parameter throws,
  // this one with an output argument returns false, and get_parameters() returns an entry that is
  // not set. The description still gives the declared type.
  Parameter out;
  EXPECT_FALSE(params.get_parameter("missing", out));
  EXPECT_EQ(params.get_parameters({"missing"}).at(0).get_type(), rclcpp::PARAMETER_NOT_SET);
  EXPECT_EQ(params.describe_parameters({"missing"}).at(0).type, rclcpp::PARAMETER_INTEGER);

  // It is still statically typed: a value of the type initializes it, another type does not.
  EXPECT_FALSE(params.set_parameters({Parameter("missing", "x")}).at(0).successful);
  // After this first valid value the parameter reads like any other.
  EXPECT_TRUE(params.set_parameters({Parameter("missing", 3)}).at(0).successful);
  EXPECT_EQ(params.get_parameter("missing").as_int(), 3);
}

TEST(Declare, DynamicallyTypedParametersMayBeUnsetAndChangeType)
{
  NodeParameters params("/node", {}, false, false);
  // The same call without dynamic() fails, because a statically typed parameter would have no type
  // to hold on to.
  EXPECT_EQ(params.declare_parameter("any", ParameterValue(), dynamic()), ParameterValue());
  EXPECT_EQ(params.get_parameter("any").get_type(), rclcpp::PARAMETER_NOT_SET);
  // The type goes from not set to integer and then to string, and the description follows the
  // current value.
  EXPECT_TRUE(params.set_parameters({Parameter("any", 1)}).at(0).successful);
  EXPECT_TRUE(params.set_parameters({Parameter("any", "one")}).at(0).successful);
  EXPECT_EQ(params.get_parameter("any").as_string(), "one");
  EXPECT_EQ(params.describe_parameters({"any"}).at(0).type, rclcpp::PARAMETER_STRING);
}

TEST(Declare, OverridesAreDeclaredAutomaticallyWhenAsked)
{
  // The last constructor argument declares the overrides during construction, so the name exists
  // without any call to declare_parameter().
  NodeParameters params("/node", {{"from_file", ParameterValue(2.5)}}, false, true);
  EXPECT_TRUE(params.has_parameter("from_file"));
  // No declaration has stated a type for it, so the parameter is left open to other types.
  EXPECT_TRUE(params.describe_parameters({"from_file"}).at(0).dynamic_typing);
  // Declaring it again, as code written for a plain node does, fails.
  EXPECT_THROW(
    params.declare_parameter("from_file", ParameterValue(1.0)),
    rclcpp::exceptions::ParameterAlreadyDeclaredException);
}

// -------------------------------------------------------------------------------------------------
// Setting parameters

class SetParameters : public ::testing::Test
{
protected:
  // Gives each test the same three parameters, newly declared: "count" limited to 0..10, "fixed"
  // that is read-only, and "gain" as a plain double. The tests rely on their starting values of 1,
  // "x" and 0.5.
  SetParameters()
  : params("/node", {}, false, false)
  {
    params.declare_parameter("count", ParameterValue(1), integer_range(0, 10, 1));
    ParameterDescriptor read_only;
    // Read-only blocks later sets but not the declaration, which still supplies the first value.
    read_only.read_only = true;
    params.declare_parameter("fixed", ParameterValue("x"), read_only);
    params.declare_parameter("gain", ParameterValue(0.5));
  }

  NodeParameters params;
};

TEST_F(SetParameters, RejectionsAreResultsNotExceptions)
{
  struct Case
  {
    Parameter parameter;
    std::string reason;
  };
  // The integer 1 is not converted for the double "gain", it is refused. The last row carries no
  // value, which counts as a request to undeclare, and a statically typed parameter does not allow
  // that.
  const std::vector<Case> cases{
    {Parameter("count", "many"),
      "Wrong parameter type, parameter {count} is of type {integer}, setting it to {string} is "
      "not allowed."},
    {Parameter("gain", 1), "Wrong parameter type, parameter {gain} is of type {double}"},
    {Parameter("count", 11), "Parameter {count} doesn't comply with integer range."},
    {Parameter("fixed", "y"), "parameter 'fixed' cannot be set because it is read-only"},
    {Parameter("gain"), "cannot undeclare an statically typed parameter"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.parameter.get_name());
    const auto results = params.set_parameters({c.parameter});
    // Fatal, since results[0] is read next. There is one result for each parameter passed in.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].successful);
    EXPECT_TRUE(starts_with(results[0].reason, c.reason));
  }
  // None of the refused sets may have changed a value, so the starting values must still be there.
  EXPECT_EQ(params.get_parameter("count").as_int(), 1);
  EXPECT_EQ(params.get_parameter("fixed").as_string(), "x");
  EXPECT_DOUBLE_EQ(params.get_parameter("gain").as_double(), 0.5);
}

TEST_F(SetParameters, UndeclaredNamesThrowUnlessAllowed)
{
  try {
    // An unknown name throws, whereas a bad value for a known name gives an unsuccessful result.
    params.set_parameters({Parameter("nope", 1)});
    FAIL();
  } catch (const rclcpp::exceptions::ParameterNotDeclaredException & ex) {
    EXPECT_STREQ(ex.what(), "parameter 'nope' cannot be set because it was not declared");
  }
  EXPECT_THROW(params.get_parameter("nope"), rclcpp::exceptions::ParameterNotDeclaredException);
  EXPECT_THROW(params.get_parameters({"nope"}), rclcpp::exceptions::ParameterNotDeclaredException);
  EXPECT_THROW(
    params.describe_parameters({"nope"}), rclcpp::exceptions::ParameterNotDeclaredException);
  EXPECT_THROW(params.set_parameters({Parameter("", 1)}),
    rclcpp::exceptions::InvalidParametersException);

  // This set allows undeclared parameters and holds an override for "late".
  NodeParameters open("/node", {{"late", ParameterValue(9)}}, true, false);
  // Reading an unknown name gives a parameter without a value here, instead of an exception.
  EXPECT_EQ(open.get_parameter("nope").get_type(), rclcpp::PARAMETER_NOT_SET);
  ASSERT_TRUE(open.set_parameters({Parameter("late", 1)}).at(0).successful);
  // Set values win over start-up overrides, and the implicit declaration is dynamic.
  EXPECT_EQ(open.get_parameter("late").as_int(), 1);
  // Changing from integer to string succeeds because no declaration had fixed the type.
  EXPECT_TRUE(open.set_parameters({Parameter("late", "text")}).at(0).successful);
}

TEST_F(SetParameters, AtomicSetChangesAllOrNothing)
{
  // "gain" is valid and comes first, but 20 is above the limit of 10 for "count". The whole call
  // fails, so "gain" must still be 0.5 and not 0.75.
  const auto failed = params.set_parameters_atomically(
    {Parameter("gain", 0.75), Parameter("count", 20)});
  EXPECT_FALSE(failed.successful);
  EXPECT_DOUBLE_EQ(params.get_parameter("gain").as_double(), 0.5);

  // set_parameters sets one by one: the first change stays.
  const auto results = params.set_parameters({Parameter("gain", 0.75), Parameter("count", 20)});
  // One result for each parameter, in the order given, so a caller has to look at all of them.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].successful);
  EXPECT_FALSE(results[1].successful);
  EXPECT_DOUBLE_EQ(params.get_parameter("gain").as_double(), 0.75);

  // With both values valid, the two changes are applied together.
  EXPECT_TRUE(
    params.set_parameters_atomically({Parameter("gain", 1.0), Parameter("count", 2)}).successful);
  EXPECT_EQ(params.get_parameter("count").as_int(), 2);
}

TEST_F(SetParameters, UnsettingADynamicParameterUndeclaresIt)
{
  // Dynamic typing is what makes the removal possible; the same request for the static "gain" is
  // refused in the first test of this fixture.
  params.declare_parameter("loose", ParameterValue(1), dynamic());
  EXPECT_TRUE(params.set_parameters({Parameter("loose")}).at(0).successful);
  EXPECT_FALSE(params.has_parameter("loose"));
}

TEST(Ranges, IntegerAndFloatingPointRanges)
{
  struct Case
  {
    ParameterDescriptor descriptor;
    ParameterValue value;
    bool accepted;
  };
  // Steps count from the lower end: with 0..10 and step 2, 4 is accepted and 5 is not. A step of 0
  // checks the bounds alone. For doubles the step check needs a tolerance, because 0.3 is not an
  // exact multiple of 0.1 in binary, yet it must pass while 0.35 must fail.
  const std::vector<Case> cases{
    {integer_range(0, 10, 2), ParameterValue(0), true},
    {integer_range(0, 10, 2), ParameterValue(4), true},
    {integer_range(0, 10, 2), ParameterValue(5), false},
    {integer_range(0, 10, 2), ParameterValue(-1), false},
    {integer_range(0, 10, 2), ParameterValue(11), false},
    // The upper end is accepted even off the step.
    {integer_range(0, 9, 2), ParameterValue(9), true},
    {integer_range(-5, 5, 0), ParameterValue(-3), true},
    {floating_point_range(0.0, 1.0, 0.1), ParameterValue(0.3), true},
    {floating_point_range(0.0, 1.0, 0.1), ParameterValue(0.35), false},
    {floating_point_range(0.0, 1.0, 0.1), ParameterValue(1.0), true},
    {floating_point_range(0.0, 1.0, 0.1), ParameterValue(1.01), false},
    {floating_point_range(0.0, 1.0, 0.0), ParameterValue(0.123), true},
    {floating_point_range(0.0, 1.0, 0.0), ParameterValue(-0.001), false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(rclcpp::to_string(c.value));
    NodeParameters params("/node", {}, false, false);
    // The parameter is declared with a zero of the same type as the tested value, so that the type
    // check passes and the range decides. Zero has to lie within each range of the table, or the
    // declaration itself would throw.
    const ParameterValue start =
      c.value.get_type() == rclcpp::PARAMETER_INTEGER ? ParameterValue(0) : ParameterValue(0.0);
    params.declare_parameter("p", start, c.descriptor);
    const auto result = params.set_parameters({Parameter("p", c.value)}).at(0);
    EXPECT_EQ(result.successful, c.accepted) << result.reason;
  }
}

// -------------------------------------------------------------------------------------------------
// On-set callbacks

TEST(Callbacks, LatestFirstAndFirstRejectionStops)
{
  NodeParameters params("/node", {}, false, false);
  params.declare_parameter("p", ParameterValue(0));
  std::vector<std::string> calls;
  // Both handles stay in scope to the end of the test, which keeps the callbacks registered.
  auto first = params.add_on_set_parameters_callback(
    [&calls](const std::vector<Parameter> &) {
      calls.push_back("first");
      return accept();
    });
  auto second = params.add_on_set_parameters_callback(
    [&calls](const std::vector<Parameter> & changed) {
      calls.push_back("second");
      // A callback sees the proposed parameters, not the stored ones, so it can judge the new
      // value before it is applied.
      return changed.at(0).as_int() < 0 ? reject("negative") : accept();
    });

  EXPECT_TRUE(params.set_parameters({Parameter("p", 1)}).at(0).successful);
  // The callback added last runs first, and both are asked because the first answer was an
  // acceptance.
  EXPECT_EQ(calls, (std::vector<std::string>{"second", "first"}));

  calls.clear();
  const auto result = params.set_parameters({Parameter("p", -1)}).at(0);
  EXPECT_FALSE(result.successful);
  EXPECT_EQ(result.reason, "negative");
  // The refusal of -1 ends the round, so the earlier callback is not called, and the stored value
  // remains 1 from the previous set.
  EXPECT_EQ(calls, (std::vector<std::string>{"second"}));
  EXPECT_EQ(params.get_parameter("p").as_int(), 1);

  // Descriptor checks run before any callback.
  calls.clear();
  // A string for an integer parameter already fails the type check, so no callback gets to see it.
  EXPECT_FALSE(params.set_parameters({Parameter("p", "x")}).at(0).successful);
  EXPECT_TRUE(calls.empty());
}

TEST(Callbacks, HandleLifetimeAndRemoval)
{
  NodeParameters params("/node", {}, false, false);
  params.declare_parameter("p", ParameterValue(0));
  int calls = 0;
  auto handle = params.add_on_set_parameters_callback(
    [&calls](const std::vector<Parameter> &) {
      ++calls;
      return accept();
    });
  // Shows that the callback is active first; otherwise an unchanged count after the removal would
  // prove nothing.
  params.set_parameters({Parameter("p", 1)});
  EXPECT_EQ(calls, 1);

  // Removal goes by the address of the handle. The handle itself stays alive, so the same pointer
  // can be used for the second removal below, which has to report that the callback is gone.
  params.remove_on_set_parameters_callback(handle.get());
  params.set_parameters({Parameter("p", 2)});
  EXPECT_EQ(calls, 1);
  try {
    params.remove_on_set_parameters_callback(handle.get());
    FAIL();
  } catch (const std::runtime_error & ex) {
    EXPECT_STREQ(ex.what(), "Callback doesn't exist");
  }

  // A dropped handle unregisters its callback.
  handle = params.add_on_set_parameters_callback(
    [&calls](const std::vector<Parameter> &) {
      ++calls;
      return accept();
    });
  // The callback is registered again above and dropped here before any set, so the count stays at
  // 1.
  handle.reset();
  params.set_parameters({Parameter("p", 3)});
  EXPECT_EQ(calls, 1);
}

TEST(Callbacks, ChangingParametersFromACallbackThrows)
{
  NodeParameters params("/node", {}, false, false);
  params.declare_parameter("p", ParameterValue(0));
  params.declare_parameter("q", ParameterValue(0));
  // Filled inside the callback and compared after the set has returned.
  std::string caught;
  auto handle = params.add_on_set_parameters_callback(
    [&](const std::vector<Parameter> &) {
      // Reading is fine; changing is not.
      EXPECT_EQ(params.get_parameter("q").as_int(), 0);
      // The exception is caught within the callback, so it can still accept the change. Left
      // uncaught, it would end the callback before it returns a result.
      try {
        params.set_parameters({Parameter("q", 1)});
      } catch (const rclcpp::exceptions::ParameterModifiedInCallbackException & ex) {
        caught = ex.what();
      }
      return accept();
    });
  // The refused inner change to "q" does not spoil the outer change to "p".
  EXPECT_TRUE(params.set_parameters({Parameter("p", 1)}).at(0).successful);
  EXPECT_EQ(
    caught, "cannot set or declare a parameter, or change the callback from within set callback");
  // The guard is released afterwards.
  EXPECT_TRUE(params.set_parameters({Parameter("q", 2)}).at(0).successful);
}

// -------------------------------------------------------------------------------------------------
// Undeclaring and listing

TEST(Undeclare, OnlyDeclaredWritableDynamicParameters)
{
  NodeParameters params("/node", {}, false, false);
  params.declare_parameter("static", ParameterValue(1));
  // Dynamic as well as read-only, so that the refusal to undeclare it can come from the read-only
  // flag alone and not from static typing.
  ParameterDescriptor read_only = dynamic();
  read_only.read_only = true;
  params.declare_parameter("read_only", ParameterValue(1), read_only);
  params.declare_parameter("dynamic", ParameterValue(1), dynamic());

  EXPECT_THROW(params.undeclare_parameter("nope"), rclcpp::exceptions::ParameterNotDeclaredException);
  EXPECT_THROW(
    params.undeclare_parameter("read_only"), rclcpp::exceptions::ParameterImmutableException);
  // A plain declaration is statically typed, and that alone is enough to refuse the removal.
  try {
    params.undeclare_parameter("static");
    FAIL();
  } catch (const rclcpp::exceptions::InvalidParameterTypeException & ex) {
    EXPECT_STREQ(
      ex.what(), "parameter 'static' has invalid type: cannot undeclare an statically typed parameter");
  }
  // Dynamic and writable, so this one goes, and the other parameters stay declared.
  params.undeclare_parameter("dynamic");
  EXPECT_FALSE(params.has_parameter("dynamic"));
  EXPECT_TRUE(params.has_parameter("static"));
}

TEST(Listing, PrefixesDepthsAndTypes)
{
  NodeParameters params("/node", {}, false, false);
  // "vardoX" begins with the same letters as "vardo" but has no dot after them. It shows that a
  // prefix matches whole parts of a name.
  for (const std::string name : {"a", "vardo.front.can_id", "vardo.front.speed", "vardo.rate",
      "vardoX"})
  {
    params.declare_parameter(name, ParameterValue(1));
  }

  std::map<std::string, Parameter> front;
  // The keys of the result lose the prefix and its dot, while each parameter keeps its full name:
  // "can_id" maps to "vardo.front.can_id".
  EXPECT_TRUE(params.get_parameters_by_prefix("vardo.front", front));
  ASSERT_EQ(front.size(), 2u);
  EXPECT_EQ(front.at("can_id").get_name(), "vardo.front.can_id");
  std::map<std::string, Parameter> none;
  // "var" is the beginning of a part but not a complete one, so nothing matches and the call
  // returns false.
  EXPECT_FALSE(params.get_parameters_by_prefix("var", none));

  const auto recursive = rcl_interfaces::srv::ListParameters::Request::DEPTH_RECURSIVE;
  EXPECT_EQ(
    params.list_parameters({"vardo"}, recursive).names,
    (std::vector<std::string>{"vardo.front.can_id", "vardo.front.speed", "vardo.rate"}));
  // The prefixes are the parents of the listed names, each given once and in the order first met:
  // "vardo.front" comes from its two parameters, then "vardo" from "vardo.rate".
  EXPECT_EQ(
    params.list_parameters({"vardo"}, recursive).prefixes,
    (std::vector<std::string>{"vardo.front", "vardo"}));
  // With no prefix and a depth of 1, just the names without a dot are listed.
  EXPECT_EQ(
    params.list_parameters({}, 1).names, (std::vector<std::string>{"a", "vardoX"}));

  EXPECT_EQ(
    params.get_parameter_types({"a"}), (std::vector<uint8_t>{rclcpp::PARAMETER_INTEGER}));
  // An undeclared name throws here because this set does not allow undeclared parameters.
  EXPECT_THROW(params.get_parameter_types({"b"}), rclcpp::exceptions::ParameterNotDeclaredException);
}
