// AprilTag map localization for Tarvos tag navigation mode.
//
// This node consumes the vision pipeline's JSON tag detections and a saved
// ``*.tags.yaml`` map. It publishes ``map -> odom`` from the best visible mapped
// tag while wheel odometry and optional IMU yaw continue to handle motion between
// tag corrections.
#include <cstdio>
#include <exception>
#include <memory>

#include "korvane_localization/marker_fix_node.hpp"
#include "rclcpp/rclcpp.hpp"

int main(int argc, char ** argv)
{
  rclcpp::init(argc, argv);
  std::shared_ptr<korvane_control::MarkerFixNode> node;
  try {
    node = std::make_shared<korvane_control::MarkerFixNode>();
  } catch (const std::exception & error) {
    std::fprintf(stderr, "marker_fix_node: %s\n", error.what());
    rclcpp::shutdown();
    return 1;
  }
  {
    // Whatever ends spinning, the node goes before the client library shuts down; an error
    // raised while spinning then leaves main.
    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(node);
    try {
      executor.spin();
    } catch (...) {
      executor.remove_node(node);
      node.reset();
      rclcpp::shutdown();
      throw;
    }
    executor.remove_node(node);
  }
  node.reset();
  rclcpp::shutdown();
  return 0;
}
