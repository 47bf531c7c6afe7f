// Scans whose geometry every lidar node refuses, each with the field and value its warning
// names (the retimer's words in every node), and unusual scans that every lidar node must take
// as they come.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "sensor_msgs/msg/laser_scan.hpp"

namespace lidar_test
{

struct BadGeometry
{
  std::string problem;  // the warning after "Dropping scan: "
  std::function<void(sensor_msgs::msg::LaserScan &)> spoil;
};

inline std::vector<BadGeometry> bad_geometries()
{
  using Scan = sensor_msgs::msg::LaserScan;
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  const std::string finite = ", not a finite number";
  const std::string number = ", not a number";
  return {
    {"angle_min is nan" + finite, [](Scan & s) {s.angle_min = nan;}},
    {"angle_min is inf" + finite, [](Scan & s) {s.angle_min = inf;}},
    {"angle_increment is nan" + finite, [](Scan & s) {s.angle_increment = nan;}},
    {"angle_increment is -inf" + finite, [](Scan & s) {s.angle_increment = -inf;}},
    {"range_min is nan" + number, [](Scan & s) {s.range_min = nan;}},
    // A range of -1 within such limits would count as a return 1 m behind the lidar.
    {"range_min is -1, below 0", [](Scan & s) {s.range_min = -1.0f;}},
    {"range_min is -inf" + finite, [](Scan & s) {s.range_min = -inf;}},
    {"range_min is inf" + finite, [](Scan & s) {s.range_min = inf;}},
    {"range_max is nan" + number, [](Scan & s) {s.range_max = nan;}},
    // Finite on its own, the increment overflows a float by the last of 1000 beams: the merge
    // spread such a scan over hundreds of bins and the gate judged it.
    {"angle_max is inf" + finite + ", for 1000 beams", [](Scan & s) {
        s.angle_increment = 3e38f;
        s.ranges.assign(1000, 1.0f);
        s.intensities.assign(1000, 100.0f);
      }},
  };
}

// A scan shaped from a node's usual one. With `same_beams` it holds the same beams pointing
// the same ways and must give what the usual scan gives; otherwise it keeps the first beam
// alone.
struct UnusualGeometry
{
  std::string name;
  bool same_beams;
  std::function<void(sensor_msgs::msg::LaserScan &)> shape;
};

inline std::vector<UnusualGeometry> unusual_geometries()
{
  using Scan = sensor_msgs::msg::LaserScan;
  return {
    // A lidar that sweeps clockwise: the same beams, last one first, counting down.
    {"clockwise sweep", true, [](Scan & s) {
        const float last = static_cast<float>(
          static_cast<double>(s.angle_min) +
          static_cast<double>(s.angle_increment) * static_cast<double>(s.ranges.size() - 1));
        s.angle_max = s.angle_min;
        s.angle_min = last;
        s.angle_increment = -s.angle_increment;
        std::reverse(s.ranges.begin(), s.ranges.end());
        std::reverse(s.intensities.begin(), s.intensities.end());
      }},
    {"single beam, increment 0", false, [](Scan & s) {
        s.ranges.resize(1);
        s.intensities.resize(std::min<std::size_t>(s.intensities.size(), 1));
        s.angle_max = s.angle_min;
        s.angle_increment = 0.0f;
      }},
    {"range_max +inf", true, [](Scan & s) {
        s.range_max = std::numeric_limits<float>::infinity();
      }},
    {"angle_max NaN", true, [](Scan & s) {
        s.angle_max = std::numeric_limits<float>::quiet_NaN();
      }},
  };
}

}  // namespace lidar_test
