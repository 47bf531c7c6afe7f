#include <memory>

#include "korvane_odometry/odometry_node.hpp"
#include "rclcpp/rclcpp.hpp"

int main(int argc, char ** argv)
{
  rclcpp::init(argc, argv);
  auto node = std::make_shared<korvane_control::OdometryNode>();
  rclcpp::spin(node);
  rclcpp::shutdown();
  return 0;
}
