#ifndef RCLCPP__DETAIL__NAMES_HPP_
#define RCLCPP__DETAIL__NAMES_HPP_

#include <string>

#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{
namespace detail
{

class RosArguments;

/// Throws rclcpp::exceptions::InvalidNodeNameError unless the name is a valid node name
/// (alphanumerics and '_', not starting with a number, at most 255 characters).
RCLCPP_PUBLIC
void
validate_node_name(const std::string & node_name);

/// Throws rclcpp::exceptions::InvalidNamespaceError unless the namespace is a valid absolute
/// namespace ("/" or "/a/b", no trailing '/').
RCLCPP_PUBLIC
void
validate_namespace(const std::string & namespace_);

/// The namespace a node created with `namespace_` gets: "" becomes "/", a relative namespace
/// gets a leading '/'. Throws rclcpp::exceptions::InvalidNamespaceError when the result is not
/// valid; the error then describes the namespace as given, as rclcpp's node does.
RCLCPP_PUBLIC
std::string
normalize_namespace(const std::string & namespace_);

/// "/ns/name", or "/name" in the root namespace.
RCLCPP_PUBLIC
std::string
fully_qualified_name(const std::string & node_name, const std::string & node_namespace);

/// Expands a topic or service name of the node to a fully qualified name: `~` is the node's
/// fully qualified name, `{node}` its name, `{ns}` and `{namespace}` its namespace, and
/// relative names are put in the namespace. Throws rclcpp::exceptions::InvalidTopicNameError
/// (InvalidServiceNameError when `is_service`) for an invalid name or result,
/// InvalidNodeNameError or InvalidNamespaceError for an invalid node name or namespace.
RCLCPP_PUBLIC
std::string
expand_topic_or_service_name(
  const std::string & name,
  const std::string & node_name,
  const std::string & node_namespace,
  bool is_service = false);

/// The name a topic or service of the node ends up with: the expanded name, replaced by the
/// first remap rule of `local` that matches it, else by the first matching rule of `global`.
/// Either argument set may be null. Throws as expand_topic_or_service_name() does.
RCLCPP_PUBLIC
std::string
resolve_name(
  const std::string & name,
  const std::string & node_name,
  const std::string & node_namespace,
  const RosArguments * local,
  const RosArguments * global,
  bool is_service = false);

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__NAMES_HPP_
