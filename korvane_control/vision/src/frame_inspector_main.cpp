// The vision program: one frame_inspector_node spun until shutdown.
#include <memory>

#include "korvane_vision/frame_inspector_node.hpp"
#include "rclcpp/rclcpp.hpp"

int main(int argc, char ** argv)
{
  rclcpp::init(argc, argv);
  {
    // The node goes before the client library shuts down.
    auto node = std::make_shared<korvane_control::FrameInspectorNode>();
    rclcpp::spin(node);
  }
  rclcpp::shutdown();
  return 0;
}
