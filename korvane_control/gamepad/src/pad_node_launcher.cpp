// Runs the gamepad node of the outside component library in a process of its own until a
// signal or a shutdown ends the spin. Errors are not caught: a failing start ends the process.
#include <cstdio>
#include <memory>

#include "padlink/gamepad_controller.hpp"
#include "rclcpp/rclcpp.hpp"

int main(int argc, char ** argv)
{
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  rclcpp::init(argc, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::All);
  auto node = std::make_shared<korvane_control::GamepadController>(rclcpp::NodeOptions());
  rclcpp::spin(node);
  rclcpp::shutdown();
  node.reset();
  return 0;
}
