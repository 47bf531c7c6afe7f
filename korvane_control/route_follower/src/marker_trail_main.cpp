#include <exception>
#include <iostream>
#include <memory>

#include "korvane_route_follower/marker_trail_node.hpp"
#include "rclcpp/rclcpp.hpp"

int main(int argc, char ** argv)
{
  rclcpp::init(argc, argv);
  std::shared_ptr<MarkerTrailNode> node;
  try {
    node = std::make_shared<MarkerTrailNode>();
  } catch (const std::exception & error) {
    // A bad setting: the node never existed, so there is nothing to stop.
    std::cerr << "marker_trail_node: " << error.what() << std::endl;
    rclcpp::shutdown();
    return 1;
  }
  rclcpp::executors::MultiThreadedExecutor executor(rclcpp::ExecutorOptions(), 2);
  executor.add_node(node);
  std::exception_ptr spin_error;
  try {
    executor.spin();
  } catch (...) {
    spin_error = std::current_exception();
  }
  // After a shutdown signal this publish is dropped; the pre-shutdown callback has already
  // sent the zero velocity then.
  node->stop();
  executor.cancel();
  executor.remove_node(node);
  node.reset();
  rclcpp::shutdown();
  if (spin_error) {
    try {
      std::rethrow_exception(spin_error);
    } catch (const std::exception & error) {
      std::cerr << "marker_trail_node: " << error.what() << std::endl;
    } catch (...) {
    }
    return 1;
  }
  return 0;
}
