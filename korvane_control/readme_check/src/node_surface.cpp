/*
 * Works out what a program creates on the ROS graph by comparing two snapshots, of which the
 * earlier must be taken before the program's endpoints exist. The topics whose endpoint counts
 * grew and the services that are new go into a NodeSurface, without those the client library adds
 * to a node. Parameters are read from the node itself into the same surface. Results are added to
 * the surface passed in, so several calls can build up one.
 */
#include "korvane_readme_check/node_surface.hpp"

#include <algorithm>
#include <array>

#include "rcl_interfaces/srv/list_parameters.hpp"

namespace korvane_readme_check
{

namespace
{

constexpr char kActionInfix[] = "/_action/";

bool ends_with(const std::string & text, const std::string & end)
{
  // The size test comes first because the unsigned subtraction would wrap for a text shorter than
  // the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// On the robot every node has these; the in-process graph of a development machine has none.
bool is_client_library_topic(const std::string & name)
{
  return name == "/rosout" || name == "/parameter_events";
}

bool is_parameter_service(const std::string & name, const std::vector<std::string> & types)
{
  static const std::array<const char *, 6> services = {
    "/describe_parameters", "/get_parameter_types", "/get_parameters", "/list_parameters",
    "/set_parameters", "/set_parameters_atomically"};
  // The type is tested along with the ending, so a program's own service named /get_parameters
  // with another type is still reported.
  const bool rcl_type = !types.empty() && types.front().rfind("rcl_interfaces/srv/", 0) == 0;
  for (const char * service : services) {
    if (rcl_type && ends_with(name, service)) {
      return true;
    }
  }
  return false;
}

}  // namespace

GraphSnapshot snapshot_graph(const rclcpp::Node & observer)
{
  GraphSnapshot snapshot;
  for (const auto & [name, types] : observer.get_topic_names_and_types()) {
    snapshot.topics[name] =
      GraphSnapshot::Counts{
      types, observer.count_publishers(name), observer.count_subscribers(name)};
  }
  snapshot.services = observer.get_service_names_and_types();
  return snapshot;
}

void add_graph_changes(
  const GraphSnapshot & before, const GraphSnapshot & after, NodeSurface & into)
{
  for (const auto & [name, counts] : after.topics) {
    const auto earlier = before.topics.find(name);
    // Only growth counts: going from 1 publisher to 2 is a new publisher, and a name missing from
    // the earlier snapshot starts at 0.
    const std::size_t publishers = earlier == before.topics.end() ? 0 : earlier->second.publishers;
    const std::size_t subscriptions =
      earlier == before.topics.end() ? 0 : earlier->second.subscriptions;
    const bool publishes = counts.publishers > publishers;
    const bool subscribes = counts.subscriptions > subscriptions;
    if ((!publishes && !subscribes) || is_client_library_topic(name)) {
      continue;
    }
    const std::size_t infix = name.find(kActionInfix);
    if (infix != std::string::npos) {
      // The feedback topic tells the side and carries the action's type; the status topic
      // and the three services add nothing to that.
      if (ends_with(name, "/_action/feedback")) {
        // /arm/_action/feedback is filed under /arm. An action server publishes feedback and its
        // client subscribes to it, which is how the two flags below tell the sides apart.
        ActionUse & action = into.actions[name.substr(0, infix)];
        const std::string type = counts.types.empty() ? "" : counts.types.front();
        // pkg/action/Move_FeedbackMessage becomes pkg/action/Move; a type without that ending is
        // kept whole.
        action.type = ends_with(type, "_FeedbackMessage") ?
          type.substr(0, type.size() - std::string("_FeedbackMessage").size()) : type;
        action.serves = action.serves || publishes;
        action.calls = action.calls || subscribes;
      }
      continue;
    }
    TopicUse & topic = into.topics[name];
    topic.types = counts.types;
    topic.publishes = topic.publishes || publishes;
    topic.subscribes = topic.subscribes || subscribes;
  }
  for (const auto & [name, types] : after.services) {
    // Services carry no counts, so a name the earlier snapshot already holds is not taken as new.
    if (before.services.count(name) > 0 || name.find(kActionInfix) != std::string::npos ||
      is_parameter_service(name, types))
    {
      continue;
    }
    into.services[name] = types;
  }
}

void add_parameters(const rclcpp::Node & node, NodeSurface & into)
{
  std::vector<std::string> names;
  for (const std::string & name :
    node.list_parameters({}, rcl_interfaces::srv::ListParameters::Request::DEPTH_RECURSIVE).names)
  {
    // These parameters come from the client library and not from the program's own declarations.
    if (name != "use_sim_time" && name.rfind("qos_overrides.", 0) != 0) {
      names.push_back(name);
    }
  }
  for (const rclcpp::Parameter & parameter : node.get_parameters(names)) {
    into.parameters[parameter.get_name()] = parameter.get_parameter_value();
  }
}

std::string type_word(rclcpp::ParameterType type)
{
  // The client library's names ("integer_array"), as the README writes them ("integer array").
  std::string word = rclcpp::to_string(type);
  std::replace(word.begin(), word.end(), '_', ' ');
  return word;
}

}  // namespace korvane_readme_check
