// The settings tables of the device components. The factories declare them on the outside
// control_server's node, whose parameters are the section control_server.ros__parameters of
// params.yaml: for the motor controller, distance and colour sensors a list of device names
// (<kind>.sensors) and each listed device's rows under <kind>.<name>., for the IMU three keys
// under imu.. Every row carries its description and range; a value out of range stops the
// factory with one line before any device node is built.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "korvane_common/node_settings.hpp"
#include "rclcpp/rclcpp.hpp"

namespace korvane_control::device_settings {

using korvane_common::SettingRow;

constexpr std::size_t kVardoMotorCount = 4;

// "<kind>.sensors": the names of the devices of one kind, one node each, in list order.
SettingRow device_list_row(const std::string & kind);

// One device's rows, "<kind>.<name>.<key>", in the order the factory declares them.
std::vector<SettingRow> vardo_rows(const std::string & name);
std::vector<SettingRow> kestro_rows(const std::string & name);
std::vector<SettingRow> vantel_rows(const std::string & name);

// A kind's whole table for a device list: the list row, then each device's rows in list order.
std::vector<SettingRow> vardo_table(const std::vector<std::string> & names);
std::vector<SettingRow> kestro_table(const std::vector<std::string> & names);
std::vector<SettingRow> vantel_table(const std::vector<std::string> & names);
// The IMU has one node and no list: imu.name and imu.topic must be given.
std::vector<SettingRow> imu_table();

struct VardoMotorSettings
{
  bool enabled = false;
  std::string encoder_mode;
  double dist_per_tick = 1.0;
  bool invert_motor = false;
  bool invert_encoder = false;
  bool invert_rpm = false;
};

struct VardoSettings
{
  std::string name;
  std::int64_t can_id = -1;
  std::int64_t motor_freq = -1;
  std::int64_t encoder_rate_hz = 0;
  std::int64_t motor_update_rate_hz = 0;
  bool limit_switches = false;
  bool enable_freshness = false;
  bool enforce_active_ports = false;
  std::vector<std::int64_t> active_ports;
  std::int64_t default_pid_type = 0;
  std::int64_t scurve_profile = 0;
  double autotune_distance_m = 1.0;
  std::array<VardoMotorSettings, kVardoMotorCount> motors;
};

// The keys the distance and colour sensors share; their defaults differ by kind.
struct SensorSettings
{
  std::string name;
  std::string transport;
  std::int64_t can_id = 0;
  std::string serial_port;
  std::string frame_id;
  std::int64_t publish_rate_hz = 0;
  std::vector<std::string> publish_outputs;
};

struct KestroSettings
{
  SensorSettings sensor;
  std::int64_t resolution = 0;
  std::string zone_mask;
};

struct VantelSettings
{
  SensorSettings sensor;
  std::string color_format;
  std::int64_t sample_time_ms = 0;
  std::int64_t brightness_percent = 0;
  std::vector<std::string> learned_colors;
};

struct ImuSettings
{
  std::string name;
  std::string topic;
  std::string frame_id;
};

// Each declares the kind's list and then the rows of every listed device, all before the
// factory builds the first device: a refused value ends here (korvane_common::ValueError with
// its one line), a value of another type with the client library's type error, and no device
// has been started. Devices are returned in list order.
std::vector<VardoSettings> declare_vardo_settings(rclcpp::Node & node);
std::vector<KestroSettings> declare_kestro_settings(rclcpp::Node & node);
std::vector<VantelSettings> declare_vantel_settings(rclcpp::Node & node);
ImuSettings declare_imu_settings(rclcpp::Node & node);

}  // namespace korvane_control::device_settings
