// Runs the gamepad node of the outside component library in a process of its own until a
// signal or a shutdown ends the spin. A start that fails (bad ROS arguments, a node that
// cannot be made) ends the process with one error line and status 1, as every single-node
// program of the package does.
#include <cstdio>
#include <memory>

#include "korvane_common/node_program.hpp"
#include "padlink/gamepad_controller.hpp"
#include "rclcpp/rclcpp.hpp"

int main(int argc, char ** argv)
{
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  return korvane_common::run_node_program(argc, argv, "pad_node_launcher", [] {
      return std::make_shared<korvane_control::GamepadController>(rclcpp::NodeOptions());
    });
}
