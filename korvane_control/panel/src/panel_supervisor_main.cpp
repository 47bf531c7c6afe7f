// panel_supervisor_node: the control panel program. Exit status 0 when the run simply ended,
// 2 when the digital I/O topics never came up, 3 when the systemd stop failed, 1 when the
// program could not start or a failure escaped its loop, with one line on standard error,
// "panel_supervisor_node: error: <text>", as the other programs write it.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "korvane_panel/panel_supervisor_node.hpp"
#include "rclcpp/rclcpp.hpp"

namespace
{

int failed(const char * what)
{
  std::string text = what;
  for (char & c : text) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  std::fprintf(stderr, "panel_supervisor_node: error: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char ** argv)
{
  std::shared_ptr<korvane_control::PanelSupervisorNode> node;
  try {
    rclcpp::init(argc, argv);
    node = std::make_shared<korvane_control::PanelSupervisorNode>();
  } catch (const std::exception & e) {
    return failed(e.what());
  } catch (...) {
    return failed("start-up failed");
  }
  try {
    return korvane_control::run_panel(std::move(node));
  } catch (const std::exception & e) {
    return failed(e.what());
  } catch (...) {
    return failed("unknown failure");
  }
}
