#include "korvane_components/attitude.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

#include "device_settings.hpp"
#include "rclcpp_components/register_node_macro.hpp"

namespace korvane_control {

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kStandardGravity = 9.80665;
constexpr auto kPublishPeriod = std::chrono::milliseconds(50);

}  // namespace

std::shared_ptr<rclcpp::Node> Imu::initialize(rclcpp::Node * node, std::shared_ptr<QRXPi> board)
{
  // name and topic have no default: a parameter file without them ends the factory here.
  const device_settings::ImuSettings s = device_settings::declare_imu_settings(*node);
  return std::make_shared<Imu>(std::move(board), s.name, s.topic, s.frame_id);
}

Imu::Imu(const rclcpp::NodeOptions & options)
: rclcpp::Node("imu", options)
{
}

Imu::Imu(
  std::shared_ptr<QRXPi> board, const std::string & name, const std::string & topic,
  const std::string & frame_id)
: rclcpp::Node(name, rclcpp::NodeOptions()),
  board_(std::move(board)),
  frame_id_(frame_id)
{
  driver_ = std::make_shared<korvane_driver::Imu>(board_);
  driver_->ZeroYaw();
  service_ = create_service<SetData>(
    name + "/get_imu_data",
    [this](const std::shared_ptr<SetData::Request> request,
    std::shared_ptr<SetData::Response> response) {cmd_callback(request, response);});
  publisher_ = create_publisher<sensor_msgs::msg::Imu>(topic, rclcpp::QoS(10));
  timer_ = create_wall_timer(kPublishPeriod, [this]() {publish_data();});
  RCLCPP_INFO(get_logger(), "imu component ready.");
}

// Timer, publisher and service go first; the driver last, which stops the attitude unit when
// this node held the last reference to it.
Imu::~Imu()
{
  timer_.reset();
  publisher_.reset();
  service_.reset();
  frame_id_.clear();
  board_.reset();
  driver_.reset();
}

sensor_msgs::msg::Imu Imu::build_message()
{
  // Ten separate reads, in this order; they need not come from one sample of the unit.
  const float qy = driver_->GetQuaternionY();
  const float qx = driver_->GetQuaternionX();
  const float qz = driver_->GetQuaternionZ();
  const float qw = driver_->GetQuaternionW();
  const float gy = driver_->GetRawGyroY();
  const float gx = driver_->GetRawGyroX();
  const float gz = driver_->GetRawGyroZ();
  const float ay = driver_->GetRawAccelY();
  const float ax = driver_->GetRawAccelX();
  const float az = driver_->GetRawAccelZ();

  sensor_msgs::msg::Imu message;
  message.header.stamp = now();
  message.header.frame_id = frame_id_;
  // The unit's x axis points to the robot's right: x' = y, y' = -x.
  float q[4] = {qy, -qx, qz, qw};
  if (qw < 0.0f) {
    // Same rotation; consumers expect a non-negative w.
    for (float & c : q) {
      c = -c;
    }
  }
  message.orientation.x = q[0];
  message.orientation.y = q[1];
  message.orientation.z = q[2];
  message.orientation.w = q[3];
  message.angular_velocity.x = static_cast<double>(gy) * kDegreesToRadians;
  message.angular_velocity.y = static_cast<double>(-gx) * kDegreesToRadians;
  message.angular_velocity.z = static_cast<double>(-gz) * kDegreesToRadians;
  message.linear_acceleration.x = static_cast<double>(ay) * kStandardGravity;
  message.linear_acceleration.y = static_cast<double>(-ax) * kStandardGravity;
  message.linear_acceleration.z = static_cast<double>(az) * kStandardGravity;
  // Covariances unknown.
  message.orientation_covariance[0] = -1.0;
  message.angular_velocity_covariance[0] = -1.0;
  message.linear_acceleration_covariance[0] = -1.0;
  return message;
}

void Imu::publish_data()
{
  if (!driver_ || !publisher_) {
    return;
  }
  // A read that throws skips this tick only: the node goes on publishing once the unit answers
  // again, instead of the exception ending the process that hosts every device node.
  sensor_msgs::msg::Imu message;
  try {
    message = build_message();
  } catch (const std::exception & error) {
    RCLCPP_ERROR_THROTTLE(get_logger(), *get_clock(), 5000, "imu read failed: %s", error.what());
    return;
  }
  publisher_->publish(message);
}

void Imu::cmd_callback(
  const std::shared_ptr<SetData::Request> request, std::shared_ptr<SetData::Response> response)
{
  try {
    if (!driver_) {
      throw std::runtime_error("no attitude unit");
    }
    if (request->operation == "zero_yaw") {
      driver_->ZeroYaw();
      response->success = true;
      response->message = "yaw zeroed";
      RCLCPP_INFO(get_logger(), "yaw zeroed");
      return;
    }
    const float pitch = driver_->GetPitch();
    const float yaw = driver_->GetYaw();
    const float roll = driver_->GetRoll();
    response->success = true;
    response->message = "pitch: " + std::to_string(pitch) + ", yaw: " + std::to_string(yaw) +
      ", roll: " + std::to_string(roll);
  } catch (const std::exception & error) {
    response->success = false;
    response->message = std::string("imu error: ") + error.what();
    RCLCPP_ERROR(get_logger(), "imu error: %s", error.what());
  }
}

void Imu::DisplayQRXError(int code)
{
  std::printf("qrx error %d: %s\n", code, GetQRXErrorString(code));
}

}  // namespace korvane_control

RCLCPP_COMPONENTS_REGISTER_NODE(korvane_control::Imu)
