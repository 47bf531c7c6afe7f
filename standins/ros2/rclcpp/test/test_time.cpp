// Time points, their arithmetic bounds, and the node clock following use_sim_time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

  // Publishes /clock until the node's clock shows `time` (the time source takes /clock on a
  // thread of its own).
  static bool clock_reaches(
    const rclcpp::Node::SharedPtr & node,
    const rclcpp::Publisher<rosgraph_msgs::msg::Clock>::SharedPtr & publisher,
    std::chrono::nanoseconds time)
  {
    rosgraph_msgs::msg::Clock msg;
    msg.clock = rclcpp::Time(time.count(), RCL_ROS_TIME);
    for (int i = 0; i < 1000; ++i) {
      publisher->publish(msg);
      if (node->now().nanoseconds() == time.count()) {
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  static bool clock_reaches(
    const rclcpp::Node::SharedPtr & node,
    const rclcpp::Publisher<rosgraph_msgs::msg::Clock>::SharedPtr & publisher, int32_t sec)
  {
    return clock_reaches(node, publisher, std::chrono::seconds(sec));
  }

  // A node on simulated time with its /clock publisher, the clock set to `start`, and a timer
  // of `period` on the node's clock that counts its calls, spun by an executor of its own.
  struct SimTimer
  {
    rclcpp::Node::SharedPtr node;
    rclcpp::Publisher<rosgraph_msgs::msg::Clock>::SharedPtr publisher;
    int calls = 0;
    rclcpp::TimerBase::SharedPtr timer;
    rclcpp::executors::SingleThreadedExecutor executor;

    bool clock_reaches(std::chrono::nanoseconds time)
    {
      return SimTimeTest::clock_reaches(node, publisher, time);
    }
  };
  static std::unique_ptr<SimTimer> sim_timer(
    const std::string & name, std::chrono::nanoseconds start, std::chrono::nanoseconds period)
  {
    auto t = std::make_unique<SimTimer>();
    rclcpp::NodeOptions options;
    options.parameter_overrides({rclcpp::Parameter("use_sim_time", true)});
    t->node = std::make_shared<rclcpp::Node>(name, options);
    t->publisher =
      t->node->create_publisher<rosgraph_msgs::msg::Clock>("/clock", rclcpp::ClockQoS());
    if (!t->clock_reaches(start)) {
      return nullptr;
    }
    t->timer = rclcpp::create_timer(
      t->node, t->node->get_clock(), rclcpp::Duration(period), [calls = &t->calls] {++*calls;});
    t->executor.add_node(t->node);
    return t;
  }

  // Polls `condition` for up to ten seconds.
  static bool eventually(const std::function<bool()> & condition)
  {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return condition();
      }
      std::this_thread::sleep_for(2ms);
    }
    return true;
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

TEST_F(SimTimeTest, TimerOnTheRosClockStartsOverAfterAJumpBackPastItsLastCall)
{
  const auto t = sim_timer("sim_timer_jumps", 0s, 100ms);
  ASSERT_TRUE(t);
  // /clock and the calls each value brings. At 5.00 s, far before the last call at 10.73 s,
  // the next call becomes one period after the new time, 5.10 s.
  const struct
  {
    std::chrono::milliseconds clock;
    int calls;
  } steps[] = {{10030ms, 1}, {10130ms, 1}, {10730ms, 1}, {5000ms, 0}, {5150ms, 1}};
  for (const auto & step : steps) {
    SCOPED_TRACE(std::to_string(step.clock.count()) + " ms");
    ASSERT_TRUE(t->clock_reaches(step.clock));
    t->calls = 0;
    t->executor.spin_some();
    EXPECT_EQ(t->calls, step.calls);
  }
}

TEST_F(SimTimeTest, TimerAfterMissedPeriodsIsDueAgainWhenTimeLandsOnAPeriod)
{
  const auto t = sim_timer("sim_timer_boundaries", 10s, 100ms);
  ASSERT_TRUE(t);
  // /clock and the calls of each spin_some that follows. The next call after missed periods
  // is the first multiple of the period at or after now: at 10.2 s (10.1 s missed) the call
  // moves to 10.2 s itself, so a second turn calls again.
  const struct
  {
    std::chrono::milliseconds clock;
    std::vector<int> calls;
  } steps[] = {
    {10200ms, {1, 1, 0}}, {10300ms, {1, 0}}, {10450ms, {1, 0}}, {10500ms, {1, 0}},
  };
  for (const auto & step : steps) {
    SCOPED_TRACE(std::to_string(step.clock.count()) + " ms");
    ASSERT_TRUE(t->clock_reaches(step.clock));
    std::vector<int> turns;
    for (size_t i = 0; i < step.calls.size(); ++i) {
      t->calls = 0;
      t->executor.spin_some();
      turns.push_back(t->calls);
    }
    EXPECT_EQ(turns, step.calls);
  }
}

TEST_F(SimTimeTest, TimerOnTheRosClockCarriesTheElapsedPartOfItsPeriodWhenRosTimeIsSwitched)
{
  auto node = std::make_shared<rclcpp::Node>("sim_timer_switch");
  auto publisher = node->create_publisher<rosgraph_msgs::msg::Clock>("/clock", rclcpp::ClockQoS());
  const std::chrono::nanoseconds period = 1h;
  int calls = 0;
  auto timer = rclcpp::create_timer(
    node, node->get_clock(), rclcpp::Duration(period), [&calls] {++calls;});
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);

  // Switched on while it runs on system time: once /clock is there, the next call is at most
  // one period ahead in simulated time (not in the system time of decades since 1970).
  ASSERT_TRUE(node->set_parameter(rclcpp::Parameter("use_sim_time", true)).successful);
  ASSERT_TRUE(clock_reaches(node, publisher, 100s));
  EXPECT_TRUE(
    eventually(
      [&timer, period] {
        const auto left = timer->time_until_trigger();
        return left > 0ns && left <= period;
      })) << timer->time_until_trigger().count() << " ns left";
  ASSERT_TRUE(clock_reaches(node, publisher, 1000s));
  const std::chrono::nanoseconds left_in_simulation = timer->time_until_trigger();
  ASSERT_GT(left_in_simulation, 0ns);
  ASSERT_LT(left_in_simulation, period);

  // Switched off: the next call comes once the part of the period that had elapsed has passed
  // again on system time, which runs on meanwhile (by no more than the test's own clock
  // measures).
  const std::chrono::nanoseconds elapsed = period - left_in_simulation;
  const auto switched_off = std::chrono::steady_clock::now();
  ASSERT_TRUE(node->set_parameter(rclcpp::Parameter("use_sim_time", false)).successful);
  const std::chrono::nanoseconds left_on_system_time = timer->time_until_trigger();
  EXPECT_LE(left_on_system_time, elapsed);
  EXPECT_GE(left_on_system_time, elapsed - (std::chrono::steady_clock::now() - switched_off));

  // And on again: the switch happens at the ROS time of 0 that switching off left, and
  // simulated time then resumes at 1000 s, far before the last call on system time. The timer
  // starts over one period after it.
  ASSERT_TRUE(node->set_parameter(rclcpp::Parameter("use_sim_time", true)).successful);
  ASSERT_EQ(node->now().nanoseconds(), std::chrono::nanoseconds(1000s).count());
  EXPECT_EQ(timer->time_until_trigger(), period);

  // Simulated time stands still between /clock messages: the call falls due exactly then.
  const std::chrono::nanoseconds due = 1000s + period;
  ASSERT_TRUE(clock_reaches(node, publisher, due - 1ns));
  executor.spin_some();
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(clock_reaches(node, publisher, due));
  executor.spin_some();
  EXPECT_EQ(calls, 1);
}

TEST_F(SimTimeTest, TimerSwitchedOffRosTimeFiresOnceTheElapsedPartHasPassed)
{
  const auto t = sim_timer("sim_timer_switch_off", 100s, 1s);
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->clock_reaches(100200ms));

  // 0.8 s were left at 100.2 s; what carries is the 0.2 s that had elapsed.
  const auto switched_off = std::chrono::steady_clock::now();
  ASSERT_TRUE(t->node->set_parameter(rclcpp::Parameter("use_sim_time", false)).successful);
  const std::chrono::nanoseconds left = t->timer->time_until_trigger();
  EXPECT_LE(left, 200ms);
  EXPECT_GE(left, 200ms - (std::chrono::steady_clock::now() - switched_off));
  EXPECT_TRUE(
    eventually(
      [&t] {
        t->executor.spin_some();
        return t->calls == 1;
      }));
  EXPECT_GE(std::chrono::steady_clock::now() - switched_off, left);
}
