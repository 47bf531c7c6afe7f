// The tag localization node: map to odom from AprilTag sightings of the vision node, gated
// against jumps and smoothed, with the IMU steering the heading between fixes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geometry_msgs/msg/pose_with_covariance_stamped.hpp"
#include "geometry_msgs/msg/transform_stamped.hpp"
#include "korvane_common/absence_watch.hpp"
#include "korvane_common/node_settings.hpp"
#include "korvane_common/value.hpp"
#include "korvane_localization/fix_acquisition.hpp"
#include "korvane_localization/geometry.hpp"
#include "korvane_localization/observation_gate.hpp"
#include "korvane_localization/odometry_learning.hpp"
#include "korvane_localization/tag_map.hpp"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/imu.hpp"
#include "std_msgs/msg/bool.hpp"
#include "std_msgs/msg/string.hpp"
#include "tf2_ros/buffer.h"
#include "tf2_ros/transform_broadcaster.h"
#include "tf2_ros/transform_listener.h"

namespace korvane_control
{

class MarkerFixNode : public rclcpp::Node
{
public:
  /// Reads every setting once (paths from the environment, the rest from parameters whose
  /// defaults come from TARVOS_TAG_ variables), loads the tag map and starts the topics and
  /// the 50 ms timer. Throws korvane_common::ValueError when TARVOS_TAG_MIN_STABLE_FRAMES
  /// holds no whole number.
  explicit MarkerFixNode(const rclcpp::NodeOptions & options = rclcpp::NodeOptions());

  // The node's parameters, in their order of declaration, with the defaults the environment
  // gives now.
  static std::vector<korvane_common::SettingRow> settings_table();

  void log_startup();
  std::string localization_gate_summary() const;

  void on_vision(const std_msgs::msg::String & msg);
  void warn_on_tag_size_mismatch(const korvane_common::Value & detections);
  void on_imu(const sensor_msgs::msg::Imu & msg);
  std::optional<double> fresh_imu_yaw();
  void update_imu_reference(double robot_map_yaw);
  // With the robot at `odom_base_pose`, the newest odometry pose.
  void apply_imu_yaw_to_map_odom(const korvane_localization::Pose2D & odom_base_pose);
  std::optional<geometry_msgs::msg::TransformStamped> lookup_odom_base();
  // The newest odometry pose, which carries the fix's bound; none while the lookup fails.
  std::optional<korvane_localization::Pose2D> carried_odom_base();
  static korvane_localization::Pose2D pose_from_transform(
    const geometry_msgs::msg::TransformStamped & tf);
  void set_map_odom(
    const korvane_localization::Pose2D & pose, const std::string & source,
    std::optional<double> robot_map_yaw = std::nullopt);
  void broadcast_map_odom();
  // The WARN, when due, that odom_frame to base_frame is missing: without it no tag fix or
  // initial pose can be taken, and the node would otherwise wait without a word.
  void watch_odometry_link();
  void on_timer();
  void on_initial_pose(const geometry_msgs::msg::PoseWithCovarianceStamped & msg);
  bool apply_initial_pose(
    const geometry_msgs::msg::PoseWithCovarianceStamped & msg, bool warn_if_unavailable);

private:
  using Verdict = korvane_localization::FixAcquisition::Verdict;

  // The steps of on_vision, in the order it takes them.
  void warn_on_empty_tag_map(const korvane_common::Value & detections);
  void warn_on_unknown_tags(const std::vector<std::int64_t> & unknown_ids);
  // Counts a document whose best tag is `tag_id` into the run of such documents; true once the
  // run is long enough for its sighting to be offered as a fix.
  bool count_stable_sighting(std::int64_t tag_id);
  // Offers the sighting to the fix acquisition and stores the fix it lets through.
  // `odom_base_pose` is odometry at the frame's moment, `newest_odom_base` the newest.
  void take_tag_fix(
    const korvane_localization::TagObservation & observation,
    const korvane_localization::Pose2D & odom_base_pose,
    const korvane_localization::Pose2D & newest_odom_base);
  // Odometry at `time_ns` of the node clock, from the transform history; absent when the
  // history does not reach it.
  std::optional<korvane_localization::Pose2D> odom_base_at(std::int64_t time_ns) const;
  // Odometry at the moment of the newest IMU sample, else `newest_odom_base`.
  korvane_localization::Pose2D odom_base_at_imu(
    const korvane_localization::Pose2D & newest_odom_base) const;
  // The robot's map heading under `new_map_odom` at the newest IMU sample's moment, which the
  // IMU yaw reference pairs with that sample.
  double robot_yaw_at_imu(
    const korvane_localization::Pose2D & new_map_odom,
    const korvane_localization::Pose2D & newest_odom_base) const;
  // The robot in the map with the fix's bound, and whether the fix is confirmed, with the
  // broadcast stamped `stamp`; nothing before the first fix.
  void publish_fix(const builtin_interfaces::msg::Time & stamp);
  void log_held_fix(std::int64_t tag_id, const korvane_localization::Pose2D & candidate) const;
  // The WARN of each tag the verdict ignores from now on, which the gate then refuses.
  void warn_ignored_tags(const Verdict & verdict);
  // A rejected sighting or a lost localization: the due report, the "lost" source and a new run.
  void refuse_fix(const Verdict & verdict, std::int64_t tag_id);
  void warn_jump_rejected(const Verdict & verdict, std::int64_t tag_id) const;
  void warn_reacquired(
    const Verdict & verdict, const korvane_localization::Pose2D & current,
    const korvane_localization::Pose2D & odom_base_pose) const;
  // What the sighting the acquisition let through teaches: an accepted one measures
  // odometry's distance scale over the stretch since the last, a new fix starts a new
  // stretch on it.
  void learn_from_sighting(
    const Verdict & verdict, const korvane_localization::Pose2D & candidate,
    const korvane_localization::Pose2D & current, const korvane_localization::Pose2D & tag_pose,
    double range);
  // The distance scale's learning, from the declared rate down to this floor.
  void start_learning(double per_m_floor);
  // A new fix: the scale's stretch starts again on it.
  void restart_learning();
  // The bound's distance rate from what the learned scale leaves of odometry's error.
  void refresh_learned_rates();
  void log_accepted_fix(
    const korvane_localization::TagObservation & observation, const Verdict & verdict,
    const korvane_localization::Pose2D & candidate, const korvane_localization::Pose2D & current,
    const korvane_localization::Pose2D & blended) const;

  // Settings, fixed after the constructor.
  std::string map_yaml;
  std::string tags_yaml;
  std::string map_frame;
  std::string odom_frame;
  std::string base_frame;
  bool use_odom = true;
  bool use_imu = true;
  bool use_imu_yaw = true;
  std::string imu_topic;
  double imu_timeout = 0.75;
  korvane_localization::Transform2D base_from_camera{0.0, 0.0, 0.0};
  // How long before its arrival a document's frame was taken.
  std::int64_t camera_delay_ns = 0;
  std::optional<double> _expected_tag_size;
  // The sighting gates, blending settings and tag map.
  std::unique_ptr<korvane_localization::ObservationGate> gate;
  // The first fix, the jump gate and re-acquisition, on the gate's correction limits.
  std::unique_ptr<korvane_localization::FixAcquisition> acquisition;
  // What the tags along the drive have taught of odometry's distance scale; absent with
  // learn_odometry off.
  std::optional<korvane_localization::DistanceScale> distance_scale;

  std::unique_ptr<tf2_ros::Buffer> tf_buffer;
  std::shared_ptr<tf2_ros::TransformListener> tf_listener;
  std::unique_ptr<tf2_ros::TransformBroadcaster> tf_broadcaster;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr source_pub;
  // The fix with its bound, and whether it is confirmed, with every broadcast while there is
  // a fix.
  rclcpp::Publisher<geometry_msgs::msg::PoseWithCovarianceStamped>::SharedPtr pose_pub;
  rclcpp::Publisher<std_msgs::msg::Bool>::SharedPtr confirmed_pub;
  rclcpp::Subscription<std_msgs::msg::String>::SharedPtr sub;
  rclcpp::Subscription<geometry_msgs::msg::PoseWithCovarianceStamped>::SharedPtr
    initial_pose_sub;
  rclcpp::Subscription<sensor_msgs::msg::Imu>::SharedPtr imu_sub;
  rclcpp::TimerBase::SharedPtr timer;

  // Run-time state; the callbacks run one at a time on the node's executor thread.
  korvane_localization::Pose2D map_odom{0.0, 0.0, 0.0};
  std::string localization_source = "odom_imu_fallback";
  std::optional<geometry_msgs::msg::PoseWithCovarianceStamped> pending_initial_pose;
  std::optional<double> latest_imu_yaw;
  std::optional<rclcpp::Time> latest_imu_time;
  std::optional<double> imu_yaw_offset;
  bool warned_imu_wait = false;
  bool warned_empty_tag_map = false;
  bool warned_unknown_tags = false;
  bool warned_initial_pose_wait = false;
  bool warned_tag_size_mismatch = false;
  std::optional<std::int64_t> last_best_tag_id;
  std::int64_t stable_count = 0;
  bool tag_fix_received = false;
  // odom_frame to base_frame missing for longer than 1 s of the node clock is warned of, then
  // at most every 10 s.
  korvane_common::AbsenceWatch odometry_link{1000000000, 10000000000};
};

}  // namespace korvane_control
