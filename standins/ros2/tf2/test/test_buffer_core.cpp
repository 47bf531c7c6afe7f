/*
 * Tests tf2::BufferCore through its public calls: transforms go in with setTransform and come back
 * from lookupTransform or canTransform, with expected poses worked out from simple geometry.
 * ChainTest fills a small frame chain before each test, while the BufferCore tests build their own
 * buffers to control the cache time and the order of inserts. Error texts are compared in full in
 * several places, so they are part of the tested behaviour.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tf2/buffer_core.h"
#include "tf2/exceptions.h"
#include "tf2/time.h"

namespace
{
using geometry_msgs::msg::TransformStamped;

// Builds a message for a planar link, with the child at (x, y) in the parent and turned by yaw
// about z. The stamp goes through tf2::timeFromSec, the same conversion the lookups use, so that
// both sides round alike.
TransformStamped link(
  const std::string & parent, const std::string & child, double t, double x, double y = 0.0,
  double yaw = 0.0)
{
  TransformStamped msg;
  msg.header.frame_id = parent;
  msg.child_frame_id = child;
  const tf2::TimePoint tp = tf2::timeFromSec(t);
  // The split relies on the clock counting nanoseconds: 10.5 s is 10500000000, which gives sec 10
  // and nanosec 500000000.
  const auto ns = tp.time_since_epoch().count();
  msg.header.stamp.sec = static_cast<int32_t>(ns / 1000000000LL);
  msg.header.stamp.nanosec = static_cast<uint32_t>(ns % 1000000000LL);
  msg.transform.translation.x = x;
  msg.transform.translation.y = y;
  // A turn about z has the half angle in z and w. The default yaw of 0 gives w = 1, a valid unit
  // rotation.
  msg.transform.rotation.z = std::sin(yaw / 2);
  msg.transform.rotation.w = std::cos(yaw / 2);
  return msg;
}

double stamp_sec(const TransformStamped & msg)
{
  return msg.header.stamp.sec + msg.header.stamp.nanosec * 1e-9;
}

// map -> odom -> base_link -> laser, the middle link with two samples.
class ChainTest : public ::testing::Test
{
protected:
  // The ASSERT macros stop the setup at the first refused transform, because the expected numbers
  // in the tests need the complete chain.
  void SetUp() override
  {
    // Both map to odom samples have the same value, so this link adds x = 1 at times from 10 s to
    // 12 s and the motion comes from base_link alone.
    ASSERT_TRUE(buffer.setTransform(link("map", "odom", 10.0, 1.0), "test"));
    ASSERT_TRUE(buffer.setTransform(link("map", "odom", 12.0, 1.0), "test"));
    ASSERT_TRUE(buffer.setTransform(link("odom", "base_link", 10.0, 0.0, 0.0, 0.0), "test"));
    ASSERT_TRUE(buffer.setTransform(link("odom", "base_link", 11.0, 2.0, 0.0, M_PI / 2), "test"));
    // The last argument makes the link static. Its stamp of 0 s does not restrict lookups at 10 s
    // or 11 s.
    ASSERT_TRUE(buffer.setTransform(link("base_link", "laser", 0.0, 0.5), "test", true));
  }
  // GoogleTest creates a new fixture object for each test, so links added in one test do not reach
  // another.
  tf2::BufferCore buffer;
};
}  // namespace

TEST_F(ChainTest, InterpolatesAlongTheChain)
{
  // At 10.5 s base_link is half way: x = 1, yaw = pi/4; the laser sits 0.5 ahead of it.
  const auto tf = buffer.lookupTransform("map", "laser", tf2::timeFromSec(10.5));
  // The result is named like a link: the target is the parent frame and the source is the child.
  EXPECT_EQ(tf.header.frame_id, "map");
  EXPECT_EQ(tf.child_frame_id, "laser");
  EXPECT_DOUBLE_EQ(stamp_sec(tf), 10.5);
  // 1 from map to odom, 1 as half of the 2 m that base_link moves, and the laser offset turned by
  // pi/4: about 2.354 in x and 0.354 in y.
  EXPECT_NEAR(tf.transform.translation.x, 1.0 + 1.0 + 0.5 * std::cos(M_PI / 4), 1e-9);
  EXPECT_NEAR(tf.transform.translation.y, 0.5 * std::sin(M_PI / 4), 1e-9);
  // The yaw of pi/4 appears as its half, pi/8, in the quaternion.
  EXPECT_NEAR(tf.transform.rotation.z, std::sin(M_PI / 8), 1e-9);
  EXPECT_NEAR(tf.transform.rotation.w, std::cos(M_PI / 8), 1e-9);
}

TEST_F(ChainTest, InverseDirectionAndSiblingFrames)
{
  // Asks against the direction in which the links are stored, so the chain has to be inverted.
  const auto down = buffer.lookupTransform("laser", "map", tf2::timeFromSec(11.0));
  // map origin seen from the laser at 11 s: laser at (3, 0.5) facing +y.
  EXPECT_NEAR(down.transform.translation.x, -0.5, 1e-9);
  // The inverse turns (-3, -0.5) by -90 degrees, which gives (-0.5, 3).
  EXPECT_NEAR(down.transform.translation.y, 3.0, 1e-9);
  // dock and base_link are both children of odom, so the path climbs from laser to odom and goes
  // down to dock.
  buffer.setTransform(link("odom", "dock", 0.0, 5.0), "test", true);
  const auto side = buffer.lookupTransform("dock", "laser", tf2::timeFromSec(11.0));
  // In odom the laser is at (2, 0.5) and dock at (5, 0) without a turn, so the difference is (-3,
  // 0.5).
  EXPECT_NEAR(side.transform.translation.x, -3.0, 1e-9);
  EXPECT_NEAR(side.transform.translation.y, 0.5, 1e-9);
}

TEST_F(ChainTest, TimeZeroUsesTheLatestCommonTime)
{
  // The newest map->odom is 12 s but odom->base_link only reaches 11 s; the static laser link
  // does not limit the time.
  const auto tf = buffer.lookupTransform("map", "laser", tf2::TimePointZero);
  // The smaller of the two newest stamps, 12 and 11, is the time used.
  EXPECT_DOUBLE_EQ(stamp_sec(tf), 11.0);
  EXPECT_NEAR(tf.transform.translation.x, 3.0, 1e-9);
  EXPECT_NEAR(tf.transform.translation.y, 0.5, 1e-9);
  // A chain of static links only: time zero.
  buffer.setTransform(link("laser", "lens", 0.0, 0.1), "test", true);
  EXPECT_DOUBLE_EQ(stamp_sec(buffer.lookupTransform("base_link", "lens", tf2::TimePointZero)), 0.0);
  // One dynamic link: its newest stamp.
  EXPECT_DOUBLE_EQ(stamp_sec(buffer.lookupTransform("map", "odom", tf2::TimePointZero)), 12.0);
}

TEST_F(ChainTest, SameFrameIsIdentityEvenWhenUnknown)
{
  // Looking up a frame in itself needs no stored data, so an unknown name is accepted and the
  // requested time comes back.
  const auto tf = buffer.lookupTransform("nowhere", "nowhere", tf2::timeFromSec(3.0));
  EXPECT_EQ(tf.transform.rotation.w, 1.0);
  EXPECT_DOUBLE_EQ(stamp_sec(tf), 3.0);
  // With time zero a known frame reports the newest stamp of its own link to its parent, here 11
  // s.
  EXPECT_DOUBLE_EQ(
    stamp_sec(buffer.lookupTransform("base_link", "base_link", tf2::TimePointZero)), 11.0);
  EXPECT_TRUE(buffer.canTransform("nowhere", "nowhere", tf2::TimePointZero));
}

// Runs each failing call from the table and checks both the exception type and the complete text.
TEST_F(ChainTest, FailuresThrowTheirTypesWithTheirTexts)
{
  struct Case
  {
    const char * name;
    std::function<void()> call;
    // Short name of the expected type. Each handler below compares it with its own name, so an
    // exception of the wrong listed type fails the case.
    const char * type;
    std::string text;
  };
  const std::vector<Case> cases = {
    {"unknown source", [&] {buffer.lookupTransform("map", "ghost", tf2::TimePointZero);},
      "lookup", "\"ghost\" passed to lookupTransform argument source_frame does not exist. "},
    {"unknown target", [&] {buffer.lookupTransform("ghost", "map", tf2::TimePointZero);},
      "lookup", "\"ghost\" passed to lookupTransform argument target_frame does not exist. "},
    {"empty frame", [&] {buffer.lookupTransform("", "map", tf2::TimePointZero);},
      "invalid", "Invalid argument passed to lookupTransform argument target_frame in tf2 "
      "frame_ids cannot be empty"},
    {"leading slash", [&] {buffer.lookupTransform("map", "/odom", tf2::TimePointZero);},
      "invalid", "Invalid argument \"/odom\" passed to lookupTransform argument source_frame in "
      "tf2 frame_ids cannot start with a '/' like: "},
    {"future", [&] {buffer.lookupTransform("map", "base_link", tf2::timeFromSec(11.5));},
      "extrapolation", "Lookup would require extrapolation into the future.  Requested time "
      "11.500000 but the latest data is at time 11.000000, when looking up transform from frame "
      "[base_link] to frame [map]"},
    {"past", [&] {buffer.lookupTransform("odom", "base_link", tf2::timeFromSec(9.0));},
      "extrapolation", "Lookup would require extrapolation into the past.  Requested time "
      "9.000000 but the earliest data is at time 10.000000, when looking up transform from frame "
      "[base_link] to frame [odom]"},
  };
  for (const auto & c : cases) {
    // Adds the case name to failure output, since the checks share the same lines for every row.
    SCOPED_TRACE(c.name);
    try {
      c.call();
      // Reached when the call returns normally, which would otherwise pass unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const tf2::LookupException & e) {
      EXPECT_STREQ(c.type, "lookup");
      // c.text is a std::string, so this compares characters and not pointers.
      EXPECT_EQ(e.what(), c.text);
    } catch (const tf2::ExtrapolationException & e) {
      EXPECT_STREQ(c.type, "extrapolation");
      EXPECT_EQ(e.what(), c.text);
    } catch (const tf2::InvalidArgumentException & e) {
      EXPECT_STREQ(c.type, "invalid");
      EXPECT_EQ(e.what(), c.text);
    }
  }
}

TEST_F(ChainTest, DisconnectedTreesAndSingleSampleLinks)
{
  // Starts a second tree that shares no frame with the map chain. Its single sample at 10 s also
  // serves the extrapolation checks below.
  buffer.setTransform(link("world", "robot2", 10.0, 0.0), "test");
  try {
    buffer.lookupTransform("map", "robot2", tf2::TimePointZero);
    ADD_FAILURE() << "no exception";
  } catch (const tf2::ConnectivityException & e) {
    EXPECT_EQ(
      std::string(e.what()),
      "Could not find a connection between 'map' and 'robot2' because they are not part of the "
      "same tree.Tf has two or more unconnected trees.");
  }
  // Both trees have data at 10 s, so the failure comes from the missing connection and not from
  // the time.
  EXPECT_THROW(
    buffer.lookupTransform("map", "robot2", tf2::timeFromSec(10.0)), tf2::ConnectivityException);
  // One sample only: any other time is an extrapolation.
  try {
    buffer.lookupTransform("world", "robot2", tf2::timeFromSec(10.5));
    ADD_FAILURE() << "no exception";
  } catch (const tf2::ExtrapolationException & e) {
    EXPECT_EQ(
      std::string(e.what()),
      "Lookup would require extrapolation at time 10.500000, but only time 10.000000 is in the "
      "buffer, when looking up transform from frame [robot2] to frame [world]");
  }
  // Every one of these is a TransformException for callers that catch the base.
  EXPECT_THROW(
    buffer.lookupTransform("world", "robot2", tf2::timeFromSec(10.5)), tf2::TransformException);
}

// Checks that canTransform answers false, with an optional explanation, in cases where
// lookupTransform throws.
TEST_F(ChainTest, CanTransformReportsWithoutThrowing)
{
  EXPECT_TRUE(buffer.canTransform("map", "laser", tf2::timeFromSec(10.5)));
  std::string error;
  EXPECT_FALSE(buffer.canTransform("map", "ghost", tf2::TimePointZero, &error));
  EXPECT_EQ(error, "canTransform: source_frame ghost does not exist.");
  // Emptied so that the next comparison sees just the text of its own call.
  error.clear();
  // With two unknown frames both are reported, target first, joined by one space.
  EXPECT_FALSE(buffer.canTransform("ghost", "phantom", tf2::TimePointZero, &error));
  EXPECT_EQ(
    error, "canTransform: target_frame ghost does not exist. "
    "canTransform: source_frame phantom does not exist.");
  error.clear();
  EXPECT_FALSE(buffer.canTransform("map", "base_link", tf2::timeFromSec(20.0), &error));
  // Looks for a part of the text, so the rest of the message is free to differ.
  EXPECT_NE(error.find("extrapolation into the future"), std::string::npos);
  // An empty name gives false here, and the error argument may be left out.
  EXPECT_FALSE(buffer.canTransform("", "map", tf2::TimePointZero));
}

TEST_F(ChainTest, FixedFrameLookupAcrossTimes)
{
  // Where the laser was at 10 s, seen from base_link at 11 s, with odom taken as fixed.
  const auto tf = buffer.lookupTransform(
    "base_link", tf2::timeFromSec(11.0), "laser", tf2::timeFromSec(10.0), "odom");
  // laser at 10 s: odom (0.5, 0); base_link at 11 s: odom (2, 0) facing +y.
  EXPECT_NEAR(tf.transform.translation.x, 0.0, 1e-9);
  // At 11 s the old laser position lies (-1.5, 0) from base_link in odom axes. Seen by a base_link
  // facing +y, that is (0, 1.5).
  EXPECT_NEAR(tf.transform.translation.y, 1.5, 1e-9);
  EXPECT_TRUE(buffer.canTransform(
      "base_link", tf2::timeFromSec(11.0), "laser", tf2::timeFromSec(10.0), "odom"));
  // The fixed frame must be known as well, even when the target and the source are.
  EXPECT_THROW(
    buffer.lookupTransform(
      "base_link", tf2::timeFromSec(11.0), "laser", tf2::timeFromSec(10.0), "ghost"),
    tf2::LookupException);
}

TEST_F(ChainTest, ClearDropsDynamicDataButKeepsStaticLinks)
{
  // The samples of the dynamic links go, while the static laser link can still be looked up.
  buffer.clear();
  EXPECT_FALSE(buffer.canTransform("map", "odom", tf2::TimePointZero));
  EXPECT_TRUE(buffer.canTransform("base_link", "laser", tf2::TimePointZero));
  // Frame names stay registered after a clear.
  EXPECT_TRUE(buffer._frameExists("odom"));
}

TEST_F(ChainTest, FrameListings)
{
  const auto names = buffer.getAllFrameNames();
  // The order is that of first registration, with the child of a link before its parent: map to
  // odom gives odom, then map.
  EXPECT_EQ(names, (std::vector<std::string>{"odom", "map", "base_link", "laser"}));
  // map has no line of its own because it has no parent.
  EXPECT_EQ(
    buffer.allFramesAsString(),
    "Frame odom exists with parent map.\nFrame base_link exists with parent odom.\n"
    "Frame laser exists with parent base_link.\n");
  std::string parent;
  EXPECT_TRUE(buffer._getParent("laser", tf2::TimePointZero, parent));
  EXPECT_EQ(parent, "base_link");
  // The root of the tree has no parent to report.
  EXPECT_FALSE(buffer._getParent("map", tf2::TimePointZero, parent));
}

// Feeds one malformed message per case to a new buffer and checks that it is refused without
// registering its child frame.
TEST(BufferCore, RejectsInvalidTransforms)
{
  struct Case {const char * name; TransformStamped msg;};
  TransformStamped nan_msg = link("a", "b", 1.0, 0.0);
  nan_msg.transform.translation.y = std::nan("");
  TransformStamped zero_rotation = link("a", "b", 1.0, 0.0);
  // link already set x, y and z to 0 for a yaw of 0, so clearing w leaves a quaternion of zero
  // length.
  zero_rotation.transform.rotation.w = 0.0;
  const std::vector<Case> cases = {
    {"self", link("a", "a", 1.0, 0.0)},
    {"no child", link("a", "", 1.0, 0.0)},
    {"no parent", link("", "b", 1.0, 0.0)},
    {"nan", nan_msg},
    {"zero quaternion", zero_rotation},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    // A buffer per case, so that a frame registered by one message cannot affect the check of the
    // next.
    tf2::BufferCore buffer;
    EXPECT_FALSE(buffer.setTransform(c.msg, "test"));
    EXPECT_FALSE(buffer._frameExists("b"));
  }
}

TEST(BufferCore, StoresNormalisedRotationAndStripsLeadingSlash)
{
  tf2::BufferCore buffer;
  TransformStamped msg = link("/base_link", "/imu_link", 0.0, 0.0);
  // With z and w both 1 the length is sqrt(2), so the stored components should be 1 / sqrt(2),
  // about 0.7071.
  msg.transform.rotation.z = 1.0;
  msg.transform.rotation.w = 1.0;  // not unit length
  ASSERT_TRUE(buffer.setTransform(msg, "test", true));
  // Looked up without the slash, since a lookup refuses names that start with one.
  const auto tf = buffer.lookupTransform("base_link", "imu_link", tf2::TimePointZero);
  EXPECT_NEAR(tf.transform.rotation.z, std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(tf.transform.rotation.w, std::sqrt(0.5), 1e-12);
}

TEST(BufferCore, TheNewerSampleAtOneStampWins)
{
  // Samples of odom -> base at 10, 11 and 12 s; one stamp gets a second value.
  const struct
  {
    const char * name;
    double repeated;   // the stamp sent twice
    double lookup;     // lookup time, 0 for the latest
    double expected_x;
  } cases[] = {
    {"latest stamp, exact", 12.0, 12.0, 9.0},
    {"latest stamp, time zero", 12.0, 0.0, 9.0},
    {"earliest stamp, exact", 10.0, 10.0, 9.0},
    {"middle stamp, exact", 11.0, 11.0, 9.0},
    {"interpolated next to it", 11.0, 11.5, (9.0 + 2.0) / 2},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    tf2::BufferCore buffer;
    for (double t : {10.0, 11.0, 12.0}) {
      // The original x values are 0, 1 and 2, so the later 9 cannot be mistaken for one of them.
      ASSERT_TRUE(buffer.setTransform(link("odom", "base", t, t - 10.0), "test"));
    }
    EXPECT_TRUE(buffer.setTransform(link("odom", "base", c.repeated, 9.0), "test"));
    // An exact repeat of the stored sample changes nothing.
    EXPECT_TRUE(buffer.setTransform(link("odom", "base", c.repeated, 9.0), "test"));
    // At 11.5 s the replaced 9 at 11 s and the 2 at 12 s average to 5.5. The old value of 1 would
    // have given 1.5.
    EXPECT_NEAR(
      buffer.lookupTransform("odom", "base", c.lookup == 0.0 ? tf2::TimePointZero :
      tf2::timeFromSec(c.lookup)).transform.translation.x, c.expected_x, 1e-9);
  }
}

TEST(BufferCore, OldDataIsIgnored)
{
  // A window of 5 s: with the newest sample at 20 s, data before 15 s is too old.
  tf2::BufferCore buffer(tf2::durationFromSec(5.0));
  ASSERT_TRUE(buffer.setTransform(link("odom", "base", 20.0, 1.0), "test"));
  // Older than the cache time behind the newest: ignored.
  EXPECT_FALSE(buffer.setTransform(link("odom", "base", 14.0, 2.0), "test"));
  // Inside the window, out of order: stored and interpolated.
  EXPECT_TRUE(buffer.setTransform(link("odom", "base", 16.0, 0.0), "test"));
  // 18 s is half way between x = 0 at 16 s and x = 1 at 20 s.
  EXPECT_NEAR(
    buffer.lookupTransform("odom", "base", tf2::timeFromSec(18.0)).transform.translation.x, 0.5,
    1e-9);
  // A newer sample pushes the oldest out of the window.
  EXPECT_TRUE(buffer.setTransform(link("odom", "base", 22.0, 1.0), "test"));
  // With the newest at 22 s the limit is 17 s, so the sample at 16 s is gone and 20 s is now the
  // earliest.
  EXPECT_THROW(
    buffer.lookupTransform("odom", "base", tf2::timeFromSec(16.5)), tf2::ExtrapolationException);
}

// Sends the same link as dynamic, static and dynamic again, and checks that the samples of the
// earlier kind no longer answer.
TEST(BufferCore, StaticAndDynamicSwapReplacesTheHistory)
{
  tf2::BufferCore buffer;
  ASSERT_TRUE(buffer.setTransform(link("odom", "base", 5.0, 1.0), "test"));
  ASSERT_TRUE(buffer.setTransform(link("odom", "base", 0.0, 3.0), "test", true));
  // Static now: valid at every time.
  EXPECT_DOUBLE_EQ(
    buffer.lookupTransform("odom", "base", tf2::timeFromSec(100.0)).transform.translation.x, 3.0);
  // Back to a dynamic link with one sample at 7 s. If the static value had survived, the lookup at
  // 100 s would succeed.
  ASSERT_TRUE(buffer.setTransform(link("odom", "base", 7.0, 4.0), "test"));
  EXPECT_THROW(
    buffer.lookupTransform("odom", "base", tf2::timeFromSec(100.0)), tf2::ExtrapolationException);
}

// One thread inserts while another looks up, to show that the two can overlap without a crash or a
// wrong final state.
TEST(BufferCore, ConcurrentInsertAndLookup)
{
  tf2::BufferCore buffer;
  buffer.setTransform(link("map", "odom", 0.0, 0.0), "test", true);
  // Atomic because both threads use it. The writer sets it after its last insert, which ends the
  // reading loop.
  std::atomic<bool> done{false};
  std::thread writer([&] {
      for (int i = 1; i <= 2000; ++i) {
        buffer.setTransform(link("odom", "base", i * 0.01, i * 0.01), "test");
      }
      done = true;
    });
  int answered = 0;
  while (!done) {
    try {
      // Throws until the writer has inserted its first sample of base, so exceptions are expected
      // and ignored in this loop.
      buffer.lookupTransform("map", "base", tf2::TimePointZero);
      ++answered;
    } catch (const tf2::TransformException &) {
    }
  }
  // A std::thread must be joined before it is destroyed. After this the last sample, 2000 * 0.01 =
  // 20, is certain to be stored.
  writer.join();
  EXPECT_NEAR(
    buffer.lookupTransform("map", "base", tf2::TimePointZero).transform.translation.x, 20.0,
    1e-9);
  (void)answered;
}
