// Logs the readings of an ultrasonic or infrared range node; the two programs differ only in
// the constants of their value table.
#pragma once

#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/range.hpp"

// Fixes a probe's node name, topic and log prefix at compile time: with "ultrasonic" the node
// subscribes to /ultrasonic/range.
struct SonarValues
{
  static constexpr const char * node_name = "sonar_probe";
  static constexpr const char * sensor_name = "ultrasonic";
  static constexpr const char * reading_prefix = "range: ";
};

struct IrrangeValues
{
  static constexpr const char * node_name = "irrange_probe";
  static constexpr const char * sensor_name = "sharp";
  static constexpr const char * reading_prefix = "IR range: ";
};

// The member definitions live in range_probe.cpp, which instantiates them for the two value tables
// above; a further table links only once it is instantiated there as well.
template<typename Values>
class RangeProbe : public rclcpp::Node
{
public:
  // Takes no ProbeTiming, because the node has no timer and calls no service: it acts only when a
  // reading arrives.
  explicit RangeProbe(const rclcpp::NodeOptions & options = rclcpp::NodeOptions());

private:
  void on_range(const sensor_msgs::msg::Range & msg);

  rclcpp::Subscription<sensor_msgs::msg::Range>::SharedPtr range_sub_;
};

class SonarProbe : public RangeProbe<SonarValues>
{
public:
  explicit SonarProbe(const rclcpp::NodeOptions & options = rclcpp::NodeOptions())
  : RangeProbe(options) {}
};

class IrrangeProbe : public RangeProbe<IrrangeValues>
{
public:
  explicit IrrangeProbe(const rclcpp::NodeOptions & options = rclcpp::NodeOptions())
  : RangeProbe(options) {}
};
