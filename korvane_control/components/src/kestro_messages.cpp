// The distance sensor's messages built from one zone frame (the zones, a 16-bit grid image, a
// point cloud and the nearest valid distance) and the frame rules they rest on: which
// distances are valid and how many zones a reported count stands for. Pure functions of the
// frame; the node in kestro.cpp publishes what they build.
#include "korvane_components/kestro.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace korvane_control {

namespace {

// tan(0.785 / 2): half the square field of view, as a slope.
constexpr double kHalfFovSlope = 0.41398034288365404;

}  // namespace

// Both ends count as valid: 1 and 4000 pass, while 0, negative values and 4001 fail. The grid
// image and the point cloud use a looser test that refuses just negative values, so a 0 or a 4500
// can still appear there.
bool Kestro::is_valid_distance_mm(int16_t distance) { return distance >= 1 && distance <= 4000; }

// Returns -1 when no distance is valid or count is 0, so callers must test for a negative result
// before using it. For example, {-5, 0, 1200, 800, 4500} gives 800.
int Kestro::find_min_valid_distance(const int16_t * distances, int count)
{
  int best = -1;
  for (int i = 0; i < count; ++i) {
    // A negative best means nothing has been found yet, so the first valid distance is taken
    // whatever its size.
    if (is_valid_distance_mm(distances[i]) && (best < 0 || distances[i] < best)) {
      best = distances[i];
    }
  }
  return best;
}

// Counts are rounded to one of two layouts: 0 to 16 give 16, and 17 or more give 64.
int Kestro::resolution_zone_count(uint8_t reported_count) { return reported_count <= 16 ? 16 : 64; }

void Kestro::grid_size_from_zones(int zone_count, unsigned & width, unsigned & height)
{
  // Exactly 64 zones make an 8x8 grid; any other count falls back to 4x4.
  width = height = zone_count == 64 ? 8u : 4u;
}

sensor_msgs::msg::Image Kestro::build_grid_image(
  const rclcpp::Time & stamp, const std::string & frame_id, const int16_t * distances,
  int zone_count)
{
  unsigned w = 0, h = 0;
  grid_size_from_zones(zone_count, w, h);
  std::vector<uint16_t> cells(w * h, 0);
  // Taking the smaller of the two counts keeps the loop inside both cells and distances. With 10
  // zones on a 4x4 grid the last six cells stay 0.
  const int filled = std::min(static_cast<int>(w * h), zone_count);
  for (int i = 0; i < filled; ++i) {
    // Negative distances become 0, because a plain cast would turn -1 into 65535.
    cells[i] = distances[i] < 0 ? 0 : static_cast<uint16_t>(distances[i]);
  }
  sensor_msgs::msg::Image image;
  image.header.stamp = stamp;
  image.header.frame_id = frame_id;
  image.height = h;
  image.width = w;
  image.encoding = "16UC1";
  image.is_bigendian = 0;
  image.step = 2 * w;
  image.data.reserve(cells.size() * 2);
  // Low byte first, to agree with is_bigendian = 0: 1000 is 0x03E8 and is stored as E8 03.
  for (uint16_t cell : cells) {
    image.data.push_back(static_cast<uint8_t>(cell & 0xFF));
    image.data.push_back(static_cast<uint8_t>(cell >> 8));
  }
  return image;
}

sensor_msgs::msg::PointCloud2 Kestro::build_point_cloud(
  const rclcpp::Time & stamp, const std::string & frame_id, const int16_t * distances,
  int zone_count)
{
  unsigned w = 0, h = 0;
  grid_size_from_zones(zone_count, w, h);
  // This count sizes the data buffer, so its test must stay the exact opposite of the skip in the
  // filling loop; otherwise the copy could run past the end.
  uint32_t points = 0;
  for (int i = 0; i < zone_count; ++i) {
    points += distances[i] >= 0 ? 1 : 0;
  }

  sensor_msgs::msg::PointCloud2 cloud;
  cloud.header.stamp = stamp;
  cloud.header.frame_id = frame_id;
  cloud.height = 1;
  cloud.width = points;
  const char * names[] = {"x", "y", "z"};
  for (uint32_t f = 0; f < 3; ++f) {
    sensor_msgs::msg::PointField field;
    field.name = names[f];
    field.offset = 4 * f;
    field.datatype = sensor_msgs::msg::PointField::FLOAT32;
    field.count = 1;
    cloud.fields.push_back(field);
  }
  // The "xyz" layout pads each point to 16 bytes.
  cloud.point_step = 16;
  cloud.row_step = 16 * points;
  cloud.is_bigendian = false;
  cloud.is_dense = true;
  cloud.data.assign(static_cast<size_t>(cloud.row_step), 0);

  size_t at = 0;
  for (int i = 0; i < zone_count; ++i) {
    if (distances[i] < 0) {
      continue;
    }
    const double d = distances[i] / 1000.0;
    // Zones run row by row: on a 4x4 grid zone 5 is column 1, row 1.
    const unsigned col = static_cast<unsigned>(i) % w;
    const unsigned row = static_cast<unsigned>(i) / w;
    // Each point sits at its cell's centre, with the distance taken as depth along z. Zone 0 of a
    // 4x4 grid at 1000 mm gives (0.125 - 0.5) * 1 * 2 * 0.414, about -0.31, for both x and y, and
    // z = 1.
    const float xyz[3] = {
      static_cast<float>(((col + 0.5) / w - 0.5) * d * 2 * kHalfFovSlope),
      static_cast<float>(((row + 0.5) / h - 0.5) * d * 2 * kHalfFovSlope),
      static_cast<float>(d)};
    std::memcpy(&cloud.data[at], xyz, sizeof(xyz));
    at += 16;
  }
  return cloud;
}

korvane_control::msg::KestroZoneMsg Kestro::build_zones(
  const rclcpp::Time & stamp, const std::string & frame_id, uint8_t seq, const int16_t * distances,
  int zone_count)
{
  korvane_control::msg::KestroZoneMsg zones;
  zones.header.stamp = stamp;
  zones.header.frame_id = frame_id;
  zones.seq = seq;
  zones.count = static_cast<uint8_t>(zone_count);
  zones.distances_mm.assign(distances, distances + zone_count);
  return zones;
}

sensor_msgs::msg::Range Kestro::build_range(
  const rclcpp::Time & stamp, const std::string & frame_id, const int16_t * distances,
  int read_count)
{
  sensor_msgs::msg::Range range;
  range.header.stamp = stamp;
  range.header.frame_id = frame_id;
  range.radiation_type = sensor_msgs::msg::Range::INFRARED;
  range.field_of_view = 0.785f;
  // These limits are the 1 to 4000 mm of is_valid_distance_mm in metres; change them together.
  range.min_range = 0.001f;
  range.max_range = 4.0f;
  const int nearest = find_min_valid_distance(distances, read_count);
  // Infinity tells subscribers that no zone held a valid distance.
  range.range = nearest < 0 ? std::numeric_limits<float>::infinity() :
    static_cast<float>(nearest / 1000.0);
  return range;
}

}  // namespace korvane_control
