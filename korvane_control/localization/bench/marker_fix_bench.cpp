// Time of one vision document through the node's vision callback (3 mapped tags, odom to
// base in the buffer, a tag fix from the first of them), against a plain nlohmann::json parse
// of the same text; and of the re-acquisition vote of one rejected candidate over a minute of
// kept ones, against one pass over them. Each pair is timed in turns in the same run. Exit 1
// when a ratio is above its bound (2.0, 4.0), the timed documents gave no tag fix (the
// localization source the node publishes afterwards is not a tag), or the timed candidate was
// not rejected.
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_report.hpp"
#include "bench_timing.hpp"
#include "korvane_localization/marker_fix_node.hpp"
#include "tf2_ros/transform_broadcaster.h"

namespace
{

using korvane_localization::FixAcquisition;
using korvane_localization::FixCandidate;
using korvane_localization::Pose2D;

// A minute of a 15 Hz camera while the fix is right: tags 1 and 2 agree with it, tags 3 and 4
// (one plate, 1 m wrong in the map) take turns with them every 4 s and are rejected, as many as
// the fix's own, so they never win. Then one more candidate of the plate: its vote over the
// minute kept, against one pass over the same candidates that finds where each puts the robot
// now and how far that is from the fix (the least any vote over them does). The acquisition is
// copied before each timed candidate, in the reference too, so that every one meets the same
// minute.
bool time_the_vote()
{
  FixAcquisition acquisition(korvane_localization::JumpLimits{});
  std::vector<Pose2D> map_odom;  // of each candidate, for the reference
  for (int i = 0; i < 900; ++i) {
    const double t = i / 15.0;
    const bool plate = static_cast<int>(t / 4.0) % 2 == 1;
    const Pose2D odom{0.05 * t, 0.0, 0.0};
    const FixCandidate candidate{
      (plate ? 3 : 1) + static_cast<int>(t / 2.0) % 2, std::llround(t * 1e9),
      {odom.x + (plate ? 1.0 : 0.0) + 0.015 * std::sin(1.7 * i), 0.015 * std::cos(2.3 * i),
        0.017 * std::sin(0.9 * i)}, odom};
    acquisition.consider(candidate, odom, true);
    map_odom.push_back(
      korvane_localization::map_odom_from_robot_pose(candidate.robot_map, candidate.odom_base));
  }
  const Pose2D odom{3.0, 0.0, 0.0};
  const FixCandidate plate{3, 60'000'000'000, {4.0, 0.01, 0.0}, odom};
  const korvane_localization::JumpLimits limits;
  FixAcquisition::Outcome outcome = FixAcquisition::Outcome::held;
  std::size_t agreeing = 0;
  const double ratio = korvane_control::bench::compare(
    "the vote over a minute against one pass over it", [&] {
      FixAcquisition copy = acquisition;
      outcome = copy.consider(plate, odom, true).outcome;
    },
    [&] {
      FixAcquisition copy = acquisition;
      std::size_t agree = 0;
      for (const Pose2D & m : map_odom) {
        const Pose2D robot = korvane_localization::robot_pose_from_map_odom(m, odom);
        agree += korvane_localization::jump_excess(
          limits, korvane_localization::correction_between(odom, robot)) ==
        korvane_localization::JumpExcess::none;
      }
      agreeing = agree;
    });
  // About 1.1 in an optimised build and 3 under the sanitizers; a vote that compared every
  // member with every other would be hundreds.
  bool ok = korvane_bench::report_ratio("vote / pass", ratio, 4.0);
  ok &= korvane_bench::report_check(
    "the plate's candidate was rejected and did not win",
    outcome == FixAcquisition::Outcome::rejected);
  std::printf("  candidates that agree with the fix: %zu of %zu\n", agreeing, map_odom.size());
  ok &= korvane_bench::report_check("half the minute agrees with the fix", agreeing == 480);
  return ok;
}

}  // namespace

int main()
{
  korvane_bench::report_title(
    "marker_fix_bench", "vision callback with a tag fix against a JSON parse of the document");
  std::string folder_pattern =
    (std::filesystem::temp_directory_path() / "marker_fix_bench_XXXXXX").string();
  if (::mkdtemp(folder_pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path folder = folder_pattern;
  std::ofstream(folder / "map.yaml") << "resolution: 0.05\norigin: [0.0, 0.0, 0.0]\n";
  std::ofstream(folder / "site.tags.yaml") <<
    "tag_size: 0.16\ntags:\n  - {id: 1, x: 40, y: 0, theta: 180}\n"
    "  - {id: 2, x: 40, y: 20, theta: 180}\n  - {id: 3, x: 40, y: -20, theta: 180}\n";
  setenv("TARVOS_MAP_YAML", (folder / "map.yaml").c_str(), 1);
  setenv("TARVOS_TAGS_YAML", (folder / "site.tags.yaml").c_str(), 1);
  setenv("TARVOS_TAG_USE_IMU", "0", 1);

  rclcpp::init(0, nullptr);
  // The node reads both files here.
  auto node = std::make_shared<korvane_control::MarkerFixNode>();
  std::filesystem::remove_all(folder);
  auto driver = std::make_shared<rclcpp::Node>("marker_fix_bench_driver");
  tf2_ros::TransformBroadcaster broadcaster(*driver);
  geometry_msgs::msg::TransformStamped odom_base;
  odom_base.header.frame_id = "odom";
  odom_base.child_frame_id = "base_footprint";
  odom_base.transform.rotation.w = 1.0;
  broadcaster.sendTransform(odom_base);
  std::string source;
  auto source_sub = driver->create_subscription<std_msgs::msg::String>(
    "/tarvos/tag_localization/source", rclcpp::QoS(10),
    [&source](const std_msgs::msg::String & msg) {source = msg.data;});
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  executor.add_node(driver);
  for (int i = 0; i < 20; ++i) {
    executor.spin_some();
  }

  std::string tags;
  for (int id = 1; id <= 3; ++id) {
    tags += std::string(id > 1 ? "," : "") + "{\"id\":" + std::to_string(id) +
      ",\"centerX\":320.5,\"centerY\":240.25,\"x\":0.01,\"y\":0.02,\"z\":1.5,\"forward\":1.5,"
      "\"right\":0.01,\"up\":0.02,\"pnpForward\":1.5,\"pnpRight\":0.01,\"pnpUp\":0.02,"
      "\"consistentForward\":true,\"range\":1.51,\"tagSizeMeters\":0.16,\"tagPixelWidth\":80.5,"
      "\"tagPixelHeight\":80.25,\"rangeFromPixelWidth\":1.49,\"rangeFromPixelHeight\":1.5,"
      "\"poseMethod\":\"ippe\",\"reprojectionError\":0.42,\"cameraModel\":\"calibrated\","
      "\"tagSizeSource\":\"tag_map\",\"poseImageSource\":\"raw\",\"forwardSource\":\"pnp\","
      "\"poseImageWidth\":640,\"poseImageHeight\":480,\"cameraModelWidth\":640,"
      "\"cameraModelHeight\":480,\"fx\":600.0,\"fy\":600.0,\"cx\":320.0,\"cy\":240.0,"
      "\"pitch\":1.5,\"roll\":-0.5,\"yaw\":" + std::to_string(id) + ".5}";
  }
  std_msgs::msg::String document;
  document.data = "{\"found\":true,\"x\":320,\"y\":240,\"area\":6400,\"width\":80,\"height\":80,"
    "\"objectCount\":3,\"tags\":[" + tags + "]}";

  // Tag 2 alone, seen from where tag 1 puts the robot: its candidate is held, and the timed
  // documents' first agrees with it and gives the first fix, so that they time later fixes.
  std_msgs::msg::String other_tag;
  other_tag.data = "{\"tags\":[{\"id\":2,\"pnpForward\":1.5,\"pnpRight\":-1.0,\"pnpUp\":0.02,"
    "\"yaw\":1.5,\"pitch\":1.5,\"roll\":-0.5,\"reprojectionError\":0.42}]}";
  node->on_vision(other_tag);
  node->on_vision(other_tag);

  const double ratio = korvane_control::bench::compare(
    "on_vision (3 tags) against nlohmann::json::parse", [&] {node->on_vision(document);},
    [&] {
      volatile auto size = nlohmann::json::parse(document.data).size();
      (void)size;
    });
  bool ok = korvane_bench::report_ratio("on_vision / parse", ratio, 2.0);
  // The node publishes its localization source on its 50 ms timer.
  source.clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (source.empty() && std::chrono::steady_clock::now() < deadline) {
    executor.spin_some(std::chrono::milliseconds(10));
  }
  std::printf("  localization source after the timed documents: %s\n", source.c_str());
  ok &= korvane_bench::report_check("the documents gave a tag fix", source.rfind("tag:", 0) == 0);

  ok &= time_the_vote();

  executor.remove_node(node);
  executor.remove_node(driver);
  node.reset();
  driver.reset();
  rclcpp::shutdown();
  return ok ? 0 : 1;
}
