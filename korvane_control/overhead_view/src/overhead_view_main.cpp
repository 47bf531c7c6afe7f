// Bird's-eye view of the floor from the robot's camera, published as JPEG for the map view.
#include <cstdio>
#include <exception>
#include <memory>

#include "korvane_overhead_view/overhead_view_node.hpp"
#include "rclcpp/rclcpp.hpp"

int main(int argc, char ** argv)
{
  rclcpp::init(argc, argv);
  std::shared_ptr<korvane_control::OverheadViewNode> node;
  try {
    node = std::make_shared<korvane_control::OverheadViewNode>();
  } catch (const std::exception & error) {
    std::fprintf(stderr, "overhead_view_node: %s\n", error.what());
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
