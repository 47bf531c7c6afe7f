#ifndef RCLCPP__INTRA_PROCESS_SETTING_HPP_
#define RCLCPP__INTRA_PROCESS_SETTING_HPP_

namespace rclcpp
{

/// Whether a publisher or subscription uses intra-process communication.
enum class IntraProcessSetting
{
  /// Intra-process communication for this entity, whatever the node's default.
  Enable,
  /// No intra-process communication for this entity, whatever the node's default.
  Disable,
  /// The node's default (NodeOptions::use_intra_process_comms).
  NodeDefault
};

}  // namespace rclcpp

#endif  // RCLCPP__INTRA_PROCESS_SETTING_HPP_
