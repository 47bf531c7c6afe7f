/*
 * Decides for each scan whether it agrees with the occupancy map well enough to be passed on.
 * Odometry and maps only update state; on_scan reads that state and runs its tests in a fixed
 * order: bootstrap, starvation guard, motion, pose lookup, then overlap and ghost wall on the
 * projected points. The first test that settles the matter ends the run through pass or reject,
 * which keep the counters, the decision window and the log. cell_of and value_at need a stored
 * map, and on_scan makes sure of one before it projects points.
 */
#include "korvane_lidar/scan_gate.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <utility>

#include "korvane_common/number_text.hpp"

namespace korvane_lidar
{

namespace
{

// Column or row of a coordinate, toward zero, when it lies in 0 .. count - 1. The quotient
// is checked in double first: a far point gives a quotient beyond any integer, and such
// points lie outside the grid. Less than a cell below the origin is still index 0.
std::optional<std::int64_t> index_of(double offset, float resolution, std::uint32_t count)
{
  const double q = offset / static_cast<double>(resolution);
  // Written so that a NaN quotient also fails and never reaches the integer cast, whose result
  // would be undefined.
  if (!(q > -1.0 && q < static_cast<double>(count))) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(q);
}

constexpr std::int64_t kTenSeconds = 10000000000;

}  // namespace

// Formats with six decimals and cuts the rest instead of rounding: 0.5799 gives 0.57, where
// rounding would show 0.58 and so hide that a ratio missed a limit of 0.58.
std::string format_fixed_cut(int decimals, double value)
{
  std::string text = korvane_common::format_fixed(value, 6);
  const auto point = text.find('.');
  if (point != std::string::npos && text.size() - point - 1 > static_cast<std::size_t>(decimals)) {
    text.resize(point + 1 + static_cast<std::size_t>(decimals));
  }
  return text;
}

ScanGate::ScanGate(const GateSettings & settings, LogSink log, ClockNs now_ns)
: settings_(settings), log_(std::move(log)), now_ns_(std::move(now_ns)),
  starvation_warning_(kTenSeconds)
{
  // on_scan takes the beam index modulo this value, so 0 must not get through.
  settings_.sample_stride = std::max<std::int64_t>(settings_.sample_stride, 1);
}

// The accelerations come from the change of speed between two messages: 0.20 to 0.30 m/s within
// 0.1 s gives 1.0 m/s². The first message only sets the baseline. Speeds are magnitudes, so a
// change of direction alone adds no acceleration.
void ScanGate::on_odometry(double stamp, double linear_x, double linear_y, double angular_z)
{
  const double v = std::hypot(linear_x, linear_y);
  const double w = std::fabs(angular_z);
  if (last_odom_stamp_ > 0.0) {
    // Stamps that repeat or go backwards still give a bounded acceleration.
    const double dt = std::max(stamp - last_odom_stamp_, 0.001);
    linear_accel_ = std::fabs(v - prev_linear_speed_) / dt;
    angular_accel_ = std::fabs(w - prev_angular_speed_) / dt;
  }
  last_odom_stamp_ = stamp;
  prev_linear_speed_ = linear_speed_ = v;
  prev_angular_speed_ = angular_speed_ = w;
}

// Checks the whole map before touching any state, so a refused one leaves the previous map and its
// occupied count in use. The product is taken in 64 bits, where two 32-bit sizes cannot overflow.
// Missing cells count as size 0 and are taken only with a width or height of 0, for which cell_of
// finds no cell, so the null pointer is never dereferenced.
MapVerdict ScanGate::on_map(MapGrid map)
{
  const std::size_t size = map.cells ? map.cells->size() : 0;
  if (static_cast<std::uint64_t>(map.width) * map.height != size) {
    return MapVerdict::WrongCellCount;
  }
  // Without a usable resolution no point has a cell, and every scan would pass unjudged.
  if (!(std::isfinite(map.resolution) && map.resolution > 0.0f)) {
    return MapVerdict::UnusableResolution;
  }
  std::int64_t occupied = 0;
  if (map.cells) {
    for (const std::int8_t value : *map.cells) {
      occupied += value > 49 ? 1 : 0;
    }
  }
  latest_map_ = std::move(map);
  occupied_cell_count_ = occupied;
  return MapVerdict::Taken;
}

std::optional<ScanGate::Cell> ScanGate::cell_of(double x, double y) const
{
  const MapGrid & m = *latest_map_;
  const auto column = index_of(x - m.origin_x, m.resolution, m.width);
  const auto row = index_of(y - m.origin_y, m.resolution, m.height);
  if (!column || !row) {
    return std::nullopt;
  }
  return Cell{*column, *row};
}

std::int8_t ScanGate::value_at(std::int64_t column, std::int64_t row) const
{
  const MapGrid & m = *latest_map_;
  return (*m.cells)[static_cast<std::size_t>(row) * m.width + static_cast<std::size_t>(column)];
}

// Searches a disc of cells around the point's own cell. The radius is rounded up to whole cells
// and is at least one: 0.12 m on a 0.05 m grid gives 3, so cells with dx * dx + dy * dy up to 9
// are tested. Without a map, or for a point off the grid, the answer is false.
bool ScanGate::occupied_near(double x, double y, double radius) const
{
  if (!latest_map_) {
    return false;
  }
  const auto cell = cell_of(x, y);
  if (!cell) {
    return false;
  }
  const MapGrid & m = *latest_map_;
  // Inside the grid the resolution is finite and above 0, so k is defined; it is held to a
  // size whose square cannot overflow, far past any grid's extent.
  const double kd = std::ceil(radius / static_cast<double>(m.resolution));
  const std::int64_t k = kd >= 1.0 ? static_cast<std::int64_t>(std::min(kd, 1073741824.0)) : 1;
  // The disc clipped to the grid: the same cells are tested, and no more work than the grid.
  const std::int64_t dx_low = std::max(-k, -cell->column);
  const std::int64_t dx_high =
    std::min(k, static_cast<std::int64_t>(m.width) - 1 - cell->column);
  const std::int64_t dy_low = std::max(-k, -cell->row);
  const std::int64_t dy_high = std::min(k, static_cast<std::int64_t>(m.height) - 1 - cell->row);
  for (std::int64_t dy = dy_low; dy <= dy_high; ++dy) {
    for (std::int64_t dx = dx_low; dx <= dx_high; ++dx) {
      if (dx * dx + dy * dy <= k * k && value_at(cell->column + dx, cell->row + dy) > 49) {
        return true;
      }
    }
  }
  return false;
}

bool ScanGate::log_this_scan() const
{
  const std::int64_t n = settings_.debug_log_every_n_scans;
  // With n = 20 the scans 20, 40 and so on are logged. Testing n <= 1 first keeps the modulo from
  // dividing by zero.
  return n <= 1 || scans_seen_ % n == 0;
}

void ScanGate::remember(bool passed)
{
  decision_window_.push_back(passed);
  while (static_cast<std::int64_t>(decision_window_.size()) >
    std::max<std::int64_t>(settings_.starvation_window_size, 0))
  {
    decision_window_.pop_front();
  }
}

bool ScanGate::pass(const std::string & reason, bool record)
{
  ++pass_count_;
  if (record) {
    remember(true);
  }
  if (log_this_scan()) {
    char line[512];
    std::snprintf(line, sizeof(line),
      "PASS  [%s] total=%" PRId64 " pass=%" PRId64 " reject=%" PRId64 " cells=%" PRId64,
      reason.c_str(), scans_seen_, pass_count_, reject_count_, occupied_cell_count_);
    log_(LogLevel::Info, line);
  }
  return true;
}

bool ScanGate::reject(const std::string & reason)
{
  ++reject_count_;
  remember(false);
  if (log_this_scan()) {
    char line[512];
    std::snprintf(line, sizeof(line),
      "REJECT [%s] total=%" PRId64 " pass=%" PRId64 " reject=%" PRId64,
      reason.c_str(), scans_seen_, pass_count_, reject_count_);
    log_(LogLevel::Warn, line);
  }
  return false;
}

// Needs at least half a window of decisions, 25 for a window of 50. In a full window of 50, 43
// rejections give 0.86 and exceed a threshold of 0.85, while 42 give 0.84 and do not.
bool ScanGate::starving()
{
  const auto size = static_cast<std::int64_t>(decision_window_.size());
  if (size == 0 || size < settings_.starvation_window_size / 2) {
    return false;
  }
  const auto rejections = std::count(decision_window_.begin(), decision_window_.end(), false);
  const double rate = static_cast<double>(rejections) / static_cast<double>(size);
  if (!(rate > settings_.starvation_threshold)) {
    return false;
  }
  if (starvation_warning_.admit(now_ns_())) {
    char line[128];
    std::snprintf(line, sizeof(line),
      "Starvation guard: rejection_rate=%s%% \u2014 forcing pass",
      korvane_common::format_fixed(rate * 100.0, 0).c_str());
    log_(LogLevel::Warn, line);
  }
  return true;
}

std::optional<std::string> ScanGate::judge_points()
{
  const GateSettings & s = settings_;
  if (s.enable_overlap_gate) {
    std::int64_t validated = 0;
    std::int64_t hits = 0;
    for (const auto & [x, y] : points_) {
      const auto cell = cell_of(x, y);
      if (!cell || value_at(cell->column, cell->row) < 0) {
        continue;
      }
      ++validated;
      hits += occupied_near(x, y, s.occupied_near_radius) ? 1 : 0;
    }
    // Points on unknown or off-grid cells have been left out. Of 100 remaining points, 57 hits
    // give 0.57 and fail a limit of 0.58, while 58 pass. With no point and a minimum of 0 the
    // ratio is NaN, which fails the comparison and rejects nothing.
    if (validated >= s.min_validation_points) {
      const double ratio = static_cast<double>(hits) / static_cast<double>(validated);
      if (ratio < s.min_overlap_ratio) {
        return "overlap ratio=" + format_fixed_cut(2, ratio) + " n=" + std::to_string(validated);
      }
    }
  }
  if (s.enable_ghost_wall_gate) {
    double best = 0.0;
    double run = 0.0;
    const std::pair<double, double> * last = nullptr;
    for (const auto & point : points_) {
      // A candidate lies near an occupied cell but not too near: within the outer offset and
      // beyond the inner one, both rounded up to cells by occupied_near.
      const bool candidate = occupied_near(point.first, point.second, s.ghost_max_offset) &&
        !occupied_near(point.first, point.second, s.ghost_min_offset);
      if (!candidate) {
        continue;
      }
      if (last) {
        const double gap = std::hypot(point.first - last->first, point.second - last->second);
        // Points that are no candidates do not break a run by themselves; only the distance
        // between successive candidates does. Nine candidates 0.1 m apart make a run of 0.8 m,
        // enough for a limit of 0.75 m, and a gap above the maximum starts again at 0.
        run = gap <= s.ghost_max_point_gap ? run + gap : 0.0;
        best = std::max(best, run);
      }
      last = &point;
    }
    if (best >= s.ghost_min_run_length) {
      return "ghost_wall run=" + format_fixed_cut(2, best) + "m";
    }
  }
  return std::nullopt;
}

bool ScanGate::on_scan(const BeamScan & scan, const PoseLookup & lookup)
{
  const GateSettings & s = settings_;
  // Counted before the tests: a bootstrap count of 40 passes scans 1 to 40 unjudged, and scan 41
  // is the first that can be judged.
  ++scans_seen_;
  if (scans_seen_ <= s.bootstrap_scan_count || !latest_map_ ||
    occupied_cell_count_ < s.min_occupied_cells_before_gating)
  {
    return pass("bootstrap", true);
  }
  // Comes before the motion gate, so a forced pass also overrides a motion rejection and needs no
  // pose.
  if (s.enable_starvation_guard && starving()) {
    return pass("starvation_guard", false);
  }
  // The limits are inclusive, and the negated form also rejects NaN speeds and accelerations.
  if (s.enable_motion_gate &&
    !(linear_speed_ <= s.max_linear_speed && angular_speed_ <= s.max_angular_speed &&
    linear_accel_ <= s.max_linear_accel && angular_accel_ <= s.max_angular_accel))
  {
    return reject("motion");
  }
  std::string error;
  const std::optional<Pose2> pose = lookup(error);
  if (!pose) {
    if (log_this_scan()) {
      log_(LogLevel::Warn, "TF lookup failed: " + error);
    }
    return s.pass_on_tf_failure ? pass("tf_unavailable", false) : reject("tf");
  }
  const double c = std::cos(pose->yaw);
  const double sn = std::sin(pose->yaw);
  const std::int64_t stride = s.sample_stride;
  points_.clear();
  walk_beams(scan, [&](std::size_t j, double a, float range) {
      if (static_cast<std::int64_t>(j) % stride != 0) {
        return;
      }
      const double r = range;
      // Rotates the beam by the pose's yaw and shifts it by its position: from (1, 1) with yaw
      // pi/2, a 2 m beam at angle 0 lands at (1, 3).
      points_.emplace_back(
        pose->x + c * r * std::cos(a) - sn * r * std::sin(a),
        pose->y + sn * r * std::cos(a) + c * r * std::sin(a));
    });
  if (points_.empty()) {
    return reject("no_points");
  }
  if (const auto reason = judge_points()) {
    return reject(*reason);
  }
  return pass("accepted", true);
}

}  // namespace korvane_lidar
