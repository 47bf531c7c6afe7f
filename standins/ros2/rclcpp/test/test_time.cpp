// Time points, their arithmetic bounds, and the node clock following use_sim_time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>

#include "rclcpp/rclcpp.hpp"
#include "rosgraph_msgs/msg/clock.hpp"

using namespace std::chrono_literals;

namespace
{
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
}  // namespace

TEST(Time, NegativeTimePointsAreValid)
{
  const struct
  {
    const char * name;
    std::function<rclcpp::Time()> make;
    int64_t nanoseconds;
  } cases[] = {
    {"from negative nanoseconds", [] {return rclcpp::Time(int64_t{-5});}, -5},
    {"zero minus a duration", [] {return rclcpp::Time(0, 0) - rclcpp::Duration(1s);},
      -1000000000},
    {"plus a negative duration",
      [] {return rclcpp::Time(int64_t{10}) + rclcpp::Duration::from_nanoseconds(-15);}, -5},
    {"subtracting the most negative duration from a negative time",
      [] {return rclcpp::Time(int64_t{-1}) - rclcpp::Duration::from_nanoseconds(kMin);}, kMax},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    rclcpp::Time t(0, 0);
    ASSERT_NO_THROW(t = c.make());
    EXPECT_EQ(t.nanoseconds(), c.nanoseconds);
  }
  // The message form rounds the seconds down and keeps the nanoseconds in [0, 1e9).
  builtin_interfaces::msg::Time msg = rclcpp::Time(int64_t{-1500000000});
  EXPECT_EQ(msg.sec, -2);
  EXPECT_EQ(msg.nanosec, 500000000u);
  EXPECT_EQ(rclcpp::Time(int64_t{-1}) - rclcpp::Time(int64_t{1}), rclcpp::Duration::from_nanoseconds(-2));
}

TEST(Time, NegativeSecondsAndOverflowThrow)
{
  const struct
  {
    const char * name;
    std::function<void()> call;
  } overflows[] = {
    {"time plus duration", [] {rclcpp::Time(kMax) + rclcpp::Duration::from_nanoseconds(1);}},
    {"time minus negative duration",
      [] {rclcpp::Time(kMax) - rclcpp::Duration::from_nanoseconds(-1);}},
    {"time minus the most negative duration",
      [] {rclcpp::Time(int64_t{0}) - rclcpp::Duration::from_nanoseconds(kMin);}},
    {"time minus time", [] {rclcpp::Time(kMax) - rclcpp::Time(int64_t{-1});}},
    {"time minus the most negative time", [] {rclcpp::Time(int64_t{0}) - rclcpp::Time(kMin);}},
    {"in-place addition", [] {
        rclcpp::Time t(kMax);
        t += rclcpp::Duration::from_nanoseconds(1);
      }},
  };
  for (const auto & c : overflows) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.call(), std::overflow_error);
  }
  const struct
  {
    const char * name;
    std::function<void()> call;
  } underflows[] = {
    {"time minus duration", [] {rclcpp::Time(kMin) - rclcpp::Duration::from_nanoseconds(1);}},
    {"time plus negative duration",
      [] {rclcpp::Time(kMin) + rclcpp::Duration::from_nanoseconds(-1);}},
    {"time minus time", [] {rclcpp::Time(kMin) - rclcpp::Time(int64_t{1});}},
  };
  for (const auto & c : underflows) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.call(), std::underflow_error);
  }
  // Only the (seconds, nanoseconds) form refuses a negative time.
  EXPECT_THROW(rclcpp::Time(-1, 0), std::runtime_error);
}

class SimTimeTest : public ::testing::Test
{
protected:
  void SetUp() override {rclcpp::init(0, nullptr);}
  void TearDown() override {rclcpp::shutdown();}

  // Publishes /clock until the node's clock shows `sec` (the time source takes /clock on a
  // thread of its own).
  static bool clock_reaches(
    const rclcpp::Node::SharedPtr & node,
    const rclcpp::Publisher<rosgraph_msgs::msg::Clock>::SharedPtr & publisher, int32_t sec)
  {
    rosgraph_msgs::msg::Clock msg;
    msg.clock.sec = sec;
    for (int i = 0; i < 1000; ++i) {
      publisher->publish(msg);
      if (node->now().seconds() == sec) {
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

TEST_F(SimTimeTest, BeforeTheFirstClockTimeIsZeroAndMayGoNegative)
{
  rclcpp::NodeOptions options;
  options.parameter_overrides({rclcpp::Parameter("use_sim_time", true)});
  auto node = std::make_shared<rclcpp::Node>("sim_early", options);
  EXPECT_EQ(node->now().nanoseconds(), 0);
  rclcpp::Time earlier(0, 0, RCL_ROS_TIME);
  ASSERT_NO_THROW(earlier = node->now() - rclcpp::Duration(10s));
  EXPECT_EQ(earlier.nanoseconds(), -10000000000);
  EXPECT_EQ(earlier.get_clock_type(), RCL_ROS_TIME);
}

TEST_F(SimTimeTest, ClockFollowsUseSimTimeBothWays)
{
  auto node = std::make_shared<rclcpp::Node>("sim_switch");
  auto publisher = node->create_publisher<rosgraph_msgs::msg::Clock>("/clock", rclcpp::ClockQoS());
  auto clock = node->get_clock();
  ASSERT_FALSE(clock->ros_time_is_active());

  ASSERT_TRUE(node->set_parameter(rclcpp::Parameter("use_sim_time", true)).successful);
  EXPECT_TRUE(clock->ros_time_is_active());
  EXPECT_TRUE(clock_reaches(node, publisher, 42));

  ASSERT_TRUE(node->set_parameter(rclcpp::Parameter("use_sim_time", false)).successful);
  EXPECT_FALSE(clock->ros_time_is_active());
  // Back on the system clock: far past 42 s, and /clock no longer moves it.
  const auto system_now = std::chrono::system_clock::now().time_since_epoch();
  EXPECT_NEAR(
    node->now().seconds(), std::chrono::duration<double>(system_now).count(), 60.0);
  rosgraph_msgs::msg::Clock msg;
  msg.clock.sec = 7;
  publisher->publish(msg);
  std::this_thread::sleep_for(20ms);
  EXPECT_GT(node->now().seconds(), 1000.0);

  // And on again: simulated time resumes where /clock last left it.
  ASSERT_TRUE(node->set_parameter(rclcpp::Parameter("use_sim_time", true)).successful);
  EXPECT_TRUE(clock->ros_time_is_active());
  EXPECT_EQ(node->now().seconds(), 42.0);
  EXPECT_TRUE(clock_reaches(node, publisher, 50));

  // A value of the wrong type is refused and changes nothing.
  EXPECT_FALSE(node->set_parameter(rclcpp::Parameter("use_sim_time", 1)).successful);
  EXPECT_TRUE(clock->ros_time_is_active());
}
