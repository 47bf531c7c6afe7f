// Every message seen on one topic, filled on the executor thread and read from the test's.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"

namespace korvane_control {
namespace testing {

template<typename M>
class Collector
{
public:
  Collector(rclcpp::Node::SharedPtr node, const std::string & topic)
  {
    sub_ = node->create_subscription<M>(topic, rclcpp::QoS(10), [this](const M & m) {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(m);
      });
  }
  std::vector<M> messages() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  size_t size() const { return messages().size(); }

private:
  mutable std::mutex mutex_;
  std::vector<M> messages_;
  typename rclcpp::Subscription<M>::SharedPtr sub_;
};

}  // namespace testing
}  // namespace korvane_control
