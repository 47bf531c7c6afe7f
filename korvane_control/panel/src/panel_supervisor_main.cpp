// panel_supervisor_node: the control panel program. Exit status 0 when the run simply ended,
// 2 when the digital I/O topics never came up, 3 when the systemd stop failed, 1 when the
// program could not start or a failure escaped its loop.
#include <cstdio>
#include <exception>
#include <memory>

#include "korvane_panel/panel_supervisor_node.hpp"
#include "rclcpp/rclcpp.hpp"

int main(int argc, char ** argv)
{
  std::shared_ptr<korvane_control::PanelSupervisorNode> node;
  try {
    rclcpp::init(argc, argv);
    node = std::make_shared<korvane_control::PanelSupervisorNode>();
  } catch (const std::exception & e) {
    std::fprintf(stderr, "panel_supervisor_node: %s\n", e.what());
    return 1;
  } catch (...) {
    std::fprintf(stderr, "panel_supervisor_node: start-up failed\n");
    return 1;
  }
  try {
    return korvane_control::run_panel(std::move(node));
  } catch (const std::exception & e) {
    std::fprintf(stderr, "panel_supervisor_node: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "panel_supervisor_node: unknown failure\n");
  }
  return 1;
}
