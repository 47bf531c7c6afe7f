#pragma once

// ROS 2 node of the board's attitude unit.
//
// The outside control_server calls Imu::initialize with its own node and the shared board;
// the factory reads imu.name, imu.topic and imu.frame_id and returns one working node that
// publishes sensor_msgs/Imu every 50 ms in the robot's axis convention and serves
// <name>/get_imu_data. The registered component class, made from node options alone, is an
// idle node named "imu" without hardware.

#include <memory>
#include <string>

#include "korvane_control/srv/set_data.hpp"
#include "korvane_driver/imu.hpp"
#include "qrxpi_hal/QRXPi.h"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/imu.hpp"

namespace korvane_control {

class Imu : public rclcpp::Node
{
public:
  using SetData = korvane_control::srv::SetData;

  static std::shared_ptr<rclcpp::Node> initialize(rclcpp::Node * node, std::shared_ptr<QRXPi> board);

  // The idle node of the component registration.
  explicit Imu(const rclcpp::NodeOptions & options);

  Imu(
    std::shared_ptr<QRXPi> board, const std::string & name, const std::string & topic,
    const std::string & frame_id);

  ~Imu() override;

  // One message from the driver's current values, axes remapped and in SI units.
  sensor_msgs::msg::Imu build_message();
  void publish_data();
  void cmd_callback(
    const std::shared_ptr<SetData::Request> request,
    std::shared_ptr<SetData::Response> response);
  void DisplayQRXError(int code);

private:
  std::shared_ptr<korvane_driver::Imu> driver_;
  std::shared_ptr<QRXPi> board_;
  std::string frame_id_;
  rclcpp::Service<SetData>::SharedPtr service_;
  rclcpp::Publisher<sensor_msgs::msg::Imu>::SharedPtr publisher_;
  rclcpp::TimerBase::SharedPtr timer_;
};

}  // namespace korvane_control
