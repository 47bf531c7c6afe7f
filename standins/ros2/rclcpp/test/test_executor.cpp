// Executors and timers.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "rosgraph_msgs/msg/clock.hpp"
#include "std_msgs/msg/int32.hpp"

using namespace std::chrono_literals;
using std_msgs::msg::Int32;

// Gives each test a newly initialised default context and one node. The node is released before
// the shutdown. A test that shuts ROS down itself calls init again before it ends, so that
// TearDown finds a running context.
class ExecutorTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    rclcpp::init(0, nullptr);
    node_ = std::make_shared<rclcpp::Node>("executor_test");
  }
  void TearDown() override
  {
    node_.reset();
    rclcpp::shutdown();
  }
  rclcpp::Node::SharedPtr node_;
};

// A timer with period 0 is due again as soon as it has run. The executor must still give the
// waiting message its turn, and the subscription callback then ends the spin.
TEST_F(ExecutorTest, ZeroPeriodTimerDoesNotStarveASubscription)
{
  int ticks = 0;
  auto timer = node_->create_wall_timer(0ms, [&] {++ticks;});
  auto pub = node_->create_publisher<Int32>("t", 10);
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node_);
  bool got = false;
  auto sub = node_->create_subscription<Int32>(
    "t", 10, [&](const Int32 &) {
      got = true;
      executor.cancel();
    });
  pub->publish(Int32());
  // A watchdog ends the spin if the message never gets its turn.
  std::thread watchdog([&] {
      std::this_thread::sleep_for(5s);
      executor.cancel();
    });
  executor.spin();
  watchdog.detach();
  EXPECT_TRUE(got);
  EXPECT_GE(ticks, 1);
}

TEST_F(ExecutorTest, TimerPeriodsAndCancelReset)
{
  struct Case
  {
    const char * name;
    std::chrono::milliseconds period;
    bool cancel;
    bool expect_fired;
  };
  // The last case has the same zero period as the first, so the cancel alone explains why it does
  // not fire.
  const std::vector<Case> cases = {
    {"zero period fires at once", 0ms, false, true},
    {"short period fires", 5ms, false, true},
    {"canceled timer never fires", 0ms, true, false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    int fired = 0;
    // The timer lives for one pass of the loop, so a case does not see ticks from the timer of the
    // case before.
    auto timer = node_->create_wall_timer(c.period, [&] {++fired;});
    if (c.cancel) {
      timer->cancel();
      EXPECT_TRUE(timer->is_canceled());
    }
    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(node_);
    auto deadline = std::chrono::steady_clock::now() + 2s;
    // Firing cases spin until the first tick or the 2 s limit, so a slow machine only takes
    // longer. The canceled case spins once for 20 ms and stops, as there is no tick to wait for.
    while (fired == 0 && std::chrono::steady_clock::now() < deadline) {
      executor.spin_once(c.cancel ? 20ms : 200ms);
      if (c.cancel) {
        break;
      }
    }
    EXPECT_EQ(fired > 0, c.expect_fired);
    if (c.cancel) {
      timer->reset();
      EXPECT_FALSE(timer->is_canceled());
    }
    executor.remove_node(node_);
  }
}

TEST_F(ExecutorTest, NegativeTimerPeriodThrows)
{
  EXPECT_THROW(node_->create_wall_timer(-1ms, [] {}), std::invalid_argument);
}

TEST_F(ExecutorTest, TimerCallbackMayTakeTheTimer)
{
  int fired = 0;
  // The callback receives its own timer and cancels it. The second spin_some would run a period of
  // 0 again if the cancel had no effect, so fired must stay at 1.
  rclcpp::TimerBase::SharedPtr timer = node_->create_wall_timer(
    0ms, [&](rclcpp::TimerBase & t) {
      ++fired;
      t.cancel();
    });
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node_);
  executor.spin_some();
  executor.spin_some();
  EXPECT_EQ(fired, 1);
}

TEST_F(ExecutorTest, NodeInTwoExecutorsAndDoubleSpinThrow)
{
  rclcpp::executors::SingleThreadedExecutor first;
  rclcpp::executors::SingleThreadedExecutor second;
  first.add_node(node_);
  // The node still belongs to first, and a second owner is refused.
  EXPECT_THROW(second.add_node(node_), std::runtime_error);

  std::atomic_bool inside{false};
  std::atomic_bool threw{false};
  auto timer = node_->create_wall_timer(
    0ms, [&] {
      // The exchange returns the previous value: the first call sees false and goes on, and later
      // ticks see true and return, so the nested spin is tried once.
      if (inside.exchange(true)) {
        return;
      }
      try {
        // The outer spin is running this callback, so spinning the same executor again must throw.
        // The cancel afterwards ends the outer spin.
        first.spin_some();
      } catch (const std::runtime_error &) {
        threw = true;
      }
      first.cancel();
    });
  first.spin();
  EXPECT_TRUE(threw.load());
}

TEST_F(ExecutorTest, SpinUntilFutureComplete)
{
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node_);
  std::promise<int> never;
  auto never_future = never.get_future();
  EXPECT_EQ(
    executor.spin_until_future_complete(never_future, 30ms), rclcpp::FutureReturnCode::TIMEOUT);

  std::promise<int> soon;
  // A shared future can be waited on by the executor and still be read with get afterwards.
  auto soon_future = soon.get_future().share();
  // A promise takes one value and a second set_value would throw, so this relies on the spin
  // returning once the future is ready.
  auto timer = node_->create_wall_timer(1ms, [&] {soon.set_value(3);});
  EXPECT_EQ(
    executor.spin_until_future_complete(soon_future, 5s), rclcpp::FutureReturnCode::SUCCESS);
  EXPECT_EQ(soon_future.get(), 3);
}

// Pre-shutdown callbacks run while the context is still valid, on-shutdown callbacks after it has
// become invalid. Each records what ok() said at that moment, so the order and the state are
// checked together.
TEST_F(ExecutorTest, ShutdownEndsSpinAndRunsCallbacksInOrder)
{
  std::vector<std::string> order;
  auto context = rclcpp::contexts::get_global_default_context();
  auto pre = context->add_pre_shutdown_callback(
    [&] {order.push_back(rclcpp::ok() ? "pre:ok" : "pre:down");});
  auto on = context->add_on_shutdown_callback(
    [&] {order.push_back(rclcpp::ok() ? "on:ok" : "on:down");});
  // Shutting down from inside a callback must also make the surrounding spin return.
  auto timer = node_->create_wall_timer(1ms, [] {rclcpp::shutdown();});
  rclcpp::spin(node_);
  EXPECT_FALSE(rclcpp::ok());
  EXPECT_EQ(order, (std::vector<std::string>{"pre:ok", "on:down"}));
  EXPECT_FALSE(rclcpp::shutdown());  // a second shutdown is harmless
  // Both callbacks refer to the local vector and are still registered after the shutdown. They are
  // removed here so that the shutdown in TearDown does not call them once the vector is gone.
  EXPECT_TRUE(context->remove_pre_shutdown_callback(pre));
  EXPECT_TRUE(context->remove_on_shutdown_callback(on));
  rclcpp::init(0, nullptr);
}

TEST_F(ExecutorTest, SigintShutsDownTheContext)
{
  EXPECT_TRUE(rclcpp::signal_handlers_installed());
  std::raise(SIGINT);
  // The shutdown need not be complete when raise returns, so the state is polled for up to 5 s.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (rclcpp::ok() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(rclcpp::ok());
  EXPECT_EQ(rclcpp::contexts::get_global_default_context()->shutdown_reason(), "signal handler");
  rclcpp::shutdown();
  rclcpp::init(0, nullptr);
}

TEST_F(ExecutorTest, MutuallyExclusiveGroupNeverOverlapsReentrantDoes)
{
  for (auto type : {rclcpp::CallbackGroupType::MutuallyExclusive, rclcpp::CallbackGroupType::Reentrant}) {
    auto group = node_->create_callback_group(type);
    std::atomic<int> inside{0};
    std::atomic<int> max_inside{0};
    std::atomic<int> calls{0};
    // Counts the callbacks running at once and keeps the highest count. When another thread
    // changes the maximum first, the failed exchange reloads seen and the loop compares again:
    // with now 2 and seen 1 it stores 2, with seen already 2 it stops.
    auto body = [&] {
        int now = ++inside;
        int seen = max_inside.load();
        while (now > seen && !max_inside.compare_exchange_weak(seen, now)) {}
        std::this_thread::sleep_for(20ms);
        --inside;
        ++calls;
      };
    // Both timers are due every 1 ms while the body takes 20 ms, so with two threads there is
    // nearly always a second call ready to overlap if the group allows it.
    auto t1 = node_->create_wall_timer(1ms, body, group);
    auto t2 = node_->create_wall_timer(1ms, body, group);
    rclcpp::executors::MultiThreadedExecutor executor(rclcpp::ExecutorOptions(), 2);
    executor.add_node(node_);
    std::thread spinner([&] {executor.spin();});
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // Six calls are enough for the exclusive group. The reentrant one also waits until an overlap
    // has been seen, within the 5 s limit.
    while (std::chrono::steady_clock::now() < deadline &&
      (calls.load() < 6 || (type == rclcpp::CallbackGroupType::Reentrant && max_inside.load() < 2)))
    {
      std::this_thread::sleep_for(5ms);
    }
    executor.cancel();
    // The spinning thread uses the executor and the counters by reference, so it is joined before
    // the node is removed and the locals go away.
    spinner.join();
    executor.remove_node(node_);
    if (type == rclcpp::CallbackGroupType::MutuallyExclusive) {
      EXPECT_EQ(max_inside.load(), 1);
    } else {
      // Two threads cap the count at 2, so an exact match is right here.
      EXPECT_EQ(max_inside.load(), 2);
    }
  }
}

TEST_F(ExecutorTest, OneTimerInAReentrantGroupOverlapsItself)
{
  // A callback slower than its period: in a reentrant group the next call starts on another
  // thread while the first still runs; a mutually exclusive group serialises them.
  const struct
  {
    rclcpp::CallbackGroupType type;
    int expected_max_inside;
  } cases[] = {
    {rclcpp::CallbackGroupType::Reentrant, 2},
    {rclcpp::CallbackGroupType::MutuallyExclusive, 1},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.type == rclcpp::CallbackGroupType::Reentrant ? "reentrant" : "exclusive");
    auto group = node_->create_callback_group(c.type);
    std::atomic<int> inside{0};
    std::atomic<int> max_inside{0};
    std::atomic<int> calls{0};
    std::atomic<bool> release{false};
    // One call holds for at most 40 times 5 ms, so 200 ms, which is far longer than the 1 ms
    // period. The four calls awaited for the exclusive group therefore fit well within the 10 s
    // limit.
    auto timer = node_->create_wall_timer(
      1ms, [&] {
        int now = ++inside;
        int seen = max_inside.load();
        while (now > seen && !max_inside.compare_exchange_weak(seen, now)) {}
        // Held until a second call has started, or long enough to show none can.
        for (int i = 0; i < 40 && !release.load() && max_inside.load() < 2; ++i) {
          std::this_thread::sleep_for(5ms);
        }
        --inside;
        ++calls;
      }, group);
    rclcpp::executors::MultiThreadedExecutor executor(rclcpp::ExecutorOptions(), 2);
    executor.add_node(node_);
    std::thread spinner([&] {executor.spin();});
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline && calls.load() < 4 &&
      max_inside.load() < 2)
    {
      std::this_thread::sleep_for(5ms);
    }
    // Lets a callback that is still holding finish early, so the join does not wait out its full
    // hold.
    release = true;
    executor.cancel();
    spinner.join();
    executor.remove_node(node_);
    timer->cancel();
    EXPECT_EQ(max_inside.load(), c.expected_max_inside);
  }
}

TEST_F(ExecutorTest, SimTimeFollowsClockTopic)
{
  rclcpp::NodeOptions options;
  options.parameter_overrides({rclcpp::Parameter("use_sim_time", true)});
  auto sim_node = std::make_shared<rclcpp::Node>("sim_node", options);
  EXPECT_TRUE(sim_node->get_clock()->ros_time_is_active());
  // With simulated time on, the clock reads 0 until the first message arrives on /clock.
  EXPECT_EQ(sim_node->now().nanoseconds(), 0);
  auto pub = node_->create_publisher<rosgraph_msgs::msg::Clock>("/clock", rclcpp::ClockQoS());
  rosgraph_msgs::msg::Clock clock;
  clock.clock.sec = 42;
  pub->publish(clock);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // The test spins no executor here: the node's clock has to take in the message by itself, so the
  // time is polled until it leaves 0.
  while (sim_node->now().nanoseconds() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(sim_node->now().seconds(), 42.0);
}
