#include "korvane_localization/odometry_learning.hpp"

#include <algorithm>
#include <cmath>

namespace korvane_localization
{

namespace
{

// A bound is three standard deviations.
constexpr double kSigmas = 3.0;
// Standard errors of the drift's slope in its bound.
constexpr double kDriftSlopeErrors = 9.0;
// References closer together than this add nothing but work.
constexpr double kReferenceSpacingS = 0.1;

}  // namespace

DistanceScale::DistanceScale(ScaleLearning settings)
: settings_(settings),
  variance_(std::pow(std::max(0.0, settings.prior) / kSigmas, 2)) {}

double DistanceScale::rate() const noexcept
{
  const double ceiling = std::max(settings_.floor, settings_.prior);
  return std::clamp(
    kSigmas * std::sqrt(variance_) + settings_.floor / 2.0, settings_.floor, ceiling);
}

std::pair<double, double> DistanceScale::carry(const Pose2D & odom_base, double map_odom_yaw)
{
  if (!have_last_) {
    have_last_ = true;
    last_ = odom_base;
    return {0.0, 0.0};
  }
  const double dx = odom_base.x - last_.x;
  const double dy = odom_base.y - last_.y;
  last_ = odom_base;
  const double c = std::cos(map_odom_yaw);
  const double s = std::sin(map_odom_yaw);
  const double map_dx = c * dx - s * dy;
  const double map_dy = s * dx + c * dy;
  stretch_x_ += factor_ * map_dx;
  stretch_y_ += factor_ * map_dy;
  stretch_path_ += factor_ * std::hypot(dx, dy);
  return {(factor_ - 1.0) * map_dx, (factor_ - 1.0) * map_dy};
}

void DistanceScale::measure(
  double error_x, double error_y, double sighting_bound, double fix_bound)
{
  const double length = std::hypot(stretch_x_, stretch_y_);
  if (std::isfinite(error_x) && std::isfinite(error_y) && std::isfinite(sighting_bound) &&
    stretch_path_ >= settings_.min_stretch_m &&
    length >= settings_.min_straightness * stretch_path_)
  {
    // The share of the stretch the robot drove farther than the fix says it did.
    const double share = (error_x * stretch_x_ + error_y * stretch_y_) / (length * length);
    const double noise =
      std::hypot(std::max(0.0, sighting_bound), stretch_start_bound_) / kSigmas / length;
    const double total = variance_ + noise * noise;
    if (total > 0.0 && share * share <= kSigmas * kSigmas * total) {
      const double gain = variance_ / total;
      factor_ *= 1.0 + gain * share;
      variance_ *= 1.0 - gain;
    }
  }
  restart(fix_bound);
}

void DistanceScale::restart(double fix_bound) noexcept
{
  stretch_x_ = 0.0;
  stretch_y_ = 0.0;
  stretch_path_ = 0.0;
  stretch_start_bound_ = std::isfinite(fix_bound) ? std::max(0.0, fix_bound) : 0.0;
}

ImuDrift::ImuDrift(DriftLearning settings)
: settings_(settings), rate_bound_(settings.ceiling) {}

void ImuDrift::reference(double t_s, double offset)
{
  if (!std::isfinite(t_s) || !std::isfinite(offset)) {
    return;
  }
  if (!references_.empty() && t_s < references_.back().first) {
    references_.clear();
  }
  newest_s_ = t_s;
  if (!references_.empty() && t_s - references_.back().first < kReferenceSpacingS) {
    return;
  }
  // Unwrapped against the newest kept reference, so a drift across +-pi stays a line.
  const double unwrapped = references_.empty() ? offset :
    references_.back().second + normalize_yaw(offset - references_.back().second);
  references_.emplace_back(t_s, unwrapped);
  while (t_s - references_.front().first > settings_.window_s) {
    references_.pop_front();
  }
  estimate();
}

void ImuDrift::restart() noexcept
{
  references_.clear();
  rate_ = 0.0;
  rate_bound_ = settings_.ceiling;
}

double ImuDrift::since_reference(double t_s) const noexcept
{
  return rate_ * std::max(0.0, t_s - newest_s_);
}

void ImuDrift::estimate()
{
  const double n = static_cast<double>(references_.size());
  const double span = references_.back().first - references_.front().first;
  if (references_.size() < std::max<std::size_t>(3, settings_.min_references) ||
    span < settings_.min_span_s)
  {
    rate_ = 0.0;
    rate_bound_ = settings_.ceiling;
    return;
  }
  // Times from the oldest, so the sums keep their digits on a long-running clock.
  const double t0 = references_.front().first;
  double mean_t = 0.0;
  double mean_offset = 0.0;
  for (const auto & [t, offset] : references_) {
    mean_t += (t - t0) / n;
    mean_offset += offset / n;
  }
  double stt = 0.0;
  double sto = 0.0;
  for (const auto & [t, offset] : references_) {
    stt += (t - t0 - mean_t) * (t - t0 - mean_t);
    sto += (t - t0 - mean_t) * (offset - mean_offset);
  }
  const double slope = sto / stt;
  double residuals = 0.0;
  for (const auto & [t, offset] : references_) {
    residuals += std::pow(offset - mean_offset - slope * (t - t0 - mean_t), 2);
  }
  const double slope_error = std::sqrt(residuals / (n - 2.0) / stt);
  rate_ = slope;
  rate_bound_ = std::clamp(
    settings_.floor + kDriftSlopeErrors * slope_error, settings_.floor,
    std::max(settings_.floor, settings_.ceiling));
}

}  // namespace korvane_localization
