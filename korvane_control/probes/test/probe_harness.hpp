// What the example-program tests share: an executor thread per group of nodes (a probe blocks
// its own thread while it waits for a service), and a fake device node's command service.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvane_control/srv/set_data.hpp"
#include "rclcpp/rclcpp.hpp"

namespace korvane_control::testing {

// Spins the nodes on a thread of their own until it is destroyed.
class Spinner
{
public:
  explicit Spinner(const std::vector<rclcpp::Node::SharedPtr> & nodes)
  : executor_(std::make_shared<rclcpp::executors::SingleThreadedExecutor>()), nodes_(nodes)
  {
    for (const auto & node : nodes_) {
      executor_->add_node(node);
    }
    thread_ = std::thread([this]() {executor_->spin();});
  }
  ~Spinner()
  {
    executor_->cancel();
    thread_.join();
    for (const auto & node : nodes_) {
      executor_->remove_node(node);
    }
  }
  Spinner(const Spinner &) = delete;
  Spinner & operator=(const Spinner &) = delete;

private:
  std::shared_ptr<rclcpp::executors::SingleThreadedExecutor> executor_;
  std::vector<rclcpp::Node::SharedPtr> nodes_;
  std::thread thread_;
};

// A device node's command service: records every request and answers with the text that
// `answer` gives for it.
class FakeCommandService
{
public:
  using SetData = korvane_control::srv::SetData;

  FakeCommandService(rclcpp::Node::SharedPtr node, const std::string & name,
    std::function<std::string(const SetData::Request &)> answer)
  : state_(std::make_shared<State>())
  {
    state_->answer = std::move(answer);
    service_ = node->create_service<SetData>(name,
        [state = state_](const std::shared_ptr<SetData::Request> request,
        std::shared_ptr<SetData::Response> response) {
          std::lock_guard<std::mutex> lock(state->mutex);
          state->requests.push_back(*request);
          response->success = true;
          response->message = state->answer(*request);
        });
  }
  std::vector<SetData::Request> requests() const
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->requests;
  }

private:
  struct State
  {
    std::mutex mutex;
    std::function<std::string(const SetData::Request &)> answer;
    std::vector<SetData::Request> requests;
  };
  std::shared_ptr<State> state_;
  rclcpp::Service<SetData>::SharedPtr service_;
};

}  // namespace korvane_control::testing
