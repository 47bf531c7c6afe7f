// The sites of the site drive: their maps, the tags placed on their walls, their route graphs
// from the builders' own code, and the places the fault rows start from and drive to.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "korvane_common/number_text.hpp"
#include "korvane_region/region_route_builder.hpp"
#include "korvane_route_builders/map_description.hpp"
#include "korvane_route_builders/waypoints.hpp"
#include "korvane_route_follower/angles.hpp"
#include "korvane_route_follower/leg_check.hpp"
#include "korvane_scatter/scatter_route_builder.hpp"
#include "site_drive.hpp"
#include "site_drive_internal.hpp"
#include "vision_documents.hpp"

namespace site_drive
{

namespace rb = korvane_route_builders;
namespace rf = korvane_route_follower;

namespace
{

enum CellKind : std::uint8_t { kFree, kOccupied, kUnknown, kOffMap };

}  // namespace

SiteMap::SiteMap(const std::string & map_yaml)
: yaml_path(map_yaml)
{
  std::ostringstream err;
  const auto description = rb::load_map_yaml(map_yaml, err);
  if (!description) {
    throw std::runtime_error(err.str());
  }
  const auto grid = rb::read_occupancy_grid(description->image_path, err);
  if (!grid) {
    throw std::runtime_error(err.str());
  }
  const rb::MapOrigin origin = rb::map_origin(description->origin);
  width = grid->width;
  height = grid->height;
  resolution = description->resolution;
  origin_x = origin.x;
  origin_y = origin.y;
  cells_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      const float cell = grid->cells(row, col);
      cells_[static_cast<std::size_t>(row) * width + col] =
        cell == rb::kFreeCell ? kFree : cell == rb::kOccupiedCell ? kOccupied : kUnknown;
    }
  }
}

std::uint8_t SiteMap::kind(double x, double y) const
{
  if (!std::isfinite(x) || !std::isfinite(y)) {
    return kOffMap;
  }
  const double col = std::floor((x - origin_x) / resolution);
  const double row = (height - 1) - std::floor((y - origin_y) / resolution);
  if (col < 0 || row < 0 || col >= width || row >= height) {
    return kOffMap;
  }
  return cells_[static_cast<std::size_t>(row) * width + static_cast<std::size_t>(col)];
}

bool SiteMap::wall(double x, double y) const
{
  return kind(x, y) != kFree;
}

bool SiteMap::occupied(double x, double y) const
{
  return kind(x, y) == kOccupied;
}

bool SiteMap::clear_around(double x, double y, double radius) const
{
  const int reach = static_cast<int>(std::ceil(radius / resolution));
  for (int i = -reach; i <= reach; ++i) {
    for (int j = -reach; j <= reach; ++j) {
      const double dx = i * resolution;
      const double dy = j * resolution;
      if (std::hypot(dx, dy) <= radius && wall(x + dx, y + dy)) {
        return false;
      }
    }
  }
  return true;
}

bool SiteMap::line_of_sight(const Position & from, const Position & to) const
{
  const double length = std::hypot(to.x - from.x, to.y - from.y);
  const int samples = std::max(1, static_cast<int>(std::ceil(length / (resolution / 2))));
  for (int i = 0; i <= samples; ++i) {
    const double t = static_cast<double>(i) / samples;
    if (wall(from.x + t * (to.x - from.x), from.y + t * (to.y - from.y))) {
      return false;
    }
  }
  return true;
}

namespace
{

constexpr double kPi = 3.14159265358979323846;
// Half the robot's width and a margin: goals and starts keep this clear of walls.
constexpr double kGoalClearance = 0.35;
// The sample site's tags, as many as the site has always had.
constexpr std::size_t kSampleTags = 35;

void write_file(const std::string & path, const std::string & text)
{
  std::ofstream file(path, std::ios::binary);
  file << text;
  if (!file) {
    throw std::runtime_error("cannot write " + path);
  }
}

// A tag is usable from a pose when the camera sees it and it faces the camera well: the
// localization's yaw gate (55 degrees) takes it with a margin for the camera's noise, and the
// sight line meets its face no more obliquely than this either.
constexpr double kFacesWell = 50.0 * kPi / 180;
// Placed tags keep this far apart, as an integrator hangs them.
constexpr double kTagSpacing = 0.5;
// The poses along an edge lie at most this far apart.
constexpr double kPoseStep = 0.25;
// A tag that serves fewer poses still short of their share than this (a metre of driving)
// is not worth hanging.
constexpr std::size_t kLeastGain = 8;

bool faces_well(const SiteMap & map, const Tag & tag, const PlanarPose & camera)
{
  if (!in_view(map, tag, camera)) {
    return false;
  }
  // The tag's yaw as the camera reports it, and the angle of the sight line to its normal.
  const double turned = rf::normalize_angle(camera.yaw - tag.pose.yaw - kPi);
  const double off_normal = rf::normalize_angle(
    std::atan2(camera.y - tag.pose.y, camera.x - tag.pose.x) - tag.pose.yaw);
  return std::fabs(turned) < kFacesWell && std::fabs(off_normal) < kFacesWell;
}

// A pose a robot takes driving the graph, and how many times its edges pass it.
struct DrivingPose
{
  PlanarPose pose;
  std::size_t weight = 0;
};

// The poses a robot takes driving the graph: along every edge, both ways, facing along it.
// Poses within kPoseStep and 10 degrees of each other are one, weighed by how many edges pass
// it (a graph of many edges crosses the same floor in the same direction many times, and a
// robot drives there as often).
std::vector<DrivingPose> driving_poses(const rf::RouteGraph & graph)
{
  std::vector<DrivingPose> poses;
  std::map<std::tuple<long, long, long>, std::size_t> index;
  const auto add = [&](double x, double y, double yaw) {
      const auto key = std::make_tuple(
        std::lround(x / kPoseStep), std::lround(y / kPoseStep),
        (std::lround(yaw / (10.0 * kPi / 180)) + 36) % 36);
      const auto [at, added] = index.emplace(key, poses.size());
      if (added) {
        poses.push_back({{x, y, yaw}, 0});
      }
      ++poses[at->second].weight;
    };
  for (const rf::NodeId id : graph.node_ids()) {
    const Position a = *graph.position(id);
    for (const rf::Neighbour & n : graph.neighbours(id)) {
      if (n.id <= id) {
        continue;  // each edge once, from its smaller id
      }
      const Position b = *graph.position(n.id);
      const double length = std::hypot(b.x - a.x, b.y - a.y);
      if (!(length > 0.0)) {
        continue;
      }
      const double heading = std::atan2(b.y - a.y, b.x - a.x);
      const int steps = std::max(1, static_cast<int>(std::ceil(length / kPoseStep)));
      for (int k = 0; k <= steps; ++k) {
        const double t = static_cast<double>(k) / steps;
        const double x = a.x + t * (b.x - a.x);
        const double y = a.y + t * (b.y - a.y);
        add(x, y, heading);
        add(x, y, rf::normalize_angle(heading + kPi));
      }
    }
  }
  return poses;
}

// Every place a tag can hang: the face of an occupied cell onto a free one, flat for the
// tag's width on either side (a wall, a door jamb, the end or side of a pilaster), facing
// away from the wall.
std::vector<PlanarPose> wall_faces(const SiteMap & map)
{
  const double r = map.resolution;
  // Whole cells either side of the face's own: a face three cells of 5 cm wide (a door jamb
  // of the sample site) holds a tag of 16 cm on its paper's margin.
  const int half = static_cast<int>(std::floor(kCamera.tag_size / 2 / r));
  // Directions: the face's outward normal (dx, dy) and its yaw.
  const int dxs[] = {1, 0, -1, 0};
  const int dys[] = {0, 1, 0, -1};
  const double yaws[] = {0.0, kPi / 2, kPi, -kPi / 2};
  const auto face_cell = [&](double x, double y, int d) {
      return map.occupied(x, y) && !map.wall(x + dxs[d] * r, y + dys[d] * r);
    };
  std::vector<PlanarPose> faces;
  for (int row = 0; row < map.height; ++row) {
    for (int col = 0; col < map.width; ++col) {
      const double x = map.origin_x + (col + 0.5) * r;
      const double y = map.origin_y + (map.height - 1 - row + 0.5) * r;
      for (int d = 0; d < 4; ++d) {
        bool flat = true;
        for (int k = -half; k <= half && flat; ++k) {
          // Along the face: perpendicular to its normal.
          flat = face_cell(x - dys[d] * k * r, y + dxs[d] * k * r, d);
        }
        if (flat) {
          faces.push_back({x + dxs[d] * 0.5 * r, y + dys[d] * 0.5 * r, yaws[d]});
        }
      }
    }
  }
  return faces;
}

// Tags placed as an integrator would for robots driving `graph`: a greedy cover of the poses
// of its edges by wall faces, each time the face usable from the most poses still short of
// their share, by weight (and from at least kLeastGain), at least kTagSpacing from every tag
// placed; first every pose one tag, then two, and (for a site that has a number of tags) more
// until there are `count`.
std::vector<Tag> place_tags(
  const SiteMap & map, const rf::RouteGraph & graph, std::optional<std::size_t> count)
{
  const std::vector<DrivingPose> poses = driving_poses(graph);
  const std::vector<PlanarPose> faces = wall_faces(map);
  // For each face, the poses it is usable from and their weight together.
  std::vector<std::vector<std::uint32_t>> usable(faces.size());
  std::vector<std::size_t> reach(faces.size(), 0);
  for (std::size_t f = 0; f < faces.size(); ++f) {
    const Tag tag{0, faces[f]};
    for (std::size_t p = 0; p < poses.size(); ++p) {
      const double dx = poses[p].pose.x - tag.pose.x;
      const double dy = poses[p].pose.y - tag.pose.y;
      // The cheap test first: most faces lie out of the camera's range of most poses.
      if (dx * dx + dy * dy <= kCamera.max_range * kCamera.max_range &&
        faces_well(map, tag, poses[p].pose))
      {
        usable[f].push_back(static_cast<std::uint32_t>(p));
        reach[f] += poses[p].weight;
      }
    }
  }
  std::vector<int> seen(poses.size(), 0);
  std::vector<bool> allowed(faces.size(), true);
  std::vector<Tag> tags;
  const auto full = [&] {return count && tags.size() >= *count;};
  for (int share = 1; !full() && (share <= 2 || count); ++share) {
    bool usable_left = false;
    for (std::size_t f = 0; f < faces.size() && !usable_left; ++f) {
      usable_left = allowed[f] && !usable[f].empty();
    }
    if (!usable_left) {
      break;
    }
    while (!full()) {
      std::size_t best = 0;
      std::size_t best_gain = 0;
      for (std::size_t f = 0; f < faces.size(); ++f) {
        if (!allowed[f] || reach[f] <= best_gain) {
          continue;
        }
        std::size_t gain = 0;
        for (const std::uint32_t p : usable[f]) {
          gain += seen[p] < share ? poses[p].weight : 0;
        }
        if (gain > best_gain) {
          best_gain = gain;
          best = f;
        }
      }
      if (best_gain < kLeastGain) {
        break;
      }
      tags.push_back({static_cast<int>(tags.size()), faces[best]});
      for (const std::uint32_t p : usable[best]) {
        ++seen[p];
      }
      for (std::size_t f = 0; f < faces.size(); ++f) {
        if (std::hypot(faces[f].x - faces[best].x, faces[f].y - faces[best].y) < kTagSpacing) {
          allowed[f] = false;
        }
      }
    }
  }
  return tags;
}

double path_length(const Position & from, const std::vector<Position> & route, const Position & to)
{
  double length = 0.0;
  Position at = from;
  for (const Position & p : route) {
    length += std::hypot(p.x - at.x, p.y - at.y);
    at = p;
  }
  return length + std::hypot(to.x - at.x, to.y - at.y);
}

// The tags usable from `pose`.
std::size_t facing_tags(const Site & site, const PlanarPose & pose)
{
  return static_cast<std::size_t>(std::count_if(
    site.tags.begin(), site.tags.end(),
    [&](const Tag & tag) {return faces_well(*site.map, tag, pose);}));
}

// The goal spots of a site without a goal list: its graph nodes clear of the walls.
std::vector<Position> clear_nodes(const Site & site)
{
  std::vector<Position> spots;
  for (const rf::NodeId id : site.graph->node_ids()) {
    const Position p = *site.graph->position(id);
    if (site.map->clear_around(p.x, p.y, kGoalClearance)) {
      spots.push_back(p);
    }
  }
  return spots;
}

// The tags a start or a straight run of the layout faces: a dense layout's two or more, a
// sparse one's exactly one.
bool faces_as_laid_out(const Site & site, const PlanarPose & pose)
{
  const std::size_t facing = facing_tags(site, pose);
  return site.layout == Layout::dense ? facing >= 2 : facing == 1;
}

// A heading at `p` from which the layout's start faces its tags, trying 16 in turn.
std::optional<PlanarPose> facing_pose(const Site & site, const Position & p)
{
  for (int k = 0; k < 16; ++k) {
    const PlanarPose pose{p.x, p.y, -kPi + k * kPi / 8};
    if (faces_as_laid_out(site, pose)) {
      return pose;
    }
  }
  return std::nullopt;
}

// The tags the localization can take from each pose along the route from `from` through
// `route` to `to`, every kPoseStep, facing along it, with the arc of each pose.
std::vector<std::pair<double, std::size_t>> seen_along(
  const Site & site, const Position & from, const std::vector<Position> & route,
  const Position & to)
{
  std::vector<Position> line{from};
  line.insert(line.end(), route.begin(), route.end());
  line.push_back(to);
  std::vector<std::pair<double, std::size_t>> seen;
  double arc = 0.0;
  for (std::size_t i = 1; i < line.size(); ++i) {
    const Position & a = line[i - 1];
    const Position & b = line[i];
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    if (!(length > 0.0)) {
      continue;
    }
    const double heading = std::atan2(b.y - a.y, b.x - a.x);
    const int steps = std::max(1, static_cast<int>(std::ceil(length / kPoseStep)));
    for (int k = 0; k < steps; ++k) {
      const double t = static_cast<double>(k) / steps;
      const PlanarPose pose{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), heading};
      seen.emplace_back(
        arc + t * length, static_cast<std::size_t>(std::count_if(
          site.tags.begin(), site.tags.end(),
          [&](const Tag & tag) {return usable(*site.map, tag, pose);})));
    }
    arc += length;
  }
  return seen;
}

// A start facing one tag and a goal whose route runs kBlindStretchM or more with no tag in
// view and then sees one, among pairs of goal spots.
std::optional<StartAndGoal> find_blind_run(const Site & site, std::mt19937_64 & random)
{
  std::uniform_int_distribution<std::size_t> pick(0, site.goal_spots.size() - 1);
  for (int attempt = 0; attempt < 2000; ++attempt) {
    const Position a = site.goal_spots[pick(random)];
    const Position b = site.goal_spots[pick(random)];
    const auto start = facing_pose(site, a);
    if (!start || std::hypot(b.x - a.x, b.y - a.y) < 2.0) {
      continue;
    }
    const auto route = site.graph->plan(a.x, a.y, b.x, b.y);
    if (!route) {
      continue;
    }
    std::optional<double> blind_from;
    for (const auto & [arc, tags] : seen_along(site, a, *route, b)) {
      if (tags > 0) {
        if (blind_from && arc - *blind_from >= kBlindStretchM) {
          return StartAndGoal{*start, b};
        }
        blind_from.reset();
      } else if (!blind_from) {
        blind_from = arc;
      }
    }
  }
  return std::nullopt;
}

// The site's goals, start and the rows' places, once its map, graph and tags are there.
void finish_site(Site & site, std::uint64_t seed)
{
  const rf::RouteGraph & graph = *site.graph;
  for (const rf::NodeId id : graph.node_ids()) {
    for (const auto & n : graph.neighbours(id)) {
      site.longest_edge_m = std::max(site.longest_edge_m, n.length);
    }
  }
  if (site.goal_spots.empty()) {
    site.goal_spots = clear_nodes(site);
  }
  if (site.goal_spots.size() < 2) {
    throw std::runtime_error(site.name + ": fewer than two goal spots clear of the walls");
  }
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::size_t> pick(0, site.goal_spots.size() - 1);

  // The start: a spot facing at least two tags (dense), or one (sparse).
  bool started = false;
  for (int attempt = 0; attempt < 4000 && !started; ++attempt) {
    if (const auto pose = facing_pose(site, site.goal_spots[pick(random)])) {
      site.start = *pose;
      started = true;
    }
  }
  if (!started) {
    throw std::runtime_error(
      site.layout_name() + ": no goal spot faces " +
      (site.layout == Layout::dense ? "two tags" : "exactly one tag"));
  }

  // The straight run: 4 to 8 m of clear floor a robot's width wide, the graph's route between
  // its ends hardly longer. The rows' events come 8 s into the goal, at most 1.5 m along at
  // full speed: in its first half. So a robot driving it must see two tags (one in a sparse
  // layout) from its start, a quarter and half of its length on: with more or fewer, what the
  // rows find is the site's tags, not the follower. A site without one says so, and the rows
  // go to a site that has one.
  const rf::LegCheck legs(site.map->yaml_path);
  for (int attempt = 0; attempt < 20000 && !site.straight_run; ++attempt) {
    const Position a = site.goal_spots[pick(random)];
    const Position b = site.goal_spots[pick(random)];
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    if (length < 4.0 || length > 8.0) {
      continue;
    }
    const double nx = -(b.y - a.y) / length * 0.3;
    const double ny = (b.x - a.x) / length * 0.3;
    if (!site.map->line_of_sight(a, b) ||
      !site.map->line_of_sight({a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}) ||
      !site.map->line_of_sight({a.x - nx, a.y - ny}, {b.x - nx, b.y - ny}))
    {
      continue;
    }
    const auto route = graph.plan(a.x, a.y, b.x, b.y);
    if (!route || path_length(a, *route, b) > 1.15 * length) {
      continue;
    }
    const PlanarPose start{a.x, a.y, std::atan2(b.y - a.y, b.x - a.x)};
    bool seen = true;
    for (const double share : {0.0, 0.25, 0.5}) {
      const PlanarPose at{a.x + share * (b.x - a.x), a.y + share * (b.y - a.y), start.yaw};
      seen = seen && faces_as_laid_out(site, at);
    }
    if (!seen) {
      continue;
    }
    site.straight_run.emplace(start, b);
  }

  // The across-wall spot: free floor whose nodes within the follower's default reach of
  // 1.5 m all lie behind walls.
  const double r = site.map->resolution;
  for (int row = 0; row < site.map->height && !site.across_wall; row += 2) {
    for (int col = 0; col < site.map->width && !site.across_wall; col += 2) {
      const double x = site.map->origin_x + (col + 0.5) * r;
      const double y = site.map->origin_y + (site.map->height - 1 - row + 0.5) * r;
      if (!site.map->clear_around(x, y, 0.15)) {
        continue;
      }
      const auto attached = rf::attach_to_graph(
        graph, {x, y}, 1.5, &legs, rf::LegDirection::node_to_point);
      if (attached.outcome == rf::GraphAttachment::Outcome::no_clear_leg) {
        site.across_wall = Position{x, y};
      }
    }
  }

  // Drawn from a stream of their own, so that the places above stay those of earlier runs.
  std::mt19937_64 more(seed * 31 + 7);
  if (site.straight_run) {
    site.start_goal = site.straight_run->second;
  } else {
    for (int attempt = 0; attempt < 4000 && !site.start_goal; ++attempt) {
      const Position p = site.goal_spots[pick(more)];
      const double away = std::hypot(p.x - site.start.x, p.y - site.start.y);
      if (away >= 3.0 && away <= 8.0 && graph.plan(site.start.x, site.start.y, p.x, p.y)) {
        site.start_goal = p;
      }
    }
  }
  if (site.layout == Layout::sparse) {
    site.blind_run = find_blind_run(site, more);
  }
}

// A wall face of the outline walk: the blocked cell (padded grid coordinates, one cell of
// frame around the map) and the direction of its free neighbour.
struct Face
{
  int col = 0;
  int row = 0;
  int dir = 0;
};

// The faces along the outlines of the map's blocked cells, each outline in walking order
// (the free side to the left).
class Outlines
{
public:
  explicit Outlines(const SiteMap & map)
  : map_(map), width_(map.width + 2), height_(map.height + 2),
    seen_(static_cast<std::size_t>(width_) * height_ * 4, false) {}

  // Padded cell coordinates to the map's: the frame is blocked.
  bool blocked(int col, int row) const {return map_.wall(x_of(col), y_of(row));}
  bool occupied(int col, int row) const {return map_.occupied(x_of(col), y_of(row));}
  double x_of(int col) const {return map_.origin_x + (col - 1 + 0.5) * map_.resolution;}
  double y_of(int row) const
  {
    return map_.origin_y + (map_.height - 1 - (row - 1) + 0.5) * map_.resolution;
  }
  static int dx(int dir) {return dir == 0 ? 1 : dir == 2 ? -1 : 0;}
  static int dy(int dir) {return dir == 1 ? 1 : dir == 3 ? -1 : 0;}
  // The free side of a face: a map step (dx, dy) is a step of -dy rows.
  bool is_face(int col, int row, int dir) const
  {
    return blocked(col, row) && !blocked(col + dx(dir), row - dy(dir));
  }

  // Every outline, each from its first face in scan order.
  std::vector<std::vector<Face>> walk()
  {
    std::vector<std::vector<Face>> outlines;
    for (int row = 0; row < height_; ++row) {
      for (int col = 0; col < width_; ++col) {
        for (int dir = 0; dir < 4; ++dir) {
          if (!seen(col, row, dir) && is_face(col, row, dir)) {
            outlines.push_back(trace({col, row, dir}));
          }
        }
      }
    }
    return outlines;
  }

private:
  std::vector<bool>::reference seen(int col, int row, int dir)
  {
    return seen_[(static_cast<std::size_t>(row) * width_ + col) * 4 + dir];
  }

  // The next face along the outline, with the blocked cells on the right: turning into the
  // cell ahead on the free side, on along the next cell, or round the corner of this one.
  Face next(const Face & f) const
  {
    const int along = (f.dir + 3) % 4;
    const int bc = f.col + dx(f.dir) + dx(along);
    const int br = f.row - dy(f.dir) - dy(along);
    if (inside(bc, br) && blocked(bc, br)) {
      return {bc, br, (f.dir + 1) % 4};
    }
    const int ac = f.col + dx(along);
    const int ar = f.row - dy(along);
    if (inside(ac, ar) && blocked(ac, ar)) {
      return {ac, ar, f.dir};
    }
    return {f.col, f.row, along};
  }

  bool inside(int col, int row) const
  {
    return col >= 0 && row >= 0 && col < width_ && row < height_;
  }

  std::vector<Face> trace(Face f)
  {
    std::vector<Face> outline;
    while (!seen(f.col, f.row, f.dir)) {
      seen(f.col, f.row, f.dir) = true;
      outline.push_back(f);
      f = next(f);
    }
    return outline;
  }

  const SiteMap & map_;
  int width_;
  int height_;
  std::vector<bool> seen_;
};

// The positions a robot driving `graph` passes, every kPoseStep, bucketed by whole metres for
// the look-up of those near a point.
class DrivingPositions
{
public:
  explicit DrivingPositions(const rf::RouteGraph & graph)
  {
    // A position once, whichever ways the edges pass it.
    std::set<std::pair<long, long>> taken;
    for (const DrivingPose & p : driving_poses(graph)) {
      const auto cell = std::make_pair(
        std::lround(p.pose.x / kPoseStep), std::lround(p.pose.y / kPoseStep));
      if (taken.insert(cell).second) {
        buckets_[key(p.pose.x, p.pose.y)].push_back({p.pose.x, p.pose.y});
      }
    }
  }

  // Some position within `reach` sees `point` on `map`.
  bool sees(const SiteMap & map, const Position & point, double reach) const
  {
    const auto [kx, ky] = key(point.x, point.y);
    const long r = static_cast<long>(std::ceil(reach));
    for (long i = kx - r; i <= kx + r; ++i) {
      for (long j = ky - r; j <= ky + r; ++j) {
        const auto bucket = buckets_.find({i, j});
        if (bucket == buckets_.end()) {
          continue;
        }
        for (const Position & p : bucket->second) {
          if (std::hypot(p.x - point.x, p.y - point.y) <= reach && map.line_of_sight(p, point)) {
            return true;
          }
        }
      }
    }
    return false;
  }

private:
  static std::pair<long, long> key(double x, double y)
  {
    return {static_cast<long>(std::floor(x)), static_cast<long>(std::floor(y))};
  }
  std::map<std::pair<long, long>, std::vector<Position>> buckets_;
};

}  // namespace

std::vector<Tag> tags_along_walls(
  const SiteMap & map, const rf::RouteGraph & graph, double spacing_m)
{
  Outlines outlines(map);
  const DrivingPositions driving(graph);
  const double r = map.resolution;
  const int half = static_cast<int>(std::floor(kCamera.tag_size / 2 / r));
  const double yaws[] = {0.0, kPi / 2, kPi, -kPi / 2};
  // A point just off the face, on its free side, that a sight line reaches.
  const double off = std::min(0.04, 0.5 * r);
  std::vector<Tag> tags;
  for (const std::vector<Face> & outline : outlines.walk()) {
    double walked = 0.0;
    double mark = spacing_m / 2;
    for (const Face & f : outline) {
      const Outlines & o = outlines;
      const Position face{o.x_of(f.col) + o.dx(f.dir) * 0.5 * r,
        o.y_of(f.row) + o.dy(f.dir) * 0.5 * r};
      const Position front{face.x + o.dx(f.dir) * off, face.y + o.dy(f.dir) * off};
      // Only walls, not the unknown, and only those along where the robot drives.
      if (!o.occupied(f.col, f.row) || !driving.sees(map, front, kCorridorReachM)) {
        continue;
      }
      walked += r;
      if (walked < mark) {
        continue;
      }
      // The first face from the mark flat for the tag's width, within half a spacing of it.
      if (walked > mark + spacing_m / 2) {
        mark += spacing_m;
        continue;
      }
      const int along = (f.dir + 3) % 4;
      bool flat = true;
      for (int k = -half; k <= half && flat; ++k) {
        const int col = f.col + k * o.dx(along);
        const int row = f.row - k * o.dy(along);
        flat = o.occupied(col, row) && o.is_face(col, row, f.dir);
      }
      const bool apart = std::none_of(tags.begin(), tags.end(), [&](const Tag & t) {
            return std::hypot(t.pose.x - face.x, t.pose.y - face.y) < kTagSpacing;
          });
      if (flat && apart) {
        tags.push_back({static_cast<int>(tags.size()), {face.x, face.y, yaws[f.dir]}});
        mark += spacing_m;
      }
    }
  }
  return tags;
}

std::string Site::layout_name() const
{
  if (mapped) {
    return name + " (tags every " + korvane_common::format_fixed(tag_spacing_m, 1) + " m)";
  }
  return name + (layout == Layout::dense ? " dense" : " sparse");
}

bool usable(const SiteMap & map, const Tag & tag, const PlanarPose & camera)
{
  const auto view = localization_test::view_of(
    camera.x, camera.y, camera.yaw, tag.pose.x, tag.pose.y, tag.pose.yaw);
  return std::fabs(view.yaw_deg) < 55.0 && in_view(map, tag, camera);
}

Site sparse_layout(const Site & dense, double spacing_m, std::uint64_t seed)
{
  Site site;
  site.name = dense.name;
  site.layout = Layout::sparse;
  site.tag_spacing_m = spacing_m;
  site.map = dense.map;
  site.graph_file = dense.graph_file;
  site.graph = dense.graph;
  site.tags = tags_along_walls(*site.map, *site.graph, spacing_m);
  finish_site(site, seed);
  return site;
}

Site make_mapped_site(const MappedSite & given, std::uint64_t seed)
{
  Site site;
  site.name = std::filesystem::path(given.map_yaml).stem().string();
  site.layout = Layout::sparse;
  site.tag_spacing_m = given.tag_spacing_m;
  site.mapped = true;
  site.map.emplace(given.map_yaml);
  site.graph_file = given.graph_file;
  try {
    site.graph.emplace(given.graph_file);
  } catch (const std::exception & error) {
    throw std::runtime_error("cannot load the route graph " + given.graph_file + ": " +
            error.what());
  }
  if (!given.waypoints.empty()) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(given.waypoints, error)) {
      throw std::runtime_error("no waypoint file " + given.waypoints);
    }
    std::ostringstream warnings;
    const auto records = rb::convert_waypoints_to_map_frame(
      rb::load_waypoints(given.waypoints, warnings), site.map->resolution,
      {site.map->origin_x, site.map->origin_y}, site.map->width, site.map->height, warnings);
    for (const auto & w : records) {
      // A goal must be free floor with room for the robot, or no one could reach it.
      if (site.map->clear_around(w.x, w.y, kGoalClearance)) {
        site.goal_spots.push_back({w.x, w.y});
      }
    }
    if (site.goal_spots.size() < 2) {
      throw std::runtime_error(
        given.waypoints + ": fewer than two waypoints on free floor " +
        korvane_common::format_fixed(kGoalClearance, 2) + " m clear of the walls" +
        (warnings.str().empty() ? "" : " (" + warnings.str() + ")"));
    }
  }
  site.tags = tags_along_walls(*site.map, *site.graph, given.tag_spacing_m);
  finish_site(site, seed);
  return site;
}

std::vector<Tag> visible_tags(
  const SiteMap & map, const std::vector<Tag> & tags, const PlanarPose & camera)
{
  std::vector<Tag> seen;
  for (const Tag & tag : tags) {
    if (in_view(map, tag, camera)) {
      seen.push_back(tag);
    }
  }
  return seen;
}

bool in_view(const SiteMap & map, const Tag & tag, const PlanarPose & camera)
{
  const double dx = tag.pose.x - camera.x;
  const double dy = tag.pose.y - camera.y;
  const double range = std::hypot(dx, dy);
  if (range < kCamera.min_range || range > kCamera.max_range) {
    return false;
  }
  const double bearing = rf::normalize_angle(std::atan2(dy, dx) - camera.yaw);
  const double off_normal = rf::normalize_angle(std::atan2(-dy, -dx) - tag.pose.yaw);
  if (std::fabs(bearing) > kCamera.half_fov || std::fabs(off_normal) > kCamera.max_off_normal) {
    return false;
  }
  // The sight line ends a few centimetres in front of the tag's wall.
  const Position face{tag.pose.x + 0.04 * std::cos(tag.pose.yaw),
    tag.pose.y + 0.04 * std::sin(tag.pose.yaw)};
  return map.line_of_sight({camera.x, camera.y}, face);
}

void write_tag_map(
  const Site & site, const std::vector<TagMove> & moves, const std::string & path)
{
  std::ostringstream text;
  text.precision(17);
  text << "tag_size: " << kCamera.tag_size << "\ntag_family: tag36h11\ntags:\n";
  const SiteMap & map = *site.map;
  for (const Tag & tag : site.tags) {
    double x = tag.pose.x;
    double y = tag.pose.y;
    for (const TagMove & move : moves) {
      if (move.id == tag.id) {
        x += move.dx;
        y += move.dy;
      }
    }
    // Pixels of the map image, rows from the top, as the tag map stores them.
    const double px = (x - map.origin_x) / map.resolution;
    const double py = (map.height - 1) - (y - map.origin_y) / map.resolution;
    text << "  - {id: " << tag.id << ", x: " << px << ", y: " << py << ", theta: " <<
      tag.pose.yaw * 180.0 / kPi << "}\n";
  }
  write_file(path, text.str());
}

Site make_sample_site(
  const std::string & sample_dir, const std::string & builder, const std::string & folder,
  std::uint64_t seed)
{
  Site site;
  site.name = builder == "scatter" ? "sample" : "sample_region";
  site.map.emplace(sample_dir + "/sample_site.yaml");
  site.graph_file = folder + "/" + site.name + ".geojson";
  const std::vector<std::string> args = {"--map-yaml", sample_dir + "/sample_site.yaml",
    "--waypoints", sample_dir + "/sample_site.points.yaml", "--output", site.graph_file};
  std::ostringstream out;
  std::ostringstream err;
  int status = 0;
  if (builder == "scatter") {
    std::vector<std::string> scatter_args = args;
    scatter_args.insert(scatter_args.end(), {"--min-node-distance", "0.4"});
    korvane_scatter::RandomEngine engine(seed);
    status = korvane_scatter::run_scatter_route_builder(scatter_args, out, err, engine);
  } else {
    status = korvane_region::run_region_route_builder(args, out, err);
  }
  if (status != 0) {
    throw std::runtime_error(site.name + ": the " + builder + " builder failed: " + err.str());
  }
  site.graph.emplace(site.graph_file);
  site.tags = place_tags(*site.map, *site.graph, kSampleTags);
  finish_site(site, seed);
  return site;
}

Site make_rooms_site(const std::string & folder)
{
  // Metres; the bottom-left corner at the origin, cells of 5 cm.
  constexpr double kRes = 0.05;
  constexpr int kWidth = 800;
  constexpr int kHeight = 480;
  struct Rect
  {
    double x0, y0, x1, y1;
    bool free;
  };
  std::vector<Rect> rects;
  const double wall = 0.2;
  const double room_w = (40.0 - 7 * wall) / 6;
  const double rows_y[3][2] = {{0.2, 6.6}, {9.0, 15.4}, {17.8, 23.8}};
  rects.push_back({0.2, 6.8, 39.8, 8.8, true});    // the south corridor
  rects.push_back({0.2, 15.6, 39.8, 17.6, true});  // the north corridor
  std::vector<std::string> waypoints;
  // The doors on each corridor wall, by the wall face's y.
  std::map<double, std::vector<double>> doors_on;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 6; ++col) {
      const double x0 = wall + col * (room_w + wall);
      const double x1 = x0 + room_w;
      rects.push_back({x0, rows_y[row][0], x1, rows_y[row][1], true});
      // Doors of 1 m, off the room's middle by turns.
      const double door = (x0 + x1) / 2 + ((col + row) % 2 == 0 ? -1.5 : 1.5);
      if (row == 0 || row == 1) {
        rects.push_back({door - 0.5, rows_y[row][1] - 0.01, door + 0.5,
            rows_y[row][1] + wall + 0.01, true});
        doors_on[rows_y[row][1] + wall].push_back(door);
      }
      if (row == 1 || row == 2) {
        rects.push_back({door - 0.5, rows_y[row][0] - wall - 0.01, door + 0.5,
            rows_y[row][0] + 0.01, true});
        doors_on[rows_y[row][0] - wall].push_back(door);
      }
      const double cx = (x0 + x1) / 2;
      const double cy = (rows_y[row][0] + rows_y[row][1]) / 2;
      std::ostringstream entry;
      entry << "  - name: room_" << row << "_" << col << "\n    x: " <<
        static_cast<int>(cx / kRes) << "\n    y: " << kHeight - 1 - static_cast<int>(cy / kRes) <<
        "\n";
      waypoints.push_back(entry.str());
    }
  }
  // Pilasters every 3 m along both walls of both corridors, clear of the doors: wall faces
  // across a corridor's length, which a robot driving along it faces.
  const double pilaster_width = 0.2;
  const double pilaster_depth = 0.25;
  for (const auto & [face, doors] : doors_on) {
    // A corridor lies above a wall face at its south side (y 6.8, 15.6) and below one at its
    // north side (y 8.8, 17.6).
    const bool corridor_above = std::fabs(face - 6.8) < 1e-6 || std::fabs(face - 15.6) < 1e-6;
    for (double x = 1.5; x < 39.0; x += 3.0) {
      const bool by_a_door = std::any_of(doors.begin(), doors.end(), [&](double door) {
            return std::fabs(x - door) < 0.5 + pilaster_width / 2 + 0.3;
          });
      if (by_a_door) {
        continue;
      }
      rects.push_back(corridor_above ?
        Rect{x - pilaster_width / 2, face - 0.05, x + pilaster_width / 2, face + pilaster_depth,
          false} :
        Rect{x - pilaster_width / 2, face - pilaster_depth, x + pilaster_width / 2, face + 0.05,
          false});
    }
  }
  // A sealed closet in the corner of a middle room, its floor beside the south corridor.
  const double closet_x = wall + 2 * (room_w + wall);
  rects.push_back({closet_x, 9.0, closet_x + 1.2, 10.4, false});
  rects.push_back({closet_x, 9.0, closet_x + 1.0, 10.2, true});

  std::string pixels;
  for (int row = 0; row < kHeight; ++row) {
    for (int col = 0; col < kWidth; ++col) {
      const double x = (col + 0.5) * kRes;
      const double y = (kHeight - 1 - row + 0.5) * kRes;
      bool free = false;
      for (const Rect & r : rects) {
        if (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1) {
          free = r.free;
        }
      }
      pixels += static_cast<char>(free ? 254 : 0);
    }
  }
  write_file(folder + "/rooms.pgm", "P5\n800 480\n255\n" + pixels);
  write_file(
    folder + "/rooms.yaml",
    "image: rooms.pgm\nresolution: 0.05\norigin: [0.0, 0.0, 0.0]\nnegate: 0\n"
    "occupied_thresh: 0.65\nfree_thresh: 0.196\n");
  std::string points = "waypoints:\n";
  for (const std::string & w : waypoints) {
    points += w;
  }
  write_file(folder + "/rooms.points.yaml", points);

  Site site;
  site.name = "rooms";
  site.map.emplace(folder + "/rooms.yaml");
  site.graph_file = folder + "/rooms.geojson";
  std::ostringstream out;
  std::ostringstream err;
  if (korvane_region::run_region_route_builder(
      {"--map-yaml", folder + "/rooms.yaml", "--waypoints", folder + "/rooms.points.yaml",
        "--output", site.graph_file}, out, err) != 0)
  {
    throw std::runtime_error("rooms: the region builder failed: " + err.str());
  }
  site.graph.emplace(site.graph_file);
  site.tags = place_tags(*site.map, *site.graph, std::nullopt);
  finish_site(site, 11);
  return site;
}

}  // namespace site_drive
