// The digital I/O side of the panel, as the outside components give it: a Bool state topic per
// button and a Bool command subscription per LED.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/bool.hpp"
#include "topic_collector.hpp"

namespace korvane_control {
namespace testing {

class FakeDio
{
public:
  // Publishers for the named buttons and subscriptions for the named LEDs.
  FakeDio(
    const rclcpp::Node::SharedPtr & node,
    const std::vector<std::string> & buttons = {"start", "stop", "reset"},
    const std::vector<std::string> & leds = {"start", "stop", "reset"})
  {
    for (const auto & name : buttons) {
      buttons_[name] = node->create_publisher<std_msgs::msg::Bool>(
        "/button_" + name + "/state", rclcpp::QoS(10));
    }
    for (const auto & name : leds) {
      leds_[name] = std::make_unique<Collector<std_msgs::msg::Bool>>(node, "/led_" + name + "/cmd");
    }
  }

  void level(const std::string & button, bool value)
  {
    std_msgs::msg::Bool msg;
    msg.data = value;
    buttons_.at(button)->publish(msg);
  }

  // Every button reports released.
  void all_levels(bool value)
  {
    for (auto & entry : buttons_) {
      level(entry.first, value);
    }
  }

  // The levels received so far on one LED's command topic.
  std::vector<bool> led(const std::string & name) const
  {
    std::vector<bool> out;
    for (const auto & msg : leds_.at(name)->messages()) {
      out.push_back(msg.data);
    }
    return out;
  }

private:
  std::map<std::string, rclcpp::Publisher<std_msgs::msg::Bool>::SharedPtr> buttons_;
  std::map<std::string, std::unique_ptr<Collector<std_msgs::msg::Bool>>> leds_;
};

}  // namespace testing
}  // namespace korvane_control
