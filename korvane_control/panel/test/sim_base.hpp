// The base side of a user program that commands the wheels itself: a relay that puts the
// program's velocity commands on /cmd_vel (a process has no ROS of its own on this machine:
// the program writes each command to a file), and a base that drives by the latest command it
// got, stamped on the simulated clock.
#pragma once

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "geometry_msgs/msg/twist.hpp"
#include "rclcpp/rclcpp.hpp"

namespace korvane_control {
namespace testing {

using Twist = geometry_msgs::msg::Twist;

// Publishes on /cmd_vel each "<linear x> <angular z>" line the program has written.
class CommandRelay
{
public:
  CommandRelay(const rclcpp::Node::SharedPtr & node, std::string path)
  : path_(std::move(path)), pub_(node->create_publisher<Twist>("/cmd_vel", rclcpp::QoS(1000))) {}

  // Publishes every whole line written since the last call; how many.
  std::size_t pump()
  {
    std::ifstream file(path_);
    if (!file) {
      return 0;
    }
    file.seekg(static_cast<std::streamoff>(offset_));
    std::stringstream rest;
    rest << file.rdbuf();
    const std::string text = rest.str();
    std::size_t sent = 0;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
      end = text.find('\n', start))
    {
      std::istringstream line(text.substr(start, end - start));
      Twist twist;
      line >> twist.linear.x >> twist.angular.z;
      pub_->publish(twist);
      ++sent;
      start = end + 1;
    }
    offset_ += start;
    return sent;
  }

private:
  std::string path_;
  std::size_t offset_ = 0;
  rclcpp::Publisher<Twist>::SharedPtr pub_;
};

// Every command on /cmd_vel with the simulated time it arrived at; the base holds the latest
// one until the next arrives.
class SimBase
{
public:
  struct Command
  {
    double t;
    Twist twist;
  };

  SimBase(const rclcpp::Node::SharedPtr & node, rclcpp::Clock::SharedPtr clock)
  : state_(std::make_shared<State>())
  {
    sub_ = node->create_subscription<Twist>(
      "/cmd_vel", rclcpp::QoS(1000), [state = state_, clock](const Twist & twist) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->commands.push_back({clock->now().seconds(), twist});
      });
  }

  std::vector<Command> commands() const
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->commands;
  }

  // The times of the non-zero commands that arrived at `from` or later.
  std::vector<double> moving_commands_from(double from) const
  {
    std::vector<double> out;
    for (const Command & c : commands()) {
      if (c.t >= from && !(c.twist == Twist())) {
        out.push_back(c.t);
      }
    }
    return out;
  }

  // Path length (metres) and turn (radians, absolute) from `from` to `to`, each command held
  // from its arrival until the next.
  std::pair<double, double> driven(double from, double to) const
  {
    const std::vector<Command> all = commands();
    Twist held;
    double t = from;
    double distance = 0.0;
    double turn = 0.0;
    const auto hold_until = [&](double until) {
        const double dt = std::max(0.0, std::min(until, to) - t);
        distance += std::fabs(held.linear.x) * dt;
        turn += std::fabs(held.angular.z) * dt;
        t = std::max(t, std::min(until, to));
      };
    for (const Command & c : all) {
      if (c.t > from) {
        hold_until(c.t);
      }
      held = c.twist;
    }
    hold_until(to);
    return {distance, turn};
  }

private:
  struct State
  {
    std::mutex mutex;
    std::vector<Command> commands;
  };
  std::shared_ptr<State> state_;
  rclcpp::Subscription<Twist>::SharedPtr sub_;
};

}  // namespace testing
}  // namespace korvane_control
