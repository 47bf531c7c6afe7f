// What running nodes show of themselves through the client library's public API: the
// parameters they declare, and the topics, services and actions they add to the graph.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"

namespace korvane_readme_check
{

struct TopicUse
{
  std::vector<std::string> types;
  bool publishes = false;
  bool subscribes = false;
};

struct ActionUse
{
  std::string type;  // "nav2_msgs/action/NavigateToPose"
  bool serves = false;
  bool calls = false;
};

struct NodeSurface
{
  std::map<std::string, rclcpp::ParameterValue> parameters;
  std::map<std::string, TopicUse> topics;
  std::map<std::string, std::vector<std::string>> services;
  std::map<std::string, ActionUse> actions;
};

// The graph as one node sees it: every topic with its types and the number of publishers
// and subscriptions, and every service with its types.
struct GraphSnapshot
{
  struct Counts
  {
    std::vector<std::string> types;
    std::size_t publishers = 0;
    std::size_t subscriptions = 0;
  };
  std::map<std::string, Counts> topics;
  std::map<std::string, std::vector<std::string>> services;
};

GraphSnapshot snapshot_graph(const rclcpp::Node & observer);

// What was added to the graph between the two snapshots: a topic that gained a publisher is
// published, one that gained a subscription is subscribed. The topics and services of an
// action (`<action>/_action/...`) become the action, served where its feedback is published
// and called where it is subscribed. What the client library gives every node on the robot
// (/rosout, /parameter_events, the parameter services) is left out.
void add_graph_changes(
  const GraphSnapshot & before, const GraphSnapshot & after, NodeSurface & into);

// The node's declared parameters and their values, without use_sim_time, which every node
// has, and without the client library's qos_overrides.* entries.
void add_parameters(const rclcpp::Node & node, NodeSurface & into);

// "double", "string array", ...: the words of the README's Type column.
std::string type_word(rclcpp::ParameterType type);

}  // namespace korvane_readme_check
