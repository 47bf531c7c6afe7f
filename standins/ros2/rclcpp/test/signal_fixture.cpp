// A minimal ROS program for the start-up interrupt test: init, one node, spin until shut down.
// A signal that shuts ROS down before the node is made makes the node's creation throw; that
// is a normal end too.
#include <exception>
#include <memory>

#include "rclcpp/rclcpp.hpp"

int main(int argc, char ** argv)
{
  rclcpp::init(argc, argv);
  int status = 0;
  try {
    auto node = std::make_shared<rclcpp::Node>("signal_fixture");
    rclcpp::spin(node);
  } catch (const std::exception &) {
    status = rclcpp::ok() ? 1 : 0;
  }
  rclcpp::shutdown();
  return status;
}
