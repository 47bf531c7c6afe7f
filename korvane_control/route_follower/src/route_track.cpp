/*
 * Measures a chain of points by arc length from its start, and uses that measure to place a robot
 * on it, find the next sharp turn, tell when the robot has strayed and choose where it rejoins.
 * The constructor fixes the arcs and corners; after that set_progress alone changes the track, and
 * the searches for departure, retaking and joining start from that progress, so it has to be set
 * before them. Those searches rest on nearest_on, which answers for one segment. join_route tries
 * the track's own candidates first and turns to the graph's nodes only when none will do.
 */
#include "korvane_route_follower/route_track.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "korvane_route_follower/angles.hpp"

namespace korvane_route_follower
{

namespace
{

// Arcs that differ by rounding only: a sub-goal cut from a leg lands on its corner up to this.
constexpr double kArcSlack = 1e-9;

}  // namespace

RouteTrack::RouteTrack(std::vector<Position> points, double departure_m, double corner_rad)
: points_(std::move(points)), departure_m_(departure_m)
{
  // An empty track becomes one default point, so the back() calls and points_[0] below have an
  // element to read.
  if (points_.empty()) {
    points_.push_back({});
  }
  arcs_.reserve(points_.size());
  arcs_.push_back(0.0);
  for (std::size_t i = 1; i < points_.size(); ++i) {
    arcs_.push_back(
      arcs_.back() + std::hypot(points_[i].x - points_[i - 1].x, points_[i].y - points_[i - 1].y));
  }
  // A turn is measured between the headings of the segments either side of a point; a
  // segment of no length has none, and the turn is measured past it.
  std::optional<double> heading;
  for (std::size_t i = 1; i < points_.size(); ++i) {
    const double dx = points_[i].x - points_[i - 1].x;
    const double dy = points_[i].y - points_[i - 1].y;
    if (!(std::hypot(dx, dy) > 0.0)) {
      continue;
    }
    const double next = std::atan2(dy, dx);
    // The turn belongs to the point where the new segment starts. Points (0,0), (1,0), (1,1) turn
    // by about 1.571 rad at arc 1, so a corner_rad of 0.5 records 1.0.
    if (heading && !(std::fabs(normalize_angle(next - *heading)) <= corner_rad)) {
      corner_arcs_.push_back(arcs_[i - 1]);
    }
    heading = next;
  }
}

double RouteTrack::next_stop(double s) const
{
  // With a corner at 2.0, an s of 2.0 or a rounding error past it still yields 2.0, so run_on
  // gives 0 there; an s of 2.1 yields the following corner or the end.
  const auto corner = std::lower_bound(corner_arcs_.begin(), corner_arcs_.end(), s - kArcSlack);
  return corner == corner_arcs_.end() ? length() : *corner;
}

double RouteTrack::run_on(double s) const
{
  return std::max(0.0, next_stop(s) - s);
}

void RouteTrack::set_progress(double s)
{
  progress_ = std::clamp(s, 0.0, length());
}

// Projects p onto the segment and clamps the result to the window. from_s must not exceed to_s, or
// the last clamp would get its bounds reversed.
RoutePoint RouteTrack::nearest_on(
  std::size_t segment, const Position & p, double from_s, double to_s) const
{
  const Position & a = points_[segment];
  const Position & b = points_[segment + 1];
  const double begin = arcs_[segment];
  const double span = arcs_[segment + 1] - begin;
  if (!(span > 0.0)) {
    return {a, begin};
  }
  // The part of the segment inside [from_s, to_s], in its own parameter.
  const double t0 = std::clamp((from_s - begin) / span, 0.0, 1.0);
  const double t1 = std::clamp((to_s - begin) / span, 0.0, 1.0);
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (span * span);
  // A NaN would pass through clamp unchanged, so it falls back to the start of the window.
  t = std::clamp(std::isnan(t) ? t0 : t, t0, t1);
  return {{a.x + t * dx, a.y + t * dy}, begin + t * span};
}

RoutePoint RouteTrack::nearest_between(const Position & p, double from_s, double to_s) const
{
  if (points_.size() == 1) {
    return {points_[0], 0.0};
  }
  RoutePoint best{points_.back(), length()};
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k + 1 < points_.size(); ++k) {
    if (arcs_[k + 1] < from_s || arcs_[k] > to_s) {
      continue;
    }
    const RoutePoint candidate = nearest_on(k, p, from_s, to_s);
    const double distance = std::hypot(candidate.at.x - p.x, candidate.at.y - p.y);
    // Strict, so on a tie the earlier segment wins; a NaN distance never wins, which leaves the
    // end of the track as the answer.
    if (distance < best_distance) {
      best_distance = distance;
      best = candidate;
    }
  }
  return best;
}

RoutePoint RouteTrack::nearest_remaining(const Position & p) const
{
  return nearest_between(p, progress_, length());
}

std::optional<double> RouteTrack::departed(const Position & p) const
{
  const RoutePoint nearest = nearest_remaining(p);
  const double distance = std::hypot(nearest.at.x - p.x, nearest.at.y - p.y);
  if (distance > departure_m_) {
    return distance;
  }
  return std::nullopt;
}

RoutePoint RouteTrack::along(const Position & p, double until_s) const
{
  // The window reaches back behind progress by the departure distance, and its end is never before
  // progress: progress 5, departure 1 and until_s 4 search from 4 to 5.
  return nearest_between(p, std::max(0.0, progress_ - departure_m_), std::max(progress_, until_s));
}

std::optional<RouteTrack::Retake> RouteTrack::retake(
  const Position & p, double subgoal_s, double steer_rad) const
{
  const RoutePoint at = along(p, subgoal_s + departure_m_);
  const double off = std::hypot(at.at.x - p.x, at.at.y - p.y);
  // The further off the track, the further ahead the aim, up to departure_m_ and never past the
  // next corner. With off 0.2 and steer_rad 0.5 the advance is about 0.37, so from arc 3.0 a
  // sub-goal at 3.2 is replaced by 3.37 and one at 3.5 is kept. The floor of 0.05 keeps the
  // divisor from reaching zero.
  const double ahead = std::min(
    at.s + std::min(departure_m_, off / std::tan(std::max(0.05, steer_rad))), next_stop(at.s));
  if (subgoal_s < ahead - kArcSlack) {
    return Retake{at.s, ahead};
  }
  return std::nullopt;
}

std::vector<RoutePoint> RouteTrack::join_candidates(const Position & p) const
{
  std::vector<RoutePoint> candidates;
  if (points_.size() == 1) {
    candidates.push_back({points_[0], 0.0});
    return candidates;
  }
  for (std::size_t k = 0; k + 1 < points_.size(); ++k) {
    if (arcs_[k + 1] < progress_) {
      continue;
    }
    candidates.push_back(nearest_on(k, p, progress_, length()));
    // The segment's end is offered too, as a second choice when the way to its nearest point is
    // blocked.
    if (arcs_[k + 1] > progress_) {
      candidates.push_back({points_[k + 1], arcs_[k + 1]});
    }
  }
  const auto distance = [&p](const RoutePoint & c) {
      return std::hypot(c.at.x - p.x, c.at.y - p.y);
    };
  // Nearest first; equal distances keep their order along the track.
  std::stable_sort(
    candidates.begin(), candidates.end(), [&](const RoutePoint & a, const RoutePoint & b) {
      return distance(a) < distance(b);
    });
  return candidates;
}

std::vector<Position> RouteTrack::corners_after(double s) const
{
  std::vector<Position> corners;
  for (std::size_t i = 1; i < points_.size(); ++i) {
    if (arcs_[i] > s) {
      corners.push_back(points_[i]);
    }
  }
  // The result is never empty: at or past the end it holds the last point.
  if (corners.empty()) {
    corners.push_back(points_.back());
  }
  return corners;
}

RouteJoin join_route(
  const RouteTrack & track, const RouteGraph & graph, const Position & robot,
  const LegCheck * legs)
{
  RouteJoin join;
  for (const RoutePoint & candidate : track.join_candidates(robot)) {
    // Without a leg check the nearest candidate is taken at once.
    if (!legs || legs->is_clear(robot, candidate.at)) {
      join.outcome = RouteJoin::Outcome::on_route;
      join.point = candidate;
      return join;
    }
  }
  // No distance limit applies here; if no node attaches either, join keeps its initial outcome.
  const GraphAttachment node = attach_to_graph(
    graph, robot, std::numeric_limits<double>::infinity(), legs, LegDirection::point_to_node);
  if (node.outcome == GraphAttachment::Outcome::attached) {
    join.outcome = RouteJoin::Outcome::at_node;
    join.node = node.node;
  }
  return join;
}

}  // namespace korvane_route_follower
