// Hosts one registered component in a process of its own for the child-process tests:
//   component_test_host <library> <class name> [--ros-args ...]
// Once ROS is initialised (its signal handlers installed) and the node is made, it prints
// "component_test_host: up" on stdout, then spins the node until SIGINT or SIGTERM.
// Exit status: 0 after a normal end, 1 when the component cannot be loaded or made, 2 on a
// usage error.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "component_loader.hpp"
#include "rclcpp/rclcpp.hpp"

int main(int argc, char ** argv)
{
  const std::vector<std::string> args = rclcpp::remove_ros_arguments(argc, argv);
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: %s <library> <class name> [--ros-args ...]\n", argv[0]);
    return 2;
  }
  int status = 0;
  try {
    rclcpp::init(argc, argv);
    auto component = korvane_control::testing::load_component(args[1], args[2]);
    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(component.get_node_base_interface());
    std::printf("component_test_host: up\n");
    std::fflush(stdout);
    executor.spin();
    executor.remove_node(component.get_node_base_interface());
  } catch (const std::exception & e) {
    std::fprintf(stderr, "component_test_host: %s\n", e.what());
    status = 1;
  }
  rclcpp::shutdown();
  return status;
}
