/*
 * Checks how rclcpp::detail validates node names and namespaces, expands topic and service names
 * to fully qualified ones, and applies remap rules to them. The larger tests walk tables of cases;
 * a rejected name must raise an exception whose reason and character index match its row.
 * Expansion cases use the node name "node", so an expected result depends on the input name and
 * the namespace. Resolution tests parse rule lists into argument sets and pass these by pointer,
 * local before global, with null meaning that the source gives no rules.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "rclcpp/detail/names.hpp"
#include "rclcpp/detail/ros_arguments.hpp"
#include "rclcpp/exceptions.hpp"

namespace names = rclcpp::detail;
using rclcpp::exceptions::NameValidationError;

// What a rejected name must report.
struct Rejection
{
  std::string name;
  std::string reason;
  // Zero-based offset into the name where the fault is reported, compared with invalid_index of
  // the exception.
  size_t index;
};

TEST(NodeNames, ValidNamesPass)
{
  // The 255-character name is the longest one accepted; the 256-character case in the next test is
  // the other side of this limit.
  for (const std::string & name :
    std::vector<std::string>{"a", "talker", "_private", "node_2", std::string(255, 'n')})
  {
    EXPECT_NO_THROW(names::validate_node_name(name)) << name;
  }
}

TEST(NodeNames, InvalidNamesAreRejectedWithReasonAndPosition)
{
  // The index points at the first offending character: the '-' of "my-node" and the '/' of
  // "ns/node" are both at offset 2. The name of 256 characters reports 254, the offset of the last
  // character that still fits, not the offset of the first extra one.
  const std::vector<Rejection> cases{
    {"", "node name must not be empty", 0},
    {"my-node", "node name must not contain characters other than alphanumerics or '_'", 2},
    {"ns/node", "node name must not contain characters other than alphanumerics or '_'", 2},
    {"2d_node", "node name must not start with a number", 0},
    {std::string(256, 'n'), "node name length should not exceed '255'", 254},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    try {
      names::validate_node_name(c.name);
      // A non-fatal failure, so the remaining cases still run when one name is wrongly accepted.
      ADD_FAILURE() << "expected InvalidNodeNameError";
    } catch (const rclcpp::exceptions::InvalidNodeNameError & ex) {
      EXPECT_EQ(ex.name_type, "node name");
      EXPECT_EQ(ex.name, c.name);
      EXPECT_EQ(ex.error_msg, c.reason);
      EXPECT_EQ(ex.invalid_index, c.index);
    }
  }
}

TEST(NodeNames, MessageShowsTheNameAndACaretUnderTheFault)
{
  try {
    names::validate_node_name("my-node");
    FAIL();
  } catch (const std::invalid_argument & ex) {
    // The caret is preceded by five spaces: two for the indent, one for the opening quote and two
    // for the offset of '-' in "my-node". Changing the indent or the quoting of the message shifts
    // this count.
    EXPECT_STREQ(
      ex.what(),
      "Invalid node name: node name must not contain characters other than alphanumerics or "
      "'_':\n  'my-node'\n     ^\n");
  }
}

TEST(Namespaces, NormalizedAsNodesDo)
{
  // An empty namespace becomes the root, a relative one gains a leading '/', and an absolute one
  // is returned unchanged.
  const std::vector<std::pair<std::string, std::string>> cases{
    {"", "/"}, {"/", "/"}, {"ns", "/ns"}, {"a/b", "/a/b"}, {"/a/b", "/a/b"},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(names::normalize_namespace(c.first), c.second) << c.first;
  }
}

TEST(Namespaces, InvalidNamespacesAreRejected)
{
  // For a repeated '/' the index is that of the second one, so "/a//b" gives 3. In "/a/1b" it is
  // the digit that starts the token, also at 3, and in "/a/" it is the trailing '/' at 2.
  const std::vector<Rejection> cases{
    {"/a/", "namespace must not end with a '/', unless only a '/'", 2},
    {"/a//b", "namespace must not contain repeated '/'", 3},
    {"/a/1b", "namespace must not have a token that starts with a number", 3},
    {"/a-b", "namespace must not contain characters other than alphanumerics, '_', or '/'", 2},
    // A relative namespace that is invalid once made absolute is reported as given, for its
    // missing '/'.
    {"a-b", "namespace must be absolute, it must lead with a '/'", 0},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    try {
      names::normalize_namespace(c.name);
      ADD_FAILURE() << "expected InvalidNamespaceError";
    } catch (const rclcpp::exceptions::InvalidNamespaceError & ex) {
      EXPECT_EQ(ex.name, c.name);
      EXPECT_EQ(ex.error_msg, c.reason);
      EXPECT_EQ(ex.invalid_index, c.index);
    }
  }
  // A remapped namespace must already be absolute.
  EXPECT_THROW(names::validate_namespace("relative"), rclcpp::exceptions::InvalidNamespaceError);
  // The root is the one namespace that may end with '/'.
  EXPECT_NO_THROW(names::validate_namespace("/"));
}

TEST(Expansion, NamesBecomeFullyQualified)
{
  struct Case
  {
    std::string name;
    std::string node_namespace;
    std::string expanded;
  };
  // A leading '/' keeps the node namespace out, both for "/chatter" and for "/{node}". In the root
  // namespace "~" must give "/node", so the joining code may not add a second '/' after the root.
  const std::vector<Case> cases{
    {"chatter", "/", "/chatter"},
    {"chatter", "/ns", "/ns/chatter"},
    {"a/b", "/ns", "/ns/a/b"},
    {"/chatter", "/ns", "/chatter"},
    {"~", "/ns", "/ns/node"},
    {"~", "/", "/node"},
    {"~/state", "/ns", "/ns/node/state"},
    {"~/state", "/", "/node/state"},
    {"{node}/cmd", "/ns", "/ns/node/cmd"},
    {"{ns}/cmd", "/ns", "/ns/cmd"},
    {"{namespace}/cmd", "/a/b", "/a/b/cmd"},
    {"/{node}", "/ns", "/node"},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(
      names::expand_topic_or_service_name(c.name, "node", c.node_namespace), c.expanded) <<
      c.name << " in " << c.node_namespace;
  }
}

TEST(Expansion, InvalidNamesThrowTopicOrServiceErrors)
{
  // Unbalanced braces are reported at the brace itself: 0 for "{node" and 4 for "node}".
  // "~chatter" reports 1, the character after the tilde. "a//b" becomes "/ns/a//b" before it
  // fails, and the second slash of the pair is at offset 6 there, not at 2 as in the given name.
  const std::vector<Rejection> cases{
    {"", "topic name must not be empty string", 0},
    {"chatter/", "topic name must not end with a forward slash", 7},
    {"chat ter", "topic name must not contain characters other than alphanumerics, '_', '~', "
      "'{', or '}'", 4},
    {"1chatter", "topic name token must not start with a number", 0},
    {"a/2b", "topic name token must not start with a number", 2},
    {"~chatter", "topic name must not have a tilde '~' that is not followed by a forward slash "
      "'/'", 1},
    {"a/~", "topic name must not have tilde '~' unless it is the first character and followed "
      "by '/'", 2},
    {"{node", "topic name must not have unmatched (unbalanced) curly braces '{}'", 0},
    {"node}", "topic name must not have unmatched (unbalanced) curly braces '{}'", 4},
    {"{1x}", "topic name must not have substitutions that start with a number", 1},
    {"{a/b}", "topic name must not have substitutions that contain characters other than "
      "alphanumerics or '_'", 2},
    // Valid before expansion, invalid after: reported with the expanded name.
    {"a//b", "topic name must not contain repeated '/'", 6},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    try {
      names::expand_topic_or_service_name(c.name, "node", "/ns");
      ADD_FAILURE() << "expected InvalidTopicNameError";
    } catch (const rclcpp::exceptions::InvalidTopicNameError & ex) {
      EXPECT_EQ(ex.error_msg, c.reason);
      EXPECT_EQ(ex.invalid_index, c.index);
    }
    // The same input with the service flag set must fail with the service exception type. The
    // reason is not compared again here.
    EXPECT_THROW(
      names::expand_topic_or_service_name(c.name, "node", "/ns", true),
      rclcpp::exceptions::InvalidServiceNameError);
  }
}

TEST(Expansion, ExpandedNameIsReportedWhenOnlyTheResultIsInvalid)
{
  try {
    names::expand_topic_or_service_name("a//b", "node", "/ns");
    FAIL();
  } catch (const NameValidationError & ex) {
    // The reported name is the expanded one, so that the index of 6 fits the text it is shown
    // with.
    EXPECT_EQ(ex.name, "/ns/a//b");
  }
  // In the root namespace {ns} is "/", which doubles the slash.
  EXPECT_THROW(
    names::expand_topic_or_service_name("{ns}/cmd", "node", "/"),
    rclcpp::exceptions::InvalidTopicNameError);
}

TEST(Expansion, UnknownSubstitutionAndInvalidNodeThrow)
{
  // "{robot}" is well formed, so it passes the syntax rules and fails at the lookup of the
  // substitution, with a plain std::runtime_error. The node name and namespace are checked as
  // well, even though the topic "x" is valid. A relative namespace such as "ns" is refused here,
  // while normalize_namespace() would make it absolute.
  EXPECT_THROW(names::expand_topic_or_service_name("{robot}/x", "node", "/"), std::runtime_error);
  EXPECT_THROW(
    names::expand_topic_or_service_name("x", "bad-node", "/"),
    rclcpp::exceptions::InvalidNodeNameError);
  EXPECT_THROW(
    names::expand_topic_or_service_name("x", "node", "ns"),
    rclcpp::exceptions::InvalidNamespaceError);
}

class Resolution : public ::testing::Test
{
protected:
  // Puts "--ros-args" in front of the rules, since the parser takes -r as a remap flag after that
  // marker. Callers pass the flags and rules alone.
  static rclcpp::detail::RosArguments args(const std::vector<std::string> & rules)
  {
    std::vector<std::string> all{"--ros-args"};
    all.insert(all.end(), rules.begin(), rules.end());
    return rclcpp::detail::RosArguments::parse(all);
  }
};

TEST_F(Resolution, LocalRulesComeBeforeGlobalRules)
{
  // "scan" has a rule in both sets and takes the local one; "odom" has none in the local set and
  // falls through to the global one. The replacement is itself a relative name, so it is expanded
  // too: "local_scan" in "/r" becomes "/r/local_scan".
  const auto global = args({"-r", "scan:=global_scan", "-r", "odom:=global_odom"});
  const auto local = args({"-r", "scan:=local_scan"});
  EXPECT_EQ(names::resolve_name("scan", "node", "/r", &local, &global), "/r/local_scan");
  EXPECT_EQ(names::resolve_name("odom", "node", "/r", &local, &global), "/r/global_odom");
  EXPECT_EQ(names::resolve_name("imu", "node", "/r", &local, &global), "/r/imu");
  EXPECT_EQ(names::resolve_name("scan", "node", "/r", nullptr, &global), "/r/global_scan");
  EXPECT_EQ(names::resolve_name("scan", "node", "/r", nullptr, nullptr), "/r/scan");
}

TEST_F(Resolution, NodePrefixedRulesApplyToThatNodeOnly)
{
  // For the node "lidar" both rules match "scan" and the first one listed gives the result. For
  // "other" the prefixed rule is skipped and the general one applies.
  const auto global = args({"-r", "lidar:scan:=scan1", "-r", "scan:=scan_raw"});
  EXPECT_EQ(names::resolve_name("scan", "lidar", "/", nullptr, &global), "/scan1");
  EXPECT_EQ(names::resolve_name("scan", "other", "/", nullptr, &global), "/scan_raw");
}

TEST_F(Resolution, ServiceRulesAndErrors)
{
  // The URL-like prefixes limit a rule to one kind of name, so the same "set" resolves to "/set2"
  // as a service and to "/set3" as a topic, chosen by the last argument.
  const auto global = args({"-r", "rosservice://set:=set2", "-r", "rostopic://set:=set3"});
  EXPECT_EQ(names::resolve_name("set", "node", "/", nullptr, &global, true), "/set2");
  EXPECT_EQ(names::resolve_name("set", "node", "/", nullptr, &global, false), "/set3");
  EXPECT_THROW(
    names::resolve_name("bad name", "node", "/", nullptr, &global, true),
    rclcpp::exceptions::InvalidServiceNameError);
}
