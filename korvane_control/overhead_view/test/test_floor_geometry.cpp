// The floor homography, the view fan and the remap tables built from them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "korvane_overhead_view/floor_geometry.hpp"

using korvane_control::_build_homography;
using korvane_control::build_remap_tables;
using korvane_control::FloorHomography;
using korvane_control::fov_intrinsics;
using korvane_control::Intrinsics;
using korvane_control::OverheadGeometry;
using korvane_control::RemapTables;

namespace
{

constexpr double kPi = 3.14159265358979323846;
const double kNan = std::numeric_limits<double>::quiet_NaN();

struct Mount
{
  double height = 1.5;
  double x_offset = 0.0;
  double y_offset = 0.0;
  double pitch = 45.0;
  double ppm = 200.0;
};

// The homography of a frame with the field-of-view defaults.
std::optional<FloorHomography> homography(const Mount & m, int w = 640, int h = 480)
{
  const Intrinsics k = fov_intrinsics(w, h);
  return _build_homography(
    k.fx, k.fy, k.cx, k.cy, w, h, m.height, m.x_offset, m.y_offset, m.pitch, m.ppm);
}

cv::Point2d apply(const cv::Mat & H, double u, double v)
{
  const cv::Mat p = H * (cv::Mat_<double>(3, 1) << u, v, 1.0);
  return {p.at<double>(0) / p.at<double>(2), p.at<double>(1) / p.at<double>(2)};
}

// The camera position an output pixel is taken from, as the fixed-point tables hold it.
cv::Point2d source_of(const RemapTables & t, int column, int row)
{
  const cv::Vec2s whole = t.remap1.at<cv::Vec2s>(row, column);
  const int fraction = t.remap2.at<unsigned short>(row, column);
  return {whole[0] + (fraction % 32) / 32.0, whole[1] + (fraction / 32) / 32.0};
}

// True for the position the tables give an output pixel without a source.
bool no_source(const RemapTables & t, int column, int row)
{
  return t.remap1.at<cv::Vec2s>(row, column) == cv::Vec2s(-2, -2) &&
         t.remap2.at<unsigned short>(row, column) == 0;
}

bool same_tables(const RemapTables & a, const RemapTables & b)
{
  return a.out_w == b.out_w && a.out_h == b.out_h &&
         cv::countNonZero(a.remap1.reshape(1) != b.remap1.reshape(1)) == 0 &&
         cv::countNonZero(a.remap2 != b.remap2) == 0;
}

OverheadGeometry geometry(double pitch, double ppm = 200.0, double max_range = 0.0)
{
  OverheadGeometry g;
  g.camera_pitch_deg = pitch;
  g.output_ppm = ppm;
  g.max_range_m = max_range;
  return g;
}

}  // namespace

TEST(FloorHomography, LevelTiltedAndDownwardCameras)
{
  const auto tilted = homography({});
  ASSERT_TRUE(tilted);
  EXPECT_EQ(tilted->top_v, 0.0);
  EXPECT_EQ(tilted->bot_v, 480.0);
  EXPECT_EQ(tilted->out_w, 913);
  EXPECT_EQ(tilted->out_h, 1024);
  ASSERT_EQ(tilted->H_mat.type(), CV_64F);
  const cv::Point2d bottom = apply(tilted->H_mat, 320, 480);
  EXPECT_NEAR(bottom.x, 98.6, 0.05);
  EXPECT_NEAR(bottom.y, 512.0, 0.01);
  const cv::Point2d centre = apply(tilted->H_mat, 320, 240);
  EXPECT_NEAR(centre.x, 300.0, 0.05);
  EXPECT_NEAR(centre.y, 512.0, 0.01);

  Mount level;
  level.pitch = 0.0;
  const auto flat = homography(level);
  ASSERT_TRUE(flat);
  EXPECT_NEAR(flat->top_v, 379.2, 0.1);
  EXPECT_EQ(flat->bot_v, 480.0);
  // Both top corners reach the full 5.12 m, 1024 output pixels.
  EXPECT_NEAR(apply(flat->H_mat, 0, flat->top_v).x, 1024.0, 0.1);
  EXPECT_NEAR(apply(flat->H_mat, 640, flat->top_v).x, 1024.0, 0.1);

  Mount down;
  down.pitch = 90.0;
  const auto straight = homography(down);
  ASSERT_TRUE(straight);
  EXPECT_EQ(straight->top_v, 0.0);
  EXPECT_NEAR(straight->bot_v, 240.0, 1e-6);
  EXPECT_EQ(straight->out_w, 152);
  EXPECT_EQ(straight->out_h, 544);
}

TEST(FloorHomography, PitchOutsideItsRangeIsClamped)
{
  struct Case
  {
    double pitch;
    double as;
  };
  for (const Case & c : {Case{-5.0, 0.0}, Case{120.0, 90.0}, Case{kNan, 90.0}}) {
    SCOPED_TRACE(c.pitch);
    Mount given;
    given.pitch = c.pitch;
    Mount clamped;
    clamped.pitch = c.as;
    const auto a = homography(given);
    const auto b = homography(clamped);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->out_w, b->out_w);
    EXPECT_EQ(a->out_h, b->out_h);
    EXPECT_EQ(cv::norm(a->H_mat, b->H_mat, cv::NORM_INF), 0.0);
  }
}

TEST(FloorHomography, NoValue)
{
  struct Case
  {
    const char * name;
    Mount mount;
    int w = 640;
    int h = 480;
  };
  const std::vector<Case> cases = {
    {"height 0", {0.0}},
    {"height below 0", {-1.0}},
    {"height NaN", {kNan}},
    {"ppm 0", {1.5, 0, 0, 45, 0.0}},
    {"ppm below 0", {1.5, 0, 0, 45, -200.0}},
    {"ppm NaN", {1.5, 0, 0, 45, kNan}},
    {"ppm infinite", {1.5, 0, 0, 45, std::numeric_limits<double>::infinity()}},
    {"width beyond an int", {1.5, 0, 0, 45, 1e12}},
    // One row, level camera: only the three points on the bottom edge see the floor.
    {"fewer than four floor points", {1.5, 0, 0, 0, 200}, 640, 1},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(homography(c.mount, c.w, c.h));
  }
  // Focal lengths of 0 or not finite.
  for (const auto & [fx, fy] : {std::pair{0.0, 475.0}, std::pair{354.0, 0.0},
      std::pair{kNan, 475.0}, std::pair{354.0, std::numeric_limits<double>::infinity()}})
  {
    EXPECT_FALSE(_build_homography(fx, fy, 320, 240, 640, 480, 1.5, 0, 0, 45, 200));
  }
  // A principal point far above the frame: the row looking straight down lies above it too,
  // so no band of rows sees the floor.
  EXPECT_FALSE(_build_homography(354, 475, 320, -1000, 640, 480, 1.5, 0, 0, 45, 200));
}

TEST(FloorHomography, SmallScaleBoundsTheReachAsOne)
{
  // A long vertical focal length keeps the top row more than two rows below the horizon, so
  // a level camera reaches max_floor_m; the wide horizontal view meets the lateral limit.
  for (const double ppm : {0.5, 1.0}) {
    SCOPED_TRACE(ppm);
    const auto h = _build_homography(400, 5000, 320, 240, 640, 480, 1.5, 0, 0, 0, ppm);
    ASSERT_TRUE(h);
    // 1024 m ahead and 512 m to either side, at ppm pixels per metre.
    EXPECT_EQ(h->out_w, static_cast<int>(1024 * ppm));
    EXPECT_EQ(h->out_h, static_cast<int>(1024 * ppm));
    EXPECT_NEAR(apply(h->H_mat, 0, h->top_v).x, 1024 * ppm, 0.05);
  }
}

TEST(FloorHomography, OffsetsCancelOut)
{
  Mount moved;
  moved.x_offset = 0.3;
  moved.y_offset = -0.2;
  const auto a = homography({});
  const auto b = homography(moved);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->out_w, b->out_w);
  EXPECT_EQ(a->out_h, b->out_h);
  for (const auto & [u, v] : {std::pair{0.0, 0.0}, std::pair{640.0, 480.0}, std::pair{320.0, 240.0}}) {
    const cv::Point2d pa = apply(a->H_mat, u, v);
    const cv::Point2d pb = apply(b->H_mat, u, v);
    EXPECT_NEAR(pa.x, pb.x, 0.01);
    EXPECT_NEAR(pa.y, pb.y, 0.01);
  }
}

TEST(FloorHomography, OddHeightPutsTheGroundLineOnAHalfRow)
{
  std::optional<FloorHomography> h;
  for (double ppm = 10.0; ppm < 11.0 && !(h && h->out_h % 2 == 1); ppm += 0.05) {
    Mount m;
    m.ppm = ppm;
    h = homography(m);
  }
  ASSERT_TRUE(h && h->out_h % 2 == 1);
  // The principal column runs along the camera's ground line, half-way down the output.
  EXPECT_NEAR(apply(h->H_mat, 320, 480).y, h->out_h / 2.0, 1e-3);
  EXPECT_NEAR(apply(h->H_mat, 320, 100).y, h->out_h / 2.0, 1e-3);
}

TEST(ViewFan, RangeCropAndRadius)
{
  struct Case
  {
    double max_range;
    int out_w;
    int out_h;
    int cropped;
    int radius;
  };
  const std::vector<Case> cases = {
    {2.0, 300, 401, 300, 400},
    {0.05, 300, 401, 16, 10},
    {0.0, 300, 401, 300, 362},
    {-1.0, 300, 401, 300, 362},
    {kNan, 300, 401, 300, 362},
    {1e300, 300, 401, 300, 1 << 30},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.max_range);
    EXPECT_EQ(korvane_control::range_cropped_width(c.out_w, c.max_range, 200.0), c.cropped);
    const auto fan = korvane_control::view_fan(c.out_w, c.out_h, c.max_range, 200.0, 640, 354.0);
    EXPECT_EQ(fan.radius, c.radius);
  }
}

TEST(ViewFan, VerticesAreSymmetricAboutTheApexRow)
{
  const double fx = 320.0 / std::tan(42.15 * kPi / 180.0);
  const auto fan = korvane_control::view_fan(300, 401, 2.0, 200.0, 640, fx);
  ASSERT_EQ(fan.vertices.size(), 66u);
  EXPECT_EQ(fan.vertices[0], cv::Point(0, 200));
  EXPECT_EQ(fan.vertices[1], cv::Point(296, -68));
  EXPECT_EQ(fan.vertices[33], cv::Point(400, 200));
  EXPECT_EQ(fan.vertices[65], cv::Point(296, 468));
}

TEST(RemapTables, MapOutputPixelsBackToTheFrame)
{
  const auto tables = build_remap_tables(
    geometry(45.0), fov_intrinsics(640, 480), std::nullopt, 640, 480);
  ASSERT_TRUE(tables);
  EXPECT_EQ(tables->out_w, 913);
  EXPECT_EQ(tables->out_h, 1024);
  EXPECT_EQ(tables->remap1.type(), CV_16SC2);
  EXPECT_EQ(tables->remap2.type(), CV_16UC1);
  EXPECT_EQ(tables->warped.type(), CV_8UC3);
  for (const cv::Mat & m : {tables->remap1, tables->remap2, tables->warped}) {
    EXPECT_EQ(m.size(), cv::Size(913, 1024));
  }
  // The image centre lies 300 pixels ahead on the camera's ground line.
  const cv::Point2d centre = source_of(*tables, 300, 512);
  EXPECT_NEAR(centre.x, 320.0, 0.5);
  EXPECT_NEAR(centre.y, 240.0, 0.5);
  // Outside the wedge (beside the apex) and past the top of the frame: no source.
  for (const cv::Point & p : {cv::Point(1, 0), cv::Point(1, 1023), cv::Point(40, 400)}) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(no_source(*tables, p.x, p.y));
  }
  // Inside the wedge but nearer than the bottom row sees: a source below the frame.
  EXPECT_GT(source_of(*tables, 50, 512).y, 480.0);
  // The far corner lies inside the field of view.
  const cv::Point2d far = source_of(*tables, 912, 0);
  EXPECT_GE(far.x, 0.0);
  EXPECT_LT(far.y, 1.0);
}

TEST(RemapTables, RangeLimitCropsTheWidthAndTheFan)
{
  const auto tables = build_remap_tables(
    geometry(45.0, 200.0, 0.05), fov_intrinsics(640, 480), std::nullopt, 640, 480);
  ASSERT_TRUE(tables);
  EXPECT_EQ(tables->out_w, 16);
  EXPECT_EQ(tables->out_h, 1024);
  // Within the radius of 10 around the apex (0, 512) there is a source, beyond it none.
  EXPECT_FALSE(no_source(*tables, 5, 512));
  EXPECT_TRUE(no_source(*tables, 12, 512));
}

TEST(RemapTables, DistortionOnlyWhenACoefficientIsNotZero)
{
  const Intrinsics k = fov_intrinsics(640, 480);
  const auto plain = build_remap_tables(geometry(45.0), k, std::nullopt, 640, 480);
  ASSERT_TRUE(plain);
  for (const auto & d : {std::vector<double>{}, std::vector<double>{0, 0, 0, 0, 0}}) {
    const auto same = build_remap_tables(geometry(45.0), k, d, 640, 480);
    ASSERT_TRUE(same);
    EXPECT_TRUE(same_tables(*plain, *same));
  }
  // Six coefficients are padded to a length OpenCV takes.
  const auto barrel = build_remap_tables(
    geometry(45.0), k, std::vector<double>{-0.2, 0.05, 0, 0, 0, 0.01}, 640, 480);
  ASSERT_TRUE(barrel);
  EXPECT_FALSE(same_tables(*plain, *barrel));
  // Barrel distortion pulls the raw position of an off-centre point toward the centre.
  const cv::Point2d ideal = source_of(*plain, 300, 300);
  const cv::Point2d raw = source_of(*barrel, 300, 300);
  EXPECT_LT(std::hypot(raw.x - 320, raw.y - 240), std::hypot(ideal.x - 320, ideal.y - 240));
  // The apex row's centre line stays on the principal column.
  EXPECT_NEAR(source_of(*barrel, 300, 512).x, 320.0, 0.5);
}

TEST(RemapTables, FailuresOfTheBuild)
{
  // No homography: nothing, no exception.
  OverheadGeometry low = geometry(45.0);
  low.camera_height = -1.0;
  EXPECT_FALSE(build_remap_tables(low, fov_intrinsics(640, 480), std::nullopt, 640, 480));
  // An output wider than remap takes is refused before anything of its size is allocated.
  EXPECT_THROW(
    build_remap_tables(geometry(45.0, 100000.0), fov_intrinsics(640, 480), std::nullopt, 640, 480),
    std::runtime_error);
}

TEST(InverseHomography, SingularMatricesAreRefused)
{
  const cv::Mat inverse = korvane_control::inverse_homography(
    (cv::Mat_<double>(3, 3) << 2, 0, 4, 0, 4, 8, 0, 0, 1));
  ASSERT_EQ(inverse.type(), CV_32F);
  EXPECT_FLOAT_EQ(inverse.at<float>(0, 0), 0.5f);
  EXPECT_FLOAT_EQ(inverse.at<float>(0, 2), -2.0f);
  EXPECT_FLOAT_EQ(inverse.at<float>(1, 2), -2.0f);
  for (const cv::Mat & singular : {cv::Mat(cv::Mat::zeros(3, 3, CV_64F)),
      cv::Mat((cv::Mat_<double>(3, 3) << 1, 2, 3, 2, 4, 6, 0, 0, 1))})
  {
    EXPECT_THROW(korvane_control::inverse_homography(singular), std::runtime_error);
  }
}

TEST(RemapTables, WarpPaintsTheFanAndLeavesTheRestBlack)
{
  auto tables = build_remap_tables(geometry(45.0), fov_intrinsics(640, 480), std::nullopt, 640, 480);
  ASSERT_TRUE(tables);
  const unsigned char * buffer = tables->warped.data;
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(40, 160, 220));
  korvane_control::warp_frame(frame, *tables);
  EXPECT_EQ(tables->warped.data, buffer);
  EXPECT_EQ(tables->warped.at<cv::Vec3b>(512, 300), cv::Vec3b(40, 160, 220));
  EXPECT_EQ(tables->warped.at<cv::Vec3b>(0, 1), cv::Vec3b(0, 0, 0));
}

// Pixels without a source are kept wholly outside the frame only to spare remap its per-pixel
// border path: the image must be the one that their marker's own position, (-1, -1) with no
// fraction, gives, at the frame's edges and under distortion too.
TEST(RemapTables, PixelsWithoutASourceGiveTheImageOfTheMarker)
{
  auto tables = build_remap_tables(geometry(45.0), fov_intrinsics(640, 480),
    std::vector<double>{-0.2, 0.05, 0, 0, 0}, 640, 480);
  ASSERT_TRUE(tables);
  RemapTables marked = *tables;
  marked.remap1 = tables->remap1.clone();
  marked.warped = cv::Mat(tables->warped.size(), tables->warped.type());
  int unsourced = 0;
  for (int r = 0; r < tables->out_h; ++r) {
    for (int c = 0; c < tables->out_w; ++c) {
      if (no_source(*tables, c, r)) {
        ++unsourced;
        marked.remap1.at<cv::Vec2s>(r, c) = cv::Vec2s(-1, -1);
      }
    }
  }
  EXPECT_GT(unsourced, 0);
  cv::Mat frame(480, 640, CV_8UC3);
  cv::randu(frame, cv::Scalar::all(1), cv::Scalar::all(256));
  korvane_control::warp_frame(frame, *tables);
  korvane_control::warp_frame(frame, marked);
  EXPECT_EQ(cv::norm(tables->warped, marked.warped, cv::NORM_INF), 0.0);
}
