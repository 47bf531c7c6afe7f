#pragma once

// ROS 2 node of one Vardo four-channel motor controller.
//
// The outside control_server calls Vardo::initialize with its own node and the shared board;
// the factory reads the controllers' settings from that node's parameters and returns one
// working node per controller name. The registered component class, made from node options
// alone, is an idle node named "vardo_" that owns no driver and touches no hardware.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvane_control/srv/set_data.hpp"
#include "korvane_driver/vardo.hpp"
#include "qrxpi_hal/QRXPi.h"
#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/bool.hpp"
#include "std_msgs/msg/float64.hpp"

namespace korvane_control {

enum class EncoderMode : uint8_t { Quadrature = 0, Absolute = 1 };

// Settings of one motor of the controller.
struct MotorConfig
{
  bool enabled = false;
  EncoderMode encoder_mode = EncoderMode::Quadrature;
  double dist_per_tick = 1.0;
  bool invert_motor = false;
  bool invert_encoder = false;
  bool invert_rpm = false;
};

// Timer period in milliseconds for a rate in hertz, in integer division. A rate of 0 and any
// rate above 1000 give the shortest period, 1 ms. A negative rate (which the settings table
// refuses) gives a negative period, which the client library refuses when the timer is made.
int64_t timer_period_ms(int rate_hz);

class Vardo : public rclcpp::Node
{
public:
  using SetData = korvane_control::srv::SetData;
  static constexpr size_t kMotorCount = 4;

  // Reads vardo.sensors and each listed controller's keys from node's parameters, logs each
  // controller's summary on node's logger and returns one node per name, in list order. A
  // value out of its range throws korvane_common::ValueError with its one line before any
  // controller is built.
  static std::vector<std::shared_ptr<rclcpp::Node>> initialize(
    rclcpp::Node * node, std::shared_ptr<QRXPi> board);

  // The idle node of the component registration: no driver, topics, service or timers.
  explicit Vardo(const rclcpp::NodeOptions & options);

  // A working node named name; blocks about one second before it enables the controller.
  Vardo(
    std::shared_ptr<QRXPi> board, const std::string & name,
    const unsigned char & device_number, const unsigned short & motor_frequency,
    const std::array<MotorConfig, kMotorCount> & motors, int encoder_rate_hz,
    int motor_update_rate_hz, bool limit_switches, bool freshness, int default_pid_type,
    int ramp_profile, double autotune_distance_m);

  // Stops every active motor and disables the controller (idle node: sends nothing).
  ~Vardo() override;

  bool motor_active(unsigned long port) const;

  // Timer callbacks.
  void publish_encoders();
  void resend_speeds();

  // Service callback and the command dispatcher it hands the request to.
  void cmd_callback(
    const std::shared_ptr<SetData::Request> request,
    std::shared_ptr<SetData::Response> response);
  void cmd(
    const std::string & operation, const SetData::Request & request,
    SetData::Response & response);

private:
  enum Stale : size_t { kEncoderStale = 0, kRpmStale = 4, kAngleStale = 8, kLimitStale = 9 };

  // Counts one more stale cycle of a stream; true when the warning is due (the counter is
  // 8-bit, so the warning repeats each time it wraps around to 5).
  bool count_stale(size_t counter);
  // "motor <p> is not an active Vardo port" unless the port is active.
  bool run_motor_command(
    const std::string & operation, const SetData::Request & request,
    SetData::Response & response);
  bool run_controller_command(
    const std::string & operation, const SetData::Request & request,
    SetData::Response & response);

  std::shared_ptr<korvane_driver::Vardo> driver_;
  std::shared_ptr<QRXPi> board_;
  uint8_t device_number_ = 0;
  uint16_t motor_frequency_ = 0;
  std::array<MotorConfig, kMotorCount> motors_{};
  // Kept as the user gave them, in double: a float would turn 0.7 into 0.699999988 and
  // re-send 69 percent instead of 70.
  std::array<double, kMotorCount> commanded_speeds_{};
  bool enabled_ = false;
  bool limit_switches_ = false;
  bool freshness_ = false;
  std::array<uint8_t, 10> stale_counters_{};

  rclcpp::Service<SetData>::SharedPtr command_service_;
  std::array<rclcpp::Publisher<std_msgs::msg::Float64>::SharedPtr, kMotorCount> encoder_pubs_;
  std::array<rclcpp::Publisher<std_msgs::msg::Float64>::SharedPtr, kMotorCount> rpm_pubs_;
  std::array<rclcpp::Publisher<std_msgs::msg::Float64>::SharedPtr, kMotorCount> angle_pubs_;
  std::array<rclcpp::Publisher<std_msgs::msg::Bool>::SharedPtr, kMotorCount> limit_fwd_pubs_;
  std::array<rclcpp::Publisher<std_msgs::msg::Bool>::SharedPtr, kMotorCount> limit_rev_pubs_;
  std::array<rclcpp::Subscription<std_msgs::msg::Float64>::SharedPtr, kMotorCount> cmd_subs_;
  rclcpp::TimerBase::SharedPtr telemetry_timer_;
  rclcpp::TimerBase::SharedPtr resend_timer_;
};

}  // namespace korvane_control
