// The trust decision for laser scans: pass a scan unchanged or drop it after testing it against
// the occupancy map, the robot's motion and a ghost-wall pattern (no ROS types).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvane_lidar/beam_walk.hpp"
#include "korvane_lidar/log_sink.hpp"

namespace korvane_lidar
{

struct GateSettings
{
  std::int64_t bootstrap_scan_count = 40;
  std::int64_t min_occupied_cells_before_gating = 200;
  bool enable_motion_gate = true;
  double max_linear_speed = 0.35;
  double max_angular_speed = 0.75;
  double max_linear_accel = 0.75;
  double max_angular_accel = 1.5;
  bool enable_overlap_gate = true;
  std::int64_t sample_stride = 3;  // 1 or more
  std::int64_t min_validation_points = 30;
  double min_overlap_ratio = 0.58;
  double occupied_near_radius = 0.12;
  bool enable_ghost_wall_gate = true;
  double ghost_min_offset = 0.08;
  double ghost_max_offset = 0.35;
  double ghost_max_point_gap = 0.18;
  double ghost_min_run_length = 0.75;
  bool enable_starvation_guard = true;
  std::int64_t starvation_window_size = 50;
  double starvation_threshold = 0.85;
  bool pass_on_tf_failure = true;
  std::int64_t debug_log_every_n_scans = 20;
};

// An occupancy grid as the gate reads it; `cells` is shared with the message that holds it.
struct MapGrid
{
  double origin_x = 0.0;
  double origin_y = 0.0;
  float resolution = 0.0f;  // m per cell
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::shared_ptr<const std::vector<std::int8_t>> cells;  // row by row from the origin
};

// The scan frame's origin and heading in the map frame.
struct Pose2
{
  double x = 0.0;
  double y = 0.0;
  double yaw = 0.0;
};

// Looks the scan's pose up; on failure returns nothing and sets the error text.
using PoseLookup = std::function<std::optional<Pose2>(std::string & error)>;

// What became of a map handed to the gate.
enum class MapVerdict
{
  Taken,
  WrongCellCount,  // the cell count is not width x height
  UnusableResolution,  // not a finite number above 0
};

// Text of `value` with "%f" (six decimals), cut (not rounded) to `decimals` after the point.
std::string format_fixed_cut(int decimals, double value);

class ScanGate
{
public:
  // `now_ns` is the clock the starvation warning is throttled on.
  ScanGate(const GateSettings & settings, LogSink log, ClockNs now_ns);

  // Speeds and accelerations from an odometry message's stamp (s) and twist.
  void on_odometry(double stamp, double linear_x, double linear_y, double angular_z);

  // Takes a new map and counts its occupied cells. A grid whose cell count is not
  // width x height, or whose resolution is not a finite number above 0, is refused; the
  // previous map stays in force.
  MapVerdict on_map(MapGrid map);

  // Decides one scan: true to pass it on unchanged. Logs the thinned decision line.
  bool on_scan(const BeamScan & scan, const PoseLookup & lookup);

  // Whether an occupied cell (value above 49) lies within `radius` metres of the point.
  bool occupied_near(double x, double y, double radius) const;

  const GateSettings & settings() const {return settings_;}
  std::int64_t occupied_cell_count() const {return occupied_cell_count_;}
  std::int64_t scans_seen() const {return scans_seen_;}
  std::int64_t pass_count() const {return pass_count_;}
  std::int64_t reject_count() const {return reject_count_;}
  const std::deque<bool> & decision_window() const {return decision_window_;}
  double linear_speed() const {return linear_speed_;}
  double angular_speed() const {return angular_speed_;}
  double linear_accel() const {return linear_accel_;}
  double angular_accel() const {return angular_accel_;}

private:
  struct Cell
  {
    std::int64_t column;
    std::int64_t row;
  };
  std::optional<Cell> cell_of(double x, double y) const;
  std::int8_t value_at(std::int64_t column, std::int64_t row) const;
  bool starving();
  bool pass(const std::string & reason, bool record);
  bool reject(const std::string & reason);
  void remember(bool passed);
  bool log_this_scan() const;
  std::optional<std::string> judge_points();

  GateSettings settings_;
  LogSink log_;
  ClockNs now_ns_;
  std::optional<MapGrid> latest_map_;
  std::int64_t occupied_cell_count_ = 0;
  double last_odom_stamp_ = -1.0;
  double prev_linear_speed_ = 0.0;
  double prev_angular_speed_ = 0.0;
  double linear_speed_ = 0.0;
  double angular_speed_ = 0.0;
  double linear_accel_ = 0.0;
  double angular_accel_ = 0.0;
  std::int64_t scans_seen_ = 0;
  std::int64_t pass_count_ = 0;
  std::int64_t reject_count_ = 0;
  std::deque<bool> decision_window_;
  LogThrottle starvation_warning_;
  // Reused from scan to scan, so projecting allocates only when a scan has more points.
  std::vector<std::pair<double, double>> points_;
};

}  // namespace korvane_lidar
