// The odometry nodes in one process with a driver node standing in for the motor
// controller and the IMU.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korvane_odometry/odometry_node.hpp"
#include "log_capture.hpp"
#include "settings_table.hpp"
#include "sim_clock.hpp"
#include "nav_msgs/msg/odometry.hpp"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/imu.hpp"
#include "std_msgs/msg/float64.hpp"
#include "tf2_msgs/msg/tf_message.hpp"

using korvane_control::OdometryNode;
using korvane_control::WheelOdometryNode;
using korvane_control::XWheelOdometryNode;
using nav_msgs::msg::Odometry;
using std_msgs::msg::Float64;
using namespace std::chrono_literals;

namespace
{

constexpr double kPi = 3.14159265358979323846;
// Topic prefixes of a node with default parameters, in wheel index order, so the last one is the
// rear right wheel.
const std::vector<std::string> kDefaultPrefixes = {
  "/drive/m_0", "/drive/m_1", "/drive/m_2", "/drive/m_3"};

// Overrides are in place before the node declares its parameters, so its constructor already sees
// them.
rclcpp::NodeOptions with(const std::vector<rclcpp::Parameter> & parameters)
{
  return rclcpp::NodeOptions().parameter_overrides(parameters);
}

}  // namespace

// Runs the node under test and a driver node on one single-threaded executor. Callbacks run only
// while a test spins, so the recorded messages need no lock. A test calls add() first, then
// publishes, then spins; tests that walk through several nodes call TearDown() and SetUp()
// themselves between cases.
class OdometryNodeTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    rclcpp::init(0, nullptr);
    // Some tests call SetUp() again for each case, so messages recorded for the previous node must
    // go.
    odoms_.clear();
    tfs_.clear();
    driver_ = std::make_shared<rclcpp::Node>("odometry_test_driver");
    executor_.add_node(driver_);
    odom_sub_ = driver_->create_subscription<Odometry>(
      "/odom", rclcpp::QoS(10), [this](const Odometry & m) {odoms_.push_back(m);});
    tf_sub_ = driver_->create_subscription<tf2_msgs::msg::TFMessage>(
      "/tf", rclcpp::QoS(100), [this](const tf2_msgs::msg::TFMessage & m) {tfs_.push_back(m);});
    imu_pub_ = driver_->create_publisher<sensor_msgs::msg::Imu>("/imu", rclcpp::QoS(10));
  }

  // Nodes leave the executor before they are released, and publishers and subscriptions go before
  // the driver node and the shutdown of the client library. node_ may be null, because some tests
  // build their nodes locally and never call add().
  void TearDown() override
  {
    if (node_) {
      executor_.remove_node(node_);
    }
    node_.reset();
    executor_.remove_node(driver_);
    encoder_pubs_.clear();
    rpm_pubs_.clear();
    odom_sub_.reset();
    tf_sub_.reset();
    imu_pub_.reset();
    driver_.reset();
    rclcpp::shutdown();
  }

  // Keeps the node alive for the test and creates the driver's publishers. The order of the
  // prefixes fixes which wheel each position in encoders() and rpms() stands for.
  void add(std::shared_ptr<WheelOdometryNode> node,
    const std::vector<std::string> & prefixes = kDefaultPrefixes)
  {
    node_ = std::move(node);
    executor_.add_node(node_);
    for (const auto & prefix : prefixes) {
      encoder_pubs_.push_back(
        driver_->create_publisher<Float64>(prefix + "/encoder", rclcpp::QoS(10)));
      rpm_pubs_.push_back(driver_->create_publisher<Float64>(prefix + "/rpm", rclcpp::QoS(10)));
    }
  }

  // Value i goes to wheel i. A short list leaves the later wheels without a message, which the
  // silence tests rely on; the list must not be longer than the prefixes given to add().
  void encoders(const std::vector<double> & values)
  {
    for (std::size_t i = 0; i < values.size(); ++i) {
      Float64 m;
      m.data = values[i];
      encoder_pubs_[i]->publish(m);
    }
  }

  // Speeds in revolutions per minute, with the same rule for position and length as encoders().
  void rpms(const std::vector<double> & values)
  {
    for (std::size_t i = 0; i < values.size(); ++i) {
      Float64 m;
      m.data = values[i];
      rpm_pubs_[i]->publish(m);
    }
  }

  // A pure rotation about z: x and y keep their default of 0, so the node reads back this yaw,
  // wrapped to +-pi.
  void imu_yaw(double yaw)
  {
    sensor_msgs::msg::Imu m;
    m.orientation.z = std::sin(yaw / 2);
    m.orientation.w = std::cos(yaw / 2);
    imu_pub_->publish(m);
  }

  // Spins both nodes until the predicate holds or the time is up.
  bool spin_until(const std::function<bool()> & done, std::chrono::milliseconds limit = 5s)
  {
    // The limit runs on the steady clock, so it still ends the wait when a test drives the node on
    // simulated time.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      executor_.spin_some();
      // The predicate is tried after each round of callbacks. One that always returns false turns
      // the call into a fixed wait, used below to let timer periods pass.
      if (done()) {
        return true;
      }
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  // Spins until an odometry message arrives that was published after this call.
  std::optional<Odometry> next_odometry()
  {
    const std::size_t seen = odoms_.size();
    if (!spin_until([&] {return odoms_.size() > seen;})) {
      return std::nullopt;
    }
    return odoms_.back();
  }

  rclcpp::executors::SingleThreadedExecutor executor_;
  rclcpp::Node::SharedPtr driver_;
  std::shared_ptr<WheelOdometryNode> node_;
  std::vector<rclcpp::Publisher<Float64>::SharedPtr> encoder_pubs_;
  std::vector<rclcpp::Publisher<Float64>::SharedPtr> rpm_pubs_;
  rclcpp::Publisher<sensor_msgs::msg::Imu>::SharedPtr imu_pub_;
  rclcpp::Subscription<Odometry>::SharedPtr odom_sub_;
  rclcpp::Subscription<tf2_msgs::msg::TFMessage>::SharedPtr tf_sub_;
  // Messages received since SetUp(), oldest first; calling back() is valid only once one has
  // arrived.
  std::vector<Odometry> odoms_;
  std::vector<tf2_msgs::msg::TFMessage> tfs_;
};

TEST_F(OdometryNodeTest, SubscribesToTheConfiguredControllerTopics)
{
  struct Case
  {
    const char * name;
    std::vector<rclcpp::Parameter> parameters;
    std::vector<std::string> prefixes;
  };
  // In the second case rear_left has no override and stays on /drive/m_2, while the other three
  // wheels move. front_right changes only its port and keeps the default controller name.
  const std::vector<Case> cases = {
    {"defaults", {}, kDefaultPrefixes},
    {"per-wheel controller and port",
      {{"front_left.vardo", "left"}, {"front_left.port", 2}, {"rear_right.vardo", "right"},
        {"rear_right.port", 0}, {"front_right.port", 12}},
      {"/left/m_2", "/drive/m_12", "/drive/m_2", "/right/m_0"}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    // The node lives for one pass of the loop, so its endpoints are gone before the next case
    // counts its own.
    auto node = std::make_shared<XWheelOdometryNode>(with(c.parameters));
    EXPECT_STREQ(node->get_name(), "odometry");
    EXPECT_STREQ(node->get_namespace(), "/");
    for (const auto & prefix : c.prefixes) {
      EXPECT_EQ(node->count_subscribers(prefix + "/encoder"), 1u) << prefix;
      EXPECT_EQ(node->count_subscribers(prefix + "/rpm"), 1u) << prefix;
    }
    EXPECT_EQ(node->count_subscribers("/imu"), 1u);
    EXPECT_EQ(node->count_publishers("/odom"), 1u);
  }
}

TEST_F(OdometryNodeTest, ImuAndOdometryTopicsFollowTheirParameters)
{
  // Both names are relative, so in the root namespace they gain a leading slash: attitude/imu
  // becomes /attitude/imu. The old names must then have no endpoint.
  auto node = std::make_shared<OdometryNode>(
    with({{"imu_topic", "attitude/imu"}, {"odom_topic", "wheel_odom"}}));
  EXPECT_EQ(node->count_subscribers("/attitude/imu"), 1u);
  EXPECT_EQ(node->count_subscribers("/imu"), 0u);
  EXPECT_EQ(node->count_publishers("/wheel_odom"), 1u);
  EXPECT_EQ(node->count_publishers("/odom"), 0u);
  // Released first, since assigning the new node directly would build it while the old one still
  // exists.
  node.reset();

  node = std::make_shared<OdometryNode>(with({{"use_imu", false}}));
  EXPECT_EQ(node->count_subscribers("/imu"), 0u);
}

TEST_F(OdometryNodeTest, PublishesTheIntegratedPoseWithItsCovariances)
{
  add(std::make_shared<XWheelOdometryNode>(with({{"use_imu", false}})));
  // Starting at 5.0 m shows that the first reading is a baseline and not travel: x has to be
  // exactly 0.
  encoders({5.0, 5.0, 5.0, 5.0});
  auto first = next_odometry();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->pose.pose.position.x, 0.0);

  encoders({5.1, 5.1, 5.1, 5.1});
  ASSERT_TRUE(spin_until([&] {return !odoms_.empty() && odoms_.back().pose.pose.position.x > 0;}));
  const Odometry & m = odoms_.back();
  EXPECT_EQ(m.header.frame_id, "odom");
  EXPECT_EQ(m.child_frame_id, "base_link");
  EXPECT_GT(rclcpp::Time(m.header.stamp).nanoseconds(), 0);
  // Four wheels at 0.1 m sum to 0.4 m, and the X-drive scale of sqrt(2)/4 turns that into about
  // 0.1414 m.
  EXPECT_NEAR(m.pose.pose.position.x, 0.4 * 0.3535533905932738, 1e-12);
  EXPECT_NEAR(m.pose.pose.position.y, 0.0, 1e-12);
  EXPECT_EQ(m.pose.pose.position.z, 0.0);
  EXPECT_EQ(m.pose.pose.orientation.x, 0.0);
  EXPECT_EQ(m.pose.pose.orientation.y, 0.0);
  EXPECT_NEAR(m.pose.pose.orientation.z, 0.0, 1e-12);
  EXPECT_NEAR(m.pose.pose.orientation.w, 1.0, 1e-12);
  // Walks the whole matrix, so a stray value off the diagonal or on z, roll or pitch fails as
  // well.
  for (std::size_t i = 0; i < 36; ++i) {
    const double pose_expected = i == 0 || i == 7 ? 0.01 : i == 35 ? 0.05 : 0.0;
    const double twist_expected = i == 0 || i == 7 || i == 35 ? 0.001 : 0.0;
    EXPECT_EQ(m.pose.covariance[i], pose_expected) << "pose element " << i;
    EXPECT_EQ(m.twist.covariance[i], twist_expected) << "twist element " << i;
  }
  // No rpm yet: the pose is published with zero velocities.
  EXPECT_EQ(m.twist.twist.linear.x, 0.0);
  EXPECT_EQ(m.twist.twist.angular.z, 0.0);
}

TEST_F(OdometryNodeTest, SilentWhileOneWheelHasNotReported)
{
  add(std::make_shared<XWheelOdometryNode>(with({{"use_imu", false}, {"publish_tf", true}})));
  // All four speeds are sent to show that rpm does not stand in for an encoder; the rear right
  // encoder is the one left out.
  rpms({1, 1, 1, 1});
  encoders({1.0, 1.0, 1.0});
  // Six timer periods.
  spin_until([] {return false;}, 300ms);
  EXPECT_TRUE(odoms_.empty());
  EXPECT_TRUE(tfs_.empty());

  Float64 last;
  last.data = 1.0;
  // The missing rear right value completes the set, and the next timer tick publishes.
  encoder_pubs_[3]->publish(last);
  EXPECT_TRUE(next_odometry().has_value());
}

// A node that waits for ever would leave the integrator guessing: after 3 s of its clock
// without an estimate it names the topics that never delivered, at most every 10 s, and stops
// once they all have.
TEST_F(OdometryNodeTest, NamesTheTopicsItWaitsForWhileSilent)
{
  korvane_control::testing::LogCapture log;
  korvane_control::testing::SimClock sim(*driver_);
  add(std::make_shared<XWheelOdometryNode>(with({{"use_sim_time", true}})));
  // Moves the node clock and lets the 50 ms wall timer tick on the new time. Silence is measured
  // on the node clock, so seconds of waiting pass without being waited for.
  const auto at = [&](double seconds) {
      const std::int64_t target = sim.send(seconds);
      ASSERT_TRUE(spin_until([&] {return node_->now().nanoseconds() == target;}));
      // Two timer periods on the new time.
      spin_until([] {return false;}, 100ms);
    };
  const auto warnings = [&] {return log.texts("odometry", RCUTILS_LOG_SEVERITY_WARN);};
  // The expected waits of 3.3 s and 13.5 s are counted from this time.
  at(100.0);
  // Only the front wheels report, so the warning must name both rear encoders and the IMU.
  encoders({0.0, 0.0});
  // Exactly 3.0 s is not yet longer than the limit, so nothing may be logged.
  at(103.0);
  EXPECT_TRUE(warnings().empty());
  at(103.3);
  EXPECT_EQ(warnings(), std::vector<std::string>{
    "no estimate yet: nothing on /drive/m_2/encoder, /drive/m_3/encoder, /imu for 3.3 s"});
  // 9.7 s after the warning at 103.3, still inside the 10 s repeat period. At 113.5 it is 10.2 s,
  // and the second warning is due.
  at(113.0);
  EXPECT_EQ(warnings().size(), 1u);
  imu_yaw(0.0);
  // Gives the IMU sample time to arrive before the clock moves, so that the second warning no
  // longer names its topic.
  spin_until([] {return false;}, 50ms);
  at(113.5);
  ASSERT_EQ(warnings().size(), 2u);
  EXPECT_EQ(warnings()[1],
    "no estimate yet: nothing on /drive/m_2/encoder, /drive/m_3/encoder for 13.5 s");
  encoders({0.0, 0.0, 0.0, 0.0});
  ASSERT_TRUE(next_odometry().has_value());
  // 26.5 s after the last warning a repeat would be due if the node still counted itself as
  // silent.
  at(140.0);
  EXPECT_EQ(warnings().size(), 2u);
}

TEST_F(OdometryNodeTest, WaitsForTheImuAndTakesItsYawRelativeToTheFirstSample)
{
  // use_imu is left at its default of true, so four encoder values alone must not release an
  // estimate.
  add(std::make_shared<OdometryNode>());
  encoders({0, 0, 0, 0});
  spin_until([] {return false;}, 300ms);
  EXPECT_TRUE(odoms_.empty());

  // The first yaw of 3.0 becomes the reference, so the published heading is 0 and not 3.0.
  imu_yaw(3.0);
  auto m = next_odometry();
  ASSERT_TRUE(m.has_value());
  EXPECT_NEAR(m->pose.pose.orientation.z, 0.0, 1e-12);
  EXPECT_NEAR(m->pose.pose.orientation.w, 1.0, 1e-12);

  // -3.0 after 3.0 is a relative yaw of -6.0, published as is: a quaternion with a
  // negative w for the heading 2 pi - 6.
  imu_yaw(-3.0);
  // back() is valid here because next_odometry() has already returned a message.
  ASSERT_TRUE(spin_until([&] {return odoms_.back().pose.pose.orientation.z != 0.0;}));
  const auto & q = odoms_.back().pose.pose.orientation;
  EXPECT_NEAR(q.z, std::sin(-3.0), 1e-12);
  EXPECT_NEAR(q.w, std::cos(-3.0), 1e-12);
  EXPECT_LT(q.w, 0.0);
  // atan2 wraps the -6.0 back into +-pi: 2 pi - 6 is about 0.283.
  EXPECT_NEAR(
    korvane_odometry::WheelOdometry::yaw_from_quaternion(q.x, q.y, q.z, q.w), 2 * kPi - 6.0,
    1e-12);
}

TEST_F(OdometryNodeTest, VelocitiesUseEachProgramsWheelRadius)
{
  struct Case
  {
    const char * name;
    std::function<std::shared_ptr<WheelOdometryNode>()> make;
    double vx;
  };
  // 60 rpm is one turn per second, so the rim speed is radius * 2 pi, or 0.314 m/s for 0.05 m. The
  // mecanum scale of 1/4 over four wheels leaves the rim speed as it is; the X-drive scale
  // multiplies it by sqrt(2), giving about 0.444 m/s.
  const std::vector<Case> cases = {
    {"x-drive, 0.05 m wheels", [] {
        return std::make_shared<XWheelOdometryNode>(with({{"use_imu", false}}));
      }, 0.3535533905932738 * 4 * 0.05 * 2 * kPi},
    {"mecanum, 0.076 m wheels", [] {
        return std::make_shared<OdometryNode>(with({{"use_imu", false}}));
      }, 0.076 * 2 * kPi},
    {"mecanum, wheel_radius set", [] {
        return std::make_shared<OdometryNode>(
          with({{"use_imu", false}, {"wheel_radius", 0.1}}));
      }, 0.1 * 2 * kPi},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture has already run SetUp() before the first case, so each pass tears down first and
    // then starts with a new context and empty records.
    TearDown();
    SetUp();
    add(c.make());
    rpms({60, 60, 60, 60});
    // Encoder values are needed although only speeds are checked: without them the node publishes
    // no message at all.
    encoders({0, 0, 0, 0});
    // Messages sent before the last of the four speeds has arrived carry zero velocity, so the
    // test waits for a nonzero one.
    ASSERT_TRUE(spin_until([&] {return !odoms_.empty() && odoms_.back().twist.twist.linear.x != 0;}));
    EXPECT_NEAR(odoms_.back().twist.twist.linear.x, c.vx, 1e-12);
    EXPECT_NEAR(odoms_.back().twist.twist.linear.y, 0.0, 1e-12);
    EXPECT_NEAR(odoms_.back().twist.twist.angular.z, 0.0, 1e-12);
  }
}

TEST_F(OdometryNodeTest, NonFiniteMessagesAreSkippedAndThePoseIsKept)
{
  korvane_control::testing::LogCapture log;
  add(std::make_shared<OdometryNode>(with({{"use_imu", true}})));
  imu_yaw(0.0);
  encoders({0, 0, 0, 0});
  rpms({0, 0, 0, 0});
  ASSERT_TRUE(next_odometry().has_value());
  // Mecanum: a quarter of the four wheel distances, 0.1 m per step of 0.1 m.
  const auto at_x = [&](double x) {
      return [this, x] {return std::abs(odoms_.back().pose.pose.position.x - x) < 1e-9;};
    };
  encoders({0.1, 0.1, 0.1, 0.1});
  ASSERT_TRUE(spin_until(at_x(0.1)));

  // One of each: a NaN and an infinite encoder value, a NaN speed, a NaN quaternion.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Only the two front wheels get a bad value; the rear wheels keep their last reading of 0.1.
  encoders({nan, std::numeric_limits<double>::infinity()});
  rpms({nan});
  // The other three components keep finite defaults, so this shows that a single NaN is enough to
  // drop the sample.
  sensor_msgs::msg::Imu bad_imu;
  bad_imu.orientation.w = nan;
  imu_pub_->publish(bad_imu);
  // Two more messages let timer ticks pass after the bad input, so that anything taken in would
  // reach the pose.
  ASSERT_TRUE(next_odometry().has_value());
  ASSERT_TRUE(next_odometry().has_value());

  // The bad messages changed nothing: the second step moves as far as the first.
  encoders({0.2, 0.2, 0.2, 0.2});
  // Had a NaN replaced a stored reading, the pose would be NaN and this comparison would never
  // hold.
  ASSERT_TRUE(spin_until(at_x(0.2)));
  for (const Odometry & m : odoms_) {
    EXPECT_TRUE(std::isfinite(m.pose.pose.position.x));
    EXPECT_TRUE(std::isfinite(m.pose.pose.position.y));
    EXPECT_TRUE(std::isfinite(m.pose.pose.orientation.z));
    EXPECT_TRUE(std::isfinite(m.pose.pose.orientation.w));
    EXPECT_TRUE(std::isfinite(m.twist.twist.linear.x));
  }
  EXPECT_NEAR(odoms_.back().pose.pose.orientation.w, 1.0, 1e-12);
  // Four skipped messages, one warning within the throttle period.
  EXPECT_EQ(
    log.texts("odometry", RCUTILS_LOG_SEVERITY_WARN),
    std::vector<std::string>{
    "skipping a message on /drive/m_0/encoder with a value that is not a finite number; the "
    "pose is kept"});
}

TEST_F(OdometryNodeTest, TransformOnlyWithPublishTf)
{
  // parent and child are compared only where transform is true; message_child is checked in every
  // case.
  struct Case
  {
    const char * name;
    std::vector<rclcpp::Parameter> parameters;
    bool transform;
    std::string parent, child, message_child;
  };
  const std::vector<Case> cases = {
    {"default: no transform", {{"use_imu", false}}, false, "", "", "base_link"},
    {"publish_tf with default frames", {{"use_imu", false}, {"publish_tf", true}},
      true, "odom", "base_link", "base_link"},
    {"publish_tf with configured frames",
      {{"use_imu", false}, {"publish_tf", true}, {"odom_frame", "wheel_odom"},
        {"base_frame", "chassis"}}, true, "wheel_odom", "chassis", "chassis"},
    {"odom_child_frame changes only the message",
      {{"use_imu", false}, {"publish_tf", true}, {"odom_child_frame", "footprint"}},
      true, "odom", "base_link", "footprint"},
    {"odom_child_frame without publish_tf",
      {{"use_imu", false}, {"odom_child_frame", "footprint"}}, false, "", "", "footprint"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    add(std::make_shared<XWheelOdometryNode>(with(c.parameters)));
    // The broadcaster exists only with publish_tf, so the topic has no publisher otherwise, not
    // merely no messages.
    EXPECT_EQ(driver_->count_publishers("/tf"), c.transform ? 1u : 0u);
    encoders({0, 0, 0, 0});
    ASSERT_TRUE(next_odometry().has_value());
    // X-drive: dx = dy = 0.3536 * 0.2, about 0.0707 m. The turning terms 0.1 - 0.1 cancel, so the
    // heading stays 0.
    encoders({0.0, 0.1, 0.1, 0.0});  // forward and to the left
    ASSERT_TRUE(spin_until([&] {return odoms_.back().pose.pose.position.y > 0;}));
    // Copied, not referenced: the next spin appends to odoms_, which may move its elements.
    const Odometry odom = odoms_.back();
    EXPECT_EQ(odom.child_frame_id, c.message_child);
    ASSERT_TRUE(next_odometry().has_value());  // any transform of that update has arrived
    if (!c.transform) {
      EXPECT_TRUE(tfs_.empty());
      continue;
    }
    ASSERT_FALSE(tfs_.empty());
    for (const auto & tf : tfs_) {
      // Each update sends one transform in a message of its own.
      ASSERT_EQ(tf.transforms.size(), 1u);
      EXPECT_EQ(tf.transforms[0].header.frame_id, c.parent);
      EXPECT_EQ(tf.transforms[0].child_frame_id, c.child);
    }
    // The transform of the update that produced this message carries the same stamp and pose.
    bool matched = false;
    // Searches by stamp because ticks before and after this message have left transforms too.
    for (const auto & tf : tfs_) {
      const auto & t = tf.transforms[0];
      if (t.header.stamp == odom.header.stamp) {
        matched = true;
        // Exact equality is right here: both outputs are filled from the same estimate with no
        // arithmetic in between.
        EXPECT_EQ(t.transform.translation.x, odom.pose.pose.position.x);
        EXPECT_EQ(t.transform.translation.y, odom.pose.pose.position.y);
        EXPECT_EQ(t.transform.translation.z, 0.0);
        EXPECT_EQ(t.transform.rotation, odom.pose.pose.orientation);
      }
    }
    EXPECT_TRUE(matched);
  }
}

TEST_F(OdometryNodeTest, RejectsBadParameters)
{
  // A string for a port and an integer for a flag are both refused; neither is converted. The
  // exception leaves the node's constructor.
  EXPECT_THROW(
    std::make_shared<XWheelOdometryNode>(with({{"front_left.port", "one"}})),
    rclcpp::exceptions::InvalidParameterTypeException);
  EXPECT_THROW(
    std::make_shared<OdometryNode>(with({{"use_imu", 1}})),
    rclcpp::exceptions::InvalidParameterTypeException);
}

// Each program against its own table: NaN, the infinities and the values outside each range
// stop start-up with the one line, the ends of each range start the node.
TEST_F(OdometryNodeTest, SettingsTableHoldsAtStartUp)
{
  using korvane_control::testing::NodeMaker;
  // The helpers start nodes with overrides of their own, so each program is handed over as a
  // factory and not as a finished node.
  const NodeMaker xdrive = [](const std::vector<rclcpp::Parameter> & overrides) {
      return std::make_shared<XWheelOdometryNode>(with(overrides));
    };
  const NodeMaker mecanum = [](const std::vector<rclcpp::Parameter> & overrides) {
      return std::make_shared<OdometryNode>(with(overrides));
    };
  // Each program needs its own table because the geometry defaults come from the profile: the
  // wheel radius is 0.05 m in one and 0.076 m in the other.
  const auto xdrive_rows = korvane_control::odometry_settings_table(korvane_control::kXDriveProfile);
  const auto mecanum_rows =
    korvane_control::odometry_settings_table(korvane_control::kMecanumProfile);
  korvane_control::testing::expect_settings_table(xdrive_rows, xdrive);
  korvane_control::testing::expect_settings_table(mecanum_rows, mecanum);

  // The faults seen: a radius that turns the speeds against the motion or makes them NaN, a
  // port that builds a topic name ROS refuses.
  struct Case
  {
    rclcpp::Parameter parameter;
    const char * line;
  };
  // The last case is 4294967296, above the port limit. Narrowed to a 32-bit int it would usually
  // become 0 and select a different motor's topic, so it has to be refused before the cast.
  const std::vector<Case> cases = {
    {{"wheel_radius", -0.05}, "wheel_radius must be a finite number > 0, got -0.05"},
    {{"wheel_radius", 0.0}, "wheel_radius must be a finite number > 0, got 0.0"},
    {{"wheel_radius", std::nan("")}, "wheel_radius must be a finite number > 0, got nan"},
    {{"track_width", -0.3}, "track_width must be a finite number > 0, got -0.3"},
    {{"wheel_base", std::numeric_limits<double>::infinity()},
      "wheel_base must be a finite number > 0, got inf"},
    {{"rear_right.port", -1}, "rear_right.port must be an integer from 0 to 2147483647, got -1"},
    {{"front_left.port", std::int64_t{1} << 32},
      "front_left.port must be an integer from 0 to 2147483647, got 4294967296"},
  };
  for (const auto & c : cases) {
    // Both programs build their rows with the same function, so each bad value must stop both with
    // the same line.
    for (const NodeMaker & make : {xdrive, mecanum}) {
      korvane_control::testing::expect_refused(make, {c.parameter}, c.line);
    }
  }
}
