#ifndef RCLCPP__NODE_INTERFACES__GET_NODE_WAITABLES_INTERFACE_HPP_
#define RCLCPP__NODE_INTERFACES__GET_NODE_WAITABLES_INTERFACE_HPP_

#include <memory>
#include <type_traits>

#include "rclcpp/node_interfaces/detail/node_pointer_traits.hpp"
#include "rclcpp/node_interfaces/node_waitables_interface.hpp"

namespace rclcpp
{
namespace node_interfaces
{

/// The NodeWaitablesInterface of a node given as a shared pointer, a raw pointer or a reference, or the
/// interface itself.
template<typename NodeType>
std::shared_ptr<NodeWaitablesInterface> get_node_waitables_interface(NodeType && node)
{
  using Plain = std::remove_cv_t<std::remove_reference_t<NodeType>>;
  if constexpr (std::is_convertible_v<Plain, std::shared_ptr<NodeWaitablesInterface>>) {
    return node;
  } else if constexpr (detail::is_pointer_like_v<Plain>) {
    return node->get_node_waitables_interface();
  } else {
    return node.get_node_waitables_interface();
  }
}

}  // namespace node_interfaces
}  // namespace rclcpp

#endif  // RCLCPP__NODE_INTERFACES__GET_NODE_WAITABLES_INTERFACE_HPP_
