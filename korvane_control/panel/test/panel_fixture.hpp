// A panel node on a simulated clock, stepped through /clock, with a peer node for the test's
// own topics, a fake sudo as the whole PATH and the panel's log lines captured.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_sudo.hpp"
#include "korvane_panel/panel_supervisor_node.hpp"
#include "log_capture.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rosgraph_msgs/msg/clock.hpp"

namespace korvane_control {
namespace testing {

class PanelFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    sudo = std::make_unique<FakeSudo>();
    rclcpp::init(0, nullptr);
    log.reset();
    log = std::make_unique<LogCapture>();
    peer = std::make_shared<rclcpp::Node>("panel_test_peer");
    clock_node = std::make_shared<rclcpp::Node>(
      "panel_test_clock",
      rclcpp::NodeOptions().parameter_overrides({rclcpp::Parameter("use_sim_time", true)}));
    clock_pub = peer->create_publisher<rosgraph_msgs::msg::Clock>("/clock", rclcpp::ClockQoS());
    executor = std::make_unique<rclcpp::executors::SingleThreadedExecutor>();
    executor->add_node(peer);
    path = std::make_unique<ScopedPath>(sudo->dir());
  }

  void TearDown() override
  {
    // Shut down first: the clock node's time-source thread then ends even when it has not
    // begun to spin yet.
    if (rclcpp::ok()) {
      rclcpp::shutdown();
    }
    if (panel) {
      executor->remove_node(panel);
    }
    panel.reset();
    executor.reset();
    clock_pub.reset();
    peer.reset();
    clock_node.reset();
    path.reset();
  }

  std::shared_ptr<PanelSupervisorNode> make_panel(const std::vector<rclcpp::Parameter> & params = {})
  {
    panel = std::make_shared<PanelSupervisorNode>(
      rclcpp::NodeOptions().parameter_overrides(params), clock_node->get_clock());
    executor->add_node(panel);
    return panel;
  }

  double now() {return clock_node->get_clock()->now().seconds();}

  // Moves simulated time to `t` seconds and runs whatever became due.
  void advance_to(double t)
  {
    set_clock(t);
    spin();
  }

  // Moves simulated time to `t` seconds without running anything (the panel may be busy on
  // another thread).
  void set_clock(double t)
  {
    const auto ns = static_cast<int64_t>(std::llround(t * 1e9));
    rosgraph_msgs::msg::Clock msg;
    msg.clock = rclcpp::Time(ns, RCL_ROS_TIME);
    clock_pub->publish(msg);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (clock_node->get_clock()->now().nanoseconds() < ns &&
      std::chrono::steady_clock::now() < deadline)
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Moves simulated time on by `seconds` in steps of `step`.
  void advance_by(double seconds, double step = 0.05)
  {
    const double end = now() + seconds;
    for (double t = now() + step; t < end - 1e-9; t += step) {
      advance_to(t);
    }
    advance_to(end);
  }

  // Steps simulated time by `step` until `done` holds, for at most `limit` of real time (for
  // work that waits on a real process).
  bool step_until(const std::function<bool()> & done, double step = 0.2,
    std::chrono::seconds limit = std::chrono::seconds(20))
  {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      advance_to(now() + step);
    }
    return true;
  }

  void spin()
  {
    for (int i = 0; i < 4; ++i) {
      executor->spin_some();
    }
  }

  // The panel's lines at one severity, in order.
  std::vector<std::string> lines(int severity) const
  {
    return log->texts("panel_supervisor", severity);
  }
  std::vector<std::string> info() const {return lines(RCUTILS_LOG_SEVERITY_INFO);}
  std::vector<std::string> warnings() const {return lines(RCUTILS_LOG_SEVERITY_WARN);}
  std::vector<std::string> errors() const {return lines(RCUTILS_LOG_SEVERITY_ERROR);}

  std::unique_ptr<LogCapture> log;
  std::unique_ptr<FakeSudo> sudo;
  std::unique_ptr<ScopedPath> path;
  rclcpp::Node::SharedPtr peer;
  rclcpp::Node::SharedPtr clock_node;
  rclcpp::Publisher<rosgraph_msgs::msg::Clock>::SharedPtr clock_pub;
  std::unique_ptr<rclcpp::executors::SingleThreadedExecutor> executor;
  std::shared_ptr<PanelSupervisorNode> panel;
};

}  // namespace testing
}  // namespace korvane_control
