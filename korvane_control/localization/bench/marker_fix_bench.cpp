// Time of one vision document through the node's vision callback (3 mapped tags, odom to
// base in the buffer), against a plain nlohmann::json parse of the same text, the two timed in
// turns in the same run. Exit 1 when the ratio is above 2.0 or the timed documents gave no tag
// fix (the localization source the node publishes afterwards is not a tag).
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_report.hpp"
#include "bench_timing.hpp"
#include "korvane_localization/marker_fix_node.hpp"
#include "tf2_ros/transform_broadcaster.h"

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

  executor.remove_node(node);
  executor.remove_node(driver);
  node.reset();
  driver.reset();
  rclcpp::shutdown();
  return ok ? 0 : 1;
}
