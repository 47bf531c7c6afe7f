#pragma once

// A stand-in for the outside control_server, shaped as on the robot: a node named
// "control_server" whose parameters come from a params.yaml file (its section
// control_server.ros__parameters), a simulated board, a call of a component library's
// initialize factory, and an executor thread that spins the returned device nodes together
// with a helper node through which tests talk to them.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "qrxpi_hal/QRXPi.h"
#include "qrxpi_hal/sim/sim_board.hpp"
#include "rclcpp/rclcpp.hpp"
#include "ros_session.hpp"
#include "wait_until.hpp"

namespace korvane_control::testing {

// A file of the control server fixtures folder (parameter files of the device nodes).
inline std::string fixture_path(const std::string & file_name)
{
  return std::string(KORVANE_COMPONENT_FIXTURES) + "/" + file_name;
}

class ControlServer
{
public:
  // params_file: a params.yaml; overrides win over the file, as launch-time overrides do.
  explicit ControlServer(
    const std::string & params_file, const std::vector<rclcpp::Parameter> & overrides = {})
  : board_(std::make_shared<QRXPi>(false, 50)), sim_(qrx::sim::board_of(*board_))
  {
    rclcpp::NodeOptions options;
    options.arguments({"--ros-args", "--params-file", params_file});
    options.parameter_overrides(overrides);
    node_ = std::make_shared<rclcpp::Node>("control_server", options);
    helper_ = std::make_shared<rclcpp::Node>("control_server_test_client");
  }

  ~ControlServer()
  {
    stop();
    nodes_.clear();
  }

  ControlServer(const ControlServer &) = delete;
  ControlServer & operator=(const ControlServer &) = delete;

  // Calls a component library's factory with this node and the board and keeps what it
  // returns (a list of nodes or one node).
  template<typename Factory>
  void initialize(Factory && factory)
  {
    auto result = factory(node_.get(), board_);
    if constexpr (std::is_same_v<decltype(result), std::shared_ptr<rclcpp::Node>>) {
      nodes_.push_back(result);
    } else {
      for (auto & node : result) {
        nodes_.push_back(node);
      }
    }
  }

  // Spins the device nodes and the helper node on one executor thread.
  void start()
  {
    if (spinner_.joinable()) {
      return;
    }
    executor_ = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
    for (auto & node : nodes_) {
      executor_->add_node(node);
    }
    executor_->add_node(helper_);
    spinner_ = std::thread([this]() {executor_->spin();});
  }

  void stop()
  {
    if (!spinner_.joinable()) {
      return;
    }
    executor_->cancel();
    spinner_.join();
    for (auto & node : nodes_) {
      executor_->remove_node(node);
    }
    executor_->remove_node(helper_);
    executor_.reset();
  }

  // Stops spinning and drops the device nodes, so their destructors run on this thread.
  void release_nodes()
  {
    stop();
    nodes_.clear();
  }

  rclcpp::Node & node() { return *node_; }
  rclcpp::Node::SharedPtr helper() { return helper_; }
  const std::vector<std::shared_ptr<rclcpp::Node>> & nodes() const { return nodes_; }
  std::shared_ptr<QRXPi> board() const { return board_; }
  qrx::sim::Board & sim() const { return *sim_; }

  // Calls a service of the device nodes through the helper node; throws on time-out.
  template<typename ServiceT>
  typename ServiceT::Response call(
    const std::string & service, const typename ServiceT::Request & request,
    std::chrono::milliseconds timeout = std::chrono::seconds(10))
  {
    auto client = helper_->create_client<ServiceT>(service);
    if (!client->wait_for_service(timeout)) {
      throw std::runtime_error("no service " + service);
    }
    auto future = client->async_send_request(
      std::make_shared<typename ServiceT::Request>(request)).future.share();
    if (future.wait_for(timeout) != std::future_status::ready) {
      throw std::runtime_error("no response from " + service);
    }
    return *future.get();
  }

  // Polls condition until it holds or the time-out passes; returns its last value.
  static bool wait_for(
    const std::function<bool()> & condition,
    std::chrono::milliseconds timeout = std::chrono::seconds(5))
  {
    return wait_until(condition, timeout);
  }

private:
  std::shared_ptr<QRXPi> board_;
  std::shared_ptr<qrx::sim::Board> sim_;
  rclcpp::Node::SharedPtr node_;
  rclcpp::Node::SharedPtr helper_;
  std::vector<std::shared_ptr<rclcpp::Node>> nodes_;
  std::shared_ptr<rclcpp::executors::SingleThreadedExecutor> executor_;
  std::thread spinner_;
};

}  // namespace korvane_control::testing
