#ifndef RCLCPP_ACTION__DETAIL__NODE_FACES_HPP_
#define RCLCPP_ACTION__DETAIL__NODE_FACES_HPP_

#include <memory>
#include <stdexcept>
#include <string>

#include "rclcpp/node_interfaces/node_waitables_interface.hpp"

namespace rclcpp_action
{
namespace detail
{

/// Another face (topics or services) of the node whose waitables face is given: an action is
/// made of services and topics here, where Humble adds one waitable. Sharing ownership with
/// the waitables face, it keeps the node's faces alive as long as the action needs them.
/// Throws std::invalid_argument for a null face or one that is not a node's.
template<typename Face>
std::shared_ptr<Face> node_face_of(
  const rclcpp::node_interfaces::NodeWaitablesInterface::SharedPtr & waitables,
  const char * face_name)
{
  Face * face = dynamic_cast<Face *>(waitables.get());
  if (face == nullptr) {
    throw std::invalid_argument(
      std::string("node_waitables_interface must be the waitables interface of a node (") +
      face_name + " needed for the action)");
  }
  return std::shared_ptr<Face>(waitables, face);
}

}  // namespace detail
}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__DETAIL__NODE_FACES_HPP_
