// AprilTag map localization for Tarvos tag navigation mode.
//
// This node consumes the vision pipeline's JSON tag detections and a saved
// ``*.tags.yaml`` map. It publishes ``map -> odom`` from the best visible mapped
// tag while wheel odometry and optional IMU yaw continue to handle motion between
// tag corrections.
#include "korvane_localization/marker_fix_node.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "korvane_common/conversions.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_common/json_reader.hpp"
#include "korvane_common/node_settings.hpp"
#include "korvane_common/number_text.hpp"
#include "korvane_common/text.hpp"
#include "korvane_localization/value_readers.hpp"
#include "rcutils/logging.h"
#include "tf2/exceptions.h"

namespace korvane_control
{

using korvane_common::double_text;
using korvane_common::format_fixed;
using korvane_common::Value;
using korvane_localization::env_bool;
using korvane_localization::env_float;
using korvane_localization::env_text;
using korvane_localization::normalize_yaw;
using korvane_localization::Pose2D;
using Outcome = korvane_localization::FixAcquisition::Outcome;

namespace
{

constexpr double kPi = 3.14159265358979323846;

double degrees(double radians) {return radians * 180.0 / kPi;}
double radians(double degrees) {return degrees * kPi / 180.0;}

// About how long a camera's frame takes through its driver and the vision node.
constexpr double kDefaultCameraDelayS = 0.06;

// The least drift bound learning brings the IMU's down to, 0.00005 rad/s (10 degrees an
// hour): a MEMS gyro's bias is stable to a few degrees an hour, but it moves with the
// temperature, so what was learned is never taken as exact.
constexpr double kDriftFloor = 0.00005;

std::string optional_text(std::optional<double> value)
{
  return value ? double_text(*value) : std::string("None");
}

// "15, 16": the ids as in a listing, without its brackets.
std::string joined_ids(const std::vector<std::int64_t> & ids)
{
  const std::string listed = korvane_common::list_text(ids);
  return listed.substr(1, listed.size() - 2);
}

bool starts_with(const std::string & text, const char * prefix)
{
  // Searching backwards from position 0 can match at index 0 alone, so this is a prefix test that
  // does not scan the rest of the text. A text shorter than the prefix gives false.
  return text.rfind(prefix, 0) == 0;
}

// The acquisition's settings: the gate's jump limits, blend and stability, the times, the
// bound's rates and a sighting's noise.
korvane_localization::AcquisitionSettings acquisition_settings(
  const korvane_common::DeclaredSettings & p, const korvane_localization::GateSettings & gates)
{
  // Starts from the struct's own defaults and overwrites them. The jump limits, blend factors and
  // frame count come from the gate's settings, where out-of-range factors have already been
  // replaced, and not from the raw parameters; reading them from the parameters here would bring
  // the refused values back.
  korvane_localization::AcquisitionSettings acquiring;
  acquiring.limits = {gates.max_correction_distance, gates.max_correction_yaw_deg};
  acquiring.blend = {gates.correction_alpha_pos, gates.correction_alpha_yaw};
  acquiring.min_stable_frames = gates.min_stable_frames;
  acquiring.lost_after_ns = korvane_localization::lost_after_ns(p.number("lost_after_s"));
  // The last argument is true for durations whose declared range includes 0 and false for the tag
  // group window, whose range starts above 0. Keep it in step with the range in settings_table.
  acquiring.lost_on_disagreement_ns = korvane_localization::duration_setting_ns(
    "lost_on_disagreement_s", p.number("lost_on_disagreement_s"), true);
  acquiring.tag_group_window_ns = korvane_localization::duration_setting_ns(
    "tag_group_window_s", p.number("tag_group_window_s"), false);
  acquiring.rates.per_m = p.number("bound_per_m");
  acquiring.rates.heading_per_rad = p.number("heading_bound_per_rad");
  acquiring.rates.heading_per_s = p.number("heading_bound_per_s");
  acquiring.rates.imu_heading_per_s = p.number("imu_heading_bound_per_s");
  acquiring.noise.position_m = p.number("sighting_bound_m");
  acquiring.noise.position_per_m = p.number("sighting_bound_per_m");
  // The heading noise is declared in degrees but used in radians by SightingNoise, which
  // multiplies it by a range in metres to get a sideways error. It must be converted exactly once,
  // here.
  acquiring.noise.heading = radians(p.number("sighting_heading_bound_deg"));
  acquiring.noise.heading_per_m = radians(p.number("sighting_heading_bound_per_m_deg"));
  acquiring.confirm_bound = p.number("confirm_bound_m");
  return acquiring;
}

// Each default comes from the variable TARVOS_TAG_<NAME>: a number variable that is not a
// finite number is ignored, so only a parameter can bring a refused value. A NaN time-out
// or jump limit would turn its gate off; the gates that 0 or less turns off, the blend
// factors and the scales (which fall back with a WARN) take any finite number.
korvane_common::SettingRow text(
  const char * name, const char * variable, const char * fallback, const char * description)
{
  // The environment is read when the table is built, so the variable sets the declared default and
  // a parameter given to the node can still replace it.
  return korvane_common::text_row(name, env_text(variable, fallback), description)
         .from_variable(variable);
}

korvane_common::SettingRow flag(
  const char * name, const char * variable, bool fallback, const char * description)
{
  return korvane_common::flag_row(name, env_bool(variable, fallback), description)
         .from_variable(variable);
}

korvane_common::SettingRow number(
  const char * name, const char * variable, double fallback, const char * unit,
  const char * description, korvane_common::SettingRange range = korvane_common::any_finite())
{
  return korvane_common::number_row(name, env_float(variable, fallback), unit, description,
    range).from_variable(variable);
}

// The bound's settings: odometry's rates, what learning leaves of them, a sighting's noise and
// confirmation.
std::vector<korvane_common::SettingRow> bound_settings()
{
  using korvane_common::at_least;
  using korvane_common::between;
  using korvane_localization::AcquisitionSettings;
  using korvane_localization::BoundRates;
  using korvane_localization::ScaleLearning;
  using korvane_localization::SightingNoise;
  // The fallbacks are read from default-constructed structs and their constants where these exist,
  // so a default changed there changes the parameter's too. Heading settings use the constants in
  // degrees, because the struct members are in radians.
  return {
    number("bound_per_m", "TARVOS_TAG_BOUND_PER_M", BoundRates{}.per_m, "m/m",
      "what the fix's position bound grows by per metre odometry drives (along the drive, "
      "beside the heading bound across it)", between(0.0, 1.0)),
    flag("learn_odometry", "TARVOS_TAG_LEARN_ODOMETRY", true,
      "learn odometry's distance scale and the IMU's drift from the tags along the drive and "
      "take them out; the bound then grows by what is left of them, down to bound_per_m_floor "
      "and imu_heading_bound_per_s_floor"),
    number("bound_per_m_floor", "TARVOS_TAG_BOUND_PER_M_FLOOR", ScaleLearning{}.floor, "m/m",
      "the least bound_per_m a learned distance scale brings the rate down to",
      between(0.0, 1.0)),
    number("imu_heading_bound_per_s_floor", "TARVOS_TAG_IMU_HEADING_BOUND_PER_S_FLOOR",
      kDriftFloor, "rad/s",
      "the least imu_heading_bound_per_s a learned IMU drift brings the rate down to",
      at_least(0.0)),
    number("heading_bound_per_rad", "TARVOS_TAG_HEADING_BOUND_PER_RAD",
      BoundRates{}.heading_per_rad, "rad/rad",
      "what the fix's heading bound grows by per radian odometry turns while the wheels steer "
      "the heading (no fresh IMU yaw)", between(0.0, 1.0)),
    number("heading_bound_per_s", "TARVOS_TAG_HEADING_BOUND_PER_S", BoundRates{}.heading_per_s,
      "rad/s", "what the fix's heading bound grows by per second while the wheels steer the "
      "heading (their drift)", at_least(0.0)),
    number("imu_heading_bound_per_s", "TARVOS_TAG_IMU_HEADING_BOUND_PER_S",
      BoundRates{}.imu_heading_per_s, "rad/s",
      "what the fix's heading bound grows by per second while the IMU's yaw steers the heading "
      "(its drift), in place of the wheels' rates", at_least(0.0)),
    number("sighting_bound_m", "TARVOS_TAG_SIGHTING_BOUND_M", SightingNoise{}.position_m, "m",
      "how far one sighting may put the robot off along and across its line of sight, at "
      "0 m", at_least(0.0)),
    number("sighting_bound_per_m", "TARVOS_TAG_SIGHTING_BOUND_PER_M",
      SightingNoise{}.position_per_m, "m/m", "what that grows by per metre of the tag's range",
      between(0.0, 1.0)),
    number("sighting_heading_bound_deg", "TARVOS_TAG_SIGHTING_HEADING_BOUND_DEG",
      SightingNoise::kDefaultHeadingDeg, "degrees",
      "how far one sighting's heading may be off, at 0 m", between(0.0, 180.0)),
    number("sighting_heading_bound_per_m_deg", "TARVOS_TAG_SIGHTING_HEADING_BOUND_PER_M_DEG",
      SightingNoise::kDefaultHeadingPerMDeg, "degrees/m",
      "what that grows by per metre of the tag's range", between(0.0, 180.0)),
    number("confirm_bound_m", "TARVOS_TAG_CONFIRM_BOUND_M",
      AcquisitionSettings::kDefaultConfirmBoundM, "m",
      "a fix that one tag alone gives, or corrects while its bound is wider than this, is "
      "unconfirmed until another tag agrees with it", at_least(0.0)),
  };
}

}  // namespace

// Builds the rows that the constructor declares and then reads back by name. A name here must
// match the one used in the constructor or in acquisition_settings. Every call reads the
// environment again, so the table reflects the variables of that moment.
std::vector<korvane_common::SettingRow> MarkerFixNode::settings_table()
{
  using korvane_common::above;
  using korvane_common::at_least;
  using korvane_common::between;
  using korvane_localization::AcquisitionSettings;
  // A variable without a whole number stops start-up with the parser's error naming it.
  const std::int64_t stable_default =
    korvane_common::parse_int(env_text("TARVOS_TAG_MIN_STABLE_FRAMES", "2"));
  std::vector<korvane_common::SettingRow> rows{
    text("map_frame", "TARVOS_TAG_MAP_FRAME", "map", "parent frame of the broadcast transform"),
    text("odom_frame", "TARVOS_TAG_ODOM_FRAME", "odom",
      "its child frame, and the frame of the odometry lookup"),
    text("base_frame", "TARVOS_TAG_BASE_FRAME", "base_footprint",
      "the robot frame looked up in odom_frame"),
    flag("use_odom", "TARVOS_TAG_USE_ODOM", true,
      "apply the IMU yaw to map to odom through the odometry pose"),
    flag("use_imu", "TARVOS_TAG_USE_IMU", true, "subscribe to the IMU and take the heading from it"),
    text("imu_topic", "TARVOS_TAG_IMU_TOPIC", "imu", "IMU topic (relative name); empty: none"),
    number("imu_timeout", "TARVOS_TAG_IMU_TIMEOUT", 0.75, "s", "IMU yaw older than this is stale",
      at_least(0.0)),
    number("max_abs_yaw_deg", "TARVOS_TAG_MAX_ABS_YAW_DEG", 55.0, "degrees",
      "sightings with a larger tag yaw are rejected; 0 or less turns the gate off"),
    number("max_abs_pitch_deg", "TARVOS_TAG_MAX_ABS_PITCH_DEG", 45.0, "degrees",
      "the same for the pitch"),
    number("max_abs_roll_deg", "TARVOS_TAG_MAX_ABS_ROLL_DEG", 45.0, "degrees",
      "the same for the roll"),
    number("max_reprojection_error", "TARVOS_TAG_MAX_REPROJECTION_ERROR", 5.0, "pixels",
      "the same for the pose's reprojection error"),
    number("max_correction_distance", "TARVOS_TAG_MAX_CORRECTION_DISTANCE", 0.75, "m",
      "jump gate: candidates farther apart than this disagree", at_least(0.0)),
    number("max_correction_yaw_deg", "TARVOS_TAG_MAX_CORRECTION_YAW_DEG", 45.0, "degrees",
      "jump gate for the heading", at_least(0.0)),
    number("correction_alpha_pos", "TARVOS_TAG_CORRECTION_ALPHA_POS", 0.35, "",
      "largest share of an accepted position correction blended in (a fix tighter than "
      "the sighting takes less); outside (0, 1] a WARN and 0.35"),
    number("correction_alpha_yaw", "TARVOS_TAG_CORRECTION_ALPHA_YAW", 0.35, "",
      "the same for the heading"),
    korvane_common::integer_row("min_stable_frames", stable_default, "documents",
      "consecutive documents with the same best tag before it is used; below 1 counts as 1")
    .from_variable("TARVOS_TAG_MIN_STABLE_FRAMES"),
    number("camera_x", "TARVOS_TAG_CAMERA_X", 0.0, "m", "camera position on the base, x (ahead)"),
    number("camera_y", "TARVOS_TAG_CAMERA_Y", 0.0, "m", "camera position on the base, y"),
    number("camera_yaw_deg", "TARVOS_TAG_CAMERA_YAW_DEG", 0.0, "degrees",
      "camera heading on the base"),
    number("vision_yaw_sign", "TARVOS_TAG_VISION_YAW_SIGN", 1.0, "",
      "factor of the tag yaw the vision node reports"),
    number("vision_yaw_offset_deg", "TARVOS_TAG_VISION_YAW_OFFSET_DEG", 0.0, "degrees",
      "added to that yaw"),
    number("pnp_forward_scale", "TARVOS_TAG_PNP_FORWARD_SCALE", 1.0, "",
      "scale of the tag's forward distance; 0 or less a WARN and 1.0"),
    number("pnp_sideways_scale", "TARVOS_TAG_PNP_SIDEWAYS_SCALE", 1.0, "",
      "scale of the tag's sideways distance, the same rule"),
    number("lost_after_s", "TARVOS_TAG_LOST_AFTER_S", AcquisitionSettings::kDefaultLostAfterS, "s",
      "seconds of sightings that disagree with the fix and with each other before the source "
      "becomes \"lost\"", at_least(0.0)),
    number("lost_on_disagreement_s", "TARVOS_TAG_LOST_ON_DISAGREEMENT_S",
      AcquisitionSettings::kDefaultLostOnDisagreementS, "s",
      "sightings that keep disagreeing with the fix, and agreeing with each other, for this "
      "long (and min_stable_frames of them) settle their tags' stand: with no tag in view "
      "confirming the fix, the source becomes \"lost\"", at_least(0.0)),
    number("tag_group_window_s", "TARVOS_TAG_GROUP_WINDOW_S",
      AcquisitionSettings::kDefaultTagGroupWindowS, "s",
      "a tag seen within this time is in view: it takes a side on the fix", above(0.0)),
    number("camera_delay_s", "TARVOS_TAG_CAMERA_DELAY_S", kDefaultCameraDelayS, "s",
      "how long before its arrival a vision document's frame was taken; its sighting is paired "
      "with the odometry of that moment", between(0.0, 1.0)),
  };
  for (korvane_common::SettingRow & row : bound_settings()) {
    rows.push_back(std::move(row));
  }
  return rows;
}

// The order of construction matters. Settings come first, then the gate, then the acquisition,
// whose settings learning starts from. Publishers exist before the subscriptions and the timer
// whose callbacks use them, and the start-up log comes last because it reads the gate.
MarkerFixNode::MarkerFixNode(const rclcpp::NodeOptions & options)
: rclcpp::Node("marker_fix_node", options)
{
  // The two file paths come from the environment alone; they are not among the declared parameters
  // and are read once, so another map needs a new node.
  map_yaml = env_text("TARVOS_MAP_YAML", "");
  tags_yaml = env_text("TARVOS_TAGS_YAML", "");

  const auto p = korvane_common::declare_settings(*this, settings_table());
  // A factor outside (0, 1] would stall or overshoot the blend; NaN counts as outside.
  const auto alpha = [this](double value, const char * name) {
      if (!(value > 0.0 && value <= 1.0)) {
        RCLCPP_WARN(get_logger(), "%s must be in (0, 1]; using 0.35", name);
        return 0.35;
      }
      return value;
    };
  const auto scale = [this](double value, const char * name) {
      if (!(value > 0.0)) {
        RCLCPP_WARN(get_logger(), "%s must be > 0; using 1.0", name);
        return 1.0;
      }
      return value;
    };

  map_frame = p.text("map_frame");
  odom_frame = p.text("odom_frame");
  base_frame = p.text("base_frame");
  use_odom = p.flag("use_odom");
  use_imu = p.flag("use_imu");
  use_imu_yaw = use_imu;
  imu_topic = p.text("imu_topic");
  imu_timeout = p.number("imu_timeout");

  korvane_localization::GateSettings gates;
  gates.max_abs_yaw_deg = p.number("max_abs_yaw_deg");
  gates.max_abs_pitch_deg = p.number("max_abs_pitch_deg");
  gates.max_abs_roll_deg = p.number("max_abs_roll_deg");
  gates.max_reprojection_error = p.number("max_reprojection_error");
  gates.max_correction_distance = p.number("max_correction_distance");
  gates.max_correction_yaw_deg = p.number("max_correction_yaw_deg");
  gates.correction_alpha_pos = alpha(p.number("correction_alpha_pos"), "correction_alpha_pos");
  gates.correction_alpha_yaw = alpha(p.number("correction_alpha_yaw"), "correction_alpha_yaw");
  // With 0 or a negative value each document would pass the stability test anyway; raising it to 1
  // makes the logged and the used number agree.
  gates.min_stable_frames = std::max<std::int64_t>(1, p.integer("min_stable_frames"));
  const double camera_x = p.number("camera_x");
  const double camera_y = p.number("camera_y");
  const double camera_yaw_deg = p.number("camera_yaw_deg");
  // The camera's pose on the base: metres for the offset, radians for the yaw. It is applied to
  // each sighting in take_tag_fix.
  base_from_camera = korvane_localization::Transform2D(camera_x, camera_y, radians(camera_yaw_deg));
  gates.vision_yaw_sign = p.number("vision_yaw_sign");
  gates.vision_yaw_offset = radians(p.number("vision_yaw_offset_deg"));
  gates.pnp_forward_scale = scale(p.number("pnp_forward_scale"), "pnp_forward_scale");
  gates.pnp_sideways_scale = scale(p.number("pnp_sideways_scale"), "pnp_sideways_scale");

  korvane_localization::TagMap tag_map;
  // The tag map is read only when both paths are set. Otherwise it stays empty, no sighting can be
  // placed, and the warning at the end of the constructor tells of it.
  if (!tags_yaml.empty() && !map_yaml.empty()) {
    korvane_localization::TagMapReading reading =
      korvane_localization::read_tag_map(tags_yaml, map_yaml);
    if (reading.skipped_entries > 0) {
      RCLCPP_WARN(
        get_logger(), "Skipped %zu tag entries of %s whose id, position or heading is not a "
        "finite number.", reading.skipped_entries, tags_yaml.c_str());
    }
    tag_map = std::move(reading.tags);
  }
  // The expected tag size needs just the tags file, so it can be known even when the missing map
  // path leaves the tag list empty.
  if (!tags_yaml.empty()) {
    _expected_tag_size = korvane_localization::read_tag_config(tags_yaml).size;
  }
  const rclcpp::Logger logger = get_logger();
  // Both functions hold a copy of the logger and not the node. The first asks for the level at
  // each call, so a log level changed while the node runs takes effect without rebuilding the
  // gate.
  gate = std::make_unique<korvane_localization::ObservationGate>(
    gates, std::move(tag_map), korvane_localization::DebugSink{
      [logger] {
        return rcutils_logging_logger_is_enabled_for(logger.get_name(), RCUTILS_LOG_SEVERITY_DEBUG);
      },
      [logger](const std::string & line) {RCLCPP_DEBUG(logger, "%s", line.c_str());}});

  // The acquisition gets the node's clock, the same one that stamps the sightings in take_tag_fix.
  // Its times can therefore be compared with theirs, also under simulated time. The clock function
  // uses this node, which owns the acquisition.
  acquisition = std::make_unique<korvane_localization::FixAcquisition>(
    acquisition_settings(p, gates), [this] {return now().nanoseconds();});
  // When learning is off, distance_scale stays empty, and that emptiness is what the other methods
  // test to skip scaling and measuring. Learning the drift is switched on in the acquisition by
  // the same flag.
  if (p.flag("learn_odometry")) {
    start_learning(p.number("bound_per_m_floor"));
    acquisition->learn_drift(p.number("imu_heading_bound_per_s_floor"));
  }
  // Kept in integer nanoseconds because it is subtracted from the clock's nanoseconds. At 0,
  // on_vision skips the lookup into the past and pairs the sighting with the newest odometry.
  camera_delay_ns = korvane_localization::duration_setting_ns(
    "camera_delay_s", p.number("camera_delay_s"), true);

  // The buffer comes first since the listener keeps a reference to it and fills it.
  tf_buffer = std::make_unique<tf2_ros::Buffer>(get_clock());
  // No thread of its own: the transform subscriptions are served by the node's executor.
  tf_listener = std::make_shared<tf2_ros::TransformListener>(*tf_buffer, this, false);
  tf_broadcaster = std::make_unique<tf2_ros::TransformBroadcaster>(*this);
  source_pub = create_publisher<std_msgs::msg::String>(
    "/tarvos/tag_localization/source", rclcpp::QoS(10));
  pose_pub = create_publisher<geometry_msgs::msg::PoseWithCovarianceStamped>(
    "/tarvos/tag_localization/pose", rclcpp::QoS(10));
  confirmed_pub = create_publisher<std_msgs::msg::Bool>(
    "/tarvos/tag_localization/confirmed", rclcpp::QoS(10));
  sub = create_subscription<std_msgs::msg::String>(
    "/tarvos/vision/output", rclcpp::QoS(10),
    [this](const std_msgs::msg::String & msg) {on_vision(msg);});
  initial_pose_sub = create_subscription<geometry_msgs::msg::PoseWithCovarianceStamped>(
    "/initialpose", rclcpp::QoS(10),
    [this](const geometry_msgs::msg::PoseWithCovarianceStamped & msg) {on_initial_pose(msg);});
  if (use_imu && !imu_topic.empty()) {
    imu_sub = create_subscription<sensor_msgs::msg::Imu>(
      imu_topic, rclcpp::QoS(20), [this](const sensor_msgs::msg::Imu & msg) {on_imu(msg);});
  }
  // On the node clock, so simulated time drives it when use_sim_time is set.
  timer = rclcpp::create_timer(
    this, get_clock(), rclcpp::Duration::from_seconds(0.05), [this] {on_timer();});

  log_startup();
  if (gate->tag_map().empty()) {
    RCLCPP_WARN(
      get_logger(), "marker_fix_node loaded 0 tags; map->odom will remain odom/IMU-only until "
      "the active map has saved tags with id/x/y entries.");
  }
}

void MarkerFixNode::log_startup()
{
  // The values are taken from the gate and not from the parameters, so the log shows what is in
  // force after the constructor's fallbacks. Angles held in radians are turned back into degrees
  // for reading.
  const korvane_localization::GateSettings & s = gate->settings();
  RCLCPP_INFO(
    get_logger(), "marker_fix_node ready: tags=%zu map=%s tags_yaml=%s map_frame=%s "
    "odom_frame=%s base_frame=%s use_odom=%s use_imu=%s imu_topic=%s imu_timeout=%s",
    gate->tag_map().size(), map_yaml.c_str(), tags_yaml.c_str(), map_frame.c_str(),
    odom_frame.c_str(), base_frame.c_str(), korvane_common::bool_text(use_odom),
    korvane_common::bool_text(use_imu), imu_topic.c_str(), format_fixed(imu_timeout, 2).c_str());
  RCLCPP_INFO(
    get_logger(), "AprilTag localization params: translation=pnp %s (0.0 disables a gate)",
    localization_gate_summary().c_str());
  RCLCPP_INFO(
    get_logger(), "AprilTag frame params: camera_offset=(%s,%s,%sdeg) vision_yaw_sign=%s "
    "vision_yaw_offset_deg=%s pnp_forward_scale=%s pnp_sideways_scale=%s",
    format_fixed(base_from_camera.x(), 3).c_str(), format_fixed(base_from_camera.y(), 3).c_str(),
    format_fixed(degrees(base_from_camera.yaw()), 1).c_str(),
    format_fixed(s.vision_yaw_sign, 2).c_str(),
    format_fixed(degrees(s.vision_yaw_offset), 1).c_str(),
    format_fixed(s.pnp_forward_scale, 3).c_str(), format_fixed(s.pnp_sideways_scale, 3).c_str());
}

std::string MarkerFixNode::localization_gate_summary() const
{
  return gate->localization_gate_summary();
}

// One document passes through these stages: parse, one-time warnings, ranking by the gate, the
// stability count of the best tag, carrying odometry up to now, and then the fix itself. An early
// return at any stage leaves map_odom as it was, except that the carrying may already have moved
// it by the learned distance scale.
void MarkerFixNode::on_vision(const std_msgs::msg::String & msg)
{
  Value payload;
  try {
    payload = korvane_common::parse_json(msg.data);
  } catch (const korvane_common::Error &) {
    // A document that does not parse, or is not an object, is dropped without touching the
    // stability count: it says nothing about which tags are in view.
    return;
  }
  if (!payload.is_object()) {
    return;
  }
  const auto tags = payload.find("tags");
  static const Value no_detections = Value::array();
  // A document without "tags" is handled like one with an empty list, so it does end the run of
  // stable sightings below. The empty list is static because a reference to it is kept.
  const Value & detections = tags == payload.end() ? no_detections : *tags;

  warn_on_tag_size_mismatch(detections);
  warn_on_empty_tag_map(detections);

  auto [ranked, unknown_ids] = gate->ranked_observations(detections);
  if (ranked.empty()) {
    // A document without a usable tag breaks the run. With two frames needed, tag 5, nothing, tag
    // 5 counts 1, 0, 1 and is still not used.
    last_best_tag_id.reset();
    stable_count = 0;
    warn_on_unknown_tags(unknown_ids);
    return;
  }
  const korvane_localization::TagObservation & observation = ranked.front();
  // Stability is asked of the best tag alone; the other tags in the document are considered later
  // on the strength of its run.
  if (!count_stable_sighting(observation.tag_id())) {
    return;
  }
  // This must come before the IMU yaw is applied: it brings map_odom, the bound and the yaw
  // reference up to the newest odometry, and the heading is then computed from that reference.
  // Without odometry the document is dropped, though the stability count stays.
  const auto newest = carried_odom_base();
  if (!newest) {
    return;
  }
  // The sighting is judged against, and blended into, the heading the newest IMU sample gives:
  // the reference it leaves is then that sample's, moved by the blend alone. Judged against the
  // heading of an older sample, the difference of the two samples' noise would go into the
  // reference at every sighting and add up.
  if (use_odom) {
    apply_imu_yaw_to_map_odom(*newest);
  }
  // The frame was taken camera_delay_s before the document arrived: its sighting goes with the
  // odometry of that moment, so that a turn meanwhile does not turn the fix.
  const Pose2D at_frame = camera_delay_ns > 0 ?
    odom_base_at(now().nanoseconds() - camera_delay_ns).value_or(*newest) : *newest;
  take_tag_fix(observation, at_frame, *newest);
  // Until a second tag confirms the fix, the document's other tags are heard too: one that
  // agrees confirms it, one that keeps disagreeing makes it lost.
  for (std::size_t i = 1; i < ranked.size() && !acquisition->confirmed(); ++i) {
    if (ranked[i].tag_id() != observation.tag_id()) {
      take_tag_fix(ranked[i], at_frame, *newest);
    }
  }
}

void MarkerFixNode::warn_on_empty_tag_map(const Value & detections)
{
  // Speaks once in the node's lifetime, and only when something was detected while no tags are
  // loaded. Entries without a readable id are left out of the listed ids, so that list can be
  // empty although the warning is given.
  if (!detections.is_array() || detections.empty() || !gate->tag_map().empty() ||
    warned_empty_tag_map)
  {
    return;
  }
  std::vector<std::int64_t> ids;
  for (const Value & entry : detections) {
    if (entry.is_object()) {
      if (const auto id = korvane_localization::detection_tag_id(entry)) {
        ids.push_back(*id);
      }
    }
  }
  RCLCPP_WARN(
    get_logger(), "AprilTags detected %s, but the loaded map tag list is empty; save tags on "
    "the active map so map->odom can be published.", korvane_common::list_text(ids).c_str());
  warned_empty_tag_map = true;
}

void MarkerFixNode::warn_on_unknown_tags(const std::vector<std::int64_t> & unknown_ids)
{
  const korvane_localization::TagMap & tag_map = gate->tag_map();
  // An empty tag map is left to warn_on_empty_tag_map, so the two warnings do not appear for the
  // same cause. Like that one, it is given once.
  if (unknown_ids.empty() || tag_map.empty() || warned_unknown_tags) {
    return;
  }
  // The set sorts the ids and removes repeats before they are listed: 7, 3, 7 is shown as 3, 7.
  const std::set<std::int64_t> distinct(unknown_ids.begin(), unknown_ids.end());
  std::vector<std::int64_t> map_ids;
  for (const auto & entry : tag_map) {
    map_ids.push_back(entry.first);
  }
  RCLCPP_WARN(
    get_logger(), "AprilTags detected %s, but none are in the loaded map tag IDs %s.",
    korvane_common::list_text(std::vector<std::int64_t>(distinct.begin(), distinct.end()))
    .c_str(), korvane_common::list_text(map_ids).c_str());
  warned_unknown_tags = true;
}

bool MarkerFixNode::count_stable_sighting(std::int64_t tag_id)
{
  // An empty last id differs from every tag id, so the first sighting after a reset starts at 1.
  // With two frames needed, the tags 5, 5, 7, 7 give false, true, false, true.
  if (last_best_tag_id != tag_id) {
    last_best_tag_id = tag_id;
    stable_count = 1;
  } else {
    ++stable_count;
  }
  const std::int64_t needed = gate->settings().min_stable_frames;
  // The count is not reset once it is reached, so each further document with the same best tag
  // passes until another tag takes the lead or the run is reset.
  if (stable_count < needed) {
    RCLCPP_DEBUG(
      get_logger(), "Tag %lld: waiting for stability (%lld/%lld)", static_cast<long long>(tag_id),
      static_cast<long long>(stable_count), static_cast<long long>(needed));
    return false;
  }
  return true;
}

// Turns one sighting into a robot pose, has the acquisition judge it against the present fix, and
// acts on the verdict. Three outcomes go on to store a new map to odom; the others return before
// that. It can run several times for one document, and a later tag is then judged against the fix
// the earlier one left.
void MarkerFixNode::take_tag_fix(
  const korvane_localization::TagObservation & observation, const Pose2D & odom_base_pose,
  const Pose2D & newest_odom_base)
{
  const std::int64_t tag_id = observation.tag_id();
  // at() throws for an unknown id, so the observation must be of a tag in the gate's map.
  const Pose2D & tag_pose = gate->tag_map().at(tag_id);
  const Pose2D candidate =
    korvane_localization::robot_pose_from_tag_direct(tag_pose, observation, base_from_camera);
  // The fix is evaluated at the same odometry pose the candidate goes with. Both then describe the
  // robot at one moment, and their difference is an error of the fix rather than motion since the
  // frame.
  const Pose2D current = korvane_localization::robot_pose_from_map_odom(map_odom, odom_base_pose);
  const Verdict verdict = acquisition->consider(
    {tag_id, now().nanoseconds(), candidate, odom_base_pose, tag_pose, observation.distance()},
    current, tag_fix_received);
  // Done before the switch, because the list of ignored tags is read whatever the outcome for this
  // sighting is.
  warn_ignored_tags(verdict);

  switch (verdict.outcome) {
    case Outcome::held:
      log_held_fix(tag_id, candidate);
      return;
    case Outcome::ignored:
      return;
    case Outcome::rejected:
    case Outcome::lost:
      refuse_fix(verdict, tag_id);
      return;
    case Outcome::reacquired:
      // Must stay ahead of set_map_odom: the warning reports how far map to odom moves and reads
      // the old value from the member.
      warn_reacquired(verdict, current, odom_base_pose);
      break;
    case Outcome::first_fix:
    case Outcome::accepted:
      break;
  }
  // A new fix is where the agreeing candidates put the robot; an accepted candidate corrects
  // the fix as the acquisition worked out.
  const Pose2D blended = verdict.fix;
  log_accepted_fix(observation, verdict, candidate, current, blended);

  // Learning compares the candidate with the fix as it was before this correction. It also comes
  // before set_map_odom, whose broadcast carries the bound again, so the refreshed rates already
  // hold there.
  learn_from_sighting(verdict, candidate, current, tag_pose, observation.distance());

  const Pose2D fixed = korvane_localization::map_odom_from_robot_pose(blended, odom_base_pose);
  // The correction is tied to odometry at the frame, but the IMU reference needs the robot's
  // heading at the IMU sample. robot_yaw_at_imu works that out from the new map to odom, so a turn
  // between the two moments does not enter the reference.
  set_map_odom(fixed, "tag:" + std::to_string(tag_id), robot_yaw_at_imu(fixed, newest_odom_base));
}

void MarkerFixNode::learn_from_sighting(
  const Verdict & verdict, const Pose2D & candidate, const Pose2D & current,
  const Pose2D & tag_pose, double range)
{
  // A first or re-acquired fix is placed anew, so its distance from the old one says nothing about
  // odometry's scale. Measuring it would teach a false scale; learning starts over from the new
  // fix.
  if (verdict.outcome != Outcome::accepted) {
    restart_learning();
    return;
  }
  if (!distance_scale) {
    return;
  }
  const double fix_bound = acquisition->bound().position();
  // Where the sighting puts the robot at the fix's heading: its range, which odometry's scale
  // errs along, without its own heading error turned over the range.
  const Pose2D seen = korvane_localization::turned_about(candidate, tag_pose, current.yaw);
  // With a heading error of 0, position_at leaves only the sighting's own part. For a noise of
  // 0.02 m plus 0.01 per metre, a tag 3 m away gives 0.05 m.
  distance_scale->measure(
    seen.x - current.x, seen.y - current.y,
    acquisition->settings().noise.position_at(range, 0.0), fix_bound);
  refresh_learned_rates();
}

void MarkerFixNode::start_learning(double per_m_floor)
{
  // Needs the acquisition to exist. The declared rate is where the scale's uncertainty starts, and
  // the rates are refreshed at once so that the acquisition works with the learner's rate from the
  // beginning.
  korvane_localization::ScaleLearning scale_learning;
  // The declared rates stay the acquisition's settings; the learned ones never exceed them.
  scale_learning.prior = acquisition->settings().rates.per_m;
  scale_learning.floor = per_m_floor;
  distance_scale.emplace(scale_learning);
  refresh_learned_rates();
}

void MarkerFixNode::restart_learning()
{
  if (distance_scale) {
    // The learner is given the bound of the fix it starts from, so the acquisition must already
    // hold the new bound when this is called. Without learning the call does nothing.
    distance_scale->restart(acquisition->bound().position());
  }
}

void MarkerFixNode::refresh_learned_rates()
{
  // Each refresh starts from the declared rates and not from the last ones, so the rate may rise
  // again. With 0.05 declared, learner rates of 0.02, 0.04 and 0.08 give 0.02, 0.04 and 0.05.
  const korvane_localization::BoundRates & declared = acquisition->settings().rates;
  korvane_localization::BoundRates rates = declared;
  if (distance_scale) {
    rates.per_m = std::min(declared.per_m, distance_scale->rate());
  }
  acquisition->set_rates(rates);
}

std::optional<Pose2D> MarkerFixNode::odom_base_at(std::int64_t time_ns) const
{
  // A moment the buffer cannot answer for, such as one older than its history or newer than its
  // last transform, gives no pose instead of an exception. The caller chooses the substitute.
  try {
    return pose_from_transform(
      tf_buffer->lookupTransform(
        odom_frame, base_frame, tf2::TimePoint(std::chrono::nanoseconds(time_ns))));
  } catch (const tf2::TransformException &) {
    return std::nullopt;
  }
}

Pose2D MarkerFixNode::odom_base_at_imu(const Pose2D & newest_odom_base) const
{
  // Before the first IMU sample, and when its moment is not in the buffer, the newest pose is
  // used. The turn since the sample then counts as zero in apply_imu_yaw_to_map_odom.
  if (!latest_imu_time) {
    return newest_odom_base;
  }
  return odom_base_at(latest_imu_time->nanoseconds()).value_or(newest_odom_base);
}

double MarkerFixNode::robot_yaw_at_imu(
  const Pose2D & new_map_odom, const Pose2D & newest_odom_base) const
{
  // The robot's map heading is map to odom's yaw plus odometry's. With 170 and 30 degrees the sum
  // of 200 is wrapped to -160.
  return normalize_yaw(new_map_odom.yaw + odom_base_at_imu(newest_odom_base).yaw);
}

void MarkerFixNode::log_held_fix(std::int64_t tag_id, const Pose2D & candidate) const
{
  RCLCPP_DEBUG(
    get_logger(), "Tag %lld: first fix candidate=(%s,%s,%sdeg) held until candidates of "
    "another tag, or of this one over 1 s and 5 documents, agree",
    static_cast<long long>(tag_id), format_fixed(candidate.x, 3).c_str(),
    format_fixed(candidate.y, 3).c_str(), format_fixed(degrees(candidate.yaw), 1).c_str());
}

void MarkerFixNode::warn_ignored_tags(const Verdict & verdict)
{
  // The message and the gate's own record change together: each tag reported here is also handed
  // to ignore_tag.
  for (const auto & tag : verdict.ignored) {
    RCLCPP_WARN(
      get_logger(), "tag %lld: sightings place it %s m, %s deg from its map position; ignored",
      static_cast<long long>(tag.tag_id), format_fixed(tag.offset.distance, 2).c_str(),
      format_fixed(tag.offset.yaw_deg, 1).c_str());
    gate->ignore_tag(tag.tag_id);
  }
}

// Handles rejected and lost verdicts. Neither changes map_odom; a loss changes only the source
// text, which is published with the next timer tick.
void MarkerFixNode::refuse_fix(const Verdict & verdict, std::int64_t tag_id)
{
  using korvane_localization::JumpExcess;
  if (verdict.outcome == Outcome::rejected && verdict.excess == JumpExcess::none) {
    // It agrees with the fix, which stays lost until enough such sightings come: the run of
    // documents goes on.
    RCLCPP_DEBUG(
      get_logger(), "Tag %lld: agrees with the fix; still lost until the sightings since the "
      "loss agree over 1 s and min_stable_frames documents, with no other tag in view against "
      "them", static_cast<long long>(tag_id));
    return;
  }
  // The verdict decides when a rejection is worth a line. Without a report count nothing is
  // logged, but the handling below still takes place.
  if (verdict.report) {
    warn_jump_rejected(verdict, tag_id);
  }
  if (verdict.outcome == Outcome::lost) {
    // map->odom keeps its value; the source tells the follower not to drive on it. The
    // next re-acquired fix stores a tag source again.
    const std::string seen = std::to_string(verdict.sightings) + " sightings of tags " +
      joined_ids(verdict.tag_ids) + " over " +
      format_fixed(static_cast<double>(verdict.span_ns) / 1e9, 1) + " s";
    // The branches go from the most specific cause to the most general, and their order chooses
    // the message when several hold. A fix moved farther than odometry could have erred is named
    // as such even if confirming tags or disagreement among the sightings are also present.
    if (verdict.beyond_odometry) {
      RCLCPP_WARN(
        get_logger(), "localization lost: %s move the fix %s m, farther than odometry can have "
        "erred (%s m)", seen.c_str(), format_fixed(verdict.correction.distance, 2).c_str(),
        format_fixed(*verdict.beyond_odometry, 2).c_str());
    } else if (!verdict.fix_tag_ids.empty()) {
      RCLCPP_WARN(
        get_logger(), "localization lost: %s disagree with the fix that tags %s confirm%s",
        seen.c_str(), joined_ids(verdict.fix_tag_ids).c_str(),
        verdict.against_each_other ? ", and with each other" : "");
    } else if (verdict.against_each_other) {
      RCLCPP_WARN(
        get_logger(), "localization lost: %s disagree with the fix and with each other",
        seen.c_str());
    } else {
      RCLCPP_WARN(
        get_logger(), "localization lost: %s disagree with the fix, which no tag in view "
        "confirms", seen.c_str());
    }
    localization_source = "lost";
  }
  // The refused sighting ends the run, so with two frames needed the next document only waits and
  // the one after it is judged. This also happens when the refused tag was not the best one, since
  // the document's other tags come through here too.
  last_best_tag_id.reset();
  stable_count = 0;
}

void MarkerFixNode::warn_jump_rejected(const Verdict & verdict, std::int64_t tag_id) const
{
  // The report count is read without a test: refuse_fix calls this only when it is set.
  const std::string count =
    " (rejections since the last report: " + std::to_string(*verdict.report) + ")";
  // The candidate is judged against the fix's bound plus its own noise, within the jump gate
  // unless the bound grew past it, turned to the fix's heading about its tag; the line gives
  // the part it exceeds.
  using korvane_localization::Correction;
  const bool translation = verdict.excess == korvane_localization::JumpExcess::translation;
  // A pointer to member picks distance or yaw once, so every number in the line is of the same
  // part and unit. Any excess other than translation is reported as yaw.
  const double Correction::* part = translation ? &Correction::distance : &Correction::yaw_deg;
  const int digits = translation ? 2 : 1;
  const char * unit = translation ? "m" : "deg";
  // A limit below the sum is the gate: the jump gate, or the bound where it grew past that.
  const double limit = verdict.limit.*part;
  const char * gate = "";
  // The tolerance keeps rounding from naming a gate. With bounds 0.5 and 0.4 and a limit of 0.75,
  // the limit is below 0.9 and above 0.5, so the jump gate is named. With 1.0, 0.1 and a limit of
  // 1.0, it is the grown bound. With 0.3, 0.1 and 0.4, neither is named.
  if (limit < verdict.fix_bound.*part + verdict.sighting_bound.*part - 1e-9) {
    gate = limit > verdict.fix_bound.*part + 1e-9 ? "the jump gate; " :
      "the fix's bound, grown past the jump gate; ";
  }
  RCLCPP_WARN(
    get_logger(), "Tag %lld: jump rejected - %s %s %s > %s %s (%sthe fix's bound %s %s and the "
    "sighting's %s %s); %s%s", static_cast<long long>(tag_id), translation ? "translation" : "yaw",
    format_fixed(verdict.deviation.*part, digits).c_str(), unit,
    format_fixed(limit, digits).c_str(), unit, gate,
    format_fixed(verdict.fix_bound.*part, digits).c_str(), unit,
    format_fixed(verdict.sighting_bound.*part, digits).c_str(), unit,
    localization_gate_summary().c_str(), count.c_str());
}

void MarkerFixNode::warn_reacquired(
  const Verdict & verdict, const Pose2D & current, const Pose2D & odom_base_pose) const
{
  // Where the agreeing sightings put the robot is taken whole, as a first fix is.
  const Pose2D & fix = verdict.fix;
  // Both movements are reported because they can differ widely. If the heading changes by 10
  // degrees while the robot stays put 20 m from the odometry origin, map to odom moves by about
  // 3.5 m and the robot by none.
  const Pose2D moved_to = korvane_localization::map_odom_from_robot_pose(fix, odom_base_pose);
  const korvane_localization::Correction moved =
    korvane_localization::correction_between(map_odom, moved_to);
  const korvane_localization::Correction robot_moved =
    korvane_localization::correction_between(current, fix);
  RCLCPP_WARN(
    get_logger(), "re-acquired: map->odom moved by %s m, %s deg (%zu sightings of tags %s); "
    "robot moved by %s m, %s deg, from (%s,%s,%sdeg) to (%s,%s,%sdeg)",
    format_fixed(moved.distance, 2).c_str(), format_fixed(moved.yaw_deg, 1).c_str(),
    verdict.sightings, joined_ids(verdict.tag_ids).c_str(),
    format_fixed(robot_moved.distance, 2).c_str(), format_fixed(robot_moved.yaw_deg, 1).c_str(),
    format_fixed(current.x, 3).c_str(), format_fixed(current.y, 3).c_str(),
    format_fixed(degrees(current.yaw), 1).c_str(), format_fixed(fix.x, 3).c_str(),
    format_fixed(fix.y, 3).c_str(), format_fixed(degrees(fix.yaw), 1).c_str());
}

void MarkerFixNode::log_accepted_fix(
  const korvane_localization::TagObservation & observation, const Verdict & verdict,
  const Pose2D & candidate, const Pose2D & current, const Pose2D & blended) const
{
  RCLCPP_DEBUG(
    get_logger(), "Tag %lld: accepted candidate=(%s,%s,%sdeg) current=(%s,%s,%sdeg) "
    "blended=(%s,%s,%sdeg) correction=(%sm,%sdeg) yaw=%s pitch=%s roll=%s distance=%s "
    "reprojectionError=%s cameraModel=%s poseImageSource=%s",
    static_cast<long long>(observation.tag_id()),
    format_fixed(candidate.x, 3).c_str(), format_fixed(candidate.y, 3).c_str(),
    format_fixed(degrees(candidate.yaw), 1).c_str(), format_fixed(current.x, 3).c_str(),
    format_fixed(current.y, 3).c_str(), format_fixed(degrees(current.yaw), 1).c_str(),
    format_fixed(blended.x, 3).c_str(), format_fixed(blended.y, 3).c_str(),
    format_fixed(degrees(blended.yaw), 1).c_str(),
    format_fixed(verdict.correction.distance, 3).c_str(),
    format_fixed(verdict.correction.yaw_deg, 1).c_str(),
    format_fixed(observation.yaw_deg(), 1).c_str(),
    optional_text(observation.pitch_deg()).c_str(),
    optional_text(observation.roll_deg()).c_str(),
    format_fixed(observation.distance(), 3).c_str(),
    optional_text(observation.reprojection_error()).c_str(),
    observation.camera_model().c_str(), observation.pose_image_source().c_str());
}

void MarkerFixNode::warn_on_tag_size_mismatch(const Value & detections)
{
  // Nothing is compared when the tag map gives no size. The check only warns, once, and does not
  // hold back any sighting.
  if (warned_tag_size_mismatch || !_expected_tag_size || !detections.is_array()) {
    return;
  }
  for (const Value & entry : detections) {
    if (!entry.is_object()) {
      continue;
    }
    const auto size = entry.find("tagSizeMeters");
    if (size == entry.end()) {
      continue;
    }
    // An entry with no size or an unreadable one is passed over, so it does not keep the following
    // entries from being checked.
    const auto observed_size = korvane_localization::finite_float(*size);
    if (!observed_size) {
      continue;
    }
    // Differences up to a millimetre count as equal: against 0.16 m, 0.1605 passes and 0.162
    // warns.
    if (std::abs(*observed_size - *_expected_tag_size) > 0.001) {
      RCLCPP_WARN(
        get_logger(), "Vision is solving AprilTags with tagSizeMeters=%s, but the loaded tag map "
        "expects tag_size=%s. Fix the tag map/vision config mismatch before trusting distance.",
        format_fixed(*observed_size, 4).c_str(), format_fixed(*_expected_tag_size, 4).c_str());
      warned_tag_size_mismatch = true;
      return;
    }
  }
}

void MarkerFixNode::on_imu(const sensor_msgs::msg::Imu & msg)
{
  const auto & q = msg.orientation;
  // A norm near zero means the quaternion carries no direction to take a yaw from. Any component
  // that is not finite makes the norm so as well, so this one test covers all four.
  const double norm = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // A NaN or infinite component would make the yaw, and through the reference map to odom,
  // NaN for good (the jump gates compare false with NaN); it counts as no orientation.
  if (!std::isfinite(norm) || norm < 1e-06) {
    return;
  }
  latest_imu_yaw = korvane_localization::quaternion_to_yaw(q);
  // The time of arrival on the node's clock is stored, not the message's stamp. fresh_imu_yaw
  // takes its age on the same clock, and odom_base_at_imu uses it to look up the matching
  // odometry.
  latest_imu_time = now();
  // A new sample allows the next warning, so each outage is reported once and not at every timer
  // tick.
  warned_imu_wait = false;
}

// The single test of whether the IMU may steer the heading: it must be enabled, have delivered a
// sample, and that sample must be no older than imu_timeout. Callers fall back on wheel odometry
// when it gives nothing. Both warnings share one flag.
std::optional<double> MarkerFixNode::fresh_imu_yaw()
{
  if (!use_imu_yaw || !latest_imu_yaw || !latest_imu_time) {
    if (use_imu_yaw && !warned_imu_wait) {
      RCLCPP_WARN(
        get_logger(), "Waiting for IMU yaw on '%s'; using wheel odom heading until it arrives.",
        imu_topic.c_str());
      warned_imu_wait = true;
    }
    return std::nullopt;
  }
  const double age = static_cast<double>((now() - *latest_imu_time).nanoseconds()) / 1e9;
  // A sample exactly at the limit is still used: with 0.75 s, an age of 0.75 passes and 0.76 does
  // not.
  if (age > imu_timeout) {
    if (!warned_imu_wait) {
      RCLCPP_WARN(
        get_logger(), "IMU yaw on '%s' is stale (%ss); using wheel odom heading.",
        imu_topic.c_str(), format_fixed(age, 2).c_str());
      warned_imu_wait = true;
    }
    return std::nullopt;
  }
  return latest_imu_yaw;
}

void MarkerFixNode::update_imu_reference(double robot_map_yaw)
{
  const auto imu_yaw = fresh_imu_yaw();
  if (!imu_yaw) {
    return;
  }
  const bool first_reference = !imu_yaw_offset;
  // The reference is what turns the IMU's yaw into a map heading. A robot at 90 degrees with the
  // IMU at 30 gives 60; when the IMU later reads 40, the robot is at 100. The yaw passed in must
  // belong to the moment of the sample. Without a fresh sample the old reference is kept.
  imu_yaw_offset = normalize_yaw(robot_map_yaw - *imu_yaw);
  if (first_reference) {
    RCLCPP_INFO(get_logger(), "IMU yaw reference initialized from tag/map localization.");
  }
}

void MarkerFixNode::apply_imu_yaw_to_map_odom(const Pose2D & odom_base_pose)
{
  // Until a tag fix or an initial pose has given a reference, the IMU's yaw has no relation to the
  // map and the wheels' heading stands.
  if (!imu_yaw_offset) {
    return;
  }
  const auto imu_yaw = fresh_imu_yaw();
  if (!imu_yaw) {
    return;
  }
  // The robot's present map position is worked out first and kept, and map to odom is then solved
  // again for the new heading. Changing map_odom.yaw alone would swing the robot around the
  // odometry origin.
  const Pose2D robot_map_pose =
    korvane_localization::robot_pose_from_map_odom(map_odom, odom_base_pose);
  // The IMU's yaw is the robot's heading at the moment of its sample: odometry's turn since
  // then carries it to the newest odometry pose (none when both are of one moment).
  const double turned_since =
    normalize_yaw(odom_base_pose.yaw - odom_base_at_imu(odom_base_pose).yaw);
  const Pose2D imu_robot_pose{
    robot_map_pose.x, robot_map_pose.y, normalize_yaw(*imu_yaw + *imu_yaw_offset + turned_since)};
  map_odom = korvane_localization::map_odom_from_robot_pose(imu_robot_pose, odom_base_pose);
}

std::optional<geometry_msgs::msg::TransformStamped> MarkerFixNode::lookup_odom_base()
{
  // The latest transform, without a time-out: on this one executor thread nothing can arrive
  // while a lookup waits, and a timed lookup on a buffer without its own listener thread
  // reports a threading error on every call and does not wait anyway.
  try {
    return tf_buffer->lookupTransform(odom_frame, base_frame, tf2::TimePointZero);
  } catch (const tf2::TransformException & error) {
    RCLCPP_DEBUG(get_logger(), "Waiting for odom -> base transform: %s", error.what());
    return std::nullopt;
  }
}

// Brings the state up to the newest odometry. Callers that correct or publish the fix use it,
// since it moves map_odom by the learned scale, lets the bound grow and turns the IMU reference.
// It changes state at each call; a plain look at the transform should go through lookup_odom_base.
std::optional<Pose2D> MarkerFixNode::carried_odom_base()
{
  const auto odom_base = lookup_odom_base();
  if (!odom_base) {
    return std::nullopt;
  }
  const Pose2D pose = pose_from_transform(*odom_base);
  if (distance_scale) {
    // Odometry's step lengthened or shortened by the learned scale is where the robot went.
    const auto [dx, dy] = distance_scale->carry(pose, map_odom.yaw);
    map_odom.x += dx;
    map_odom.y += dy;
  }
  // The IMU steers the heading when its yaw is fresh and has a reference (as in
  // apply_imu_yaw_to_map_odom); the drift learned is taken out of that reference as time goes.
  const bool imu_heading = use_odom && imu_yaw_offset && fresh_imu_yaw();
  const double drift_turn = acquisition->carry(pose, imu_heading, map_odom.yaw);
  // The turn goes into the reference and not into map_odom; the heading follows when
  // apply_imu_yaw_to_map_odom next runs.
  if (imu_heading && drift_turn != 0.0) {
    imu_yaw_offset = normalize_yaw(*imu_yaw_offset + drift_turn);
  }
  return pose;
}

Pose2D MarkerFixNode::pose_from_transform(const geometry_msgs::msg::TransformStamped & tf)
{
  // Keeps only the plane pose: height is dropped and the rotation is reduced to its yaw.
  return Pose2D{
    tf.transform.translation.x, tf.transform.translation.y,
    korvane_localization::quaternion_to_yaw(tf.transform.rotation)};
}

// The common end of tag fixes and initial poses: it stores the pose and its source, renews the IMU
// reference and sends the transform at once instead of waiting for the next tick.
void MarkerFixNode::set_map_odom(
  const Pose2D & pose, const std::string & source, std::optional<double> robot_map_yaw)
{
  // Copied before the source is overwritten, so that a change can be logged once and repeated
  // fixes from the same tag stay quiet.
  const std::string previous_source = localization_source;
  map_odom = Pose2D{pose.x, pose.y, normalize_yaw(pose.yaw)};
  localization_source = source;
  const bool tag_fix = starts_with(source, "tag:");
  if (tag_fix) {
    // Nothing in this class clears this flag again. It is passed to the acquisition with each
    // sighting, so a loss does not make the next fix a first one on its account.
    tag_fix_received = true;
  }
  if (robot_map_yaw) {
    update_imu_reference(*robot_map_yaw);
  }
  if (tag_fix) {
    // A tag fix replaces an initial pose that is still waiting for odometry; left pending, the
    // timer would later put the older pose over it.
    pending_initial_pose.reset();
    warned_initial_pose_wait = false;
  }
  if (source != previous_source) {
    RCLCPP_INFO(get_logger(), "Localization source: %s", source.c_str());
  }
  broadcast_map_odom();
}

void MarkerFixNode::broadcast_map_odom()
{
  geometry_msgs::msg::TransformStamped transform;
  transform.header.stamp = now();
  transform.header.frame_id = map_frame;
  transform.child_frame_id = odom_frame;
  transform.transform.translation.x = map_odom.x;
  transform.transform.translation.y = map_odom.y;
  transform.transform.translation.z = 0.0;
  const korvane_localization::Quaternion q = korvane_localization::yaw_to_quaternion(map_odom.yaw);
  transform.transform.rotation.x = q[0];
  transform.transform.rotation.y = q[1];
  transform.transform.rotation.z = q[2];
  transform.transform.rotation.w = q[3];
  // The fix is published after the transform with the same stamp, so that receivers can match the
  // two.
  tf_broadcaster->sendTransform(transform);
  publish_fix(transform.header.stamp);
}

void MarkerFixNode::publish_fix(const builtin_interfaces::msg::Time & stamp)
{
  // Before a tag fix or an initial pose there is no fix to report, so neither pose nor
  // confirmation is sent. A lost source does not stop them: the pose goes on and receivers must
  // look at the source.
  if (localization_source == "odom_imu_fallback") {
    return;
  }
  // Odometry is carried first so that the bound published below includes the motion up to now.
  // Without the transform nothing is published.
  const auto odom_base_pose = carried_odom_base();
  if (!odom_base_pose) {
    return;
  }
  const korvane_localization::FixBound & bound = acquisition->bound();
  std_msgs::msg::Bool confirmed;
  confirmed.data = acquisition->confirmed();
  confirmed_pub->publish(confirmed);

  const Pose2D robot = korvane_localization::robot_pose_from_map_odom(map_odom, *odom_base_pose);
  geometry_msgs::msg::PoseWithCovarianceStamped pose;
  pose.header.stamp = stamp;
  pose.header.frame_id = map_frame;
  pose.pose.pose.position.x = robot.x;
  pose.pose.pose.position.y = robot.y;
  const korvane_localization::Quaternion q = korvane_localization::yaw_to_quaternion(robot.yaw);
  pose.pose.pose.orientation.x = q[0];
  pose.pose.pose.orientation.y = q[1];
  pose.pose.pose.orientation.z = q[2];
  pose.pose.pose.orientation.w = q[3];
  // The bound as 2-D localizers give their covariance: x, y and yaw only.
  const double r = bound.position();
  // The 6 x 6 covariance is stored by rows, so 0, 7 and 35 are the variances of x, y and yaw. The
  // whole position bound is given to x and to y: 0.1 m gives 0.01 in each. The other entries stay
  // 0.
  pose.pose.covariance[0] = r * r;
  pose.pose.covariance[7] = r * r;
  pose.pose.covariance[35] = bound.heading() * bound.heading();
  pose_pub->publish(pose);
}

void MarkerFixNode::watch_odometry_link()
{
  // Finding the transform ends the outage; otherwise the watcher is told the time and returns the
  // seconds missing when a warning is due. It only reports, and the rest of the tick runs either
  // way.
  if (lookup_odom_base()) {
    odometry_link.present();
    return;
  }
  if (const auto seconds = odometry_link.missing(now().nanoseconds())) {
    RCLCPP_WARN(
      get_logger(), "%s", korvane_common::missing_odometry_link_warning(
        odom_frame, base_frame, *seconds, "tag fixes and /initialpose wait for it").c_str());
  }
}

// Runs 20 times a second. A waiting initial pose is tried before the IMU yaw is applied, because
// it sets the reference that yaw is read against. The broadcast follows both, so each tick sends
// their result.
void MarkerFixNode::on_timer()
{
  watch_odometry_link();
  if (pending_initial_pose) {
    // A copy: applying the pose clears the pending one.
    const geometry_msgs::msg::PoseWithCovarianceStamped pending = *pending_initial_pose;
    // A failed attempt leaves the pose pending for the next tick; false keeps the retries from
    // logging.
    apply_initial_pose(pending, false);
  }
  if (use_odom) {
    if (const auto odom_base = lookup_odom_base()) {
      // The plain lookup is enough here: the learned scale and the bound are carried in
      // publish_fix, which the broadcast below reaches.
      apply_imu_yaw_to_map_odom(pose_from_transform(*odom_base));
    }
  }
  broadcast_map_odom();
  std_msgs::msg::String source;
  source.data = localization_source;
  source_pub->publish(source);
}

void MarkerFixNode::on_initial_pose(const geometry_msgs::msg::PoseWithCovarianceStamped & msg)
{
  // Tags take precedence over a pose given by hand. After a loss the source is no longer a tag, so
  // an initial pose is accepted again and can place the robot.
  if (starts_with(localization_source, "tag:")) {
    RCLCPP_INFO(
      get_logger(), "Ignoring /initialpose because tag localization is already initialized (%s).",
      localization_source.c_str());
    return;
  }
  const std::string & header_frame = msg.header.frame_id;
  // An empty frame is taken as the map frame, and blanks around a name are ignored. Other frames
  // are refused and not transformed.
  const std::string frame_id(
    korvane_common::strip(header_frame.empty() ? map_frame : header_frame));
  if (frame_id != map_frame) {
    RCLCPP_WARN(
      get_logger(), "Ignoring /initialpose in frame '%s'; expected '%s'.", frame_id.c_str(),
      map_frame.c_str());
    return;
  }
  // A non-finite pose would broadcast a NaN map to odom and could poison the IMU reference.
  const auto & pose = msg.pose.pose;
  // Testing the resulting yaw covers the orientation's components in one go. The height is not
  // tested because it is not used.
  if (!std::isfinite(pose.position.x) || !std::isfinite(pose.position.y) ||
    !std::isfinite(korvane_localization::quaternion_to_yaw(pose.orientation)))
  {
    RCLCPP_WARN(get_logger(), "Ignoring /initialpose with a position or orientation that is not finite.");
    return;
  }
  // Its covariance becomes the published bound.
  const auto & covariance = msg.pose.covariance;
  // The square root taken in apply_initial_pose needs these limits: a negative variance would give
  // NaN. 0 is accepted and means an exactly known part.
  const auto variance = [](double c) {return std::isfinite(c) && c >= 0.0;};
  if (!variance(covariance[0]) || !variance(covariance[7]) || !variance(covariance[35])) {
    RCLCPP_WARN(
      get_logger(), "Ignoring /initialpose with an x, y or yaw variance that is not a finite "
      "number >= 0.");
    return;
  }
  // Stored before the first attempt, so that the timer repeats it if odometry is not there yet. A
  // newer pose replaces one still waiting.
  pending_initial_pose = msg;
  apply_initial_pose(msg, true);
}

bool MarkerFixNode::apply_initial_pose(
  const geometry_msgs::msg::PoseWithCovarianceStamped & msg, bool warn_if_unavailable)
{
  const auto odom_base = lookup_odom_base();
  // Odometry is required because map to odom is solved from the robot's map pose and its odometry
  // pose together. Nothing is changed on this path, so the call can be repeated.
  if (!odom_base) {
    if (warn_if_unavailable && !warned_initial_pose_wait) {
      RCLCPP_WARN(get_logger(), "Cannot apply /initialpose yet; odom -> base transform is not available.");
      warned_initial_pose_wait = true;
    }
    return false;
  }
  const auto & pose = msg.pose.pose;
  const Pose2D robot_map{
    pose.position.x, pose.position.y, korvane_localization::quaternion_to_yaw(pose.orientation)};
  const auto & covariance = msg.pose.covariance;
  // The larger of the two variances is taken, so the bound covers both axes: 0.01 and 0.04 give
  // 0.2 m. It fits publish_fix, which writes one square into both entries.
  acquisition->seed(
    std::sqrt(std::max(covariance[0], covariance[7])), std::sqrt(covariance[35]));
  // Comes after the seed, since it restarts from the bound the seed has just set.
  restart_learning();
  set_map_odom(
    korvane_localization::map_odom_from_robot_pose(robot_map, pose_from_transform(*odom_base)),
    "initialpose", robot_map.yaw);
  // set_map_odom clears a waiting pose for tag sources only, so it is cleared here. Otherwise the
  // timer would apply the same pose on every tick.
  pending_initial_pose.reset();
  warned_initial_pose_wait = false;
  // The next tag must complete a full run of stable documents before it is judged against the pose
  // just given.
  last_best_tag_id.reset();
  stable_count = 0;
  return true;
}

}  // namespace korvane_control
