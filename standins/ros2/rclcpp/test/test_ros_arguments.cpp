/*
 * Checks how RosArguments::parse separates ROS arguments from the program's own, which inputs it
 * rejects, and what the parsed result then answers about node names, namespaces, topics, services
 * and log levels. The larger tests are tables whose loop parses one row at a time and compares the
 * outcome with the row's expected fields. Where a row holds only flags, the loop first puts "prog"
 * and "--ros-args" in front, because flags count as ROS arguments only inside such a section.
 * Remap queries return an empty optional when no rule applies, so the tables can tell "no rule"
 * from a rule that yields a name.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rcl/types.h"
#include "string_assertions.hpp"
#include "rclcpp/detail/ros_arguments.hpp"
#include "rclcpp/exceptions.hpp"
#include "rcutils/logging.h"

using rclcpp::detail::RosArguments;
using Args = std::vector<std::string>;

namespace
{

}  // namespace

// A section opens at "--ros-args" and closes at "--" or at the end of the input. Both markers are
// dropped along with what stands between them, and the remaining arguments keep their order, even
// across several sections.
TEST(RosArgumentsSections, OnlyWhatStandsInRosSectionsIsTaken)
{
  struct Case
  {
    Args args;
    Args non_ros;
  };
  // In the fourth row the first "--" precedes any section and is kept, the second closes the empty
  // section and is dropped, and the third is outside again and kept, which leaves {"prog", "--",
  // "--"}. The last row has no program name, and parse does not add one.
  const std::vector<Case> cases{
    {{"prog"}, {"prog"}},
    {{"prog", "a", "--ros-args", "-r", "x:=y"}, {"prog", "a"}},
    {{"prog", "--ros-args", "-r", "x:=y", "--", "b", "c"}, {"prog", "b", "c"}},
    // A "--" outside a ROS section is the program's own.
    {{"prog", "--", "--ros-args", "--", "--"}, {"prog", "--", "--"}},
    {{"prog", "--ros-args", "--"}, {"prog"}},
    {{"prog", "--ros-args"}, {"prog"}},
    {{"prog", "--ros-args", "--", "a", "--ros-args", "-p", "p:=1", "--", "b"}, {"prog", "a", "b"}},
    // A repeated --ros-args inside a section changes nothing.
    {{"--ros-args", "--ros-args", "-p", "p:=1"}, {}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(RosArguments::parse(c.args).non_ros_arguments(), c.non_ros);
  }
}

// A flag that needs a value takes the next argument before that argument is tested for being "--"
// or another flag. Testing for the section end first would turn the "-r --" case into a missing
// rule and hand "x" to the program.
TEST(RosArgumentsSections, FlagValuesAreConsumedEvenWhenTheyLookLikeFlags)
{
  // "-r --" takes "--" as the rule, which is malformed, rather than ending the section.
  EXPECT_THROW(
    RosArguments::parse({"prog", "--ros-args", "-r", "--", "x"}),
    rclcpp::exceptions::RCLInvalidROSArgsError);
  // The value of --log-config-file is never taken for an argument of the program.
  EXPECT_EQ(
    RosArguments::parse({"prog", "--ros-args", "--log-config-file", "a.conf", "-e", "/x"})
    .non_ros_arguments(),
    (Args{"prog"}));
}

// Only acceptance is checked here, not the effect of the switches. "/e" has to be consumed as the
// value of --enclave, or it would count as an unknown argument and make parse throw.
TEST(RosArgumentsSections, KnownSwitchesAreAccepted)
{
  EXPECT_NO_THROW(
    RosArguments::parse(
      {"prog", "--ros-args", "--disable-rosout-logs", "--enable-stdout-logs",
        "--disable-external-lib-logs", "--enclave", "/e"}));
}

// Unknown arguments are gathered over the whole input and reported together, in order of
// appearance. "a:=b" is missing from the list because -r consumes it, and "old:=style" because it
// stands before the section.
TEST(RosArgumentsUnknown, EveryUnknownArgumentIsNamed)
{
  try {
    RosArguments::parse({"prog", "old:=style", "--ros-args", "chatter:=x", "--foo", "-r", "a:=b"});
    // Reached only if parse returns normally. FAIL records the failure and leaves the test, so the
    // handler below runs only for a real exception.
    FAIL() << "expected UnknownROSArgsError";
  } catch (const rclcpp::exceptions::UnknownROSArgsError & ex) {
    // A remap rule without -r is not a rule (outside the section it is the program's).
    EXPECT_EQ(ex.unknown_ros_args, (Args{"chatter:=x", "--foo"}));
    // parse got no second argument here, so the text starts directly with the message, without a
    // prefix.
    EXPECT_STREQ(ex.what(), "found unknown ROS arguments: 'chatter:=x', '--foo'");
  }
}

// "--foo" comes first, yet the error is about "bad". Unknown arguments can therefore be reported
// only once the rest has been parsed; throwing as soon as one is met would break this order.
TEST(RosArgumentsUnknown, MalformedRuleWinsOverUnknownArgument)
{
  EXPECT_THROW(
    RosArguments::parse({"--ros-args", "--foo", "-r", "bad"}),
    rclcpp::exceptions::RCLInvalidROSArgsError);
}

TEST(RosArgumentsErrors, MalformedRulesAreRejectedAsRclDoes)
{
  struct Case
  {
    Args ros_args;
    // Matched as a substring of the exception text, so a row may give just the part that matters.
    std::string message;
  };
  // Messages quote the flag as it was typed, so "-r" and "--remap" give different texts. List
  // values must have one type: in "[1, 2.5]" the integer is not widened to double, and the second
  // element is rejected. The path "/" differs from the nonexistent one in that it can be opened
  // but not read as a file, which exercises the separate reading error.
  const std::vector<Case> cases{
    {{"-r"}, "Couldn't parse trailing remap flag: '-r'. No remap rule found."},
    {{"--remap", "chatter"}, "Couldn't parse remap rule: '--remap chatter'."},
    {{"-r", "chatter:="}, "Couldn't parse remap rule: '-r chatter:='."},
    {{"-r", ":=other"}, "Couldn't parse remap rule: '-r :=other'."},
    {{"-r", "a b:=c"}, "Couldn't parse remap rule: '-r a b:=c'."},
    {{"-r", "a:=b:=c"}, "Couldn't parse remap rule: '-r a:=b:=c'."},
    {{"-r", "*:=b"}, "Couldn't parse remap rule: '-r *:=b'."},
    {{"-r", "__node:=a/b"}, "Couldn't parse remap rule: '-r __node:=a/b'."},
    {{"-r", "__ns:=relative"}, "Couldn't parse remap rule: '-r __ns:=relative'."},
    {{"-r", "bad-node:a:=b"}, "Couldn't parse remap rule: '-r bad-node:a:=b'."},
    {{"-p"}, "Couldn't parse trailing parameter flag: '-p'."},
    {{"-p", "name"}, "Couldn't parse parameter override rule: '-p name'."},
    {{"--param", ":=1"}, "Couldn't parse parameter override rule: '--param :=1'."},
    {{"-p", "a..b:=1"}, "Couldn't parse parameter override rule: '-p a..b:=1'."},
    {{"-p", "a:="}, "No value at line"},
    {{"-p", "a:=[1, x]"}, "Sequence should be of same type. Value type 'string' do not belong"},
    {{"-p", "a:=[1, 2.5]"}, "Value type 'double' do not belong"},
    {{"-p", "a:=[[1], [2]]"}, "Couldn't parse parameter override rule"},
    {{"-p", "a:={b: 1}"}, "Couldn't parse parameter override rule"},
    {{"-p", "a:=[1, 2"}, "Couldn't parse parameter override rule"},
    {{"--params-file"}, "Couldn't parse trailing --params-file flag. No file path provided."},
    {{"--params-file", "/nonexistent/p.yaml"},
      "Couldn't parse params file: '--params-file /nonexistent/p.yaml'. Error: Error opening YAML "
      "file"},
    {{"--params-file", "/"},
      "Couldn't parse params file: '--params-file /'. Error: Error reading YAML file"},
    {{"--log-level"}, "Couldn't parse trailing log level flag"},
    {{"--log-level", "loud"}, "Couldn't parse log level rule: '--log-level loud'."},
    {{"--log-level", "a b:=info"}, "Couldn't parse log level rule"},
    {{"--enclave"}, "Couldn't parse trailing --enclave flag"},
  };
  for (const auto & c : cases) {
    Args args{"prog", "--ros-args"};
    args.insert(args.end(), c.ros_args.begin(), c.ros_args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    try {
      // The second argument becomes the start of the exception text, followed by ": ", as the
      // starts_with check below expects.
      RosArguments::parse(args, "failed to initialize rcl");
      // ADD_FAILURE does not return from the test, unlike FAIL, so the remaining rows still run.
      ADD_FAILURE() << "expected RCLInvalidROSArgsError";
    } catch (const rclcpp::exceptions::RCLInvalidROSArgsError & ex) {
      EXPECT_EQ(ex.ret, RCL_RET_INVALID_ROS_ARGS);
      EXPECT_TRUE(starts_with(ex.what(), "failed to initialize rcl: "));
      EXPECT_TRUE(contains(ex.what(), c.message));
    }
  }
}

TEST(RosArgumentsRemap, NodeNameAndNamespaceRules)
{
  struct Case
  {
    Args rules;
    // The name that a rule's node prefix, such as "listener:", is compared with.
    std::string node_name;
    std::optional<std::string> name;
    std::optional<std::string> ns;
  };
  // Name and namespace are looked up independently. With "listener:__node:=l" and
  // "talker:__ns:=/t", the node "talker" skips the first rule and matches the second, so it gets
  // no new name but the namespace "/t". "__nodes" shows that the special names must match in full,
  // not just by their beginning.
  const std::vector<Case> cases{
    {{}, "talker", std::nullopt, std::nullopt},
    {{"-r", "__node:=a"}, "talker", "a", std::nullopt},
    {{"-r", "__name:=a"}, "talker", "a", std::nullopt},
    {{"-r", "__ns:=/x/y"}, "talker", std::nullopt, "/x/y"},
    {{"-r", "__ns:=/"}, "talker", std::nullopt, "/"},
    // The first rule that applies wins.
    {{"-r", "__node:=a", "-r", "__node:=b"}, "talker", "a", std::nullopt},
    // Rules for another node do not apply, and do not hide later ones.
    {{"-r", "listener:__node:=l", "-r", "__node:=b"}, "talker", "b", std::nullopt},
    {{"-r", "listener:__node:=l", "-r", "talker:__ns:=/t"}, "talker", std::nullopt, "/t"},
    {{"-r", "listener:__node:=l"}, "listener", "l", std::nullopt},
    // Topic rules are not node rules.
    {{"-r", "__nodes:=x"}, "talker", std::nullopt, std::nullopt},
  };
  for (const auto & c : cases) {
    Args args{"prog", "--ros-args"};
    args.insert(args.end(), c.rules.begin(), c.rules.end());
    SCOPED_TRACE(testing::PrintToString(args));
    const auto parsed = RosArguments::parse(args);
    EXPECT_EQ(parsed.node_name_remap(c.node_name), c.name);
    EXPECT_EQ(parsed.namespace_remap(c.node_name), c.ns);
  }
}

// The fallback works for each kind of rule separately: the local arguments hold no "__ns" rule, so
// the namespace still comes from the global ones although the name was settled locally. A null
// pointer stands for an absent set of arguments.
TEST(RosArgumentsRemap, LocalNodeRulesComeBeforeGlobalOnes)
{
  const auto global = RosArguments::parse({"prog", "--ros-args", "-r", "__node:=g", "-r", "__ns:=/g"});
  const auto local = RosArguments::parse({"--ros-args", "-r", "__node:=l"});
  EXPECT_EQ(rclcpp::detail::remapped_node_name("n", &local, &global), "l");
  EXPECT_EQ(rclcpp::detail::remapped_namespace("n", &local, &global), "/g");
  EXPECT_EQ(rclcpp::detail::remapped_node_name("n", nullptr, &global), "g");
  EXPECT_EQ(rclcpp::detail::remapped_node_name("n", nullptr, nullptr), std::nullopt);
}

TEST(RosArgumentsRemap, TopicAndServiceRules)
{
  struct Case
  {
    Args rules;
    std::string fqn;
    std::string node_name;
    std::string node_namespace;
    bool is_service;
    std::optional<std::string> remapped;
  };
  // Both sides of a rule are expanded for the node. For node "n" in "/ns", "~/state" becomes
  // "/ns/n/state", which equals the name asked for, and "status" becomes "/ns/status", the result.
  const std::vector<Case> cases{
    // The from side is expanded in the node's namespace before it is compared.
    {{"-r", "chatter:=talk"}, "/ns/chatter", "n", "/ns", false, "/ns/talk"},
    {{"-r", "chatter:=talk"}, "/chatter", "n", "/ns", false, std::nullopt},
    {{"-r", "/chatter:=/talk"}, "/chatter", "n", "/ns", false, "/talk"},
    {{"-r", "~/state:=status"}, "/ns/n/state", "n", "/ns", false, "/ns/status"},
    {{"-r", "chatter:=~/talk"}, "/chatter", "n", "/", false, "/n/talk"},
    {{"-r", "chatter:={node}/out"}, "/chatter", "n", "/", false, "/n/out"},
    // First matching rule wins, whatever node prefixes the later ones have.
    {{"-r", "chatter:=a", "-r", "n:chatter:=b"}, "/chatter", "n", "/", false, "/a"},
    {{"-r", "other:chatter:=a", "-r", "chatter:=b"}, "/chatter", "n", "/", false, "/b"},
    {{"-r", "other:chatter:=a"}, "/chatter", "n", "/", false, std::nullopt},
    // Topic rules apply to services too, unless a scheme restricts them.
    {{"-r", "srv:=s2"}, "/srv", "n", "/", true, "/s2"},
    {{"-r", "rostopic://srv:=s2"}, "/srv", "n", "/", true, std::nullopt},
    {{"-r", "rostopic://chatter:=t2"}, "/chatter", "n", "/", false, "/t2"},
    {{"-r", "rosservice://chatter:=t2"}, "/chatter", "n", "/", false, std::nullopt},
    {{"-r", "rosservice://srv:=s2"}, "/srv", "n", "/", true, "/s2"},
    {{"-r", "n:rosservice://srv:=s2"}, "/srv", "n", "/", true, "/s2"},
    // Node name and namespace rules are not name rules.
    {{"-r", "__node:=x"}, "/chatter", "n", "/", false, std::nullopt},
  };
  for (const auto & c : cases) {
    Args args{"prog", "--ros-args"};
    args.insert(args.end(), c.rules.begin(), c.rules.end());
    // The queried name is added to the trace because the first two rows share the same rules and
    // differ only in that name.
    SCOPED_TRACE(testing::PrintToString(args) + " " + c.fqn);
    const auto parsed = RosArguments::parse(args);
    EXPECT_EQ(parsed.remap_name(c.fqn, c.node_name, c.node_namespace, c.is_service), c.remapped);
  }
}

// Level names are accepted in any of the letter cases used here, and a level without a logger name
// is stored under the empty name.
TEST(RosArgumentsLogLevels, LevelsInOrderWithLoggerNames)
{
  const auto parsed = RosArguments::parse(
    {"prog", "--ros-args", "--log-level", "debug", "--log-level", "my_node.sub:=WARN",
      "--log-level", "Error", "--log-level", "other:=fatal", "--log-level", "unset"});
  // A sequence rather than a map, because order and repeats count: "debug" and "Error" both have
  // the empty name, and both entries must survive in command-line order.
  const std::vector<std::pair<std::string, int>> expected{
    {"", RCUTILS_LOG_SEVERITY_DEBUG},
    {"my_node.sub", RCUTILS_LOG_SEVERITY_WARN},
    {"", RCUTILS_LOG_SEVERITY_ERROR},
    {"other", RCUTILS_LOG_SEVERITY_FATAL},
    {"", RCUTILS_LOG_SEVERITY_UNSET},
  };
  EXPECT_EQ(parsed.log_levels(), expected);
}
