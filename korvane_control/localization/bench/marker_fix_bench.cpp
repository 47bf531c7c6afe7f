// Time of one vision document through the node's vision callback (3 mapped tags, odom to
// base in the buffer), against a plain nlohmann::json parse of the same text, on two paths:
// - a fix held: every timed document agrees with the node's tag fix and is blended into it;
// - a fresh fix: every timed document goes to a node of its own that holds a candidate of a
//   second tag and no fix yet, and takes the node's first fix from the two.
// And the re-acquisition vote of one rejected candidate over a minute of kept ones, against
// one pass over them. Each pair is timed in turns in the same run. Exit 1 when a ratio is
// above its bound (kHeldBound, kFreshBound, kVoteBound), when a timed document did not move
// map to odom (each accepted fix broadcasts it), when a fresh node had a fix before its timed
// document or no tag fix after it (the localization source it publishes), or when the timed
// candidate of the vote was not rejected.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_report.hpp"
#include "bench_timing.hpp"
#include "korvane_localization/marker_fix_node.hpp"
#include "rcutils/logging.h"
#include "tf2_msgs/msg/tf_message.hpp"
#include "tf2_ros/transform_broadcaster.h"
#include "warm_heap.hpp"

namespace
{

using korvane_localization::FixAcquisition;
using korvane_localization::FixCandidate;
using korvane_localization::Pose2D;

// Measured at 1.97 to 2.57 with a fix held, 1.80 to 2.09 taking a fresh fix and 0.97 to 1.10
// for the vote; each fails when the code it times burns its processor time twice (4.3 to 4.7,
// 4.3 to 4.6 and 2.08 to 2.10).
constexpr double kHeldBound = 3.2;
constexpr double kFreshBound = 2.8;
constexpr double kVoteBound = 1.6;

// A minute of a 15 Hz camera while the fix is right, in turns of 5 s: tag 1 agrees with it
// for 3 s, then one of tags 3 and 4 (one plate, 1 m wrong in the map) for 2 s, rejected. (The
// streaks against the fix never settle here, and one tag confirms it, so the plate is neither
// ignored nor decides anything.) Then, 2 s after the last, a candidate of tag 5 where the
// plate puts the robot: with tag 1 out of view, its vote over the candidates of the minute
// kept, against one pass over the minute's candidates that finds where each puts the robot
// now and how far that is from the fix (the least any vote over them does). Each timed
// candidate meets a copy of the acquisition made off the clock, so that every one meets the
// same minute.
bool time_the_vote()
{
  korvane_localization::AcquisitionSettings settings;
  settings.lost_on_disagreement_ns = 3'600'000'000'000;
  std::int64_t now_ns = 0;
  FixAcquisition acquisition(settings, [&now_ns] {return now_ns;});
  acquisition.seed(0.1, 0.035);
  const auto candidate_at = [](std::int64_t tag, double t, const Pose2D & robot) {
      const Pose2D odom{0.05 * t, 0.0, 0.0};
      return FixCandidate{tag, std::llround(t * 1e9), robot, odom,
        {robot.x + 2.0, robot.y, 3.14159265358979323846}, 2.0};
    };
  std::vector<Pose2D> map_odom;  // of each candidate, for the reference
  for (int i = 0; i < 900; ++i) {
    const double t = i / 15.0;
    const int turn = static_cast<int>(t / 5.0);
    const bool plate = t - 5.0 * turn >= 3.0;
    const double x = 0.05 * t;
    const FixCandidate candidate = candidate_at(
      plate ? 3 + turn % 2 : 1, t, {x + (plate ? 1.0 : 0.0) + 0.015 * std::sin(1.7 * i),
        0.015 * std::cos(2.3 * i), 0.017 * std::sin(0.9 * i)});
    now_ns = candidate.time_ns;
    acquisition.carry(candidate.odom_base, false, 0.0);
    acquisition.consider(candidate, Pose2D{x, 0.0, 0.0}, true);
    map_odom.push_back(
      korvane_localization::map_odom_from_robot_pose(candidate.robot_map, candidate.odom_base));
  }
  const double t = 900 / 15.0 + 2.0;
  const FixCandidate plate = candidate_at(5, t, {0.05 * t + 1.0, 0.01, 0.0});
  const Pose2D odom = plate.odom_base;
  now_ns = plate.time_ns;
  acquisition.carry(odom, false, 0.0);
  const korvane_localization::JumpLimits limits;
  FixAcquisition::Outcome outcome = FixAcquisition::Outcome::held;
  std::size_t agreeing = 0;
  constexpr int kTurns = 21;
  constexpr int kRepeats = 20;
  std::vector<FixAcquisition> copies;
  std::size_t next = 0;
  const double ratio = korvane_control::bench::compareBestOfTurns(
    "the vote over a minute against one pass over it", [&] {
      outcome = copies.at(next++).consider(plate, odom, true).outcome;
    },
    [&] {
      std::size_t agree = 0;
      for (const Pose2D & m : map_odom) {
        const Pose2D robot = korvane_localization::robot_pose_from_map_odom(m, odom);
        agree += korvane_localization::jump_excess(
          limits, korvane_localization::correction_between(odom, robot)) ==
        korvane_localization::JumpExcess::none;
      }
      agreeing = agree;
    }, kTurns, kRepeats, [&] {
      copies.assign(kRepeats, acquisition);
      next = 0;
    }).ratio;
  // A vote that compared every member with every other would be hundreds.
  bool ok = korvane_bench::report_ratio("vote / pass", ratio, kVoteBound);
  ok &= korvane_bench::report_check(
    "the candidate where the plate puts the robot was rejected and did not win",
    outcome == FixAcquisition::Outcome::rejected);
  std::printf("  candidates that agree with the fix: %zu of %zu\n", agreeing, map_odom.size());
  ok &= korvane_bench::report_check("three fifths of the minute agree with the fix",
    agreeing == 540);
  return ok;
}

// What the benchmark's driver node hears: the localization sources the nodes publish and
// the map to odom transforms they broadcast.
struct Listener
{
  std::vector<std::string> sources;
  std::size_t map_odom_broadcasts = 0;
};

// Runs `executor` until nothing is left to do.
void drain(rclcpp::executors::SingleThreadedExecutor & executor)
{
  executor.spin_all(std::chrono::seconds(1));
}

// Tag 2 alone, seen from where tag 1 puts the robot: twice makes its candidate held (the first
// time only counts towards stability). The next document of three tags counts towards the
// stability of its own best tag; the one after it agrees with the held candidate and takes
// the first fix.
const char * const kOtherTag =
  "{\"tags\":[{\"id\":2,\"pnpForward\":1.5,\"pnpRight\":-1.0,\"pnpUp\":0.02,"
  "\"yaw\":1.5,\"pitch\":1.5,\"roll\":-0.5,\"reprojectionError\":0.42}]}";

// Nodes one document short of their first fix, made a batch at a time off the clock; each is
// used up by the timed document that takes its fix.
class FreshNodes
{
public:
  FreshNodes(
    const std_msgs::msg::String & document, std::size_t batch, Listener & heard,
    rclcpp::executors::SingleThreadedExecutor & driver_executor,
    const std::function<void()> & send_odom_base)
  : document_(document), batch_size_(batch), heard_(heard), driver_executor_(driver_executor),
    send_odom_base_(send_odom_base) {}

  ~FreshNodes() {release();}
  FreshNodes(const FreshNodes &) = delete;
  FreshNodes & operator=(const FreshNodes &) = delete;

  // Checks the batch used so far and makes a new one.
  void prepare()
  {
    release();
    for (std::size_t i = 0; i < batch_size_; ++i) {
      // A name of its own: nodes of one name share one logger and one /rosout publisher.
      const std::string name = "marker_fix_node_fresh_" + std::to_string(made_++);
      if (rcutils_logging_set_logger_level(name.c_str(), RCUTILS_LOG_SEVERITY_WARN) !=
        RCUTILS_RET_OK)
      {
        std::fprintf(stderr, "could not quieten %s\n", name.c_str());
      }
      batch_.push_back(std::make_shared<korvane_control::MarkerFixNode>(
          rclcpp::NodeOptions().arguments({"--ros-args", "-r", "__node:=" + name})));
      executor_.add_node(batch_.back());
    }
    send_odom_base_();
    drain(executor_);
    std_msgs::msg::String other_tag;
    other_tag.data = kOtherTag;
    for (const auto & node : batch_) {
      node->on_vision(other_tag);
      node->on_vision(other_tag);
      node->on_vision(document_);
    }
    without_fix_before_ += count_tag_sources(batch_.size()) == 0;
    ++batches_;
  }

  // The timed work: the next node's document.
  void take_fix() {batch_.at(used_++)->on_vision(document_);}

  // Whether every prepared batch was without a tag fix, and every used node has one.
  bool every_fix_fresh() {release(); return without_fix_before_ == batches_;}
  bool every_node_fixed() {release(); return fixed_ == taken_ && taken_ > 0;}
  std::size_t taken() const {return taken_;}

private:
  // How many of the first `nodes` of the batch publish a tag as their source.
  std::size_t count_tag_sources(std::size_t nodes)
  {
    drain(driver_executor_);
    heard_.sources.clear();
    for (std::size_t i = 0; i < nodes; ++i) {
      batch_[i]->on_timer();
    }
    drain(driver_executor_);
    return static_cast<std::size_t>(std::count_if(heard_.sources.begin(), heard_.sources.end(),
      [](const std::string & source) {return source.rfind("tag:", 0) == 0;}));
  }

  void release()
  {
    if (batch_.empty()) {
      return;
    }
    fixed_ += count_tag_sources(used_);
    taken_ += used_;
    used_ = 0;
    for (const auto & node : batch_) {
      executor_.remove_node(node);
    }
    batch_.clear();
  }

  const std_msgs::msg::String & document_;
  const std::size_t batch_size_;
  Listener & heard_;
  rclcpp::executors::SingleThreadedExecutor & driver_executor_;
  std::function<void()> send_odom_base_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::vector<std::shared_ptr<korvane_control::MarkerFixNode>> batch_;
  std::size_t used_ = 0;
  std::size_t taken_ = 0;
  std::size_t fixed_ = 0;
  std::size_t batches_ = 0;
  std::size_t made_ = 0;
  std::size_t without_fix_before_ = 0;
};

}  // namespace

int main()
{
  korvane_bench::report_title("marker_fix_bench",
    "vision callback with a fix held and taking a fresh fix against a JSON parse of the "
    "document; the re-acquisition vote against one pass");
  korvane_bench::keep_freed_memory();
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
  // Every fresh fix logs the new source; a few hundred of those lines are not what is timed.
  if (rcutils_logging_set_logger_level("marker_fix_node", RCUTILS_LOG_SEVERITY_WARN) !=
    RCUTILS_RET_OK)
  {
    std::fprintf(stderr, "could not quieten the node's logger\n");
  }
  // The node reads both files here, as does every fresh one.
  auto node = std::make_shared<korvane_control::MarkerFixNode>();
  auto driver = std::make_shared<rclcpp::Node>("marker_fix_bench_driver");
  tf2_ros::TransformBroadcaster broadcaster(*driver);
  geometry_msgs::msg::TransformStamped odom_base;
  odom_base.header.frame_id = "odom";
  odom_base.child_frame_id = "base_footprint";
  odom_base.transform.rotation.w = 1.0;
  const auto send_odom_base = [&] {broadcaster.sendTransform(odom_base);};
  send_odom_base();
  Listener heard;
  auto source_sub = driver->create_subscription<std_msgs::msg::String>(
    "/tarvos/tag_localization/source", rclcpp::QoS(100),
    [&heard](const std_msgs::msg::String & msg) {heard.sources.push_back(msg.data);});
  // Deep enough for every broadcast of the timed documents between two drains.
  auto tf_sub = driver->create_subscription<tf2_msgs::msg::TFMessage>(
    "/tf", rclcpp::QoS(4096), [&heard](const tf2_msgs::msg::TFMessage & msg) {
      for (const auto & transform : msg.transforms) {
        heard.map_odom_broadcasts += transform.child_frame_id == "odom";
      }
    });
  rclcpp::executors::SingleThreadedExecutor executor;
  rclcpp::executors::SingleThreadedExecutor driver_executor;
  executor.add_node(node);
  driver_executor.add_node(driver);
  drain(executor);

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
  const auto parse = [&] {
      volatile auto size = nlohmann::json::parse(document.data).size();
      (void)size;
    };

  // A fix held: the warm-up's documents give the node its first fix, and every timed one is
  // accepted and blended into it.
  std_msgs::msg::String other_tag;
  other_tag.data = kOtherTag;
  node->on_vision(other_tag);
  node->on_vision(other_tag);
  node->on_vision(document);
  node->on_vision(document);
  drain(driver_executor);
  heard.map_odom_broadcasts = 0;
  std::size_t held_calls = 0;
  const double held = korvane_control::bench::compare(
    "on_vision (3 tags) with a fix held against nlohmann::json::parse",
    [&] {
      node->on_vision(document);
      ++held_calls;
    }, parse);
  drain(driver_executor);
  std::printf("  map to odom broadcast by %zu of %zu timed documents\n", heard.map_odom_broadcasts,
    held_calls);
  bool ok = korvane_bench::report_ratio("on_vision with a fix held / parse", held, kHeldBound);
  ok &= korvane_bench::report_check("every timed document was accepted into the fix",
    held_calls > 0 && heard.map_odom_broadcasts == held_calls);
  // The node publishes its localization source on its 50 ms timer.
  heard.sources.clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (heard.sources.empty() && std::chrono::steady_clock::now() < deadline) {
    executor.spin_some(std::chrono::milliseconds(10));
    driver_executor.spin_some();
  }
  const std::string source = heard.sources.empty() ? "" : heard.sources.back();
  std::printf("  localization source after the timed documents: %s\n", source.c_str());
  ok &= korvane_bench::report_check("the documents gave a tag fix", source.rfind("tag:", 0) == 0);

  // A fresh fix: every timed document on a node of its own.
  constexpr int kFreshTurns = 21;
  constexpr int kFreshBatch = 10;
  {
    FreshNodes fresh(document, kFreshBatch, heard, driver_executor, send_odom_base);
    const double ratio = korvane_control::bench::compareBestOfTurns(
      "on_vision (3 tags) taking a fresh fix against nlohmann::json::parse",
      [&] {fresh.take_fix();}, parse, kFreshTurns, kFreshBatch, [&] {fresh.prepare();}).ratio;
    ok &= korvane_bench::report_ratio("on_vision taking a fresh fix / parse", ratio, kFreshBound);
    ok &= korvane_bench::report_check("no fresh node had a tag fix before its timed document",
      fresh.every_fix_fresh());
    const bool fixed = fresh.every_node_fixed();
    std::printf("  %zu fresh fixes timed\n", fresh.taken());
    ok &= korvane_bench::report_check("every timed document took its node's first fix", fixed);
  }
  std::filesystem::remove_all(folder);

  ok &= time_the_vote();

  executor.remove_node(node);
  driver_executor.remove_node(driver);
  node.reset();
  driver.reset();
  rclcpp::shutdown();
  return ok ? 0 : 1;
}
