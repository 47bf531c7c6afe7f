// One process holding a lidar node under test and a driver node that plays the simulated
// clock and the lidar drivers and reads the outputs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../test_support/topic_collector.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rosgraph_msgs/msg/clock.hpp"
#include "sensor_msgs/msg/laser_scan.hpp"

namespace lidar_test
{

using sensor_msgs::msg::LaserScan;

class World
{
public:
  // `arguments` are the process's command line after the program name (global --ros-args).
  explicit World(const std::vector<std::string> & arguments = {})
  {
    std::vector<const char *> argv{"lidar_test"};
    for (const std::string & a : arguments) {
      argv.push_back(a.c_str());
    }
    rclcpp::init(static_cast<int>(argv.size()), argv.data());
    // The driver keeps its own name and topics whatever the global arguments remap.
    driver_ = std::make_shared<rclcpp::Node>(
      "lidar_test_driver", rclcpp::NodeOptions().use_global_arguments(false));
    clock_pub_ = driver_->create_publisher<rosgraph_msgs::msg::Clock>("/clock", rclcpp::ClockQoS());
    executor_.add_node(driver_);
  }

  ~World()
  {
    if (node_) {
      executor_.remove_node(node_);
    }
    executor_.remove_node(driver_);
    node_.reset();
    publishers_.clear();
    driver_.reset();
    rclcpp::shutdown();
  }

  World(const World &) = delete;
  World & operator=(const World &) = delete;

  // Takes the node under test, which runs on the simulated clock, and sets that clock.
  template<typename N>
  std::shared_ptr<N> host(std::shared_ptr<N> node, std::int64_t clock_ns = 100000000000)
  {
    node_ = node;
    executor_.add_node(node_);
    set_clock(clock_ns);
    return node;
  }

  static rclcpp::NodeOptions sim_time(std::vector<rclcpp::Parameter> parameters = {})
  {
    parameters.emplace_back("use_sim_time", true);
    return rclcpp::NodeOptions().parameter_overrides(parameters);
  }

  void set_clock(std::int64_t ns)
  {
    rosgraph_msgs::msg::Clock clock;
    clock.clock.sec = static_cast<std::int32_t>(ns / 1000000000);
    clock.clock.nanosec = static_cast<std::uint32_t>(ns % 1000000000);
    clock_pub_->publish(clock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (node_->now().nanoseconds() != ns && std::chrono::steady_clock::now() < deadline) {
      executor_.spin_some();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(node_->now().nanoseconds(), ns);
  }

  template<typename M = LaserScan>
  std::unique_ptr<korvane_control::testing::Collector<M>> collect(
    const std::string & topic, const rclcpp::QoS & qos = rclcpp::SensorDataQoS())
  {
    auto collector = std::make_unique<korvane_control::testing::Collector<M>>(driver_, topic, qos);
    spin();
    return collector;
  }

  // Publishes a scan the way a lidar driver does (best effort) and lets the node handle it.
  void send(const std::string & topic, const LaserScan & scan)
  {
    auto & pub = publishers_[topic];
    if (!pub) {
      pub = driver_->create_publisher<LaserScan>(topic, rclcpp::SensorDataQoS());
    }
    pub->publish(scan);
    spin();
  }

  rclcpp::Node::SharedPtr driver() const {return driver_;}
  rclcpp::Publisher<rosgraph_msgs::msg::Clock>::SharedPtr clock_publisher() const
  {
    return clock_pub_;
  }

  void spin()
  {
    for (int i = 0; i < 5; ++i) {
      executor_.spin_some();
    }
  }

private:
  rclcpp::executors::SingleThreadedExecutor executor_;
  rclcpp::Node::SharedPtr driver_;
  rclcpp::Node::SharedPtr node_;
  rclcpp::Publisher<rosgraph_msgs::msg::Clock>::SharedPtr clock_pub_;
  std::map<std::string, rclcpp::Publisher<LaserScan>::SharedPtr> publishers_;
};

// Nanoseconds of a message stamp.
inline std::int64_t stamp_ns(const LaserScan & scan)
{
  return static_cast<std::int64_t>(scan.header.stamp.sec) * 1000000000 +
         scan.header.stamp.nanosec;
}

}  // namespace lidar_test
