// Node names, namespaces and remapping through global and local arguments.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/int32.hpp"
#include "string_assertions.hpp"

namespace
{
// Passes the strings to rclcpp::init() as an argument vector. The pointers borrow the storage of
// args, which therefore has to stay alive and unchanged until init returns.
void init_with(const std::vector<std::string> & args)
{
  std::vector<const char *> argv;
  for (const auto & a : args) {
    argv.push_back(a.c_str());
  }
  rclcpp::init(static_cast<int>(argv.size()), argv.data());
}
}  // namespace

TEST(NodeNames, NamesAndTopicsUnderGlobalAndLocalArguments)
{
  struct Case
  {
    // Label of the row for failure output; the node itself is created as "talker" in each case.
    const char * name;
    std::vector<std::string> global;
    std::vector<std::string> local;
    // False makes the node disregard the arguments that were given to init, so a global rename has
    // no effect on it.
    bool use_global;
    std::string expected_fqn;
    std::string expected_topic;  // resolved name of "chatter"
  };
  const std::vector<Case> cases = {
    {"plain", {"prog"}, {}, true, "/talker", "/chatter"},
    {"global node rename", {"prog", "--ros-args", "-r", "__node:=renamed"}, {}, true, "/renamed", "/chatter"},
    {"global namespace", {"prog", "--ros-args", "-r", "__ns:=/robot"}, {}, true, "/robot/talker", "/robot/chatter"},
    {"global topic remap", {"prog", "--ros-args", "-r", "chatter:=news"}, {}, true, "/talker", "/news"},
    {"local before global", {"prog", "--ros-args", "-r", "chatter:=global"},
      {"--ros-args", "-r", "chatter:=local"}, true, "/talker", "/local"},
    {"global ignored without use_global_arguments", {"prog", "--ros-args", "-r", "__node:=renamed"},
      {}, false, "/talker", "/chatter"},
    {"node-prefixed rule for another node", {"prog", "--ros-args", "-r", "other:chatter:=x"},
      {}, true, "/talker", "/chatter"},
    {"node-prefixed rule for this node", {"prog", "--ros-args", "-r", "talker:chatter:=x"},
      {}, true, "/talker", "/x"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs its own init and shutdown, because the global arguments enter through init.
    init_with(c.global);
    {
      // The inner block destroys the publisher and the node before shutdown, so nothing of one row
      // is alive when the next one calls init.
      rclcpp::NodeOptions options;
      options.arguments(c.local).use_global_arguments(c.use_global);
      auto node = std::make_shared<rclcpp::Node>("talker", options);
      EXPECT_EQ(std::string(node->get_fully_qualified_name()), c.expected_fqn);
      // The remap is applied while the publisher is created, so the resolved name can be read back
      // from it at once.
      auto pub = node->create_publisher<std_msgs::msg::Int32>("chatter", 10);
      EXPECT_EQ(std::string(pub->get_topic_name()), c.expected_topic);
    }
    rclcpp::shutdown();
  }
}

TEST(NodeNames, GlobalNodeRemapRenamesEveryDefaultOptionsNode)
{
  // The __node rule has no node prefix and so matches both nodes created below. It replaces the
  // name alone: the second node keeps its namespace and becomes "/tools/one_name".
  init_with({"prog", "--ros-args", "-r", "__node:=one_name"});
  auto a = std::make_shared<rclcpp::Node>("first");
  auto b = std::make_shared<rclcpp::Node>("helper", "/tools");
  EXPECT_STREQ(a->get_name(), "one_name");
  EXPECT_STREQ(b->get_name(), "one_name");
  EXPECT_STREQ(b->get_fully_qualified_name(), "/tools/one_name");
  a.reset();
  b.reset();
  rclcpp::shutdown();
}

TEST(NodeNames, InvalidNamesThrow)
{
  rclcpp::init(0, nullptr);
  // The constructor itself has to throw, so no node exists afterwards and a temporary is enough.
  // "9lives" fails for its leading digit, and "bad//ns" for the doubled slash.
  EXPECT_THROW(rclcpp::Node("bad name"), rclcpp::exceptions::InvalidNodeNameError);
  EXPECT_THROW(rclcpp::Node("9lives"), rclcpp::exceptions::InvalidNodeNameError);
  EXPECT_THROW(rclcpp::Node("ok", "bad//ns"), rclcpp::exceptions::InvalidNamespaceError);
  auto node = std::make_shared<rclcpp::Node>("ok");
  // A valid node still checks the topic name when the publisher is created, before anything is
  // published.
  EXPECT_THROW(
    node->create_publisher<std_msgs::msg::Int32>("bad topic", 10),
    rclcpp::exceptions::InvalidTopicNameError);
  node.reset();
  rclcpp::shutdown();
}

TEST(NodeNames, NodeWithoutInitThrows)
{
  // Relies on the default context not being initialized at this point, which is why the other
  // tests end their init with a shutdown.
  EXPECT_THROW(rclcpp::Node("early"), rclcpp::exceptions::RCLError);
}

TEST(NodeNames, BadInitArgumentsFailAsRclInit)
{
  try {
    // A remap rule needs ":=" between its two sides, and this one has none.
    init_with({"prog", "--ros-args", "-r", "no_separator"});
    ADD_FAILURE() << "init accepted a malformed remap rule";
  } catch (const rclcpp::exceptions::RCLInvalidROSArgsError & e) {
    EXPECT_TRUE(starts_with(e.what(), "failed to initialize rcl: "));
  }
  // The failed init leaves the context invalid, so this test has nothing to shut down.
  EXPECT_FALSE(rclcpp::ok());
}

TEST(NodeNames, GraphListsEveryLiveNodeOfTheContext)
{
  rclcpp::init(0, nullptr);
  auto a = std::make_shared<rclcpp::Node>("a");
  auto b = std::make_shared<rclcpp::Node>("b", "/ns");
  // One node sees the whole context, itself included, in creation order. Destroying "b" removes it
  // from the list without a shutdown.
  EXPECT_EQ(a->get_node_names(), (std::vector<std::string>{"/a", "/ns/b"}));
  b.reset();
  EXPECT_EQ(a->get_node_names(), (std::vector<std::string>{"/a"}));
  a.reset();
  rclcpp::shutdown();
}

TEST(NodeNames, ASecondNodeWithTheSameFullNameIsWarnedAbout)
{
  rclcpp::init(0, nullptr);
  auto first = std::make_shared<rclcpp::Node>("driver", "/robot");
  {
    // Started after the first node exists, so the lines checked below come from the nodes created
    // after it.
    LogCapture capture;
    // Same name elsewhere, or the same name after the first is gone: no warning.
    auto elsewhere = std::make_shared<rclcpp::Node>("driver", "/other");
    EXPECT_TRUE(capture.take().empty());
    auto twin = std::make_shared<rclcpp::Node>("driver", "/robot");
    const auto lines = capture.take();
    // Fatal on a mismatch, because lines[0] is read right after it.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].severity, RCUTILS_LOG_SEVERITY_WARN);
    EXPECT_EQ(lines[0].logger, "rcl.logging_rosout");
    // rfind() with position 0 can match at the very start only, so a result of 0 means that the
    // line begins with this text. Whatever follows it is left open.
    EXPECT_EQ(
      lines[0].text.rfind("Publisher already registered for provided node name. If this is due "
      "to multiple nodes with the same name then all logs for that logger name will go out over "
      "the existing publisher.", 0), 0u) << lines[0].text;
    // The duplicate is warned about but not refused: the full name appears twice, in creation
    // order.
    EXPECT_EQ(first->get_node_names(), (std::vector<std::string>{"/robot/driver", "/other/driver",
      "/robot/driver"}));
  }
  // The twin and the node in "/other" ended with the block above, so after this reset the name
  // "/robot/driver" is free again.
  first.reset();
  LogCapture capture;
  auto again = std::make_shared<rclcpp::Node>("driver", "/robot");
  EXPECT_TRUE(capture.take().empty());
  again.reset();
  rclcpp::shutdown();
}

TEST(NodeNames, LoggerNameFollowsNamespace)
{
  rclcpp::init(0, nullptr);
  auto node = std::make_shared<rclcpp::Node>("cam", "/robot/front");
  // The leading '/' is dropped and the other separators become dots, so "/robot/front" and "cam"
  // give "robot.front.cam". A child logger appends its name after one more dot.
  EXPECT_STREQ(node->get_logger().get_name(), "robot.front.cam");
  EXPECT_STREQ(node->get_logger().get_child("sub").get_name(), "robot.front.cam.sub");
  node.reset();
  rclcpp::shutdown();
}
