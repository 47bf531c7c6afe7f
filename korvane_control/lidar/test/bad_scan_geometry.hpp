// Scans whose geometry every lidar node refuses, each with the field and value its warning
// names.
#pragma once

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "sensor_msgs/msg/laser_scan.hpp"

namespace lidar_test
{

struct BadGeometry
{
  std::string warning;  // the node's whole warning line
  std::function<void(sensor_msgs::msg::LaserScan &)> spoil;
};

inline std::vector<BadGeometry> bad_geometries()
{
  using Scan = sensor_msgs::msg::LaserScan;
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  const std::string finite = ", not a finite number";
  const std::string above_zero = ", not a finite number above 0";
  return {
    {"Dropping scan: angle_min is nan" + finite, [](Scan & s) {s.angle_min = nan;}},
    {"Dropping scan: angle_min is inf" + finite, [](Scan & s) {s.angle_min = inf;}},
    {"Dropping scan: angle_max is nan" + finite, [](Scan & s) {s.angle_max = nan;}},
    {"Dropping scan: angle_max is -inf" + finite, [](Scan & s) {s.angle_max = -inf;}},
    {"Dropping scan: angle_increment is nan" + above_zero,
      [](Scan & s) {s.angle_increment = nan;}},
    {"Dropping scan: angle_increment is inf" + above_zero,
      [](Scan & s) {s.angle_increment = inf;}},
    {"Dropping scan: angle_increment is 0" + above_zero,
      [](Scan & s) {s.angle_increment = 0.0f;}},
    {"Dropping scan: angle_increment is -0.0174533" + above_zero,
      [](Scan & s) {s.angle_increment = -0.017453292f;}},
    {"Dropping scan: range_min is nan" + finite, [](Scan & s) {s.range_min = nan;}},
    {"Dropping scan: range_max is inf" + finite, [](Scan & s) {s.range_max = inf;}},
  };
}

}  // namespace lidar_test
