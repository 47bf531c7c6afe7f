#ifndef RCLCPP__DETAIL__INTRA_PROCESS_QOS_HPP_
#define RCLCPP__DETAIL__INTRA_PROCESS_QOS_HPP_

#include "rclcpp/intra_process_setting.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp
{
namespace node_interfaces
{
class NodeBaseInterface;
}  // namespace node_interfaces

namespace detail
{

enum class IntraProcessEntity {Publisher, Subscription};

/// Whether the entity uses intra-process communication: its own setting, or the node's default.
bool resolve_use_intra_process(
  IntraProcessSetting setting, const node_interfaces::NodeBaseInterface & node_base);

/// Returns `qos` when the entity does not use intra-process communication or the QoS allows it;
/// otherwise throws std::invalid_argument as rclcpp does: intra-process communication takes
/// only keep-last history with a depth above 0 and volatile durability. The messages are the
/// publisher's or the subscription's.
const rclcpp::QoS & intra_process_checked(
  const rclcpp::QoS & qos, IntraProcessSetting setting,
  const node_interfaces::NodeBaseInterface & node_base, IntraProcessEntity entity);

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__INTRA_PROCESS_QOS_HPP_
