// The world of the site drive: the simulated robot with its odometry, IMU and camera, the
// follower and the tag localization beside it, and simulated time that moves whenever the
// follower's goal sleeps, as fast as the machine runs the steps.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "geometry_msgs/msg/pose_with_covariance_stamped.hpp"
#include "geometry_msgs/msg/twist.hpp"
#include "korvane_localization/marker_fix_node.hpp"
#include "korvane_route_follower/angles.hpp"
#include "korvane_route_follower/marker_trail_node.hpp"
#include "manual_clock.hpp"
#include "planar_transforms.hpp"
#include "nav_msgs/msg/path.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "rcutils/logging.h"
#include "rosgraph_msgs/msg/clock.hpp"
#include "sensor_msgs/msg/imu.hpp"
#include "site_drive_internal.hpp"
#include "site_world.hpp"
#include "std_msgs/msg/bool.hpp"
#include "std_msgs/msg/string.hpp"
#include "tf2_msgs/msg/tf_message.hpp"
#include "tf2_ros/buffer.h"
#include "tf2_ros/static_transform_broadcaster.h"
#include "tf2_ros/transform_broadcaster.h"
#include "vision_documents.hpp"

namespace site_drive
{

namespace rf = korvane_route_follower;
using NavigateToPose = nav2_msgs::action::NavigateToPose;
using route_follower_test::compose;
using route_follower_test::inverse;
using route_follower_test::kSecond;
using route_follower_test::transform_of;

namespace
{

constexpr std::int64_t kTick = 10'000'000;  // the robot's motion is integrated every 10 ms
constexpr double kPi = 3.14159265358979323846;
// A turn in place the figures count: half a radian or more, not the small ones that square
// the robot up to a sub-goal.
constexpr double kTurnInPlaceRad = 0.5;
// Real time within which the follower's goal must sleep again: it sleeps every control step.
constexpr auto kStepPatience = std::chrono::seconds(60);

void move(PlanarPose & p, double v, double w, double dt)
{
  const double heading = p.yaw + w * dt / 2;
  p.x += v * dt * std::cos(heading);
  p.y += v * dt * std::sin(heading);
  p.yaw = rf::normalize_angle(p.yaw + w * dt);
}

// Polls in real time, since simulated time stands still while the world waits. The condition is
// tested before the deadline, so one that already holds returns true at once, even with no
// patience at all. The condition must come true through some other thread; nothing is spun here.
bool wait_real(const std::function<bool()> & done, std::chrono::seconds patience)
{
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

}  // namespace

// The follower's lines during a goal, taken from the client library's log output.
class LogTally
{
public:
  // One instance for the whole process, because the logging library takes a plain function pointer
  // and the static handler needs a way back to the counters.
  static LogTally & instance()
  {
    static LogTally tally;
    return tally;
  }

  void install(bool echo)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    echo_ = echo;
    // The handler in place before is kept both to echo to and to put back in uninstall. It has to
    // be read before the new one is set, and install belongs before uninstall once, while the
    // other handler is still the current one.
    previous_ = rcutils_logging_get_output_handler();
    rcutils_logging_set_output_handler(&LogTally::handler);
  }
  void uninstall()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (previous_) {
      rcutils_logging_set_output_handler(previous_);
    }
  }
  void begin_goal()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    replans_ = 0;
    errors_.clear();
  }
  int replans()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return replans_;
  }
  std::vector<std::string> errors()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

private:
  // Runs on whichever thread logs, so the counters are touched only under the mutex. Replans are
  // recognised by the wording of an info line and errors by their severity, both only from the
  // logger named marker_trail_node; a change of that wording changes the count.
  static void handler(
    const rcutils_log_location_t * location, int severity, const char * name,
    rcutils_time_point_value_t stamp, const char * format, va_list * args)
  {
    LogTally & self = instance();
    va_list copy;
    // Formatting uses up a va_list, and the echoed handler below still needs the arguments, so the
    // text is made from a copy. Lines longer than the buffer are cut, not overrun.
    va_copy(copy, *args);
    char text[1024];
    std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    rcutils_logging_output_handler_t echo = nullptr;
    {
      std::lock_guard<std::mutex> lock(self.mutex_);
      if (name && std::string(name) == "marker_trail_node") {
        const std::string line(text);
        if (severity == RCUTILS_LOG_SEVERITY_INFO &&
          line.find("planning again") != std::string::npos)
        {
          ++self.replans_;
        }
        // Only the first 20 errors of a goal are kept, so a follower that repeats an error at
        // every step cannot grow the list without end.
        if (severity == RCUTILS_LOG_SEVERITY_ERROR && self.errors_.size() < 20) {
          self.errors_.push_back(line);
        }
      }
      // The handler to echo to is read under the lock but called after it is released, so the
      // other handler's own work never runs while the tally is locked.
      echo = self.echo_ ? self.previous_ : nullptr;
    }
    if (echo) {
      echo(location, severity, name, stamp, format, args);
    }
  }

  std::mutex mutex_;
  bool echo_ = false;
  rcutils_logging_output_handler_t previous_ = nullptr;
  int replans_ = 0;
  std::vector<std::string> errors_;
};

void install_log_tally(bool echo) {LogTally::instance().install(echo);}
void uninstall_log_tally() {LogTally::instance().uninstall();}

// The whole state of one episode. Each time something sleeps on the manual clock, run_until lets
// on_sleep move the robot to the wake time in ticks, publish the sensors, spin the nodes and wait
// for the follower to see the new pose. Odometry, IMU and camera all derive from true_pose with
// their own errors, while the record compares the result with true_pose itself.
struct Episode::Impl
{
  explicit Impl(const EpisodeSetup & setup);
  ~Impl();

  GoalRecord drive(const PlanarPose & goal, double prelude_s);
  // The follower's clock hook: moves the world on to the time the sleeping goal wakes at.
  void on_sleep();
  void tick(std::int64_t t);
  void apply_events(std::int64_t t);
  // The robot truly moves `distance` along its heading, as far as free floor goes: a shove
  // does not carry a robot through a wall, and a wall entry it made would be the world's, not
  // the follower's.
  void slip(double distance);
  bool carry_to(const PlanarPose & pose);
  // Where the localization puts the robot (map -> base_footprint); none before it does.
  std::optional<Position> believed() const;
  void capture(std::int64_t t);
  // The id a tag seen at `t` reads as: its own, or a misread event's.
  int read_id(const Tag & tag, std::int64_t t);
  // The figures of the goal's end: how it ended, the bound and the believed pose's error.
  void finish_record(const PlanarPose & goal);
  void set_time(std::int64_t ns);
  void send_odometry(std::int64_t ns);
  void send_exact_map_odom(std::int64_t ns);
  void spin_all();
  void sync_follower();
  double since_goal(std::int64_t ns) const
  {
    return static_cast<double>(ns - goal_start_ns) / kSecond;
  }
  // Moves the clock for `seconds` with nothing but an idle sleeper on it.
  void idle(double seconds);
  void run_until(const std::function<bool()> & done);

  EpisodeSetup setup;
  // The single source of chance for camera and IMU, seeded from the setup. Every draw shifts the
  // ones after it, so adding, removing or reordering draws changes what a given seed produces.
  std::mt19937_64 random;
  std::shared_ptr<route_follower_test::ManualClock> clock;
  std::shared_ptr<korvane_control::MarkerFixNode> localization;
  std::shared_ptr<MarkerTrailNode> follower;
  rclcpp::Node::SharedPtr world;
  rclcpp::Publisher<rosgraph_msgs::msg::Clock>::SharedPtr clock_pub;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr vision_pub;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr source_pub;
  rclcpp::Publisher<sensor_msgs::msg::Imu>::SharedPtr imu_pub;
  rclcpp::Subscription<std_msgs::msg::String>::SharedPtr relay_sub;
  rclcpp::Subscription<geometry_msgs::msg::Twist>::SharedPtr cmd_sub;
  rclcpp::Subscription<tf2_msgs::msg::TFMessage>::SharedPtr tf_sub;
  rclcpp::Subscription<nav_msgs::msg::Path>::SharedPtr path_sub;
  rclcpp::Subscription<geometry_msgs::msg::PoseWithCovarianceStamped>::SharedPtr bound_sub;
  rclcpp::Subscription<std_msgs::msg::Bool>::SharedPtr confirmed_sub;
  std::unique_ptr<tf2_ros::TransformBroadcaster> broadcaster;
  std::unique_ptr<tf2_ros::StaticTransformBroadcaster> static_broadcaster;
  std::shared_ptr<tf2_ros::Buffer> buffer;
  rclcpp_action::Client<NavigateToPose>::SharedPtr nav;
  // Each node has its own executor, spun by hand from the world's loop, so the order in which the
  // nodes handle their messages is chosen there.
  rclcpp::executors::SingleThreadedExecutor world_executor;
  rclcpp::executors::SingleThreadedExecutor follower_executor;
  rclcpp::executors::SingleThreadedExecutor localization_executor;

  // The robot.
  PlanarPose true_pose;
  PlanarPose odom_pose;
  geometry_msgs::msg::Twist command;
  // Velocity commands collected since the last on_sleep; they reach the robot only there, not when
  // they arrive.
  std::vector<geometry_msgs::msg::Twist> received;
  double imu_bias = 0.0;
  double odom_scale = kMotion.linear_scale;
  double odom_drift = kMotion.yaw_drift;
  bool odometry = true;
  bool lost = false;  // the source says "lost" from a row's event on
  std::string source;  // the localization's newest source, as it gave it
  std::int64_t sim_ns = 0;  // how far the world has been moved
  std::int64_t next_capture_ns = 0;
  std::deque<std::pair<std::int64_t, std::string>> frames;  // delivery time, document
  std::vector<int> tag_ids;
  // The localization's newest bound (absent before its first pose) and confirmation.
  std::optional<double> bound_m;
  bool confirmed = false;

  // The goal being driven.
  bool in_goal = false;
  std::int64_t goal_start_ns = 0;
  std::vector<bool> event_done;
  // Per event: the documents a misread event still changes, the steps a step event made.
  std::vector<int> event_counts;
  // Changed by the storm and step events only, and added in send_exact_map_odom, so it acts only
  // where the world itself broadcasts map to odom.
  Position map_odom_offset;  // exact map -> odom's offset from the truth
  double blind_m = 0.0;  // driven since a tag was last in view
  // A turn in place being made: how far it has turned and whether a tag was in view.
  bool in_turn = false;
  bool turn_saw_tag = false;
  double turned = 0.0;
  double turn_yaw = 0.0;
  // A turn in place ends: it counts from kTurnInPlaceRad on.
  void end_turn()
  {
    if (in_turn && turned >= kTurnInPlaceRad) {
      ++record.turns_in_place;
      record.turns_with_tag += turn_saw_tag ? 1 : 0;
    }
    in_turn = false;
  }
  GoalRecord record;
  bool was_in_wall = false;
  // Set by the first non-zero command of the goal and empty when none came, in which case moving_s
  // keeps its default.
  std::optional<std::int64_t> first_motion_ns;
  std::optional<std::vector<Position>> first_plan;
  PlanarPose believed_at_start;
};

Episode::Impl::Impl(const EpisodeSetup & s)
: setup(s), random(s.seed), clock(std::make_shared<route_follower_test::ManualClock>()),
  true_pose(s.start)
{
  for (const Tag & tag : setup.site->tags) {
    tag_ids.push_back(tag.id);
  }
  // The file is written from the site's tags together with setup.tag_moves, while the camera in
  // capture sees setup.site->tags where they are; that difference is what makes a moved tag's
  // sighting misplaced. The file and the environment variables are set before either node is
  // constructed.
  const std::string tags_file = setup.folder + "/" + setup.site->name + ".tags.yaml";
  write_tag_map(*setup.site, setup.tag_moves, tags_file);
  ::setenv("TARVOS_GRAPH_FILE", setup.site->graph_file.c_str(), 1);
  ::setenv("TARVOS_MAP_YAML", setup.site->map->yaml_path.c_str(), 1);
  ::setenv("TARVOS_TAGS_YAML", tags_file.c_str(), 1);
  const rclcpp::Parameter sim_time("use_sim_time", true);
  if (setup.localization == Localization::tags) {
    // Its source reaches the follower through the world, which can make it say "lost".
    localization = std::make_shared<korvane_control::MarkerFixNode>(
      rclcpp::NodeOptions().parameter_overrides({sim_time}).arguments(
        {"--ros-args", "-r", "/tarvos/tag_localization/source:=/site_drive/source"}));
    localization_executor.add_node(localization);
  }
  follower = std::make_shared<MarkerTrailNode>(
    clock, rclcpp::NodeOptions().parameter_overrides({sim_time}));
  follower_executor.add_node(follower);

  world = std::make_shared<rclcpp::Node>("site_world");
  clock_pub = world->create_publisher<rosgraph_msgs::msg::Clock>("/clock", rclcpp::ClockQoS());
  vision_pub = world->create_publisher<std_msgs::msg::String>("/tarvos/vision/output", 10);
  source_pub = world->create_publisher<std_msgs::msg::String>(
    "/tarvos/tag_localization/source", 10);
  imu_pub = world->create_publisher<sensor_msgs::msg::Imu>("imu", 20);
  relay_sub = world->create_subscription<std_msgs::msg::String>(
    "/site_drive/source", 10, [this](const std_msgs::msg::String & msg) {
      std_msgs::msg::String relayed;
      // The localization's own word is stored before "lost" replaces it, so carry_to judges what
      // the localization says and not what the follower is told.
      source = msg.data;
      relayed.data = lost ? "lost" : msg.data;
      source_pub->publish(relayed);
    });
  cmd_sub = world->create_subscription<geometry_msgs::msg::Twist>(
    "/cmd_vel", rclcpp::QoS(1000), [this](const geometry_msgs::msg::Twist & twist) {
      // Only collected here. The queue and the list keep every command between two sleeps, so a
      // brief non-zero command followed by a stop still counts as motion.
      received.push_back(twist);
    });
  tf_sub = world->create_subscription<tf2_msgs::msg::TFMessage>(
    "/tf", rclcpp::QoS(1000), [this](const tf2_msgs::msg::TFMessage & message) {
      for (const auto & t : message.transforms) {
        // The buffer is created further down, which works because no callback runs before
        // world_executor is spun. Only /tf is fed into it; the static chain goes out on
        // /tf_static, so believed() finds nothing from that chain.
        buffer->setTransform(t, "site_world", false);
      }
    });
  // What the localization publishes of its bound, as the follower reads it.
  bound_sub = world->create_subscription<geometry_msgs::msg::PoseWithCovarianceStamped>(
    "/tarvos/tag_localization/pose", rclcpp::QoS(10),
    [this](const geometry_msgs::msg::PoseWithCovarianceStamped & msg) {
      bound_m = rf::bound_of_covariance(msg.pose.covariance).position_m;
    });
  confirmed_sub = world->create_subscription<std_msgs::msg::Bool>(
    "/tarvos/tag_localization/confirmed", rclcpp::QoS(10),
    [this](const std_msgs::msg::Bool & msg) {confirmed = msg.data;});
  path_sub = world->create_subscription<nav_msgs::msg::Path>(
    "/tarvos/tag_route/planned_path", rclcpp::QoS(rclcpp::KeepLast(10)).transient_local(),
    [this](const nav_msgs::msg::Path & path) {
      // Only the first non-empty path of a goal is kept. Later plans do not replace it, so route_m
      // measures what was planned at the start even when the follower plans again.
      if (in_goal && !first_plan && !path.poses.empty()) {
        // The route counts from where the robot was believed to stand when it was planned.
        std::vector<Position> points;
        if (const auto at = believed()) {
          points.push_back(*at);
          record.start_belief_error_m = std::hypot(at->x - true_pose.x, at->y - true_pose.y);
        }
        for (const auto & pose : path.poses) {
          points.push_back({pose.pose.position.x, pose.pose.position.y});
        }
        first_plan = points;
      }
    });
  broadcaster = std::make_unique<tf2_ros::TransformBroadcaster>(world);
  static_broadcaster = std::make_unique<tf2_ros::StaticTransformBroadcaster>(world);
  buffer = std::make_shared<tf2_ros::Buffer>(world->get_clock());
  nav = rclcpp_action::create_client<NavigateToPose>(world, "navigate_to_pose");
  world_executor.add_node(world);

  // The world starts at the manual clock's time and the first camera frame is due at once. Both
  // nodes must have seen this time before any transform is stamped with it.
  sim_ns = clock->now_ns();
  next_capture_ns = sim_ns;
  set_time(sim_ns);
  // With the static chain, map to odom is the start pose and odom to base_footprint is the
  // identity, sent once. The robot is believed to stand at the start throughout, which matches
  // tick holding it still.
  if (setup.localization == Localization::static_chain) {
    static_broadcaster->sendTransform(
      {transform_of(setup.start, "map", "odom", rclcpp::Time(0)),
        transform_of({}, "odom", "base_footprint", rclcpp::Time(0))});
  } else {
    send_odometry(sim_ns);
  }
  // The localization's first broadcast, so the follower never asks for a map frame that does
  // not exist yet.
  idle(0.2);
}

Episode::Impl::~Impl()
{
  // The nodes leave their executors first, so nothing is spun while the goals are being ended.
  world_executor.remove_node(world);
  follower_executor.remove_node(follower);
  if (localization) {
    localization_executor.remove_node(localization);
  }
  {
    // A goal that still runs sleeps on the manual clock, and run_until no longer moves it. Without
    // this guard, end_goals could wait for a sleeper that never wakes.
    route_follower_test::AutoAdvance keep_moving(*clock);
    follower->end_goals();
  }
  nav.reset();
}

// Publishes the time and holds the world until both nodes read exactly this value. Going on
// earlier would let a node judge the age of a fresh transform or document by the old time. The
// match is exact, so nothing else may publish on /clock during an episode.
void Episode::Impl::set_time(std::int64_t ns)
{
  rosgraph_msgs::msg::Clock msg;
  msg.clock = rclcpp::Time(ns);
  clock_pub->publish(msg);
  const bool seen = wait_real(
    [&] {
      return follower->now().nanoseconds() == ns &&
             (!localization || localization->now().nanoseconds() == ns);
    }, std::chrono::seconds(20));
  if (!seen) {
    throw std::runtime_error("simulated time never reached the nodes");
  }
}

void Episode::Impl::send_odometry(std::int64_t ns)
{
  // While the odometry is off nothing is sent, so the newest pose grows older and the follower
  // meets a stale pose, not a wrong one. The static chain has its own transforms and must not get
  // a second odom to base_footprint.
  if (!odometry || setup.localization == Localization::static_chain) {
    return;
  }
  broadcaster->sendTransform(transform_of(odom_pose, "odom", "base_footprint", rclcpp::Time(ns)));
}

// Chooses map to odom so that, chained with the drifting odometry, it gives the true pose again.
// With the robot truly at x 2.0 and odometry at 1.9, both facing 0, it sends 0.1, and 0.1 + 1.9 is
// 2.0. An offset of 0.3 from an event makes the believed x 2.3. It must follow send_odometry with
// the same stamp, so both transforms describe one moment.
void Episode::Impl::send_exact_map_odom(std::int64_t ns)
{
  PlanarPose map_odom = compose(true_pose, inverse(odom_pose));
  map_odom.x += map_odom_offset.x;
  map_odom.y += map_odom_offset.y;
  broadcaster->sendTransform(transform_of(map_odom, "map", "odom", rclcpp::Time(ns)));
  std_msgs::msg::String source;
  source.data = "tag:0";
  source_pub->publish(source);
}

void Episode::Impl::spin_all()
{
  if (localization) {
    // The order matters: the localization first, so its transforms and source are out when the
    // world fills its buffer and relays the source, and the follower last, so that it finds both
    // already sent.
    localization_executor.spin_all(std::chrono::seconds(1));
  }
  world_executor.spin_all(std::chrono::seconds(1));
  follower_executor.spin_all(std::chrono::seconds(1));
}

// Waits until the follower reads the pose that the transforms sent so far give, so that every
// control step acts on the same pose in every run. The world's own buffer holds every
// transform once the world's node has been spun; the follower's listener catches up on a
// thread of its own.
void Episode::Impl::sync_follower()
{
  if (setup.localization == Localization::static_chain) {
    return;
  }
  geometry_msgs::msg::TransformStamped expected;
  try {
    // Time zero asks for the newest moment at which the whole chain is known. Before the first map
    // to odom there is none, and then there is nothing to wait for.
    expected = buffer->lookupTransform("map", "base_footprint", tf2::TimePointZero);
  } catch (const tf2::TransformException &) {
    return;
  }
  // A pose older than the follower takes is not driven on: nothing to compare.
  const double age =
    static_cast<double>(sim_ns - rclcpp::Time(expected.header.stamp).nanoseconds()) / kSecond;
  if (age > follower->settings().pose_timeout_s) {
    return;
  }
  const auto & t = expected.transform;
  const PlanarPose want{t.translation.x, t.translation.y, rf::yaw_from_quaternion(t.rotation)};
  const bool seen = wait_real(
    [&] {
      const auto pose = follower->current_pose();
      // The follower computes the pose from the same transforms, so only rounding may differ. The
      // yaw difference is wrapped, because pi and -pi are the same heading.
      return pose && std::fabs(pose->x - want.x) < 1e-9 && std::fabs(pose->y - want.y) < 1e-9 &&
             std::fabs(rf::normalize_angle(pose->yaw - want.yaw)) < 1e-9;
    }, std::chrono::seconds(20));
  if (!seen) {
    // Gathers what the follower does see, so the exception can tell a missing pose from a stale
    // one or a different one.
    const auto reading = follower->read_pose();
    std::string seen_text = "nothing";
    if (reading.pose) {
      seen_text = std::to_string(reading.pose->x) + ", " + std::to_string(reading.pose->y) +
        ", " + std::to_string(reading.pose->yaw);
    } else if (reading.stale_age) {
      seen_text = "a pose " + std::to_string(*reading.stale_age) + " s old";
    }
    throw std::runtime_error(
      "the follower never saw the pose the transforms give (" + std::to_string(want.x) + ", " +
      std::to_string(want.y) + ", " + std::to_string(want.yaw) + "); it sees " + seen_text);
  }
}

void Episode::Impl::on_sleep()
{
  const std::int64_t wake = clock->next_wake_ns();
  // Takes in the commands sent before the sleep, so the motion up to the wake time is driven with
  // the newest of them.
  world_executor.spin_all(std::chrono::seconds(1));
  // Commands are applied in order of arrival and the last one stays in force until another comes,
  // also over later sleeps without a command. The first non-zero one sets the start of the motion
  // at the time the world has reached so far, before the ticks below.
  for (const auto & twist : received) {
    command = twist;
    if (in_goal && (twist.linear.x != 0.0 || twist.angular.z != 0.0)) {
      record.moved = true;
      if (!first_motion_ns) {
        first_motion_ns = sim_ns;
      }
    }
  }
  received.clear();
  while (sim_ns < wake) {
    // The last tick is cut short so that the world lands exactly on the wake time: a sleep of 25
    // ms gives ticks of 10, 10 and 5 ms.
    tick(std::min(wake, sim_ns + kTick));
  }
  // The time goes out before the messages stamped with it, so no node receives a transform or an
  // IMU reading from its own future.
  set_time(wake);
  send_odometry(wake);
  if (setup.localization != Localization::static_chain) {
    sensor_msgs::msg::Imu imu;
    imu.header.stamp = rclcpp::Time(wake);
    imu.header.frame_id = "imu_link";
    std::normal_distribution<double> noise(0.0, kMotion.imu_noise);
    // The IMU reads the true yaw plus a slowly growing bias and fresh noise, independent of the
    // odometry's yaw. The two half-angle terms below are the quaternion of a turn about the
    // vertical axis alone.
    const double yaw = true_pose.yaw + imu_bias + noise(random);
    imu.orientation.z = std::sin(yaw / 2);
    imu.orientation.w = std::cos(yaw / 2);
    imu_pub->publish(imu);
  }
  if (setup.localization == Localization::exact) {
    send_exact_map_odom(wake);
  } else if (setup.localization == Localization::static_chain) {
    std_msgs::msg::String source;
    source.data = "tag:0";
    source_pub->publish(source);
  }
  spin_all();
  sync_follower();
}

// Moves the world from sim_ns to t, which must not lie before it. The motion comes first, then the
// goal's events, then the camera, then the delivery of documents that have become due, so a frame
// shows the robot after the events of the same tick.
void Episode::Impl::tick(std::int64_t t)
{
  const double dt = static_cast<double>(t - sim_ns) / kSecond;
  const bool held = setup.localization == Localization::static_chain;
  const double v = held ? 0.0 : command.linear.x;
  const double w = held ? 0.0 : command.angular.z;
  const PlanarPose before = true_pose;
  move(true_pose, v, w, dt);
  const bool moving = v != 0.0 || w != 0.0;
  // The odometry integrates the same command with its own scales, so its error builds up over the
  // drive. The yaw drift is added only while a command moves the robot; standing still, the
  // odometry stays put.
  move(odom_pose, v * odom_scale, w * kMotion.angular_scale + (moving ? odom_drift : 0.0), dt);
  imu_bias += kMotion.imu_bias_drift * dt;
  sim_ns = t;
  if (in_goal) {
    // Measured before apply_events, so a slip adds nothing to the driven or blind distance. The
    // blind distance starts again at zero in capture once a usable tag is in view.
    const double step = std::hypot(true_pose.x - before.x, true_pose.y - before.y);
    record.driven_m += step;
    blind_m += step;
    record.longest_blind_m = std::max(record.longest_blind_m, blind_m);
    apply_events(t);
    // A wall entry is the true centre entering an occupied cell; the unknown speckles of a
    // scanned map are floor the robot drives over.
    const bool in_wall = setup.site->map->occupied(true_pose.x, true_pose.y);
    // Counts the change from free to occupied, not the time spent inside: a robot that stays in a
    // wall for a hundred ticks makes one entry, and leaving and returning makes two.
    if (in_wall && !was_in_wall) {
      ++record.wall_entries;
      if (!record.first_wall_entry) {
        record.first_wall_entry = Position{true_pose.x, true_pose.y};
      }
    }
    was_in_wall = in_wall;
  }
  if (setup.localization != Localization::static_chain) {
    // Frames follow their own rate, independent of the sleeps and ticks. The due time advances by
    // a fixed period from the last due time, so the rate does not depend on where the ticks fall.
    while (next_capture_ns <= t) {
      capture(next_capture_ns);
      next_capture_ns += static_cast<std::int64_t>(kSecond / kCamera.rate_hz);
    }
  }
  bool delivered = false;
  // Every document has the same latency, so the queue is in order of delivery and looking at its
  // front is enough.
  while (!frames.empty() && frames.front().first <= t) {
    if (!delivered) {
      // Before the first document of this tick, the nodes are moved to its delivery time and get
      // the odometry for it. Otherwise the localization would take the document at the time of the
      // last wake. Once per tick is enough, as all documents due now share t.
      set_time(t);
      send_odometry(t);
      delivered = true;
    }
    std_msgs::msg::String doc;
    doc.data = frames.front().second;
    vision_pub->publish(doc);
    frames.pop_front();
  }
  if (delivered && localization) {
    // Spun within the tick, so each document is handled at its own delivery time even when one
    // long sleep covers several of them.
    localization_executor.spin_all(std::chrono::seconds(1));
  }
}

PlanarPose slipped(const SiteMap & map, const PlanarPose & pose, double distance)
{
  // Steps of at most half a map cell, so a thin wall is not jumped over. With a resolution of
  // 0.05, a slip of 0.33 m gives 14 steps of about 0.024 m. At least one step is kept, so a
  // distance of zero does not divide by zero.
  const int steps =
    std::max(1, static_cast<int>(std::ceil(std::fabs(distance) / (map.resolution / 2))));
  const double dx = std::cos(pose.yaw) * distance / steps;
  const double dy = std::sin(pose.yaw) * distance / steps;
  PlanarPose at = pose;
  // Each step is tested before it is taken, so the robot stops at the last free point. A negative
  // distance moves it backwards by the same rule.
  for (int i = 0; i < steps && !map.wall(at.x + dx, at.y + dy); ++i) {
    at.x += dx;
    at.y += dy;
  }
  return at;
}

// Only the true pose moves. The odometry is left as it is, so the slip shows up solely as an error
// of the believed pose. The record holds the distance really moved, which a wall can make shorter
// than the one asked for.
void Episode::Impl::slip(double distance)
{
  const PlanarPose before = true_pose;
  true_pose = slipped(*setup.site->map, true_pose, distance);
  record.slipped_m = std::hypot(true_pose.x - before.x, true_pose.y - before.y);
}

// Puts the robot somewhere else without telling the odometry, so only a new tag fix can reveal the
// new place. After the settling time it looks every 0.5 simulated seconds until the fix is there
// or kCarryWaitS has passed, and returns whether it was found.
bool Episode::Impl::carry_to(const PlanarPose & pose)
{
  end_turn();
  true_pose = pose;
  idle(kCarrySettleS);
  // As an operator looking at the map: a tag fix that shows the robot where it stands.
  const auto found = [this] {
      // Both conditions are needed: a pose near the truth could be chance, and a tag source may
      // still go with the old place. The source is filled only by the relay, so this can come true
      // only when the tag localization runs.
      const auto at = believed();
      return source.rfind("tag:", 0) == 0 && at &&
             std::hypot(at->x - true_pose.x, at->y - true_pose.y) <= kCarryFoundM;
    };
  for (double waited = 0.0; waited < kCarryWaitS && !found(); waited += 0.5) {
    idle(0.5);
  }
  return found();
}

std::optional<Position> Episode::Impl::believed() const
{
  try {
    const auto belief = buffer->lookupTransform("map", "base_footprint", tf2::TimePointZero);
    return Position{belief.transform.translation.x, belief.transform.translation.y};
  } catch (const tf2::TransformException &) {
    return std::nullopt;
  }
}

// Called on each tick of a goal, with events at times relative to the goal's start. Storms and
// steps are worked out anew from the elapsed time; the other kinds act once, on the first tick at
// or after at_s, and event_done keeps them from acting again.
void Episode::Impl::apply_events(std::int64_t t)
{
  for (std::size_t i = 0; i < setup.events.size(); ++i) {
    const WorldEvent & e = setup.events[i];
    if (e.kind == WorldEvent::Kind::map_odom_storm) {
      if (since_goal(t) >= e.at_s) {
        // The offset changes sign every period. With at_s 5, period_s 0.5 and distance 0.3 it is
        // +0.3 at 5.2 s and -0.3 at 5.6 s. It is assigned, not added, so it does not build up.
        const auto flips = static_cast<long>((since_goal(t) - e.at_s) / e.period_s);
        map_odom_offset.x = flips % 2 == 0 ? e.distance : -e.distance;
      }
      continue;
    }
    if (e.kind == WorldEvent::Kind::map_odom_steps) {
      // One step each time the goal passes another period from the event's time on.
      const double since = since_goal(t) - e.at_s;
      // The first step falls due at at_s itself. With at_s 5 and period_s 2, at 9.1 s the elapsed
      // 4.1 s give 1 + 2 = 3 steps due; the loop makes those not yet made, so none is lost between
      // two ticks. Unlike the storm, the steps add up.
      const int due = since >= 0 ? 1 + static_cast<int>(since / e.period_s) : 0;
      for (; event_counts[i] < due; ++event_counts[i]) {
        map_odom_offset.x += e.distance * std::cos(true_pose.yaw);
        map_odom_offset.y += e.distance * std::sin(true_pose.yaw);
      }
      continue;
    }
    if (event_done[i] || since_goal(t) < e.at_s) {
      continue;
    }
    event_done[i] = true;
    switch (e.kind) {
      case WorldEvent::Kind::odometry_off:
        odometry = false;
        break;
      case WorldEvent::Kind::odometry_on:
        odometry = true;
        break;
      case WorldEvent::Kind::slip:
        slip(e.distance);
        break;
      case WorldEvent::Kind::odometry_jump:
        // Only the odometry jumps, forward along its own heading; the robot itself stays where it
        // is.
        odom_pose.x += e.distance * std::cos(odom_pose.yaw);
        odom_pose.y += e.distance * std::sin(odom_pose.yaw);
        break;
      case WorldEvent::Kind::source_lost:
        lost = true;
        break;
      case WorldEvent::Kind::odometry_drift:
        odom_scale = e.scale;
        odom_drift = e.rate;
        break;
      case WorldEvent::Kind::map_odom_storm:
      case WorldEvent::Kind::map_odom_steps:
      // Misreads have nothing to switch here; read_id and capture work them out from the event's
      // time and count.
      case WorldEvent::Kind::misread:
        break;
    }
  }
}

// One camera frame from the true pose: dropped, or a document with what it sees, noisy,
// delivered after the camera's latency.
void Episode::Impl::capture(std::int64_t t)
{
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // A dropped frame ends here, so it resets no blind distance and adds nothing to a turn. The next
  // frame that gets through takes the whole yaw change since the last one.
  if (unit(random) < kCamera.frame_drop) {
    return;
  }
  nlohmann::json tags = nlohmann::json::array();
  const std::vector<Tag> visible = visible_tags(*setup.site->map, setup.site->tags, true_pose);
  if (in_goal) {
    // Whether a tag is in view is decided before single tags are dropped below, so the blind
    // distance measures where the robot drove and not the camera's luck.
    const bool tag_in_view = std::any_of(visible.begin(), visible.end(), [&](const Tag & tag) {
          return usable(*setup.site->map, tag, true_pose);
        });
    if (tag_in_view) {
      blind_m = 0.0;
    }
    // A turn in place: the robot turns without driving on.
    if (command.linear.x == 0.0 && command.angular.z != 0.0) {
      if (!in_turn) {
        in_turn = true;
        turn_saw_tag = false;
        turned = 0.0;
        turn_yaw = true_pose.yaw;
      }
      // Adds up the size of each change between frames, so turning back and forth counts in full.
      // The wrapping keeps a step across pi small: from 3.1 to -3.1 is about 0.083 rad, not 6.2.
      // The first frame of a turn adds nothing.
      turned += std::fabs(rf::normalize_angle(true_pose.yaw - turn_yaw));
      turn_yaw = true_pose.yaw;
      turn_saw_tag = turn_saw_tag || tag_in_view;
    } else {
      end_turn();
    }
  }
  // Settled before the loop and before the count goes down, so every tag of one document is read
  // under the same state of the events.
  const bool misreading = std::any_of(visible.begin(), visible.end(), [&](const Tag & tag) {
        return read_id(tag, t) != tag.id;
      });
  for (const Tag & tag : visible) {
    if (unit(random) < kCamera.tag_drop) {
      continue;
    }
    if (in_goal) {
      ++record.tag_sightings[tag.id];
      // emplace leaves an existing entry alone, so this keeps the time of the first sighting.
      // Sightings are filed under the tag's real id, whatever id the document gives it.
      record.first_seen_s.emplace(tag.id, since_goal(t));
    }
    if (in_goal && std::any_of(
        setup.tag_moves.begin(), setup.tag_moves.end(),
        [&](const TagMove & move) {return move.id == tag.id;}))
    {
      ++record.misplaced_sightings;
    }
    const auto view = localization_test::view_of(
      true_pose.x, true_pose.y, true_pose.yaw, tag.pose.x, tag.pose.y, tag.pose.yaw);
    const double range = std::hypot(view.forward, view.right);
    // Each call makes a distribution with its own spread, because the errors in distance, sideways
    // offset and yaw grow with the range to the tag.
    auto normal = [&](double sigma) {return std::normal_distribution<double>(0.0, sigma)(random);};
    int id = read_id(tag, t);
    if (unit(random) < kCamera.misread && tag_ids.size() > 1) {
      std::uniform_int_distribution<std::size_t> other(0, tag_ids.size() - 2);
      const std::size_t k = other(random);
      id = tag_ids[k >= static_cast<std::size_t>(tag.id) ? k + 1 : k];
    }
    // An ordinary detection gets an error between 0.2 and 1.5, a bad one between 5.5 and 11.5, so
    // the two groups never overlap.
    const double reprojection = unit(random) < kCamera.bad_reprojection ?
      5.5 + 6.0 * unit(random) : 0.2 + 1.3 * unit(random);
    tags.push_back(
      {{"id", id},
        {"pnpForward", view.forward + normal(kCamera.forward_share * range + kCamera.forward_base)},
        {"pnpRight", view.right + normal(kCamera.lateral_base + kCamera.lateral_per_m * range)},
        {"pnpUp", 0.0},
        {"yaw", view.yaw_deg + normal(kCamera.yaw_base_deg + kCamera.yaw_per_m_deg * range)},
        {"pitch", normal(kCamera.tilt_deg)},
        {"roll", normal(kCamera.tilt_deg)},
        {"reprojectionError", reprojection},
        {"tagSizeMeters", kCamera.tag_size}});
  }
  // Counts documents, not tags: a document with three misread tags uses up one. A document whose
  // tags were all dropped uses up none, since it carries no wrong id.
  if (misreading && !tags.empty()) {
    // A document of a misread event's count.
    for (std::size_t i = 0; i < setup.events.size(); ++i) {
      if (setup.events[i].kind == WorldEvent::Kind::misread && event_counts[i] > 0 &&
        since_goal(t) >= setup.events[i].at_s)
      {
        --event_counts[i];
      }
    }
  }
  const nlohmann::json document = {{"found", !tags.empty()}, {"tags", tags}};
  // The document is kept with the time it is due, not the time it was taken. A frame without tags
  // is queued too, with found set to false.
  frames.emplace_back(t + static_cast<std::int64_t>(kCamera.latency_s * kSecond), document.dump());
}

// A misread event works in one of two ways. With documents above zero it lasts until that many
// documents have been changed; otherwise it lasts for period_s, so at_s 10 and period_s 2 change
// ids from 10 s up to just before 12 s. The first event that applies wins, and it gives every tag
// in view the same id.
int Episode::Impl::read_id(const Tag & tag, std::int64_t t)
{
  if (!in_goal) {
    return tag.id;
  }
  for (std::size_t i = 0; i < setup.events.size(); ++i) {
    const WorldEvent & e = setup.events[i];
    if (e.kind != WorldEvent::Kind::misread || since_goal(t) < e.at_s) {
      continue;
    }
    const bool counting = e.documents > 0;
    if (counting ? event_counts[i] > 0 : since_goal(t) < e.at_s + e.period_s) {
      return e.as_id;
    }
  }
  return tag.id;
}

// Alternates between handling messages and letting the clock advance to the next sleeper, until
// done holds. The patience is real time since the last advance, not since the start, so a long
// goal may go on as long as it keeps sleeping on the clock.
void Episode::Impl::run_until(const std::function<bool()> & done)
{
  auto last_step = std::chrono::steady_clock::now();
  while (!done()) {
    follower_executor.spin_some();
    world_executor.spin_some();
    if (clock->advance(std::chrono::milliseconds(1), [this](std::int64_t) {on_sleep();})) {
      last_step = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - last_step > kStepPatience) {
      throw std::runtime_error("the follower's goal stopped stepping on the clock");
    }
  }
}

// Simulated time moves only when something sleeps on the clock, so a thread of its own does the
// sleeping while this one runs the world. The time is rounded up to whole steps of 0.05 s: 0.12 s
// become three steps, 0.15 s.
void Episode::Impl::idle(double seconds)
{
  std::atomic<bool> done{false};
  std::thread sleeper([&] {
      const auto steps = static_cast<int>(std::ceil(seconds / 0.05));
      for (int i = 0; i < steps; ++i) {
        clock->sleep_for_seconds(0.05);
      }
      done = true;
    });
  try {
    run_until([&] {return done.load();});
  } catch (...) {
    // A std::thread destroyed while still joinable ends the process, so the sleeper has to be
    // joined before the exception goes on. The guard moves the clock meanwhile, or the join would
    // wait for sleeps nobody ends.
    route_follower_test::AutoAdvance finish(*clock);
    sleeper.join();
    throw;
  }
  sleeper.join();
}

// Drives one goal from wherever the last one or carry_to left the robot. The record and the
// per-goal figures start afresh, but the poses, the odometry's state, its scale and drift, and the
// lost source carry over, so what an event did to those lasts into the next goal of the episode.
GoalRecord Episode::Impl::drive(const PlanarPose & goal, double prelude_s)
{
  record = GoalRecord{};
  record.goal = {goal.x, goal.y};
  event_done.assign(setup.events.size(), false);
  event_counts.clear();
  for (const WorldEvent & e : setup.events) {
    // The same counter runs down for a misread and up for map_odom_steps, which is why only the
    // misread starts at its number of documents.
    event_counts.push_back(e.kind == WorldEvent::Kind::misread ? e.documents : 0);
  }
  map_odom_offset = {};
  blind_m = 0.0;
  in_turn = false;
  first_motion_ns.reset();
  first_plan.reset();
  // A robot that starts in an occupied cell has not entered it, so the start is not counted as a
  // wall entry.
  was_in_wall = setup.site->map->occupied(true_pose.x, true_pose.y);
  // The goal's time zero lies at the end of the prelude, and in_goal is already set during it.
  // With a prelude of 2 s, since_goal starts at -2, so an event with at_s -1 acts one second
  // before the goal is sent.
  goal_start_ns = sim_ns + static_cast<std::int64_t>(prelude_s * kSecond);
  in_goal = true;
  if (prelude_s > 0) {
    idle(prelude_s);
  }
  // Cleared after the prelude, so lines logged while idling do not count towards this goal.
  LogTally::instance().begin_goal();
  std::promise<rclcpp_action::ClientGoalHandle<NavigateToPose>::WrappedResult> promise;
  auto future = promise.get_future();
  rclcpp_action::Client<NavigateToPose>::SendGoalOptions options;
  options.result_callback = [&promise](const auto & result) {promise.set_value(result);};
  NavigateToPose::Goal request;
  request.pose.header.frame_id = "map";
  request.pose.pose.position.x = goal.x;
  request.pose.pose.position.y = goal.y;
  request.pose.pose.orientation.z = std::sin(goal.yaw / 2);
  request.pose.pose.orientation.w = std::cos(goal.yaw / 2);
  if (!nav->wait_for_action_server(std::chrono::seconds(5))) {
    throw std::runtime_error("the follower's navigate_to_pose server never showed");
  }
  auto handle = nav->async_send_goal(request, options);
  bool cancelled = false;
  run_until([&] {
      // The limit is in simulated seconds. The handle must be ready before get() is called, since
      // a blocking get() would stop the very loop that spins the world's node to receive it. The
      // flag sends the cancel once; the loop then still waits for the result.
      if (!cancelled && since_goal(sim_ns) > setup.goal_limit_s &&
      handle.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
      {
        nav->async_cancel_goal(handle.get());
        cancelled = true;
      }
      return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
  // Cleared before the last messages are spun in finish_record, so a late path cannot become this
  // goal's first plan.
  in_goal = false;
  const auto result = future.get();
  switch (result.code) {
    case rclcpp_action::ResultCode::SUCCEEDED:
      record.outcome = Outcome::succeeded;
      break;
    case rclcpp_action::ResultCode::ABORTED:
      record.outcome = Outcome::aborted;
      break;
    default:
      // A cancel sent by the time limit means the goal never ended by itself; any other result
      // that is neither success nor abort counts as canceled.
      record.outcome = cancelled ? Outcome::never_ended : Outcome::canceled;
  }
  finish_record(goal);
  return record;
}

void Episode::Impl::finish_record(const PlanarPose & goal)
{
  // A turn still being made when the goal ends is closed here, or it would be missing from the
  // figures.
  end_turn();
  record.true_error_m = std::hypot(true_pose.x - goal.x, true_pose.y - goal.y);
  record.duration_s = since_goal(sim_ns);
  record.replans = LogTally::instance().replans();
  record.errors = LogTally::instance().errors();
  if (record.outcome == Outcome::aborted) {
    record.cause = cause_of(record.errors);
  }
  if (first_motion_ns) {
    record.moving_s = static_cast<double>(sim_ns - *first_motion_ns) / kSecond;
  }
  // Takes in the last bound, confirmation and transforms still waiting in the world's queues; the
  // values read below would otherwise be those of the step before.
  world_executor.spin_all(std::chrono::seconds(1));
  record.bound_m = bound_m;
  record.confirmed = confirmed;
  if (const auto at = believed()) {
    record.belief_error_m = std::hypot(at->x - true_pose.x, at->y - true_pose.y);
  }
  if (first_plan) {
    // Sums the straight pieces between neighbouring points: (0, 0), (3, 4), (3, 10) give 5 + 6 =
    // 11 m. The first point is the believed start where there was one, so the way to the first
    // planned pose is included; a single point gives nothing.
    for (std::size_t i = 1; i < first_plan->size(); ++i) {
      const Position & a = (*first_plan)[i - 1];
      const Position & b = (*first_plan)[i];
      record.route_m += std::hypot(b.x - a.x, b.y - a.y);
    }
  }
}

Episode::Episode(const EpisodeSetup & setup)
: impl_(std::make_unique<Impl>(setup)) {}
Episode::~Episode() = default;

bool Episode::carry_to(const PlanarPose & pose) {return impl_->carry_to(pose);}

GoalRecord Episode::drive(const PlanarPose & goal, double prelude_s)
{
  return impl_->drive(goal, prelude_s);
}

PlanarPose Episode::true_pose() const {return impl_->true_pose;}

}  // namespace site_drive
