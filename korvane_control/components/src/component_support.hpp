// Helpers the device component libraries share: reading the list of configured devices of
// one kind, and the text forms their log lines and command replies use.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "korvane_common/number_text.hpp"
#include "rclcpp/rclcpp.hpp"

namespace korvane_control {
namespace component_support {

// Declares <kind>.sensors and returns the device names it lists, in list order; none when
// the key is not set.
inline std::vector<std::string> declare_device_names(rclcpp::Node & node, const std::string & kind)
{
  return node.declare_parameter<std::vector<std::string>>(
    kind + ".sensors", std::vector<std::string>{});
}

// The common start of one listed device's keys: "<kind>.<name>.".
inline std::string device_key_prefix(const std::string & kind, const std::string & name)
{
  return kind + "." + name + ".";
}

// The keys every distance and colour sensor has, as given or defaulted.
struct SensorKeys
{
  std::string transport;
  int64_t can_id = 0;
  std::string serial_port;
  std::string frame_id;
  int64_t publish_rate_hz = 0;
  std::vector<std::string> publish_outputs;
};

// Declares the sensor keys under prefix; the frame, rate and outputs defaults differ by kind.
inline SensorKeys declare_sensor_keys(
  rclcpp::Node & node, const std::string & prefix, const std::string & default_frame_id,
  int64_t default_rate_hz, const std::vector<std::string> & default_outputs)
{
  SensorKeys keys;
  keys.transport = node.declare_parameter<std::string>(prefix + "transport", "can");
  keys.can_id = node.declare_parameter<int64_t>(prefix + "can_id", 0);
  keys.serial_port = node.declare_parameter<std::string>(prefix + "serial_port", "/dev/ttyACM0");
  keys.frame_id = node.declare_parameter<std::string>(prefix + "frame_id", default_frame_id);
  keys.publish_rate_hz = node.declare_parameter<int64_t>(prefix + "publish_rate_hz", default_rate_hz);
  keys.publish_outputs =
    node.declare_parameter<std::vector<std::string>>(prefix + "publish_outputs", default_outputs);
  return keys;
}

// ASCII lower case; other bytes are kept as they are.
inline std::string lower(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
      return static_cast<char>(std::tolower(c));
    });
  return text;
}

inline std::string join(const std::vector<std::string> & parts, const std::string & separator)
{
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    out += (i == 0 ? "" : separator) + parts[i];
  }
  return out;
}

// A number's text in replies and log lines: "%f" (six decimals), and "nan" for every NaN,
// whatever its sign bit (printf would write "-nan" for one with the bit set).
inline std::string fixed(double value)
{
  return korvane_common::format_fixed(value, 6);
}

// True for a finite command value; otherwise the reply that refuses it, naming the request
// field. The caller then sends nothing.
inline bool finite_or_reply(const char * field, double value, std::string & reply)
{
  if (std::isfinite(value)) {
    return true;
  }
  reply = std::string(field) + " must be a finite number, got " + fixed(value) +
    "; nothing sent";
  return false;
}

// The reply that refuses a command value outside its range, naming the request field; the
// texts are the bounds and the value as the caller writes them.
inline std::string range_refusal(
  const char * field, const std::string & min, const std::string & max, const std::string & got)
{
  return std::string(field) + " must be between " + min + " and " + max + ", got " + got +
         "; nothing sent";
}

// True for an integer command value from min to max; otherwise the reply that refuses it,
// naming the request field and the range. The caller then sends nothing.
inline bool in_range_or_reply(
  const char * field, int64_t value, int64_t min, int64_t max, std::string & reply)
{
  if (value >= min && value <= max) {
    return true;
  }
  reply = range_refusal(field, std::to_string(min), std::to_string(max), std::to_string(value));
  return false;
}

// The same for a real command value: the bounds in their shortest form (0 and 655.35), the
// value as replies write numbers.
inline bool within_or_reply(
  const char * field, double value, double min, double max, std::string & reply)
{
  if (value >= min && value <= max) {
    return true;
  }
  reply = range_refusal(
    field, korvane_common::format_general(min), korvane_common::format_general(max),
    fixed(value));
  return false;
}

// A value that a reply names: the one the frame carries where it differs from the one asked
// (a clamped or rounded value), else the one asked, a zero with its sign.
inline std::string sent_text(double asked, double carried)
{
  return fixed(carried == asked ? asked : carried);
}

// Declares a floating-point setting; a NaN or infinite value is logged as an ERROR and the
// default is used instead.
inline double declare_finite(rclcpp::Node & node, const std::string & key, double default_value)
{
  const double value = node.declare_parameter<double>(key, default_value);
  if (std::isfinite(value)) {
    return value;
  }
  RCLCPP_ERROR(
    node.get_logger(), "%s must be a finite number, got %s; using the default %s", key.c_str(),
    fixed(value).c_str(), fixed(default_value).c_str());
  return default_value;
}

}  // namespace component_support
}  // namespace korvane_control
