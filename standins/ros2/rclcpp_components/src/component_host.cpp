// Hosts one component in a process of its own, for tests:
//   component_host <library> <class name> [--ros-args ...]
// loads the library, makes the node of the registered class from node options (the ROS
// arguments of the command line apply to it as global arguments) and spins it until ROS shuts
// down (SIGINT or SIGTERM). Exit status: 0 after a normal end, 1 when the component cannot be
// loaded or made, 2 on a usage error.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "rclcpp_components/testing/load_component.hpp"

int main(int argc, char ** argv)
{
  std::vector<std::string> args = rclcpp::remove_ros_arguments(argc, argv);
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: %s <library> <class name> [--ros-args ...]\n", argv[0]);
    return 2;
  }
  rclcpp::init(argc, argv);
  int status = 0;
  try {
    auto component = rclcpp_components::testing::load_component(args[1], args[2]);
    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(component.get_node_base_interface());
    executor.spin();
    executor.remove_node(component.get_node_base_interface());
  } catch (const std::exception & e) {
    std::fprintf(stderr, "component_host: %s\n", e.what());
    status = 1;
  }
  rclcpp::shutdown();
  return status;
}
