// The return to start on a panel node with a simulated clock, against fake navigation, spin,
// AMCL and transform servers: angles, poses, the zero-velocity ticks, every outcome of a
// return, settling, heading alignment and answers that arrive late.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_nav.hpp"
#include "geometry_msgs/msg/twist.hpp"
#include "korvane_panel/nav_return_to_start.hpp"
#include "nav2_msgs/action/navigate_to_pose.hpp"
#include "nav2_msgs/action/spin.hpp"
#include "panel_fixture.hpp"
#include "std_msgs/msg/empty.hpp"
#include "std_msgs/msg/string.hpp"
#include "topic_collector.hpp"
#include "wait_until.hpp"

using korvane_control::NavReturnToStart;
using korvane_control::PanelSupervisorNode;
using korvane_control::panel::_wrap;
using korvane_control::panel::_yaw_of;
using korvane_control::panel::signed_degrees;
using namespace korvane_control::testing;
using rclcpp::Parameter;

namespace
{

constexpr double PI = M_PI;
double deg(double d) {return d * PI / 180.0;}

// ---- angles --------------------------------------------------------------------------------

TEST(Angles, WrapGivesMinusPiUpToPi)
{
  // The range is half-open, so PI and its odd multiples map to -PI. The value one double below -PI
  // is also expected at the -PI end, although adding a full turn would put it just under PI. 340
  // degrees shows the ordinary case: it comes back as -20.
  const struct {double in; double out;} cases[] = {
    {PI, -PI}, {-PI, -PI}, {3 * PI, -PI}, {-3 * PI, -PI},
    {std::nextafter(-PI, -INFINITY), -PI},
    {2 * PI + 0.5, 0.5}, {-0.5, -0.5}, {0.0, 0.0}, {deg(340), deg(-20)},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.in);
    const double w = _wrap(c.in);
    EXPECT_NEAR(w, c.out, 1e-12);
    // The near check alone would accept a result a hair outside the range, so both bounds are
    // tested exactly: -PI may occur, PI may not.
    EXPECT_GE(w, -PI);
    EXPECT_LT(w, PI);
  }
  // An infinite angle has no remainder by a full turn. NaN is the expected answer, rather than
  // some arbitrary angle inside the range.
  EXPECT_TRUE(std::isnan(_wrap(INFINITY)));
}

TEST(Angles, YawOfQuaternion)
{
  EXPECT_EQ(_yaw_of(0, 0, 0, 1), 0.0);
  // A half turn gives +PI here, where _wrap would give -PI. The two functions differ at the seam,
  // so a difference of yaws has to pass through _wrap before it is compared.
  EXPECT_NEAR(_yaw_of(0, 0, 1, 0), PI, 1e-15);
  EXPECT_EQ(_yaw_of(0, 0, 0, 2), 0.0);  // not normalised
  for (double theta = -PI + 1e-3; theta <= PI; theta += 0.05) {
    // A rotation by theta about the vertical axis has z = sin(theta / 2) and w = cos(theta / 2). A
    // quarter turn, for example, is z = w = 0.7071, and the function has to return PI / 2 from it.
    EXPECT_NEAR(_yaw_of(0, 0, std::sin(theta / 2), std::cos(theta / 2)), theta, 1e-12) << theta;
  }
  EXPECT_NEAR(_yaw_of(0, 0, std::sin(PI / 2), std::cos(PI / 2)), PI, 1e-12);
}

TEST(Angles, SignedWholeDegrees)
{
  // The sign survives rounding to zero, so -0.3 prints as "-0". Halves go to the even neighbour:
  // 0.5 becomes +0 and 1.5 becomes +2. The function takes radians, hence the conversion in the
  // loop.
  const struct {double degrees; const char * text;} cases[] = {
    {0.0, "+0"}, {0.3, "+0"}, {-0.3, "-0"}, {-0.4, "-0"}, {89.6, "+90"}, {-20.0, "-20"},
    {0.5, "+0"}, {1.5, "+2"},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(signed_degrees(deg(c.degrees)), c.text) << c.degrees;
  }
}

// ---- the fixture ---------------------------------------------------------------------------

using NavigateToPose = nav2_msgs::action::NavigateToPose;
using SpinAction = nav2_msgs::action::Spin;

// Records what a return reports. The callback captures this object's address, so an Outcome must
// stay in place and outlive the return it was handed to. Counting the calls lets a test tell a
// single report from a repeated or a missing one; ok and detail hold the latest report.
struct Outcome
{
  int calls = 0;
  bool ok = false;
  std::string detail;
  NavReturnToStart::DoneCallback callback()
  {
    return [this](bool o, const std::string & d) {
             ++calls;
             ok = o;
             detail = d;
           };
  }
};

// Adds the robot's side to the panel fixture: a second node with its own executor carries the fake
// servers and AMCL, while transforms and recorders sit on the peer node. Both executors are spun
// by hand on the test's thread in pump, and simulated time moves only when a test steps it, so
// tick counts are repeatable. The transform listener is the exception, since it runs in a thread
// of its own.
class NavReturn : public PanelFixture
{
public:
  void SetUp() override
  {
    PanelFixture::SetUp();
    nav_node = std::make_shared<rclcpp::Node>("nav_test_servers");
    nav_exec = std::make_unique<rclcpp::executors::SingleThreadedExecutor>();
    nav_exec->add_node(nav_node);
  }

  // Endpoints go before the executor and nodes they were built on, and the base comes last. Tests
  // with several cases call this inside their loop, and the publish helpers create their
  // publishers only when the pointer is null, so a pointer left set would carry an old publisher
  // into the next case. Neither nav nor t_ns is reset here: those tests zero t_ns themselves and
  // get a new nav from make_nav.
  void TearDown() override
  {
    source_pub.reset();
    nav_server.reset();
    spin_server.reset();
    amcl.reset();
    tf.reset();
    cancels.reset();
    twists.reset();
    nav_exec.reset();
    nav_node.reset();
    PanelFixture::TearDown();
  }

  // Builds a panel that owns a NavReturnToStart and keeps a borrowed pointer to it, valid only as
  // long as that panel lives. The readiness timeout of 1e6 s lies far beyond the time these tests
  // simulate, so it cannot run out in the middle of one.
  NavReturnToStart & make_nav(double timeout_s = 600.0)
  {
    make_panel({Parameter("reset_action", "nav_return_to_start"),
        Parameter("reset_nav_timeout_s", timeout_s), Parameter("dio_ready_timeout_s", 1e6)});
    nav = panel->_nav_reset.get();
    return *nav;
  }

  // The outcome settles how an accepted goal ends, while accept = false turns the goal down before
  // it starts. Without this call no navigation server exists, which is a case of its own: the
  // return then ends after the zero ticks with a success.
  void with_nav_server(FakeActionServer<NavigateToPose>::Outcome outcome, bool accept = true)
  {
    nav_server = std::make_unique<FakeActionServer<NavigateToPose>>(nav_node, "/navigate_to_pose");
    nav_server->outcome = outcome;
    nav_server->accept = accept;
  }

  void with_spin_server(FakeActionServer<SpinAction>::Outcome outcome, bool accept = true)
  {
    spin_server = std::make_unique<FakeActionServer<SpinAction>>(nav_node, "/spin");
    spin_server->outcome = outcome;
    spin_server->accept = accept;
  }

  // Runs both sides until nothing is left to deliver at this moment.
  void pump()
  {
    // One round is not enough, because an action is a chain of messages between the two executors:
    // goal request, acceptance, result request, result. Each round lets the servers answer and
    // then the panel react, and the reaction is read by the servers only in the next round.
    for (int i = 0; i < 8; ++i) {
      nav_exec->spin_some();
      if (nav_server) {
        nav_server->poll();
      }
      if (spin_server) {
        spin_server->poll();
      }
      executor->spin_some();
    }
  }

  // One step of `seconds` (0.1 s: one tick of the panel's return timers).
  void step(double seconds = 0.1)
  {
    // Time accumulates in whole nanoseconds, so repeated steps of 0.1 s add exactly 100000000 each
    // and do not drift away from the timer periods as a running sum of doubles would.
    t_ns += std::llround(seconds * 1e9);
    // Moving the clock comes before delivering messages: what a tick sends in this call is then
    // answered by the pump that follows, within the same step.
    advance_to(t_ns / 1e9);
    pump();
  }

  // A return begun with a start pose known and a navigation server that holds its goals.
  void begin_with_held_goal(Outcome & out, double timeout_s = 600.0)
  {
    // The order matters. The panel must be subscribed before the pose is published, and the pose
    // must have arrived before begin. With no Start noted, this first AMCL pose serves as the
    // start.
    make_nav(timeout_s);
    with_nav_server(FakeActionServer<NavigateToPose>::Outcome::hold);
    publish_amcl(pose_at(0.0, 0.0, 0.0));
    nav->begin(out.callback());
  }

  // Steps until the outcome is reported or `limit` steps have passed.
  bool run_until_done(const Outcome & out, int limit = 200)
  {
    // The outcome is checked before each step, so a return that has already reported costs no
    // simulated time. The default limit is 200 steps, or 20 s, so a test that waits for a longer
    // deadline has to step there itself.
    for (int i = 0; i < limit && out.calls == 0; ++i) {
      step();
    }
    return out.calls > 0;
  }

  void publish_amcl(const Pose & p)
  {
    // Created on first use. A test that needs a fake set up differently assigns amcl itself
    // beforehand, and this helper then publishes through that one.
    if (!amcl) {
      amcl = std::make_unique<FakeAmcl>(nav_node, false);
    }
    amcl->publish(p);
    pump();
  }

  void publish_source(const std::string & word)
  {
    if (!source_pub) {
      source_pub = peer->create_publisher<std_msgs::msg::String>(
        korvane_control::panel::LOCALIZATION_SOURCE_TOPIC, rclcpp::QoS(10));
    }
    std_msgs::msg::String msg;
    msg.data = word;
    source_pub->publish(msg);
    pump();
  }

  void publish_initialpose(const Pose & p)
  {
    // The publisher lives only for this call, so the pump has to run before it goes out of scope;
    // otherwise the message might never be taken by the panel.
    auto pub = peer->create_publisher<Pose>("/initialpose", rclcpp::QoS(10));
    pub->publish(p);
    pump();
  }

  // Waits (real time) until the listener thread has put the robot's pose into the buffer.
  bool wait_for_robot(double x, double y, double yaw)
  {
    // The deadline uses the steady clock because the listener thread works in real time, and
    // neither pump nor the simulated clock drives it. The ten seconds only bound a failing run; a
    // successful one returns as soon as the pose is there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // Both lookups are needed: the odometry yaw can be available before the map transform is,
      // and a test going on at that point would still see the old map pose. The yaws are compared
      // without wrapping, so callers pass a heading in the form the lookup returns it.
      const auto got = nav->_odom_yaw();
      const auto at = nav->_current_pose();
      if (got && std::fabs(*got - yaw) < 1e-9 && at && std::fabs(at->x - x) < 1e-9 &&
        std::fabs(at->y - y) < 1e-9)
      {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  void robot_in_tf(double x, double y, double yaw)
  {
    if (!tf) {
      tf = std::make_unique<FakeTf>(peer);
    }
    tf->robot(x, y, yaw);
    // A failed assertion here leaves only this helper, not the calling test. The test continues
    // with the failure already recorded.
    ASSERT_TRUE(wait_for_robot(x, y, yaw));
  }

  rclcpp::Node::SharedPtr nav_node;
  std::unique_ptr<rclcpp::executors::SingleThreadedExecutor> nav_exec;
  std::unique_ptr<FakeActionServer<NavigateToPose>> nav_server;
  std::unique_ptr<FakeActionServer<SpinAction>> spin_server;
  std::unique_ptr<FakeAmcl> amcl;
  std::unique_ptr<FakeTf> tf;
  std::unique_ptr<CancelRecorder> cancels;
  std::unique_ptr<Collector<geometry_msgs::msg::Twist>> twists;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr source_pub;
  // Not owned: it points into the panel and dangles once that panel is torn down, until make_nav
  // sets it again.
  NavReturnToStart * nav = nullptr;
  // Simulated time in nanoseconds as this fixture counts it. It has to return to zero whenever a
  // test rebuilds the panel, because the new panel's time starts over.
  std::int64_t t_ns = 0;
};

// ---- construction, availability, poses -----------------------------------------------------

TEST_F(NavReturn, UnavailableWarnsOnceConnectsNothingAndRefuses)
{
  // This panel is made without the reset_action parameter and so has no return of its own. The
  // subscriber and publisher counts below therefore speak for the standalone instance alone.
  make_panel({Parameter("dio_ready_timeout_s", 1e6)});
  NavReturnToStart off(*panel, 600.0, "built without nav2_msgs");
  EXPECT_EQ(warnings(), std::vector<std::string>{
    "[panel_supervisor] nav reset unavailable: built without nav2_msgs"});
  EXPECT_FALSE(off.available);
  EXPECT_FALSE(off._client || off._spin_client || off._cancel_client || off._cmd_vel_pub ||
    off._amcl_sub || off._initialpose_sub || off._tf_buffer || off._tf_node || off._tf_listener ||
    off._tf_exec || off._nomotion_client);
  // Null members prove only what the object holds; the node graph is asked as well, so that an
  // endpoint created and kept elsewhere would also show up.
  EXPECT_EQ(panel->count_subscribers("/amcl_pose"), 0u);
  EXPECT_EQ(panel->count_publishers("/cmd_vel"), 0u);
  const auto names = panel->get_node_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "/panel_supervisor_tf_listener"), 0);
  EXPECT_FALSE(off.start_pose());
  Outcome out;
  off.begin(out.callback());
  // The refusal arrives inside the call to begin: no step or pump has run, yet the callback has
  // been called.
  EXPECT_EQ(out.calls, 1);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.detail, "nav2 not available on this robot");
  // Callers need not check availability first. These calls must do nothing harmful without clients
  // or timers; note_started still records the Start but has no pose to store with it.
  off.cancel();
  off.hold_still();
  off.note_started();
  EXPECT_TRUE(off._started);
  EXPECT_FALSE(off.start_pose());
}

TEST_F(NavReturn, AvailableConnectsAndNamesItsListenerNode)
{
  make_nav();
  EXPECT_TRUE(nav->available);
  EXPECT_TRUE(warnings().empty());
  EXPECT_STREQ(nav->_tf_node->get_name(), "panel_supervisor_tf_listener");
  EXPECT_EQ(panel->count_subscribers("/amcl_pose"), 1u);
  EXPECT_EQ(panel->count_subscribers("/initialpose"), 1u);
  EXPECT_EQ(panel->count_publishers("/cmd_vel"), 1u);
}

// A plain test rather than one on the fixture, because it has to initialise rclcpp with its own
// arguments. A global __node remap applies to each node in the process, so without special care
// the listener would be called x as well; its name must instead be derived from the panel's final
// name.
TEST(NavReturnNames, GlobalNodeRemapGivesTheListenerTheRemappedName)
{
  const char * argv[] = {"panel", "--ros-args", "-r", "__node:=x"};
  rclcpp::init(4, argv);
  {
    // The inner block destroys the panel, and with it the listener's thread and node, before the
    // shutdown that follows.
    auto panel = std::make_shared<PanelSupervisorNode>(
      rclcpp::NodeOptions().parameter_overrides({Parameter("reset_action", "nav_return_to_start")}));
    EXPECT_STREQ(panel->get_name(), "x");
    ASSERT_TRUE(panel->_nav_reset);
    EXPECT_STREQ(panel->_nav_reset->_tf_node->get_name(), "x_tf_listener");
  }
  rclcpp::shutdown();
}

TEST_F(NavReturn, StartPoseFollowsStartsAndDeclaredPoses)
{
  make_panel({Parameter("dio_ready_timeout_s", 1e6)});
  // A and B are /amcl_pose messages, P an /initialpose message, S a Start. The start is the
  // pose known at Start (no transforms here: the latest /amcl_pose), never one that comes
  // after it unless declared, and the boot pose only before any Start.
  const struct {const char * events; const char * start;} cases[] = {
    {"", ""}, {"AB", "A"}, {"SAB", ""}, {"ASB", "A"}, {"ABS", "B"}, {"SPA", "P"}, {"SAP", "P"},
    {"PS", ""}, {"APS", "A"}, {"P", "P"},
  };
  // Each case gets a fresh instance, since the remembered poses and the Start flag persist. The
  // two cases with P before S show that a Start overrides an earlier declaration: in APS it takes
  // A instead, and in PS it finds no localized pose and leaves no start at all.
  for (const auto & c : cases) {
    SCOPED_TRACE(c.events);
    NavReturnToStart n(*panel, 600.0);
    // The x coordinate identifies the message: A is published at 1, B at 2 and P at 9, which is
    // how the letter is recovered from the start pose afterwards.
    double x = 1.0;
    for (const char * e = c.events; *e; ++e) {
      if (*e == 'S') {
        n.note_started();
      } else if (*e == 'P') {
        publish_initialpose(pose_at(9.0, 0.0, 0.0));
      } else {
        publish_amcl(pose_at(x++, 0.0, 0.0));
      }
    }
    const auto start = n.start_pose();
    const std::string got = !start ? "" : start->pose.pose.position.x == 9.0 ? "P" :
      start->pose.pose.position.x == 1.0 ? "A" : "B";
    EXPECT_EQ(got, c.start);
    if (std::string(c.events) == "AB") {
      // The first and the latest AMCL pose are kept apart: the boot pose stays at A while the
      // latest moves on to B, and both messages are counted.
      EXPECT_EQ(n._boot_pose->pose.pose.position.x, 1.0);
      EXPECT_EQ(n._last_amcl->pose.pose.position.x, 2.0);
      EXPECT_EQ(n._amcl_count, 2);
    }
  }
}

TEST_F(NavReturn, StartIsTheMapPoseAtStartAndStaysThroughAReturn)
{
  make_nav();
  publish_amcl(pose_at(1.0, 0.0, 0.0));  // the boot pose
  // The transforms place the robot at (2, 1), away from the AMCL pose at (1, 0), so the checks
  // below can tell which source the Start used. Transforms must win.
  robot_in_tf(2.0, 1.0, deg(40));
  nav->note_started();
  ASSERT_TRUE(nav->start_pose());
  // Taken as a copy, because it is compared later with whatever the object then holds.
  const Pose start = *nav->start_pose();
  EXPECT_EQ(start.header.frame_id, "map");
  EXPECT_NEAR(start.pose.pose.position.x, 2.0, 1e-12);
  EXPECT_NEAR(start.pose.pose.position.y, 1.0, 1e-12);
  EXPECT_NEAR(_yaw_of(start.pose.pose.orientation), deg(40), 1e-12);
  // A localized pose after Start is no start; nor is a declared one once a Reset is under
  // way, whether it still holds the robot for the program or already returns.
  publish_amcl(pose_at(5.0, 5.0, 0.0));
  for (const std::string phase : {"holding", "returning"}) {
    SCOPED_TRACE(phase);
    Outcome out;
    if (phase == "holding") {
      nav->hold_still();
    } else {
      nav->begin(out.callback());
    }
    publish_initialpose(pose_at(5.0, 5.0, 0.0));
    EXPECT_EQ(nav->start_pose()->pose.pose, start.pose.pose);
    if (phase == "returning") {
      // There is no navigation server in this test, so the return finishes by itself after the
      // zero ticks and the object is idle again.
      EXPECT_TRUE(run_until_done(out));
    }
    // Ends the hold of the first phase. In the second phase the return has already reported, so
    // the call finds nothing to stop.
    nav->cancel();
  }
  // Between returns the program may declare its own again.
  publish_initialpose(pose_at(5.0, 5.0, 0.0));
  EXPECT_EQ(nav->start_pose()->pose.pose.position.x, 5.0);
}

TEST_F(NavReturn, AStartBeforeTheFirstFixIsWhereTheRobotReallyWas)
{
  // Before its first fix the localization sends map -> odom as the identity, so a map pose
  // read then is only odometry. The start is the odometry pose at Start, placed in the map by
  // the map -> odom of the Reset; without a fix at Reset either no goal goes out.
  struct Case
  {
    const char * name;
    const char * source_at_reset;  // nullptr: no word after Start
    bool goal;
  };
  const Case cases[] = {
    {"a tag fix by the Reset", "tag:7", true},
    {"an initial pose by the Reset", "initialpose", true},
    {"still no fix", nullptr, false},
    {"lost by the Reset", "lost", false},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    // gtest has already run SetUp once, and each case replaces that fixture with a new one,
    // because a Start and a localization word noted by one case would otherwise decide the next.
    TearDown();
    SetUp();
    t_ns = 0;
    make_nav();
    with_nav_server(FakeActionServer<NavigateToPose>::Outcome::hold);
    tf = std::make_unique<FakeTf>(peer);
    // Sends both transforms with one stamp, so that the chain from map to base can be looked up at
    // a common time, then waits for the listener thread to store them. The expected map x is the
    // odometry position rotated by myaw and shifted by mx.
    const auto place = [&](double mx, double my, double myaw, double ox, double oy, double oyaw) {
        const rclcpp::Time stamp = peer->get_clock()->now();
        tf->send("map", "odom", mx, my, myaw, stamp);
        tf->send("odom", "base_footprint", ox, oy, oyaw, stamp);
        return wait_until([&] {
                   const auto odom = nav->_odom_pose();
                   const auto at = nav->_current_pose();
                   return odom && std::fabs(odom->x - ox) < 1e-9 && at &&
                   std::fabs(at->x - (mx + std::cos(myaw) * ox - std::sin(myaw) * oy)) < 1e-9;
                 }, std::chrono::seconds(10));
      };
    publish_source("odom_imu_fallback");
    ASSERT_TRUE(place(0.0, 0.0, 0.0, 0.3, 0.2, 0.4));
    nav->note_started();
    // The transforms would yield a map pose at this moment, but the localization source says it is
    // only odometry, so no start may be offered yet.
    EXPECT_FALSE(nav->start_pose());
    // The robot drives on; by the Reset the first fix may have corrected map -> odom.
    if (c.source_at_reset != nullptr) {
      publish_source(c.source_at_reset);
    }
    ASSERT_TRUE(place(2.0, 5.0, 1.3, 1.0, -1.0, 0.9));
    Outcome out;
    nav->begin(out.callback());
    // The goal goes out in the fifth tick, so five steps are the fewest after which either the
    // goal or the refusal can be seen.
    for (int k = 0; k < 5; ++k) {
      step();
    }
    if (!c.goal) {
      ASSERT_EQ(out.calls, 1);
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.detail, "no start pose known \u2014 the localization had no fix");
      EXPECT_TRUE(nav_server->goals.empty());
      continue;
    }
    ASSERT_EQ(nav_server->goals.size(), 1u);
    const auto & goal = nav_server->goals[0].pose.pose;
    // The transform at Reset, (2, 5, 1.3), is applied to the odometry pose at Start, (0.3, 0.2,
    // 0.4). That gives x = 1.888, y = 5.343 and yaw = 1.3 + 0.4 = 1.7. The robot's odometry pose
    // at Reset, (1, -1, 0.9), must not enter the result.
    EXPECT_NEAR(goal.position.x, 2.0 + 0.3 * std::cos(1.3) - 0.2 * std::sin(1.3), 1e-9);
    EXPECT_NEAR(goal.position.y, 5.0 + 0.3 * std::sin(1.3) + 0.2 * std::cos(1.3), 1e-9);
    EXPECT_NEAR(_yaw_of(goal.orientation), 1.7, 1e-9);
    EXPECT_EQ(out.calls, 0);
  }
}

TEST_F(NavReturn, HoldingStillCancelsAndStopsUntilTheReturnBeginsOrIsCancelled)
{
  for (const bool then_begin : {true, false}) {
    SCOPED_TRACE(then_begin ? "begin" : "cancel");
    TearDown();
    SetUp();
    t_ns = 0;
    make_nav();
    cancels = std::make_unique<CancelRecorder>(peer);
    twists = std::make_unique<Collector<geometry_msgs::msg::Twist>>(peer, "/cmd_vel");
    pump();
    nav->hold_still();
    pump();
    // At once, then every tick.
    EXPECT_EQ(cancels->requests.size(), 1u);
    EXPECT_EQ(twists->size(), 1u);
    // The first message of each kind went out inside hold_still, so k counts one more than the
    // ticks stepped: after three ticks there are four.
    for (std::size_t k = 2; k <= 4; ++k) {
      step();
      EXPECT_EQ(cancels->requests.size(), k);
      EXPECT_EQ(twists->size(), k);
    }
    for (const auto & t : twists->messages()) {
      EXPECT_EQ(t, geometry_msgs::msg::Twist());
    }
    Outcome out;
    if (then_begin) {
      nav->begin(out.callback());
      EXPECT_TRUE(run_until_done(out));
    } else {
      nav->cancel();
    }
    // Half a second more than needed, so that a hold timer still running would add messages and
    // break the totals below.
    for (int i = 0; i < 5; ++i) {
      step();
    }
    // After begin, the return's own cancel and five zero ticks; after cancel, nothing more.
    EXPECT_EQ(cancels->requests.size(), then_begin ? 5u : 4u);
    EXPECT_EQ(twists->size(), then_begin ? 9u : 4u);
  }
}

TEST(NavResultReason, NamedWhereTheResultCarriesOne)
{
  // The two types differ only in whether the fields exist. result_reason has to compile for both
  // and give an empty reason where there is nothing to read.
  struct Bare
  {
  };
  struct WithReason
  {
    std::uint16_t error_code = 0;
    std::string error_msg;
  };
  EXPECT_EQ(korvane_control::panel::result_reason(Bare{}), "");
  EXPECT_EQ(korvane_control::panel::result_reason(NavigateToPose::Result{}), "");
  // A message takes precedence over the code, and a code of zero without a message is no reason.
  // The line break must come out escaped, which keeps the reason on one line of a log or status
  // text.
  const struct {std::uint16_t code; const char * msg; const char * reason;} cases[] = {
    {0, "", ""}, {104, "", "error_code=104"}, {104, "no route to the goal", "no route to the goal"},
    {0, "line\nbreak", "line\\x0abreak"},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(korvane_control::panel::result_reason(WithReason{c.code, c.msg}), c.reason) << c.msg;
  }
}

TEST_F(NavReturn, CurrentPoseFromTransformsElseLatestAmcl)
{
  make_nav();
  EXPECT_FALSE(nav->_current_pose());
  EXPECT_FALSE(nav->_odom_yaw());
  publish_amcl(pose_at(1.0, 2.0, 0.5));
  publish_amcl(pose_at(3.0, 4.0, -0.5));
  auto at = nav->_current_pose();
  ASSERT_TRUE(at);
  EXPECT_EQ(at->x, 3.0);
  EXPECT_EQ(at->y, 4.0);
  EXPECT_NEAR(at->yaw, -0.5, 1e-12);
  // The odometry yaw has no fallback: AMCL poses are in the map, so without transforms it stays
  // empty even though a current pose is known.
  EXPECT_FALSE(nav->_odom_yaw());
  robot_in_tf(5.0, 6.0, 0.25);
  at = nav->_current_pose();
  ASSERT_TRUE(at);
  EXPECT_NEAR(at->x, 5.0, 1e-12);
  EXPECT_NEAR(at->y, 6.0, 1e-12);
  EXPECT_NEAR(at->yaw, 0.25, 1e-12);
}

TEST_F(NavReturn, ListenerThreadEndsAfterOneWarnAndPosesComeFromTheBuffer)
{
  make_nav();
  // The pose has to be in the buffer before the listener is made to fail, since nothing fills the
  // buffer afterwards.
  robot_in_tf(5.0, 6.0, 0.25);
  // A callback on the listener's node that throws ends the thread's spin step with it.
  const auto fault = nav->_tf_node->create_subscription<std_msgs::msg::Empty>(
    "listener_fault", rclcpp::QoS(10), [](const std_msgs::msg::Empty &) {
      throw std::runtime_error("transform callback failed");
    });
  const auto fault_pub =
    peer->create_publisher<std_msgs::msg::Empty>("listener_fault", rclcpp::QoS(10));
  // The second message finds the thread gone and adds no line.
  fault_pub->publish(std_msgs::msg::Empty());
  fault_pub->publish(std_msgs::msg::Empty());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The warning is raised from the listener's thread, so the test polls in real time instead of
  // stepping the simulated clock.
  while (warnings().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(warnings(), std::vector<std::string>{
    "[panel_supervisor] nav reset: transform listener stopped: transform callback failed"});
  const auto at = nav->_current_pose();
  ASSERT_TRUE(at);
  EXPECT_NEAR(at->x, 5.0, 1e-12);
  EXPECT_NEAR(at->y, 6.0, 1e-12);
  EXPECT_NEAR(at->yaw, 0.25, 1e-12);
}

TEST_F(NavReturn, NonFinitePoseIsIgnored)
{
  make_nav();
  publish_amcl(pose_at(std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0));
  publish_initialpose(pose_at(0.0, INFINITY, 0.0));
  EXPECT_FALSE(nav->start_pose());
  // Not even the counter may move, or a later reader would take the rejected message for a
  // localized pose. There is one warning for each of the two messages.
  EXPECT_EQ(nav->_amcl_count, 0);
  EXPECT_EQ(warnings().size(), 2u);
}

// ---- begin, zero ticks, cancel -------------------------------------------------------------

TEST_F(NavReturn, FiveZeroTwistsThenTheGoalStepAndOneCancelAll)
{
  make_nav();
  cancels = std::make_unique<CancelRecorder>(peer);
  twists = std::make_unique<Collector<geometry_msgs::msg::Twist>>(peer, "/cmd_vel");
  pump();
  Outcome out;
  nav->begin(out.callback());
  // Delivers messages without moving the clock. The cancel is sent by begin itself, while the
  // first zero twist waits for the first tick, hence one request and no twist so far.
  pump();
  ASSERT_EQ(cancels->requests.size(), 1u);
  const auto & request = cancels->requests[0];
  // In the ROS 2 action protocol a cancel request with a zero goal id and a zero stamp asks the
  // server to cancel all its goals. It therefore also reaches goals that the panel did not send.
  for (auto byte : request.goal_info.goal_id.uuid) {
    EXPECT_EQ(byte, 0);
  }
  EXPECT_EQ(request.goal_info.stamp.sec, 0);
  EXPECT_EQ(request.goal_info.stamp.nanosec, 0u);
  EXPECT_EQ(twists->size(), 0u);
  for (std::size_t k = 1; k <= 4; ++k) {
    step();
    EXPECT_EQ(twists->size(), k);
    EXPECT_EQ(out.calls, 0);
  }
  step();
  EXPECT_EQ(twists->size(), 5u);
  for (const auto & t : twists->messages()) {
    EXPECT_EQ(t, geometry_msgs::msg::Twist());
  }
  ASSERT_EQ(out.calls, 1);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.detail, "no navigation in this run \u2014 program stopped, re-armed");
  // One further tick shows that the zero timer has really ended and does not keep overriding other
  // velocity commands.
  step();
  EXPECT_EQ(twists->size(), 5u);
}

TEST_F(NavReturn, GoalGoesInTheFifthTickToMapWithTheStoredPose)
{
  make_nav();
  with_nav_server(FakeActionServer<NavigateToPose>::Outcome::hold);
  // Frame, height and an orientation that is not normalised are chosen to show what is passed on:
  // the pose itself must arrive unchanged, while the frame in the goal is still set to map.
  Pose declared = pose_at(1.25, -0.5, 0.0, "odom");
  declared.pose.pose.position.z = 0.3;
  declared.pose.pose.orientation.x = 0.1;
  declared.pose.pose.orientation.w = 2.0;
  publish_initialpose(declared);
  Outcome out;
  const auto before = panel->get_clock()->now();
  nav->begin(out.callback());
  for (int k = 1; k <= 4; ++k) {
    step();
  }
  EXPECT_TRUE(nav_server->goals.empty());
  step();
  ASSERT_EQ(nav_server->goals.size(), 1u);
  const auto & goal = nav_server->goals[0].pose;
  EXPECT_EQ(goal.header.frame_id, "map");
  // The stamp is rebuilt with the panel clock's type, because rclcpp throws when times of
  // different clock types are compared.
  EXPECT_GE(rclcpp::Time(goal.header.stamp, before.get_clock_type()), before);
  EXPECT_EQ(goal.pose, declared.pose.pose);
  EXPECT_EQ(nav_server->goals[0].behavior_tree, "");
  EXPECT_EQ(info().back(), "[panel_supervisor] nav reset: returning to start x=1.25 y=-0.50");
  EXPECT_TRUE(nav->_goal_handle);
  EXPECT_EQ(out.calls, 0);
}

TEST_F(NavReturn, SecondBeginIsRefusedAndTheFirstGoesOn)
{
  make_nav();
  Outcome first, second;
  nav->begin(first.callback());
  nav->begin(second.callback());
  // The refusal is given at once and only to the second caller. The first callback must stay in
  // place, or the running return would report to the wrong one.
  EXPECT_EQ(second.calls, 1);
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.detail, "already returning to start");
  EXPECT_TRUE(run_until_done(first));
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 1);
}

TEST_F(NavReturn, BeginFromTheCompletionCallbackIsAccepted)
{
  make_nav();
  Outcome again;
  int first_calls = 0;
  nav->begin([&](bool, const std::string &) {
      ++first_calls;
      // This works only if the object has already cleared its own state before it calls the
      // callback; otherwise the nested begin would be refused as a return still under way.
      nav->begin(again.callback());
    });
  EXPECT_TRUE(run_until_done(again));
  EXPECT_EQ(first_calls, 1);
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.detail, "no navigation in this run \u2014 program stopped, re-armed");
}

TEST_F(NavReturn, StopDuringZeroTicksSendsNoGoalAndNeverReports)
{
  make_nav();
  with_nav_server(FakeActionServer<NavigateToPose>::Outcome::succeed);
  publish_amcl(pose_at(0.0, 0.0, 0.0));
  twists = std::make_unique<Collector<geometry_msgs::msg::Twist>>(peer, "/cmd_vel");
  pump();
  Outcome out;
  nav->begin(out.callback());
  step();
  step();
  // Two ticks have passed, so two twists are out and no goal has been sent. The second cancel must
  // change nothing.
  nav->cancel();
  nav->cancel();
  for (int i = 0; i < 20; ++i) {
    step();
  }
  EXPECT_EQ(twists->size(), 2u);
  EXPECT_TRUE(nav_server->goals.empty());
  EXPECT_EQ(out.calls, 0);
  Outcome later;
  // A return stopped during the zero ticks never reports, so it still counts as under way and a
  // new begin on the same object is refused. That differs from a return that has reported, after
  // which begin is accepted again.
  nav->begin(later.callback());
  EXPECT_EQ(later.calls, 1);
  EXPECT_EQ(later.detail, "already returning to start");
}

TEST_F(NavReturn, CancelOnAnIdleInstanceSendsNothing)
{
  make_nav();
  with_nav_server(FakeActionServer<NavigateToPose>::Outcome::succeed);
  pump();
  nav->cancel();
  pump();
  EXPECT_EQ(nav_server->cancel_requests, 0);
  EXPECT_FALSE(nav->_zero_timer || nav->_settle_timer || nav->_deadline_timer);
}

// ---- outcomes ------------------------------------------------------------------------------

using NavOutcome = FakeActionServer<NavigateToPose>::Outcome;
using SpinOutcome = FakeActionServer<SpinAction>::Outcome;

TEST_F(NavReturn, EveryEndingOfAReturn)
{
  // The first AMCL pose a case publishes becomes the start and the last one is where the robot
  // stands. From away to start that is 1.50 m and 90 - 0 = +90 degrees; the sign gives the turn
  // the robot would still have to make.
  const Pose start = pose_at(0.0, 0.0, deg(90));
  const Pose away = pose_at(1.5, 0.0, 0.0);
  struct Case
  {
    const char * name;
    std::function<void(NavReturn &)> setup;
    bool ok;
    std::string detail;
  };
  // Status 6 is the action protocol's code for aborted. An abort fails even at 0.00 m from the
  // start, while a success from navigation is still checked against the robot's own pose.
  const std::vector<Case> cases = {
    {"no server, no pose", [](NavReturn &) {}, true,
      "no navigation in this run \u2014 program stopped, re-armed"},
    {"no pose, no fix", [](NavReturn & f) {f.with_nav_server(NavOutcome::succeed);}, false,
      "no start pose known \u2014 the localization had no fix"},
    {"no pose, a tag fix", [](NavReturn & f) {
        f.with_nav_server(NavOutcome::succeed);
        // The source word alone tells the two refusals apart: with a tag fix named, the
        // localization is not to blame and the missing AMCL pose is reported instead.
        f.publish_source("tag:3");
      }, false, "no start pose known \u2014 no /amcl_pose received yet"},
    {"rejected", [&](NavReturn & f) {
        f.with_nav_server(NavOutcome::succeed, false);
        f.publish_amcl(start);
        f.publish_amcl(away);
      }, false, "navigation rejected the return goal (1.50 m, +90\u00b0 from start)"},
    {"aborted", [&](NavReturn & f) {
        f.with_nav_server(NavOutcome::abort);
        f.publish_amcl(start);
      }, false, "navigation ended with status=6 (0.00 m, +0\u00b0 from start)"},
    {"aborted away from the start", [&](NavReturn & f) {
        f.with_nav_server(NavOutcome::abort);
        f.publish_amcl(start);
        f.publish_amcl(away);
      }, false, "navigation ended with status=6 (1.50 m, +90\u00b0 from start)"},
    {"at the start", [&](NavReturn & f) {
        f.with_nav_server(NavOutcome::succeed);
        f.publish_amcl(start);
      }, true, "reached start (0.00 m, +0\u00b0 from start)"},
    {"just short of the heading", [&](NavReturn & f) {
        f.with_nav_server(NavOutcome::succeed);
        f.publish_amcl(pose_at(0.0, 0.0, 0.0));
        // The remaining turn is 0 - 0.4 degrees, small enough to need no spin and printed with its
        // sign as "-0".
        f.publish_amcl(pose_at(0.0, 0.0, deg(0.4)));
      }, true, "reached start (0.00 m, -0\u00b0 from start)"},
    // Navigation succeeded, yet nothing vouches for where the robot stands.
    {"no current pose", [&](NavReturn & f) {
        f.with_nav_server(NavOutcome::succeed);
        // A declared pose supplies the start only. It is not used as the robot's current position,
        // so success cannot be confirmed.
        f.publish_initialpose(start);
      }, false, "cannot tell whether the robot reached the start (pose unknown)"},
    // Without a turn the heading is what navigation left: done within the start tolerance
    // (0.25 m, 0.25 rad), failed outside it.
    {"no spin server, near the start", [&](NavReturn & f) {
        f.with_nav_server(NavOutcome::succeed);
        f.publish_amcl(start);
        // The distance is sqrt(0.2 * 0.2 + 0.1 * 0.1) = 0.22 m and the turn 90 - 104 = -14
        // degrees, or 0.244 rad. Both lie just inside the limits of 0.25.
        f.publish_amcl(pose_at(0.2, 0.1, deg(104)));
      }, true, "reached start XY, spin unavailable (0.22 m, -14\u00b0 from start)"},
    {"no spin server, turned away", [&](NavReturn & f) {
        f.with_nav_server(NavOutcome::succeed);
        f.publish_amcl(start);
        // The position is exact, but 90 - 38 = 52 degrees is about 0.91 rad, so the heading alone
        // makes this a failure.
        f.publish_amcl(pose_at(0.0, 0.0, deg(38)));
      }, false, "outside the start tolerance, spin unavailable (0.00 m, +52\u00b0 from start)"},
    {"no spin server, away", [&](NavReturn & f) {
        f.with_nav_server(NavOutcome::succeed);
        f.publish_amcl(start);
        // The heading already matches, so no spin is wanted and the message does not mention one;
        // 0.30 m exceeds the limit by itself.
        f.publish_amcl(pose_at(0.3, 0.0, deg(90)));
      }, false, "outside the start tolerance (0.30 m, +0\u00b0 from start)"},
    {"spin rejected, near the start", [&](NavReturn & f) {
        f.with_nav_server(NavOutcome::succeed);
        f.with_spin_server(SpinOutcome::succeed, false);
        f.publish_amcl(start);
        // Ten degrees, about 0.17 rad, is too much to skip the spin but within the start
        // tolerance, so a rejected spin still ends in success.
        f.publish_amcl(pose_at(0.0, 0.0, deg(80)));
      }, true, "reached start XY, spin rejected (0.00 m, +10\u00b0 from start)"},
    {"spin rejected, away", [&](NavReturn & f) {
        f.with_nav_server(NavOutcome::succeed);
        f.with_spin_server(SpinOutcome::succeed, false);
        f.publish_amcl(start);
        f.publish_amcl(away);
      }, false, "outside the start tolerance, spin rejected (1.50 m, +90\u00b0 from start)"},
    {"spin aborted", [&](NavReturn & f) {
        f.with_nav_server(NavOutcome::succeed);
        f.with_spin_server(SpinOutcome::abort);
        f.publish_amcl(start);
        f.publish_amcl(away);
      }, false, "spin ended with status=6 (1.50 m, +90\u00b0 from start)"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    t_ns = 0;
    make_nav();
    // Runs after make_nav, because the setups publish poses and source words that the panel has to
    // be subscribed to.
    c.setup(*this);
    Outcome out;
    nav->begin(out.callback());
    ASSERT_TRUE(run_until_done(out));
    EXPECT_EQ(out.ok, c.ok);
    EXPECT_EQ(out.detail, c.detail);
    // Four more simulated seconds, longer than a full settling wait, in which a timer or a late
    // answer could produce a second report.
    for (int i = 0; i < 40; ++i) {
      step();
    }
    EXPECT_EQ(out.calls, 1);
    EXPECT_FALSE(nav->_goal_handle || nav->_spin_handle || nav->_settle_timer ||
      nav->_deadline_timer || nav->_zero_timer);
  }
}

TEST_F(NavReturn, AFailingGoalStepIsAnErrorWhileStopping)
{
  make_nav();
  with_nav_server(NavOutcome::hold);
  publish_amcl(pose_at(0.0, 0.0, 0.0));
  // The settings refuse a deadline a timer cannot take; the class's own field does not.
  nav->timeout_s = std::numeric_limits<double>::quiet_NaN();
  Outcome out;
  nav->begin(out.callback());
  ASSERT_TRUE(run_until_done(out));
  EXPECT_FALSE(out.ok);
  // Only the beginning is compared, since the rest of the text belongs to the timer code. The
  // distance suffix is checked separately at the end.
  EXPECT_EQ(out.detail.rfind("error while stopping: timer period must be", 0), 0u) << out.detail;
  const std::string where = " (0.00 m, +0\u00b0 from start)";
  // The subtraction below is unsigned, so a detail shorter than the suffix would wrap around; the
  // test stops here in that case.
  ASSERT_GT(out.detail.size(), where.size());
  EXPECT_EQ(out.detail.substr(out.detail.size() - where.size()), where);
}

TEST_F(NavReturn, DeadlineCancelsTheGoalAndNamesWholeSeconds)
{
  // Halves are rounded to the even second: 0.5 is reported as 0s and 1.5 as 2s. Only the text is
  // rounded, the deadline itself keeps the fraction.
  const struct {double timeout; const char * detail;} cases[] = {
    {600.0, "timed out after 600s (0.00 m, +0\u00b0 from start)"},
    {0.5, "timed out after 0s (0.00 m, +0\u00b0 from start)"},
    {1.5, "timed out after 2s (0.00 m, +0\u00b0 from start)"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.timeout);
    TearDown();
    SetUp();
    t_ns = 0;
    Outcome out;
    begin_with_held_goal(out, c.timeout);
    for (int k = 0; k < 5; ++k) {
      step();
    }
    ASSERT_EQ(nav_server->goals.size(), 1u);
    // The deadline runs from the fifth tick, when the goal is sent, and not from begin. This step
    // stops 0.05 s short of it and the next one passes it by 0.05 s; for 600 s these are 599.95
    // and 600.05.
    step(c.timeout - 0.05);
    EXPECT_EQ(out.calls, 0);
    step(0.1);
    ASSERT_EQ(out.calls, 1);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.detail, c.detail);
    EXPECT_EQ(nav_server->cancel_requests, 1);
    pump();
    EXPECT_EQ(out.calls, 1);  // the cancelled goal's late result reports nothing more
  }
}

TEST_F(NavReturn, StopWhileTheGoalRunsReportsItsCancelledResult)
{
  Outcome out;
  begin_with_held_goal(out);
  for (int k = 0; k < 5; ++k) {
    step();
  }
  ASSERT_TRUE(nav->_goal_handle);
  nav->cancel();
  // The handle is released in the call to cancel, but the return is not over: its outcome comes
  // only with the server's cancelled result, status 5. A stop during the zero ticks, in contrast,
  // has no result to wait for.
  EXPECT_FALSE(nav->_goal_handle);
  pump();
  EXPECT_EQ(nav_server->cancel_requests, 1);
  ASSERT_EQ(out.calls, 1);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.detail, "navigation ended with status=5 (0.00 m, +0\u00b0 from start)");
}

// ---- settling ------------------------------------------------------------------------------

// Runs a settle to its end; the ticks (1 is the first, 0.1 s after the start) at which AMCL
// got each request and at which the settle's step ran (0: never).
struct SettleRun
{
  std::vector<int> request_ticks;
  int fn_tick = 0;
};

class NavSettle : public NavReturn
{
protected:
  // Drives _settle_then directly, without a begin. before_tick may move the robot ahead of each
  // step, and cancel_at stops the settle ahead of the step with that number. The fake AMCL must
  // exist, because its request counter is read after each step.
  SettleRun run_settle(int ticks, const std::function<void(int)> & before_tick = nullptr,
    int cancel_at = 0)
  {
    SettleRun run;
    int tick = 0;
    // Stands in for the callback that begin would have stored, so that the object looks like one
    // with a return in progress.
    nav->_done_cb = [](bool, const std::string &) {};
    nav->_settle_then([&run, &tick] {run.fn_tick = tick;});
    int seen = 0;
    // Ticks count from 1, so that 0 in fn_tick can mean the step never ran. The lambda reads tick
    // when it fires and so records the step that triggered it.
    for (tick = 1; tick <= ticks && run.fn_tick == 0; ++tick) {
      if (before_tick) {
        before_tick(tick);
      }
      if (cancel_at == tick) {
        nav->cancel();
      }
      step();
      // The fake keeps a running total. Each increase since the last look is entered under the
      // current tick, so two requests in one tick would appear twice.
      for (; seen < amcl->requests; ++seen) {
        run.request_ticks.push_back(tick);
      }
    }
    return run;
  }
};

TEST_F(NavSettle, AtRestWithAmclAnswering)
{
  make_nav();
  amcl = std::make_unique<FakeAmcl>(nav_node);
  robot_in_tf(0.0, 0.0, 0.5);
  const SettleRun run = run_settle(60);
  // Without transforms the same sequence runs at ticks 1, 2 and 4, as
  // NoTransformAsksOnTheFirstTick shows. Watching a heading at rest thus adds five ticks, or 0.5
  // s, before the first request and leaves the later spacing unchanged.
  EXPECT_EQ(run.request_ticks, (std::vector<int>{6, 7}));
  EXPECT_EQ(run.fn_tick, 9);
}

TEST_F(NavSettle, SilentAmclMeansTwoFullWaits)
{
  make_nav();
  amcl = std::make_unique<FakeAmcl>(nav_node);
  amcl->silent = true;
  robot_in_tf(0.0, 0.0, 0.5);
  const SettleRun run = run_settle(80);
  ASSERT_EQ(run.request_ticks.size(), 2u);
  EXPECT_EQ(run.request_ticks[0], 6);
  EXPECT_GE(run.request_ticks[1], 21);
  // An unanswered request holds the settle for about 1.5 s: some 15 ticks from the first to the
  // second, and about 16 more until the step runs. It goes ahead without an answer, and the ranges
  // leave room for a tick at the boundaries.
  EXPECT_LE(run.request_ticks[1], 22);
  EXPECT_GE(run.fn_tick, 37);
  EXPECT_LE(run.fn_tick, 39);
}

TEST_F(NavSettle, NoTransformAsksOnTheFirstTick)
{
  make_nav();
  amcl = std::make_unique<FakeAmcl>(nav_node);
  const SettleRun run = run_settle(60);
  // With no odometry heading there is nothing to watch for stillness, so the first request is not
  // delayed.
  EXPECT_EQ(run.request_ticks, (std::vector<int>{1, 2}));
  EXPECT_EQ(run.fn_tick, 4);
}

TEST_F(NavSettle, JitterAboveTheThresholdWaitsOutThreeSeconds)
{
  make_nav();
  amcl = std::make_unique<FakeAmcl>(nav_node);
  robot_in_tf(0.0, 0.0, 0.0);
  const SettleRun run = run_settle(60, [this](int tick) {
        // The heading flips between 0 and 0.3 degrees, so each tick sees a change and the robot
        // never counts as still. The wait is capped, and the first request comes after about 30
        // ticks of 0.1 s.
        robot_in_tf(0.0, 0.0, tick % 2 ? deg(0.3) : 0.0);
      });
  ASSERT_FALSE(run.request_ticks.empty());
  EXPECT_GE(run.request_ticks[0], 30);
  EXPECT_LE(run.request_ticks[0], 31);
}

TEST_F(NavSettle, CrossingPlusMinusPiCountsAsStill)
{
  make_nav();
  amcl = std::make_unique<FakeAmcl>(nav_node);
  robot_in_tf(0.0, 0.0, PI - 0.001);
  const SettleRun run = run_settle(60, [this](int tick) {
        // The raw difference between these headings is almost a full turn, while the real movement
        // is 0.002 rad. Only a wrapped difference counts as still, giving the same tick 6 as a
        // robot at rest.
        robot_in_tf(0.0, 0.0, tick % 2 ? -PI + 0.001 : PI - 0.001);
      });
  ASSERT_FALSE(run.request_ticks.empty());
  EXPECT_EQ(run.request_ticks[0], 6);
}

TEST_F(NavSettle, StopEndsTheTicksForGood)
{
  make_nav();
  amcl = std::make_unique<FakeAmcl>(nav_node);
  robot_in_tf(0.0, 0.0, 0.0);
  // Stop comes before the fourth tick, two ticks ahead of the first request a resting robot would
  // cause, so neither a request nor the step may follow.
  const SettleRun run = run_settle(60, nullptr, 4);
  EXPECT_TRUE(run.request_ticks.empty());
  EXPECT_EQ(run.fn_tick, 0);
  EXPECT_FALSE(nav->_settle_timer);
}

// ---- heading alignment ---------------------------------------------------------------------

class NavAlign : public NavReturn
{
protected:
  // The computed turn from a heading of 0 to a start heading of theta.
  static double turn_to(double theta)
  {
    // Goes through the same quaternion and wrap as a heading read from a pose, so that rounding is
    // included. The angle theta itself would miss the exact value to be compared with the
    // tolerance.
    return _wrap(_yaw_of(0.0, 0.0, std::sin(theta / 2), std::cos(theta / 2)));
  }

  // Start headings whose computed turns are the last at or below `limit` and the first above
  // it. The turn passes through a wrap at pi, so it moves in steps of about 4e-16 and cannot
  // be made exactly 0.035; these two bracket the tolerance as tightly as a turn can.
  static std::pair<double, double> bracket(double limit)
  {
    // Starting 1e-14 below the limit keeps the walk short: neighbouring doubles near 0.035 are
    // about 7e-18 apart, so it takes in the order of 1500 steps. The turn at this starting angle
    // must still be at or below the limit for the first value to be valid.
    double theta = limit - 1e-14;
    double below = theta;
    while (turn_to(theta) <= limit) {
      below = theta;
      theta = std::nextafter(theta, 1.0);
    }
    return {below, theta};
  }

  // The start from AMCL, the robot heading 0 at the start position; an alignment now.
  const Outcome & align(double start_yaw)
  {
    // The order decides the roles: the first pose becomes the start and the second the robot's
    // current pose. The callback is set by hand because _align_heading is entered without begin.
    publish_amcl(pose_at(0.0, 0.0, start_yaw));
    publish_amcl(pose_at(0.0, 0.0, 0.0));
    nav->_done_cb = result.callback();
    nav->_align_heading();
    pump();
    return result;
  }

  Outcome result;
};

TEST_F(NavAlign, TurnAtTheToleranceNeedsNoSpin)
{
  const double tol = korvane_control::panel::RESET_YAW_TOL_RAD;
  const double at_tolerance = bracket(tol).first;
  // Checks the bracket before relying on it: the turn must be within the tolerance yet no more
  // than 1e-15 below it, or the test would say nothing about the boundary.
  ASSERT_LE(turn_to(at_tolerance), tol);
  ASSERT_GT(turn_to(at_tolerance), tol - 1e-15);
  make_nav();
  with_spin_server(SpinOutcome::hold);
  const Outcome & within = align(at_tolerance);
  EXPECT_EQ(within.calls, 1);
  EXPECT_TRUE(within.ok);
  EXPECT_EQ(within.detail, "reached start (0.00 m, +2\u00b0 from start)");
  EXPECT_TRUE(spin_server->goals.empty());
}

TEST_F(NavAlign, JustAboveToleranceSpinsTowardTheStartHeading)
{
  make_nav();
  with_spin_server(SpinOutcome::hold);
  const double tol = korvane_control::panel::RESET_YAW_TOL_RAD;
  const double above = bracket(tol).second;
  ASSERT_GT(turn_to(above), tol);
  ASSERT_LT(turn_to(above), tol + 1e-15);
  const Outcome & out = align(above);
  EXPECT_EQ(out.calls, 0);
  ASSERT_EQ(spin_server->goals.size(), 1u);
  const auto & goal = spin_server->goals[0];
  // The goal field is single precision, so the expected turn is narrowed in the same way before
  // the exact comparison.
  EXPECT_EQ(goal.target_yaw, static_cast<float>(turn_to(above)));
  EXPECT_GT(goal.target_yaw, 0.0f);
  EXPECT_EQ(goal.time_allowance.sec, 20);
  EXPECT_EQ(goal.time_allowance.nanosec, 0u);
  EXPECT_EQ(info().back(),
    "[panel_supervisor] nav reset: at 0.00 m, +2\u00b0 from start, turning to start heading");
  EXPECT_TRUE(nav->_spin_handle);
}

TEST_F(NavAlign, TurnIsWrappedAcrossPlusMinusPi)
{
  make_nav();
  publish_amcl(pose_at(0.0, 0.0, deg(170)));
  // The plain difference is 170 - (-170) = 340 degrees, which wraps to -20: the short way round.
  // At 0.35 rad this is outside the start tolerance, so without a spin server the alignment fails
  // at once.
  publish_amcl(pose_at(0.0, 0.0, deg(-170)));
  Outcome out;
  nav->_done_cb = out.callback();
  nav->_align_heading();
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.detail,
    "outside the start tolerance, spin unavailable (0.00 m, -20\u00b0 from start)");
}

TEST_F(NavAlign, AtMostThreeSpinsThenTheFinalReport)
{
  make_nav();
  with_nav_server(NavOutcome::succeed);
  with_spin_server(SpinOutcome::succeed);
  amcl = std::make_unique<FakeAmcl>(nav_node);
  // The fake reports spins as successful while its pose never turns, so the heading error stays at
  // 90 degrees. Only the limit on passes ends the loop, and the last pose then decides the
  // outcome.
  amcl->pose = pose_at(0.5, 0.0, 0.0);  // every fresh pose: 0.5 m off, a quarter turn short
  // This pose is published before begin and so becomes the start; the one set above is given only
  // in answer to later requests.
  amcl->publish(pose_at(0.0, 0.0, deg(90)));
  pump();
  Outcome out;
  nav->begin(out.callback());
  ASSERT_TRUE(run_until_done(out));
  EXPECT_EQ(spin_server->goals.size(), 3u);
  EXPECT_EQ(nav->_spin_passes, 3);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.detail, "outside the start tolerance (0.50 m, +90\u00b0 from start)");
}

// The start declared on /initialpose and the robot's pose from transforms only, with a spin
// held until the test ends it.
class NavSpinHeld : public NavReturn
{
protected:
  // Takes a return through the zero ticks, navigation and settling up to an accepted spin. A
  // function returning a reference cannot use ASSERT, so the tests check again that a spin is held
  // before they touch the first entry.
  Outcome & run_to_held_spin()
  {
    make_nav();
    with_nav_server(NavOutcome::succeed);
    with_spin_server(SpinOutcome::hold);
    publish_initialpose(pose_at(0.0, 0.0, deg(90)));
    robot_in_tf(0.0, 0.0, 0.0);
    nav->begin(result.callback());
    for (int i = 0; i < 100 && spin_server->held.empty(); ++i) {
      step();
    }
    EXPECT_EQ(spin_server->held.size(), 1u);
    return result;
  }

  Outcome result;

  void abort_held()
  {
    spin_server->held[0]->abort(std::make_shared<SpinAction::Result>());
    pump();
  }
};

TEST_F(NavSpinHeld, AbortedWithNoPoseLeftIsPoseUnknown)
{
  Outcome & out = run_to_held_spin();
  ASSERT_EQ(spin_server->held.size(), 1u);
  // No AMCL pose was ever published here, so clearing the buffer removes the only source of a
  // current pose and leaves no fallback.
  nav->_tf_buffer->clear();
  abort_held();
  ASSERT_EQ(out.calls, 1);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.detail, "spin ended with status=6 (pose unknown)");
}

TEST_F(NavSpinHeld, APoseDeclaredMidSpinLeavesTheStart)
{
  Outcome & out = run_to_held_spin();
  ASSERT_EQ(spin_server->held.size(), 1u);
  // If this declaration replaced the start in the middle of the return, the report would give 5.00
  // m instead of 0.00 m.
  publish_initialpose(pose_at(3.0, 4.0, 0.0));
  abort_held();
  ASSERT_EQ(out.calls, 1);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.detail, "spin ended with status=6 (0.00 m, +90\u00b0 from start)");
}

TEST_F(NavSpinHeld, StopDuringTheSpinReportsItsCancelledResult)
{
  Outcome & out = run_to_held_spin();
  ASSERT_EQ(spin_server->held.size(), 1u);
  nav->cancel();
  pump();
  EXPECT_EQ(spin_server->cancel_requests, 1);
  ASSERT_EQ(out.calls, 1);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.detail, "spin ended with status=5 (0.00 m, +90\u00b0 from start)");
}

// ---- answers that arrive late --------------------------------------------------------------

TEST_F(NavReturn, AnOldGoalsResultLeavesTheNewReturnAlone)
{
  make_nav(0.5);
  with_nav_server(NavOutcome::hold);
  // The server keeps back the cancelled result, so the first return can time out and report while
  // its goal is still unfinished on the server.
  nav_server->hold_cancels = true;
  publish_amcl(pose_at(0.0, 0.0, 0.0));
  Outcome first, second;
  nav->begin(first.callback());
  ASSERT_TRUE(run_until_done(first));
  EXPECT_EQ(first.detail, "timed out after 0s (0.00 m, +0\u00b0 from start)");
  nav->begin(second.callback());
  for (int k = 0; k < 5; ++k) {
    step();
  }
  ASSERT_EQ(nav_server->goals.size(), 2u);
  // Kept to compare identity: a late result of the first goal must not clear or replace the handle
  // of the second.
  const auto second_handle = nav->_goal_handle;
  ASSERT_TRUE(second_handle);
  nav_server->hold_cancels = false;  // the first goal's cancelled result now arrives
  pump();
  EXPECT_EQ(second.calls, 0);
  EXPECT_EQ(nav->_goal_handle, second_handle);
  // The second return has to reach its own deadline, which shows that the late result left its
  // timer running too.
  ASSERT_TRUE(run_until_done(second));
  EXPECT_EQ(second.detail, "timed out after 0s (0.00 m, +0\u00b0 from start)");
  EXPECT_EQ(first.calls, 1);
}

TEST_F(NavReturn, AnOldSpinsSuccessStartsNothingInTheNewReturn)
{
  make_nav(3.0);
  with_nav_server(NavOutcome::succeed);
  with_spin_server(SpinOutcome::hold);
  spin_server->hold_cancels = true;
  amcl = std::make_unique<FakeAmcl>(nav_node);  // answers with a pose a quarter turn short
  amcl->publish(pose_at(0.0, 0.0, deg(90)));
  pump();
  Outcome first, second;
  nav->begin(first.callback());
  ASSERT_TRUE(run_until_done(first));
  // The goal was reached long before and a spin was in progress, so the deadline spans settling
  // and turning as well as navigation.
  EXPECT_EQ(first.detail, "timed out after 3s (0.00 m, +90\u00b0 from start)");
  ASSERT_EQ(spin_server->held.size(), 1u);
  nav->begin(second.callback());
  // The handle is copied before the list is cleared, which keeps the first spin alive for its late
  // answer and lets the loop recognise the second return's spin as the next entry.
  const auto first_spin = spin_server->held[0];
  spin_server->held.clear();
  for (int i = 0; i < 100 && spin_server->held.empty(); ++i) {
    step();
  }
  ASSERT_EQ(spin_server->held.size(), 1u);  // the second return's own spin
  const auto passes = nav->_spin_passes;
  // A successful spin normally leads to another settle. If the old success were accepted, the
  // timer or the pass count would change, so both are recorded before it arrives.
  const auto settle = nav->_settle_timer;
  first_spin->succeed(std::make_shared<SpinAction::Result>());
  pump();
  EXPECT_EQ(nav->_spin_passes, passes);
  EXPECT_EQ(nav->_settle_timer, settle);
  EXPECT_TRUE(nav->_spin_handle);
  EXPECT_EQ(second.calls, 0);
}

TEST_F(NavReturn, AGoalAcceptedAfterStopIsCancelledAtOnce)
{
  Outcome out;
  begin_with_held_goal(out);
  for (int k = 0; k < 4; ++k) {
    step();
  }
  // The fifth tick sends the goal; the server has not answered yet when Stop comes.
  t_ns += 100000000;
  // Moves the clock without a pump, so the goal request is sent but no server code has run. Using
  // step here would let the server accept the goal before Stop.
  advance_to(t_ns / 1e9);
  EXPECT_TRUE(nav_server->goals.empty());
  // There is no handle to cancel yet, so Stop has to be remembered until the acceptance arrives.
  // The goal is then cancelled at once, and its cancelled result still reaches the callback.
  nav->cancel();
  pump();
  EXPECT_EQ(nav_server->goals.size(), 1u);
  EXPECT_EQ(nav_server->cancel_requests, 1);
  EXPECT_FALSE(nav->_goal_handle);
  ASSERT_EQ(out.calls, 1);
  EXPECT_EQ(out.detail, "navigation ended with status=5 (0.00 m, +0\u00b0 from start)");
}

}  // namespace
