#include "korvane_localization/fix_bound.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

namespace korvane_localization
{

namespace
{

constexpr double kPi = 3.14159265358979323846;

// The bound's parts: x, y, heading, distance scale, IMU drift.
constexpr int kX = 0;
constexpr int kY = 1;
constexpr int kT = 2;
constexpr int kS = 3;
constexpr int kB = 4;

double heading_bound(double value) noexcept
{
  return std::clamp(value, 0.0, kPi);
}

using Matrix3 = std::array<std::array<double, 3>, 3>;

Matrix3 matrix_of(const PoseError & e) noexcept
{
  return Matrix3{{{e.xx, e.xy, e.xt}, {e.xy, e.yy, e.yt}, {e.xt, e.yt, e.tt}}};
}

// The gain of every part on a sighting's three.
using Gain = std::array<std::array<double, 3>, kB + 1>;

// a p a'.
template<class Square>
Square congruent(const Square & a, const Square & p) noexcept
{
  const std::size_t n = p.size();
  Square ap{};
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t k = 0; k < n; ++k) {
        ap[i][j] += a[i][k] * p[k][j];
      }
    }
  }
  Square out{};
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t k = 0; k < n; ++k) {
        out[i][j] += ap[i][k] * a[j][k];
      }
    }
  }
  return out;
}

// The inverse of a symmetric 3 x 3 matrix; none when it is singular or not finite.
std::optional<Matrix3> inverse_of(const Matrix3 & m) noexcept
{
  Matrix3 adj{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const int i1 = (i + 1) % 3;
      const int i2 = (i + 2) % 3;
      const int j1 = (j + 1) % 3;
      const int j2 = (j + 2) % 3;
      adj[j][i] = m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1];
    }
  }
  const double det = m[0][0] * adj[0][0] + m[0][1] * adj[1][0] + m[0][2] * adj[2][0];
  if (!std::isfinite(det) || det <= 0.0) {
    return std::nullopt;
  }
  for (auto & row : adj) {
    for (double & v : row) {
      v /= det;
    }
  }
  return adj;
}

}  // namespace

double SightingNoise::heading_at(double range) const noexcept
{
  return heading + heading_per_m * std::max(0.0, range);
}

double SightingNoise::position_at(double range, double heading_error) const noexcept
{
  const double d = std::max(0.0, range);
  return std::hypot(position_m + position_per_m * d, d * heading_error);
}

PoseError & PoseError::operator+=(const PoseError & other) noexcept
{
  xx += other.xx;
  xy += other.xy;
  yy += other.yy;
  xt += other.xt;
  yt += other.yt;
  tt += other.tt;
  return *this;
}

PoseError & PoseError::operator*=(double factor) noexcept
{
  for (double * part : {&xx, &xy, &yy, &xt, &yt, &tt}) {
    *part *= factor;
  }
  return *this;
}

PoseError sighting_error(
  const SightingNoise & noise, const Pose2D & robot, const Pose2D & tag, double range) noexcept
{
  const double d = std::max(0.0, range);
  const double r = noise.position_m + noise.position_per_m * d;
  const double h = noise.heading_at(d);
  // Turned by a heading error e about the tag, the robot moves by (vy, -vx) * e, v running
  // from the robot to the tag.
  const double vx = tag.x - robot.x;
  const double vy = tag.y - robot.y;
  const double hh = h * h;
  return PoseError{
    r * r + vy * vy * hh, -vx * vy * hh, r * r + vx * vx * hh, vy * hh, -vx * hh, hh};
}

FixBound::FixBound(BoundRates rates, Clock clock)
: rates_(rates), clock_(std::move(clock)),
  drift_error_(rates.imu_heading_per_s * rates.imu_heading_per_s) {}

double FixBound::position() const noexcept
{
  return known_ ? std::sqrt(std::max(0.0, p_[kX][kX] + p_[kY][kY])) : 0.0;
}

double FixBound::heading() const noexcept
{
  return known_ ? std::min(kPi, std::sqrt(std::max(0.0, p_[kT][kT]))) : 0.0;
}

PoseError FixBound::pose_error() const noexcept
{
  if (!known_) {
    return PoseError{};
  }
  return PoseError{
    p_[kX][kX], p_[kX][kY], p_[kY][kY], p_[kX][kT], p_[kY][kT], p_[kT][kT]};
}

void FixBound::set_rates(const BoundRates & rates) noexcept
{
  rates_ = rates;
  if (!drift_floor_) {
    drift_error_ = rates.imu_heading_per_s * rates.imu_heading_per_s;
  }
  if (known_) {
    // The errors odometry keeps making the same way are held at the rates (the drift's at what
    // is learned of it), with what they went together with so far.
    hold_state(kS, std::max(0.0, rates.per_m));
    hold_state(kB, std::sqrt(drift_error_));
  }
}

void FixBound::set(double position, double heading) noexcept
{
  const double r = std::max(0.0, position);
  const double h = heading_bound(heading);
  set(PoseError{r * r / 2.0, 0.0, r * r / 2.0, 0.0, 0.0, h * h});
}

void FixBound::set(const PoseError & error) noexcept
{
  known_ = true;
  p_ = Matrix{};
  p_[kX][kX] = std::max(0.0, error.xx);
  p_[kY][kY] = std::max(0.0, error.yy);
  p_[kX][kY] = p_[kY][kX] = error.xy;
  p_[kT][kT] = std::max(0.0, error.tt);
  p_[kX][kT] = p_[kT][kX] = error.xt;
  p_[kY][kT] = p_[kT][kY] = error.yt;
  p_[kS][kS] = rates_.per_m * rates_.per_m;
  p_[kB][kB] = drift_error_;
  limit_heading();
}

void FixBound::learn_drift(double floor) noexcept
{
  drift_floor_ = std::max(0.0, floor);
}

void FixBound::keep_heading(double position, double pivot_x, double pivot_y) noexcept
{
  if (!known_) {
    set(position, 0.0);
    return;
  }
  // The new position error is a fresh part, alike in x and y, plus the heading's error turned
  // about the tags: (vy, -vx) times it. It goes with whatever the heading's went with.
  const double r = std::max(0.0, position);
  const std::array<double, 2> turn{pivot_y, -pivot_x};
  const Matrix old = p_;
  for (int i : {kX, kY}) {
    const double a = turn[static_cast<std::size_t>(i)];
    for (int j : {kT, kS, kB}) {
      p_[i][j] = p_[j][i] = a * old[kT][j];
    }
    for (int j : {kX, kY}) {
      p_[i][j] = a * turn[static_cast<std::size_t>(j)] * old[kT][kT] + (i == j ? r * r / 2.0 : 0.0);
    }
  }
}

void FixBound::widen(double at_least_position, double at_least_heading) noexcept
{
  if (!known_) {
    return;
  }
  const double now = position();
  if (at_least_position > now) {
    if (now > 0.0) {
      scale_state(kX, at_least_position / now);
      scale_state(kY, at_least_position / now);
    } else {
      p_[kX][kX] = p_[kY][kY] = at_least_position * at_least_position / 2.0;
    }
  }
  widen_state(kT, heading_bound(at_least_heading));
}

void FixBound::forget() noexcept
{
  known_ = false;
  p_ = Matrix{};
}

void FixBound::scale_state(int index, double factor) noexcept
{
  for (int j = 0; j < kStates; ++j) {
    p_[index][j] *= factor;
    p_[j][index] *= factor;
  }
}

void FixBound::hold_state(int index, double bound) noexcept
{
  const double now = std::sqrt(std::max(0.0, p_[index][index]));
  if (now > 0.0) {
    scale_state(index, bound / now);
  } else {
    p_[index][index] = bound * bound;
  }
}

void FixBound::widen_state(int index, double bound) noexcept
{
  if (bound > std::sqrt(std::max(0.0, p_[index][index]))) {
    hold_state(index, bound);
  }
}

void FixBound::limit_heading() noexcept
{
  if (p_[kT][kT] > kPi * kPi) {
    scale_state(kT, kPi / std::sqrt(p_[kT][kT]));
  }
}

double FixBound::carry(const Pose2D & odom_base, bool imu_heading, double map_odom_yaw)
{
  const std::int64_t now = clock_();
  double turn = 0.0;
  if (last_odom_ && now >= last_ns_ && known_) {
    const double c = std::cos(map_odom_yaw);
    const double s = std::sin(map_odom_yaw);
    const double ox = odom_base.x - last_odom_->x;
    const double oy = odom_base.y - last_odom_->y;
    const double mx = c * ox - s * oy;
    const double my = s * ox + c * oy;
    const double turned = std::abs(normalize_yaw(odom_base.yaw - last_odom_->yaw));
    const double seconds = static_cast<double>(now - last_ns_) / 1e9;
    // The step was driven on the heading before it: that heading's error turns it sideways, the
    // distance scale's error lengthens it, and what is not known of the IMU's drift turns the
    // heading over the time (the drift taken out, the heading loses what is left of it).
    Matrix f{};
    for (int i = 0; i < kStates; ++i) {
      f[i][i] = 1.0;
    }
    f[kX][kT] = -my;
    f[kY][kT] = mx;
    f[kX][kS] = mx;
    f[kY][kS] = my;
    if (imu_heading) {
      f[kT][kB] = -seconds;
      turn = -drift_ * seconds;
    }
    p_ = congruent(f, p_);
    if (!imu_heading) {
      // The wheels' heading error is taken to keep its sign: it adds to the bound in full.
      widen_state(
        kT, std::sqrt(std::max(0.0, p_[kT][kT])) + rates_.heading_per_rad * turned +
        rates_.heading_per_s * seconds);
    }
    limit_heading();
  }
  last_odom_ = odom_base;
  last_ns_ = now;
  return turn;
}

FixBound::Correction FixBound::correct(
  const Pose2D & current, const Pose2D & candidate, const PoseError & error,
  double cap_position, double cap_heading) noexcept
{
  const std::array<double, 3> residual{
    candidate.x - current.x, candidate.y - current.y, normalize_yaw(candidate.yaw - current.yaw)};
  Correction out;
  out.fix = current;
  if (!known_) {
    out.position_share = cap_position;
    out.heading_share = cap_heading;
    out.fix = Pose2D{
      current.x + cap_position * residual[0], current.y + cap_position * residual[1],
      normalize_yaw(current.yaw + cap_heading * residual[2])};
    return out;
  }
  const Matrix3 r = matrix_of(error);
  Matrix3 innovation{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      innovation[i][j] = p_[i][j] + r[i][j];
    }
  }
  const std::optional<Matrix3> inverse = inverse_of(innovation);
  if (!inverse) {
    return out;
  }
  // The gain of the pose's parts, and of the drift while it is learned; the distance scale
  // takes none (its own learning takes it out), nor an unlearned drift: their bounds stay whole.
  Gain gain{};
  for (int i = 0; i < kStates; ++i) {
    if (i == kS || (i == kB && !drift_floor_)) {
      continue;
    }
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) {
        gain[i][j] += p_[i][k] * (*inverse)[k][j];
      }
    }
  }
  const double position_share = std::max(gain[kX][kX], gain[kY][kY]);
  const double heading_share = gain[kT][kT];
  const double position_scale =
    position_share > cap_position ? std::max(0.0, cap_position) / position_share : 1.0;
  const double heading_scale =
    heading_share > cap_heading ? std::max(0.0, cap_heading) / heading_share : 1.0;
  for (int j = 0; j < 3; ++j) {
    gain[kX][j] *= position_scale;
    gain[kY][j] *= position_scale;
    gain[kT][j] *= heading_scale;
  }
  out.position_share = position_share * position_scale;
  out.heading_share = heading_share * heading_scale;
  std::array<double, 3> step{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      step[i] += gain[i][j] * residual[j];
    }
  }
  out.fix = Pose2D{current.x + step[0], current.y + step[1], normalize_yaw(current.yaw + step[2])};
  for (int j = 0; j < 3; ++j) {
    drift_ += gain[kB][j] * residual[j];
  }
  // What the corrected fix has left, for whichever gain it took (the caps may have cut it):
  // (I - K) P (I - K)' + K R K'.
  Matrix left{};
  for (int i = 0; i < kStates; ++i) {
    left[i][i] = 1.0;
    for (int j = 0; j < 3; ++j) {
      left[i][j] -= gain[i][j];
    }
  }
  Matrix kept = congruent(left, p_);
  for (int i = 0; i < kStates; ++i) {
    for (int j = 0; j < kStates; ++j) {
      for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
          kept[i][j] += gain[i][a] * r[a][b] * gain[j][b];
        }
      }
    }
  }
  p_ = kept;
  limit_heading();
  if (drift_floor_) {
    // What is learned of the drift stays while the node runs, never tighter than the floor.
    widen_state(kB, *drift_floor_);
    drift_error_ = p_[kB][kB];
  }
  return out;
}

}  // namespace korvane_localization
