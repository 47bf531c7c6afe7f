// The sites of the site drive: their maps, the tags placed on their walls, their route graphs
// from the builders' own code, and the places the fault rows start from and drive to.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "korvane_region/region_route_builder.hpp"
#include "korvane_route_builders/map_description.hpp"
#include "korvane_route_follower/angles.hpp"
#include "korvane_route_follower/leg_check.hpp"
#include "korvane_scatter/scatter_route_builder.hpp"
#include "site_drive.hpp"
#include "site_drive_internal.hpp"

namespace site_drive
{

namespace rb = korvane_route_builders;
namespace rf = korvane_route_follower;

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
  walls_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      walls_[static_cast<std::size_t>(row) * width + col] =
        grid->cells(row, col) == rb::kFreeCell ? 0 : 1;
    }
  }
}

bool SiteMap::wall_cell(long col, long row) const
{
  if (col < 0 || row < 0 || col >= width || row >= height) {
    return true;
  }
  return walls_[static_cast<std::size_t>(row) * width + col] != 0;
}

bool SiteMap::wall(double x, double y) const
{
  if (!std::isfinite(x) || !std::isfinite(y)) {
    return true;
  }
  const long col = static_cast<long>(std::floor((x - origin_x) / resolution));
  const long row = (height - 1) - static_cast<long>(std::floor((y - origin_y) / resolution));
  return wall_cell(col, row);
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

void write_file(const std::string & path, const std::string & text)
{
  std::ofstream file(path, std::ios::binary);
  file << text;
  if (!file) {
    throw std::runtime_error("cannot write " + path);
  }
}

// Tags on the wall faces that look onto at least a metre of open floor, spread by taking
// each time the face farthest from every tag placed so far.
std::vector<Tag> place_tags(const SiteMap & map, std::size_t count)
{
  struct Face
  {
    PlanarPose pose;
  };
  std::vector<Face> faces;
  const double r = map.resolution;
  const int step = std::max(1, static_cast<int>(std::round(0.25 / r)));
  const int open = static_cast<int>(std::ceil(1.0 / r));
  const int dcol[] = {1, 0, -1, 0};
  const int drow[] = {0, -1, 0, 1};
  const double facing[] = {0.0, kPi / 2, kPi, -kPi / 2};
  for (int row = 0; row < map.height; row += step) {
    for (int col = 0; col < map.width; col += step) {
      const double cx = map.origin_x + (col + 0.5) * r;
      const double cy = map.origin_y + (map.height - 1 - row + 0.5) * r;
      if (!map.wall(cx, cy)) {
        continue;
      }
      for (int d = 0; d < 4; ++d) {
        bool clear = true;
        for (int k = 1; k <= open && clear; ++k) {
          clear = !map.wall(cx + dcol[d] * k * r, cy - drow[d] * k * r);
        }
        if (clear) {
          faces.push_back(
            {{cx + dcol[d] * 0.5 * r, cy - drow[d] * 0.5 * r, facing[d]}});
        }
      }
    }
  }
  std::vector<Tag> tags;
  if (faces.empty()) {
    return tags;
  }
  std::vector<double> nearest(faces.size(), INFINITY);
  std::size_t next = 0;
  for (std::size_t n = 0; n < count && n < faces.size(); ++n) {
    tags.push_back({static_cast<int>(n), faces[next].pose});
    std::size_t best = 0;
    for (std::size_t i = 0; i < faces.size(); ++i) {
      nearest[i] = std::min(
        nearest[i], std::hypot(faces[i].pose.x - faces[next].pose.x,
        faces[i].pose.y - faces[next].pose.y));
      if (nearest[i] > nearest[best]) {
        best = i;
      }
    }
    next = best;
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

// The tags in view from `pose` that face the camera well enough for the localization's yaw
// gate to take them, with a margin for the camera's noise.
std::size_t facing_tags(const Site & site, const PlanarPose & pose)
{
  std::size_t count = 0;
  for (const Tag & tag : visible_tags(*site.map, site.tags, pose)) {
    const double toward = std::atan2(pose.y - tag.pose.y, pose.x - tag.pose.x);
    const double turned = rf::normalize_angle(pose.yaw - tag.pose.yaw - kPi);
    if (std::fabs(turned) < 40.0 * kPi / 180 &&
      std::fabs(rf::normalize_angle(toward - tag.pose.yaw)) < 50.0 * kPi / 180)
    {
      ++count;
    }
  }
  return count;
}

// The site's graph, goals, start and the rows' places, once its map, tags and graph file are
// there.
void finish_site(Site & site, std::uint64_t seed)
{
  site.graph.emplace(site.graph_file);
  const rf::RouteGraph & graph = *site.graph;
  for (const rf::NodeId id : graph.node_ids()) {
    const Position p = *graph.position(id);
    for (const auto & n : graph.neighbours(id)) {
      site.longest_edge_m = std::max(site.longest_edge_m, n.length);
    }
    if (site.map->clear_around(p.x, p.y, kGoalClearance)) {
      site.goal_spots.push_back(p);
    }
  }
  if (site.goal_spots.size() < 2) {
    throw std::runtime_error(site.name + ": fewer than two graph nodes clear of the walls");
  }
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::size_t> pick(0, site.goal_spots.size() - 1);

  // The start: a spot facing at least two tags.
  bool started = false;
  for (int attempt = 0; attempt < 4000 && !started; ++attempt) {
    const Position p = site.goal_spots[pick(random)];
    for (int k = 0; k < 16 && !started; ++k) {
      const PlanarPose pose{p.x, p.y, -kPi + k * kPi / 8};
      if (facing_tags(site, pose) >= 2) {
        site.start = pose;
        started = true;
      }
    }
  }
  if (!started) {
    throw std::runtime_error(site.name + ": no graph node sees two tags");
  }

  // The straight run: 4 to 8 m of clear floor a robot's width wide, the graph's route between
  // its ends hardly longer, tags in view at its start.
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
    if (facing_tags(site, start) == 0) {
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
}

}  // namespace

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
  site.tags = place_tags(*site.map, 35);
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
      }
      if (row == 1 || row == 2) {
        rects.push_back({door - 0.5, rows_y[row][0] - wall - 0.01, door + 0.5,
            rows_y[row][0] + 0.01, true});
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
  site.tags = place_tags(*site.map, 150);
  site.graph_file = folder + "/rooms.geojson";
  std::ostringstream out;
  std::ostringstream err;
  if (korvane_region::run_region_route_builder(
      {"--map-yaml", folder + "/rooms.yaml", "--waypoints", folder + "/rooms.points.yaml",
        "--output", site.graph_file}, out, err) != 0)
  {
    throw std::runtime_error("rooms: the region builder failed: " + err.str());
  }
  finish_site(site, 11);
  return site;
}

}  // namespace site_drive
