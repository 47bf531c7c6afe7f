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
  Collector(rclcpp::Node::SharedPtr node, const std::string & topic,
    const rclcpp::QoS & qos = rclcpp::QoS(10))
  : state_(std::make_shared<State>())
  {
    // The callback owns the messages with the collector: an executor still spinning when the
    // collector goes out of scope may run one last delivery, which must not touch a dead object.
    sub_ = node->create_subscription<M>(topic, qos, [state = state_](const M & m) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->messages.push_back(m);
      });
  }
  std::vector<M> messages() const
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->messages;
  }
  size_t size() const { return messages().size(); }

private:
  struct State
  {
    std::mutex mutex;
    std::vector<M> messages;
  };
  std::shared_ptr<State> state_;
  typename rclcpp::Subscription<M>::SharedPtr sub_;
};

}  // namespace testing
}  // namespace korvane_control
