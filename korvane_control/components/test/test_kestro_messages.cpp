// The distance sensor's pure rules: distance validity, zone counts, the grid image, the point
// cloud and the range message built from one frame, and the settings texts.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "korvane_components/kestro.hpp"

namespace korvane_control {
namespace {

using Distances = std::array<int16_t, 64>;

// Sets the first count zones and leaves the rest at 0, which is not a valid distance. Count must
// not exceed 64, as the index is not checked.
Distances filled(int16_t value, int count)
{
  Distances d{};
  for (int i = 0; i < count; ++i) {
    d[static_cast<size_t>(i)] = value;
  }
  return d;
}

// Copies the three floats at the start of a point out of the byte array, as a float pointer into
// it would break the aliasing rules. The index must be below the cloud's width; it is not checked
// here.
std::array<float, 3> point(const sensor_msgs::msg::PointCloud2 & cloud, size_t index)
{
  std::array<float, 3> xyz{};
  std::memcpy(xyz.data(), &cloud.data[index * cloud.point_step], sizeof(float) * 3);
  return xyz;
}

// The clock type matters: rclcpp refuses to compare times of different clock types, and a time
// rebuilt from a message header is ROS time by default.
const rclcpp::Time kStamp(12, 345, RCL_ROS_TIME);

TEST(KestroDistances, ValidityMinimumAndZoneCount)
{
  // Both ends of the range, 1 and 4000 mm, are valid; 0 and negative values are not.
  const struct {int16_t d; bool valid;} validity[] = {
    {0, false}, {1, true}, {4000, true}, {4001, false}, {-1, false}};
  for (const auto & c : validity) {
    EXPECT_EQ(Kestro::is_valid_distance_mm(c.d), c.valid) << c.d;
  }
  // Of all five only 1200 and 800 are valid, so the minimum is 800; the first three leave 1200.
  // With nothing valid, or no zones at all, the result is -1, which no valid distance can equal.
  const int16_t mixed[] = {0, 4500, 1200, -1, 800};
  EXPECT_EQ(Kestro::find_min_valid_distance(mixed, 5), 800);
  EXPECT_EQ(Kestro::find_min_valid_distance(mixed, 3), 1200);
  const int16_t none[] = {0, -1};
  EXPECT_EQ(Kestro::find_min_valid_distance(none, 2), -1);
  EXPECT_EQ(Kestro::find_min_valid_distance(mixed, 0), -1);

  // The sensor's count is not taken as it is: up to 16, and even 0, means the 4 by 4 grid, and
  // anything above means 8 by 8. A report of 17 therefore gives 64 zones.
  const struct {uint8_t reported; int zones; unsigned side;} counts[] = {
    {0, 16, 4}, {16, 16, 4}, {17, 64, 8}, {20, 64, 8}, {64, 64, 8}};
  for (const auto & c : counts) {
    EXPECT_EQ(Kestro::resolution_zone_count(c.reported), c.zones) << int(c.reported);
    unsigned w = 0, h = 0;
    Kestro::grid_size_from_zones(c.zones, w, h);
    EXPECT_EQ(w, c.side);
    EXPECT_EQ(h, c.side);
  }
}

TEST(KestroMessages, GridImageCellsLowByteFirstNegativeAsZero)
{
  Distances d = filled(1000, 16);
  // Each cell takes two bytes, so zone 5 lands in bytes 10 and 11 and zone 6 in bytes 12 and 13.
  // The value 0x1234 has two different bytes, which makes their order visible.
  d[5] = -1;
  d[6] = 0x1234;
  const auto image = Kestro::build_grid_image(kStamp, "tof", d.data(), 16);
  EXPECT_EQ(image.header.frame_id, "tof");
  EXPECT_EQ(rclcpp::Time(image.header.stamp), kStamp);
  EXPECT_EQ(image.width, 4u);
  EXPECT_EQ(image.height, 4u);
  EXPECT_EQ(image.step, 8u);
  EXPECT_EQ(image.encoding, "16UC1");
  EXPECT_EQ(image.is_bigendian, 0);
  ASSERT_EQ(image.data.size(), 32u);
  EXPECT_EQ(image.data[10], 0);
  EXPECT_EQ(image.data[11], 0);
  EXPECT_EQ(image.data[12], 0x34);
  EXPECT_EQ(image.data[13], 0x12);
  EXPECT_EQ(image.data[0] | (image.data[1] << 8), 1000);

  const auto big = Kestro::build_grid_image(kStamp, "tof", filled(7, 64).data(), 64);
  EXPECT_EQ(big.width, 8u);
  EXPECT_EQ(big.step, 16u);
  ASSERT_EQ(big.data.size(), 128u);
  // Byte 126 is the low byte of the last cell, 63 * 2, so the whole grid was written.
  EXPECT_EQ(big.data[126], 7);
}

TEST(KestroMessages, PointCloudHasXyzLayoutAndSkipsNegativeZones)
{
  // Scale from distance to sideways offset: at distance z the grid reaches from -k * z to k * z,
  // and each point sits at the centre of its zone.
  const double k = 0.41398034288365404;
  const auto cloud = Kestro::build_point_cloud(kStamp, "tof", filled(1000, 16).data(), 16);
  ASSERT_EQ(cloud.fields.size(), 3u);
  const char * names[] = {"x", "y", "z"};
  for (size_t f = 0; f < 3; ++f) {
    EXPECT_EQ(cloud.fields[f].name, names[f]);
    EXPECT_EQ(cloud.fields[f].offset, 4 * f);
    EXPECT_EQ(cloud.fields[f].datatype, sensor_msgs::msg::PointField::FLOAT32);
    EXPECT_EQ(cloud.fields[f].count, 1u);
  }
  EXPECT_EQ(cloud.height, 1u);
  EXPECT_EQ(cloud.width, 16u);
  // The three floats fill 12 of the 16 bytes, so a reader has to advance by point_step and not by
  // the size of the fields.
  EXPECT_EQ(cloud.point_step, 16u);
  EXPECT_EQ(cloud.row_step, 256u);
  EXPECT_TRUE(cloud.is_dense);
  EXPECT_FALSE(cloud.is_bigendian);
  ASSERT_EQ(cloud.data.size(), 256u);
  // Zone 0 has its centre at 0.5 / 4 = 0.125 of the width; at 1 m that gives -0.375 * 2 * k, about
  // -0.31 m. Zone 15, at 0.875, mirrors it.
  const float corner = static_cast<float>((0.125 - 0.5) * 1.0 * 2 * k);
  EXPECT_EQ(point(cloud, 0), (std::array<float, 3>{corner, corner, 1.0f}));
  EXPECT_EQ(point(cloud, 15), (std::array<float, 3>{-corner, -corner, 1.0f}));
  // Zone 6 is row 1, column 2.
  EXPECT_FLOAT_EQ(point(cloud, 6)[0], static_cast<float>((2.5 / 4 - 0.5) * 2 * k));
  EXPECT_FLOAT_EQ(point(cloud, 6)[1], static_cast<float>((1.5 / 4 - 0.5) * 2 * k));

  // Only a negative distance drops a point. Zero stays as a point at the origin, and 4500 stays
  // although it is beyond the valid range, so the cloud filters less than the range message does.
  Distances gaps = filled(1000, 16);
  gaps[0] = 0;
  gaps[1] = -1;
  gaps[2] = 4500;
  const auto holed = Kestro::build_point_cloud(kStamp, "tof", gaps.data(), 16);
  // One of 16 zones is gone, hence 15 points and 15 * 16 = 240 bytes. From here on a point's index
  // no longer equals its zone number.
  EXPECT_EQ(holed.width, 15u);
  EXPECT_EQ(holed.row_step, 240u);
  EXPECT_EQ(point(holed, 0), (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
  // The second point is zone 2 (zone 1 gave none), column 2 at 4.5 m.
  EXPECT_FLOAT_EQ(point(holed, 1)[2], 4.5f);
  EXPECT_FLOAT_EQ(point(holed, 1)[0], static_cast<float>((2.5 / 4 - 0.5) * 4.5 * 2 * k));
}

TEST(KestroMessages, ZonesCarryExactlyCountEntriesUnchanged)
{
  Distances d{};
  d[0] = -1;
  d[1] = 4500;
  d[19] = 300;
  // Entry 19 lies outside the first 16 and appears only in the 64-zone message below. The -1 and
  // the 4500 pass through as they are, so a reader of this message has to judge validity for
  // itself.
  const auto sixteen = Kestro::build_zones(kStamp, "tof", 9, d.data(), 16);
  EXPECT_EQ(sixteen.seq, 9);
  EXPECT_EQ(sixteen.count, 16);
  ASSERT_EQ(sixteen.distances_mm.size(), 16u);
  EXPECT_EQ(sixteen.distances_mm[0], -1);
  EXPECT_EQ(sixteen.distances_mm[1], 4500);
  const auto wide = Kestro::build_zones(kStamp, "tof", 9, d.data(), 64);
  ASSERT_EQ(wide.distances_mm.size(), 64u);
  EXPECT_EQ(wide.distances_mm[19], 300);
  EXPECT_EQ(wide.distances_mm[63], 0);
}

TEST(KestroMessages, RangeIsTheNearestValidDistanceOfTheZonesRead)
{
  // Millimetres become metres, 250 giving 0.25. With nothing valid the range is infinity, not the
  // -1 of find_min_valid_distance(). In the last row the 100 is nearest but lies behind the two
  // zones read, so 900 wins.
  const struct {const char * name; std::vector<int16_t> zones; int read; float range;} cases[] = {
    {"none valid", {0, -1, 0, -1}, 4, std::numeric_limits<float>::infinity()},
    {"one near", {4500, 250, 4001, 5000}, 4, 0.25f},
    {"only the zones read count", {900, 4500, 100}, 2, 0.9f},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    Distances d{};
    std::copy(c.zones.begin(), c.zones.end(), d.begin());
    const auto range = Kestro::build_range(kStamp, "tof", d.data(), c.read);
    EXPECT_EQ(range.range, c.range);
    EXPECT_EQ(range.radiation_type, sensor_msgs::msg::Range::INFRARED);
    EXPECT_EQ(range.field_of_view, 0.785f);
    // The limits in metres match the valid distances of 1 to 4000 mm.
    EXPECT_EQ(range.min_range, 0.001f);
    EXPECT_EQ(range.max_range, 4.0f);
    EXPECT_EQ(range.header.frame_id, "tof");
  }
}

TEST(KestroSettingsRules, OutputsTransportAndHexMask)
{
  // Case is ignored, and "points", "pointcloud" and "cloud" all select the cloud. A list with no
  // known word, or an empty one, falls back to the grid, so these settings never leave the sensor
  // without output.
  const struct {std::vector<std::string> entries; bool zones, grid, cloud;} outputs[] = {
    {{"Zones", "CLOUD"}, true, false, true},
    {{"points"}, false, false, true},
    {{"pointcloud", "grid"}, false, true, true},
    {{"lidar"}, false, true, false},
    {{}, false, true, false},
  };
  for (const auto & c : outputs) {
    const KestroOutputs on = Kestro::parse_publish_outputs(c.entries);
    EXPECT_EQ(on.zones, c.zones);
    EXPECT_EQ(on.grid, c.grid);
    EXPECT_EQ(on.pointcloud, c.cloud);
  }

  // Only "usb" and "serial", in whatever case, select USB; an unknown or empty text quietly means
  // CAN.
  const struct {const char * text; KestroTransport transport;} transports[] = {
    {"usb", KestroTransport::USB}, {"USB", KestroTransport::USB}, {"Serial", KestroTransport::USB},
    {"can", KestroTransport::CAN}, {"uart", KestroTransport::CAN}, {"", KestroTransport::CAN}};
  for (const auto & c : transports) {
    EXPECT_EQ(Kestro::parse_transport(c.text), c.transport) << c.text;
  }

  // Leading blanks and a 0x prefix are accepted, but anything after the digits is refused, even
  // one blank. Sixteen digits fill the 64 bits; a seventeenth overflows and is refused, not cut
  // off.
  const struct {const char * text; bool ok; uint64_t mask;} masks[] = {
    {"FFFF", true, 0xFFFF}, {"0x1FFFF", true, 0x1FFFF}, {"  ff", true, 0xFF},
    {"FFFFFFFFFFFFFFFF", true, ~0ull}, {"", false, 0}, {"FFFFG", false, 0}, {"12G4", false, 0},
    {"FF ", false, 0}, {"0x", false, 0}, {"1FFFFFFFFFFFFFFFF", false, 0}};
  for (const auto & c : masks) {
    uint64_t mask = 0;
    EXPECT_EQ(Kestro::parse_hex_mask(c.text, mask), c.ok) << c.text;
    // The mask is compared only after a success; a caller should likewise look at the result
    // before using it.
    if (c.ok) {
      EXPECT_EQ(mask, c.mask) << c.text;
    }
  }

  // Codes 0 to 4 have their own texts. Both -1 and the unlisted 7 give the "no reply" text, so an
  // unknown code is not mistaken for success.
  const struct {int status; const char * text;} statuses[] = {
    {0, "ok"}, {1, "not supported by this Kestro firmware"}, {2, "out of range, not changed"},
    {3, "rejected by sensor"}, {4, "applied but EEPROM write failed (lost on reboot)"},
    {-1, "no reply (Kestro firmware without CAN settings support, or wrong CAN ID)"},
    {7, "no reply (Kestro firmware without CAN settings support, or wrong CAN ID)"}};
  for (const auto & c : statuses) {
    EXPECT_EQ(Kestro::can_status_text(c.status), c.text);
  }
}

}  // namespace
}  // namespace korvane_control
