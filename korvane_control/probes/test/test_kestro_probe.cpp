// The distance-sensor probe against the distance-sensor node itself, hosted by the stand-in
// control_server over the simulated board, and against no node at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "control_server_fixture.hpp"
#include "kestro_can_sensor.hpp"
#include "korvane_components/kestro.hpp"
#include "korvane_probes/kestro_probe.hpp"
#include "korvane_probes/zone_grid.hpp"
#include "log_capture.hpp"
#include "probe_harness.hpp"
#include "wait_until.hpp"

namespace
{

using korvane_control::Kestro;
using korvane_control::testing::CanSensor;
using korvane_control::testing::ControlServer;
using korvane_control::testing::LogCapture;
using korvane_control::testing::RosSession;
using korvane_control::testing::Spinner;
using korvane_control::testing::fixture_path;
using korvane_control::testing::inject_frame;
using korvane_control::testing::kCanId;
using korvane_control::testing::wait_until;
using std::chrono::milliseconds;

// Checks what the probe logs, first with the sensor node running on a simulated board and then
// with nothing to answer it. In the first test a frame goes in at the board, passes through the
// hosted node, reaches the probe over its topics and service, and comes out as log lines. The
// probe is judged by that captured log, so the capture is set up before any probe is built.
// Matches counted here are on a line's full text at one severity.
size_t count(const LogCapture & log, int severity, const std::string & text)
{
  size_t n = 0;
  for (const auto & t : log.texts("kestro_probe", severity)) {
    n += t == text ? 1 : 0;
  }
  return n;
}

TEST(KestroProbeWithDevice, PrintsTheNodesFramesAndAsksForItsMinimum)
{
  RosSession ros;
  LogCapture log;
  CanSensor sensor;
  ControlServer server(fixture_path("no_devices.yaml"), {
      rclcpp::Parameter("kestro.sensors", std::vector<std::string>{"kestro"}),
      rclcpp::Parameter("kestro.kestro.transport", "can"),
      rclcpp::Parameter("kestro.kestro.can_id", static_cast<int>(kCanId)),
      rclcpp::Parameter("kestro.kestro.publish_rate_hz", 50),
      rclcpp::Parameter("kestro.kestro.publish_outputs",
        std::vector<std::string>{"zones", "grid"})});
  sensor.attach(server.sim());
  server.initialize(&Kestro::initialize);
  ASSERT_EQ(server.nodes().size(), 1u);
  server.start();

  auto probe = std::make_shared<KestroProbe>(rclcpp::NodeOptions(),
      ProbeTiming{milliseconds(150), milliseconds(2000)});
  // Declared after the probe and the server, so it is destroyed first: the spinning thread is
  // joined while both still exist.
  Spinner spinner({probe});
  // Before the first frame the node has no zone to answer with.
  ASSERT_TRUE(wait_until([&] {
      return count(log, RCUTILS_LOG_SEVERITY_WARN,
      "service get_min_distance failed: no valid zones") >= 1;
    }));

  // Three cells stand out from the 1200 mm background. Index 8 is the centre of 16 zones (16 / 2)
  // and gives center=777; index 5 holds the minimum, 250; index 2 is -1, which prints as "off" and
  // must not win the minimum although it is the smallest number.
  std::vector<int16_t> frame(16, 1200);
  frame[8] = 777;
  frame[5] = 250;
  frame[2] = -1;
  inject_frame(server.sim(), 7, frame);
  ASSERT_TRUE(wait_until([&] {
      return count(log, RCUTILS_LOG_SEVERITY_INFO, "service get_min_distance: 250 mm") >= 1;
    }));
  const auto info = log.texts("kestro_probe", RCUTILS_LOG_SEVERITY_INFO);
  const auto header = std::find(info.begin(), info.end(),
      "  0 | zones seq=7 count=16 center=777 mm");
  ASSERT_NE(header, info.end());
  const auto rows = korvane_probes::zone_rows(16, frame);
  ASSERT_EQ(rows.size(), 4u);
  // The header and its four rows make five lines. Without this check the range header + 1 to
  // header + 5 could run past the end of the vector.
  ASSERT_GE(info.end() - header, 5);
  EXPECT_EQ(std::vector<std::string>(header + 1, header + 5), rows);
  // Spelled out so that one row is checked independently of zone_rows, which supplies the other
  // expectations.
  EXPECT_EQ(rows[0], "  1200 mm 1200 mm     off 1200 mm");
  EXPECT_EQ(count(log, RCUTILS_LOG_SEVERITY_INFO, "nearest valid zone: 0.250 m"), 1u);
  // The range line comes before the answer that the following tick brings.
  const auto nearest = std::find(info.begin(), info.end(), "nearest valid zone: 0.250 m");
  const auto answer = std::find(info.begin(), info.end(), "service get_min_distance: 250 mm");
  EXPECT_LT(nearest - info.begin(), answer - info.begin());
  // The node publishes a frame once: one header.
  EXPECT_EQ(std::count_if(info.begin(), info.end(), [](const std::string & t) {
      return t.find("| zones seq=") != std::string::npos;
    }), 1);
}

TEST(KestroProbeWithoutDevice, WarnsAtEveryTickAndNothingElse)
{
  RosSession ros;
  LogCapture log;
  auto probe = std::make_shared<KestroProbe>(rclcpp::NodeOptions(),
      ProbeTiming{milliseconds(30), milliseconds(30)});
  Spinner spinner({probe});
  ASSERT_TRUE(wait_until([&] {return log.lines_of("kestro_probe").size() >= 4;}));
  const auto lines = log.lines_of("kestro_probe");
  EXPECT_EQ(lines[0].text, "listening on /kestro/zones and /kestro/min_range");
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].severity, RCUTILS_LOG_SEVERITY_WARN);
    EXPECT_EQ(lines[i].text, "kestro_cmd service not available");
  }
}

}  // namespace
