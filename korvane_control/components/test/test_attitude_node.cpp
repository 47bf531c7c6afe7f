// The IMU node over the stand-in control_server: the factory's keys, the axis mapping and
// unit conversion of each published message from known attitude values, and the
// get_imu_data commands.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "component_loader.hpp"
#include "control_server_fixture.hpp"
#include "device_settings.hpp"
#include "korvane_components/attitude.hpp"
#include "log_capture.hpp"
#include "settings_table.hpp"

namespace korvane_control {
namespace {

using korvane_control::testing::ControlServer;
using korvane_control::testing::LogCapture;
using korvane_control::testing::RosSession;
using korvane_control::testing::fixture_path;
using SetData = korvane_control::srv::SetData;

// Degrees to radians and g to metres per second squared. The message tests compare products of
// these with EXPECT_EQ, so the node has to arrive at the very same double and not merely a close
// one.
constexpr double kDeg = 0.017453292519943295;
constexpr double kG = 9.80665;

// Name and topic have no default, so each test that expects the factory to succeed has to pass
// both. The frame id is left out on request, which lets the factory's own default show.
std::vector<rclcpp::Parameter> imu_params(bool with_frame = true)
{
  std::vector<rclcpp::Parameter> p = {
    rclcpp::Parameter("imu.name", "imu"), rclcpp::Parameter("imu.topic", "/imu/data")};
  if (with_frame) {
    p.emplace_back("imu.frame_id", "imu_mount");
  }
  return p;
}

// Both steps fail loudly: at(0) throws when the factory added no node, and the cast to a reference
// throws std::bad_cast when the first node is not an Imu.
Imu & imu(ControlServer & server) { return dynamic_cast<Imu &>(*server.nodes().at(0)); }

TEST(ImuFactory, KeysAndDefaults)
{
  RosSession ros;
  {
    // The block around this server ends it before the failing cases below make servers of their
    // own, while the ROS session spans them all.
    ControlServer server(fixture_path("no_devices.yaml"), imu_params(false));
    // Opened before initialize(), since the ready line is logged during that call.
    LogCapture log;
    server.initialize(&Imu::initialize);
    ASSERT_EQ(server.nodes().size(), 1u);
    EXPECT_EQ(server.nodes()[0]->get_name(), std::string("imu"));
    // With no frame id given the message falls back to "imu_link". Calling build_message()
    // directly needs neither a running executor nor a timer tick.
    EXPECT_EQ(imu(server).build_message().header.frame_id, "imu_link");
    EXPECT_EQ(log.texts("imu", RCUTILS_LOG_SEVERITY_INFO),
      std::vector<std::string>{"imu component ready."});
    EXPECT_EQ(server.helper()->count_publishers("/imu/data"), 1u);
    // The factory zeroes the yaw once by itself, so counts in the command test start from 1 and
    // not 0.
    EXPECT_EQ(server.sim().ahrs_activity().zero_yaw_calls, 1);
    // A second call on the same node finds the keys declared.
    EXPECT_ANY_THROW(Imu::initialize(&server.node(), server.board()));
  }
  // Each row breaks one key. The last shows that a default does not excuse a wrong type: the
  // integer 3 for the text key frame_id has to throw, not fall back to "imu_link".
  const struct {const char * name; std::vector<rclcpp::Parameter> params;} failing[] = {
    {"no name", {rclcpp::Parameter("imu.topic", "/imu/data")}},
    {"no topic", {rclcpp::Parameter("imu.name", "imu")}},
    {"frame id of the wrong type", {rclcpp::Parameter("imu.name", "imu"),
        rclcpp::Parameter("imu.topic", "/imu/data"), rclcpp::Parameter("imu.frame_id", 3)}},
  };
  for (const auto & c : failing) {
    SCOPED_TRACE(c.name);
    ControlServer server(fixture_path("no_devices.yaml"), c.params);
    EXPECT_ANY_THROW(server.initialize(&Imu::initialize));
    // A factory that throws must not leave a half-made node behind in the server's list.
    EXPECT_TRUE(server.nodes().empty());
  }
}

// The factory against its table: the three text rows are described, name and topic with no
// default.
TEST(ImuFactory, SettingsTableIsDescribed)
{
  RosSession ros;
  const korvane_control::testing::NodeMaker make =
    [](const std::vector<rclcpp::Parameter> & overrides) {
      auto server = std::make_shared<ControlServer>(fixture_path("device_names_only.yaml"), overrides);
      server->initialize(&Imu::initialize);
      // The returned pointer points at the node but shares ownership of the server, so the server
      // lives until the table check lets go of the node.
      return std::shared_ptr<rclcpp::Node>(server, &server->node());
    };
  korvane_control::testing::expect_settings_table(
    korvane_control::device_settings::imu_table(), make);
}

// Goes through the real library, by way of load_component(), instead of calling the factory. Made
// from bare node options the class gets its name but sets up no publisher; that takes
// Imu::initialize().
TEST(ImuFactory, RegisteredClassLoadsAsAnIdleNode)
{
  RosSession ros;
  auto wrapper = korvane_control::testing::load_component(
    COMPONENT_LIBRARY, "korvane_control::Imu", rclcpp::NodeOptions());
  EXPECT_STREQ(wrapper.get_node_base_interface()->get_name(), "imu");
  auto probe = std::make_shared<rclcpp::Node>("probe");
  EXPECT_EQ(probe->count_publishers("/imu/data"), 0u);
}

// The sensor's x and y axes change places: out x is in y, and out y is minus in x. Z keeps its
// sign for orientation and acceleration but is negated for the angular rate, so the three vectors
// cannot share one mapping.
TEST(ImuMessage, AxesAndUnitsFromKnownReadings)
{
  RosSession ros;
  ControlServer server(fixture_path("no_devices.yaml"), imu_params());
  server.initialize(&Imu::initialize);

  // A quaternion and its negative describe the same rotation, and the node publishes the one with
  // positive w. For "w negative", (0.1, 0.2, 0.3, -0.9) is mapped to (0.2, -0.1, 0.3, -0.9) and
  // then negated to (-0.2, 0.1, -0.3, 0.9).
  const struct {
    const char * name; float qx, qy, qz, qw; double ox, oy, oz, ow;
  } quaternions[] = {
    {"w positive", 0.1f, 0.2f, 0.3f, 0.9f, 0.2f, -0.1f, 0.3f, 0.9f},
    {"w negative", 0.1f, 0.2f, 0.3f, -0.9f, -0.2f, 0.1f, -0.3f, 0.9f},
  };
  for (const auto & c : quaternions) {
    SCOPED_TRACE(c.name);
    qrx::sim::AhrsReadings r;
    r.quat_x = c.qx;
    r.quat_y = c.qy;
    r.quat_z = c.qz;
    r.quat_w = c.qw;
    // The three rates differ, so a swapped axis shows as a wrong number and not only as a wrong
    // sign.
    r.raw_gyro_x = 10;
    r.raw_gyro_y = 20;
    r.raw_gyro_z = 30;
    r.raw_accel_x = 1;
    r.raw_accel_y = 2;
    r.raw_accel_z = 1;
    server.sim().set_ahrs(r);
    const auto m = imu(server).build_message();
    // The readings are floats, and 0.2f widened to double is not 0.2. The expected value takes the
    // same trip through float so that exact comparison holds.
    EXPECT_EQ(m.orientation.x, static_cast<double>(static_cast<float>(c.ox)));
    EXPECT_EQ(m.orientation.y, static_cast<double>(static_cast<float>(c.oy)));
    EXPECT_EQ(m.orientation.z, static_cast<double>(static_cast<float>(c.oz)));
    EXPECT_EQ(m.orientation.w, static_cast<double>(static_cast<float>(c.ow)));
    EXPECT_EQ(m.angular_velocity.x, 20 * kDeg);
    EXPECT_EQ(m.angular_velocity.y, -10 * kDeg);
    EXPECT_EQ(m.angular_velocity.z, -30 * kDeg);
    EXPECT_EQ(m.linear_acceleration.x, 2 * kG);
    EXPECT_EQ(m.linear_acceleration.y, -1 * kG);
    EXPECT_EQ(m.linear_acceleration.z, 1 * kG);
    // By the convention of the Imu message, -1 in the first element tells a reader that no
    // estimate is given; the other eight stay zero.
    for (const auto * cov : {&m.orientation_covariance, &m.angular_velocity_covariance,
        &m.linear_acceleration_covariance})
    {
      EXPECT_EQ((*cov)[0], -1.0);
      for (size_t i = 1; i < 9; ++i) {
        EXPECT_EQ((*cov)[i], 0.0);
      }
    }
    EXPECT_EQ(m.header.frame_id, "imu_mount");
  }
}

// Three messages need ticks at about 50, 100 and 150 ms; the limit of 145 ms leaves a little room
// for timer rounding. Only the lower bound is checked, so a loaded machine that ticks late does
// not fail the test.
TEST(ImuMessage, PublishedEveryFiftyMilliseconds)
{
  RosSession ros;
  // Taken before the node is made: its timer starts counting when it is created.
  const auto start = std::chrono::steady_clock::now();
  ControlServer server(fixture_path("no_devices.yaml"), imu_params());
  server.initialize(&Imu::initialize);
  qrx::sim::AhrsReadings r;
  r.raw_accel_z = 1;
  // Set before start(), because the first message received is the one inspected at the end.
  server.sim().set_ahrs(r);
  std::mutex mutex;
  std::vector<sensor_msgs::msg::Imu> got;
  auto sub = server.helper()->create_subscription<sensor_msgs::msg::Imu>(
    "/imu/data", rclcpp::QoS(10), [&](const sensor_msgs::msg::Imu & m) {
      std::lock_guard<std::mutex> lock(mutex);
      got.push_back(m);
    });
  server.start();
  ASSERT_TRUE(ControlServer::wait_for([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return got.size() >= 3;
    }));
  // Three ticks take at least 150 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(145));
  // After this the callback no longer appends, which is why got is read below without the lock.
  server.stop();
  EXPECT_EQ(got[0].linear_acceleration.z, kG);
}

TEST(ImuCommands, ZeroYawAndReport)
{
  RosSession ros;
  ControlServer server(fixture_path("no_devices.yaml"), imu_params());
  server.initialize(&Imu::initialize);
  qrx::sim::AhrsReadings r;
  // 1.5 and -90.5 are exact in binary, so the six printed decimals carry no rounding.
  r.pitch = 1.5f;
  r.yaw = -90.5f;
  r.roll = 0;
  server.sim().set_ahrs(r);
  server.start();

  // The word in command is not read: an empty operation asks for the report.
  SetData::Request report;
  report.command = "zero_yaw";
  auto reply = server.call<SetData>("/imu/get_imu_data", report);
  EXPECT_TRUE(reply.success);
  EXPECT_EQ(reply.message, "pitch: 1.500000, yaw: -90.500000, roll: 0.000000");
  EXPECT_EQ(server.sim().ahrs_activity().zero_yaw_calls, 1);

  SetData::Request zero;
  // The two words are the reverse of the useful ones: operation asks for the zeroing and command
  // says "report". Only operation may decide.
  zero.operation = "zero_yaw";
  zero.command = "report";
  LogCapture log;
  const auto zeroed = server.call<SetData>("/imu/get_imu_data", zero);
  EXPECT_TRUE(zeroed.success);
  EXPECT_EQ(zeroed.message, "yaw zeroed");
  EXPECT_EQ(server.sim().ahrs_activity().zero_yaw_calls, 2);
  EXPECT_EQ(log.texts("imu", RCUTILS_LOG_SEVERITY_INFO), std::vector<std::string>{"yaw zeroed"});
  // The same report request again: yaw now reads zero while pitch keeps 1.5, so the zeroing
  // reached the unit and touched nothing else.
  reply = server.call<SetData>("/imu/get_imu_data", report);
  EXPECT_EQ(reply.message, "pitch: 1.500000, yaw: 0.000000, roll: 0.000000");

  // The publishing timer reads the same unit, so it may take the armed failure first; arm
  // again until the service call is the one that meets it.
  SetData::Request other;
  other.operation = "status";
  LogCapture errors;
  SetData::Response failed;
  // Lets the loop start; it ends at the first reply that reports a failure, or after 50 attempts.
  failed.success = true;
  for (int attempt = 0; attempt < 50 && failed.success; ++attempt) {
    server.sim().throw_next(qrx::sim::Call::AHRS, "unit gone");
    failed = server.call<SetData>("/imu/get_imu_data", other);
  }
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.message, "imu error: unit gone");
  const auto lines = errors.texts("imu", RCUTILS_LOG_SEVERITY_ERROR);
  // One line exactly, however many attempts were needed: a failure met by the timer is logged with
  // the different text "imu read failed", and the loop stops after the first failed call.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "imu error: unit gone"), 1);
}

TEST(ImuMessage, AFailedReadSkipsOneTickAndTheNodeGoesOn)
{
  RosSession ros;
  ControlServer server(fixture_path("no_devices.yaml"), imu_params());
  server.initialize(&Imu::initialize);
  std::mutex mutex;
  std::vector<sensor_msgs::msg::Imu> got;
  auto sub = server.helper()->create_subscription<sensor_msgs::msg::Imu>(
    "/imu/data", rclcpp::QoS(10), [&](const sensor_msgs::msg::Imu & m) {
      std::lock_guard<std::mutex> lock(mutex);
      got.push_back(m);
    });
  LogCapture log;
  // Every read fails until the unit answers again: nothing is published, one throttled line.
  server.sim().throw_next(qrx::sim::Call::AHRS, "unit gone", qrx::sim::kAlways);
  server.start();
  // Waiting for the error line proves that a tick has run and failed; without it, an empty list
  // could just mean that the timer had not fired yet.
  ASSERT_TRUE(ControlServer::wait_for([&] {
      return !log.texts("imu", RCUTILS_LOG_SEVERITY_ERROR).empty();
    }));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(got.empty());
  }
  EXPECT_EQ(log.texts("imu", RCUTILS_LOG_SEVERITY_ERROR),
    std::vector<std::string>{"imu read failed: unit gone"});
  // A count of 0 disarms the standing failure. The message awaited next then has to come from the
  // same timer, which shows that the exception did not end it.
  server.sim().throw_next(qrx::sim::Call::AHRS, "unit gone", 0);
  ASSERT_TRUE(ControlServer::wait_for([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return !got.empty();
    }));
  // The subscription callback refers to got and mutex, which are destroyed before the server, so
  // spinning has to end first.
  server.stop();
}

TEST(ImuLifetime, DroppingTheNodeStopsTheUnit)
{
  RosSession ros;
  ControlServer server(fixture_path("no_devices.yaml"), imu_params());
  server.initialize(&Imu::initialize);
  EXPECT_FALSE(server.sim().ahrs_activity().stopped);
  // Lets go of the nodes while the server and its simulated board live on, so what the node's end
  // did to the unit can still be read.
  server.release_nodes();
  EXPECT_TRUE(server.sim().ahrs_activity().stopped);
}

}  // namespace
}  // namespace korvane_control
