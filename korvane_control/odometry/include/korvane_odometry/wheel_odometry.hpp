// Planar dead reckoning for four-wheel holonomic bases (X-drive and mecanum).
#ifndef KORVANE_ODOMETRY__WHEEL_ODOMETRY_HPP_
#define KORVANE_ODOMETRY__WHEEL_ODOMETRY_HPP_

#include <array>
#include <cstddef>
#include <optional>

namespace korvane_odometry
{

// Wheels in the order every per-wheel array follows.
enum Wheel : std::size_t { kFrontLeft = 0, kFrontRight = 1, kRearLeft = 2, kRearRight = 3 };
constexpr std::size_t kWheelCount = 4;

enum class DriveKind { XDrive, Mecanum };

struct WheelGeometry
{
  double wheel_radius;  // metres, used only to turn rpm into rim speed
  double track_width;   // metres
  double wheel_base;    // metres
};

// One integration result: pose in the odometry frame, velocities in the body frame.
struct OdometryEstimate
{
  double x;
  double y;
  double yaw;
  double vx;
  double vy;
  double wz;
};

class WheelOdometry
{
public:
  // Throws std::invalid_argument when track_width + wheel_base is not a positive finite
  // length: the heading and turn-rate formulas divide by it.
  WheelOdometry(DriveKind kind, const WheelGeometry & geometry, bool use_imu);

  // Latest encoder distance of a wheel, metres. The first value of a wheel is its baseline.
  void set_encoder(std::size_t wheel, double distance_m);
  // Latest shaft speed of a wheel, revolutions per minute.
  void set_rpm(std::size_t wheel, double rpm);
  // Latest IMU orientation; the first one defines heading 0. Ignored without use_imu.
  void set_imu_orientation(double qx, double qy, double qz, double qw);

  // Integrates the wheel travel since the previous call. Empty until every wheel has
  // reported an encoder value (and, with use_imu, the IMU has reported).
  std::optional<OdometryEstimate> update();

  // Heading of a quaternion about z, without normalising the quaternion.
  static double yaw_from_quaternion(double qx, double qy, double qz, double qw);

  DriveKind kind() const {return kind_;}
  bool use_imu() const {return use_imu_;}
  // Whether the wheel's encoder, or the IMU, has reported at least once.
  bool encoder_seen(std::size_t wheel) const {return encoder_seen_.at(wheel);}
  bool imu_seen() const {return imu_seen_;}

private:
  DriveKind kind_;
  WheelGeometry geometry_;
  bool use_imu_;

  double scale_;        // body displacement per summed wheel travel
  double rpm_factor_;   // rpm -> metres per second of rim speed
  double rotation_factor_;  // X-drive: multiplier; mecanum: divisor

  std::array<double, kWheelCount> latest_{};
  std::array<double, kWheelCount> previous_{};
  std::array<bool, kWheelCount> encoder_seen_{};
  std::array<double, kWheelCount> rpm_{};
  std::array<bool, kWheelCount> rpm_seen_{};

  bool imu_seen_ = false;
  double reference_yaw_ = 0.0;
  double theta_ = 0.0;
  double x_ = 0.0;
  double y_ = 0.0;

  // Heading change for a combination (-FL + FR - RL + RR) of wheel travels or speeds.
  double turn(double combination) const;
};

}  // namespace korvane_odometry

#endif  // KORVANE_ODOMETRY__WHEEL_ODOMETRY_HPP_
