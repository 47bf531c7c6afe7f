/*
 * Publishes each call's transforms as one message and keeps nothing between calls; a single
 * transform is wrapped in a vector and takes the same path.
 */
#include "tf2_ros/transform_broadcaster.h"

#include <vector>

namespace tf2_ros
{

void TransformBroadcaster::sendTransform(const geometry_msgs::msg::TransformStamped & transform)
{
  std::vector<geometry_msgs::msg::TransformStamped> one{transform};
  sendTransform(one);
}

void TransformBroadcaster::sendTransform(
  const std::vector<geometry_msgs::msg::TransformStamped> & transforms)
{
  tf2_msgs::msg::TFMessage message;
  message.transforms = transforms;
  publisher_->publish(message);
}

}  // namespace tf2_ros
