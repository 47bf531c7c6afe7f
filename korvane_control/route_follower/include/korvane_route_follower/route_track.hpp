// The route a goal drives, as a polyline from where its plan began through its route points
// to the goal: how far the robot is from what remains of it, how far along it the robot is,
// and where a robot that has left it joins it again. Plain classes without ROS types.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "korvane_route_follower/leg_check.hpp"
#include "korvane_route_follower/route_graph.hpp"

namespace korvane_route_follower
{

/// A point of a route and its arc length from the route's beginning, in metres.
struct RoutePoint
{
  Position at;
  double s = 0.0;
};

/// The polyline of one plan and the robot's progress along it. The localization corrects the
/// believed pose by 0.1-0.3 m on ordinary tag fixes; such a correction leaves the robot near
/// its route and moves only where along it the robot is. A robot farther than the departure
/// bound from the rest of its route has left it.
class RouteTrack
{
public:
  /// `points`: the polyline in driving order, at least one point. `departure_m`: the farthest
  /// the robot may be from the remaining route before it has left it. `corner_rad`: a point
  /// where the route's heading turns by more than this is a corner, where the robot stops to
  /// turn (the heading-stop threshold of its steps).
  RouteTrack(std::vector<Position> points, double departure_m, double corner_rad);

  double length() const {return arcs_.back();}
  double departure_m() const {return departure_m_;}

  /// The straight distance on from arc `s` to the next stop: the next corner at or after `s`,
  /// else the route's end (the goal). 0 at a corner and past the end.
  double run_on(double s) const;

  /// The route before arc `s` has been driven; the rest remains. Clamped to the route.
  void set_progress(double s);
  double progress() const {return progress_;}

  /// The point of the remaining route nearest to `p`.
  RoutePoint nearest_remaining(const Position & p) const;
  /// The distance of `p` from the remaining route when it is more than the departure bound;
  /// absent while the robot is near it (and for a point that is not a number).
  std::optional<double> departed(const Position & p) const;
  /// Where along the route the robot at `p` is: the nearest point between the departure
  /// bound behind the progress (a robot stops up to its tolerance short of a sub-goal, and a
  /// correction may move it back) and `until_s`. The window keeps a route that passes near
  /// itself from taking a later or earlier stretch for where the robot is.
  RoutePoint along(const Position & p, double until_s) const;
  /// Where the next sub-goal lies for the robot at `p` driving to the sub-goal at arc
  /// `subgoal_s`: on the route ahead of where the robot is now, past the sub-goal once a
  /// correction has moved the robot on along its route, and for a robot beside its route so
  /// far ahead that a heading error below `steer_rad` brings it back while it drives on (a
  /// sub-goal beside the robot would turn it in place, and a pose corrected to and fro would
  /// keep it turning), at most the departure bound ahead and never past the next corner (the
  /// robot would cut it).
  struct Retake
  {
    double robot_s;   // where along the route the robot is
    double beyond_s;  // the next sub-goal lies at or beyond this arc
  };
  /// Absent while the sub-goal at `subgoal_s` still serves.
  std::optional<Retake> retake(const Position & p, double subgoal_s, double steer_rad) const;
  /// The points where the robot at `p` could join the remaining route again, nearest first:
  /// the nearest point of each remaining segment and each remaining corner.
  std::vector<RoutePoint> join_candidates(const Position & p) const;
  /// The route's corners after arc `s`, its last point (the goal) included.
  std::vector<Position> corners_after(double s) const;

private:
  RoutePoint nearest_on(std::size_t segment, const Position & p, double from_s, double to_s)
  const;
  RoutePoint nearest_between(const Position & p, double from_s, double to_s) const;

  // The arc of the next corner at or after `s`, else the route's length.
  double next_stop(double s) const;

  std::vector<Position> points_;
  std::vector<double> arcs_;
  // The arcs of the corners, in order.
  std::vector<double> corner_arcs_;
  double departure_m_;
  double progress_ = 0.0;
};

/// Where a robot that has left its route joins it again.
struct RouteJoin
{
  enum class Outcome
  {
    on_route,  // at `point` of the remaining route
    at_node,   // at graph node `node`, planned from there
    none,      // no clear leg reaches the route or the graph
  };
  Outcome outcome = Outcome::none;
  RoutePoint point;
  NodeId node = 0;
};

/// The nearest point of `track`'s remaining route that a clear leg from `robot` reaches on
/// `legs` (every leg is clear without a map); when none does, the nearest node of `graph` one
/// reaches. No distance bound applies: the robot is already on its way, and the goal and the
/// start passed their own checks.
RouteJoin join_route(
  const RouteTrack & track, const RouteGraph & graph, const Position & robot,
  const LegCheck * legs);

}  // namespace korvane_route_follower
