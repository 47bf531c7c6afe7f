/*
 * Merges each call's transforms into net_message_ and publishes the whole set again, so the latest
 * message alone holds every child frame sent so far.
 */
#include "tf2_ros/static_transform_broadcaster.h"

#include <vector>

namespace tf2_ros
{

void StaticTransformBroadcaster::sendTransform(
  const geometry_msgs::msg::TransformStamped & transform)
{
  std::vector<geometry_msgs::msg::TransformStamped> one{transform};
  sendTransform(one);
}

void StaticTransformBroadcaster::sendTransform(
  const std::vector<geometry_msgs::msg::TransformStamped> & transforms)
{
  for (const auto & input : transforms) {
    bool replaced = false;
    for (auto & kept : net_message_.transforms) {
      // The child frame alone is the key, so sending it with a new parent replaces the old link.
      if (kept.child_frame_id == input.child_frame_id) {
        kept = input;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      net_message_.transforms.push_back(input);
    }
  }
  publisher_->publish(net_message_);
}

}  // namespace tf2_ros
