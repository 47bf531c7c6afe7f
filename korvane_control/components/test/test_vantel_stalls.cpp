// The colour sensor node on CAN while the driver's waits take host time, as on the robot: a
// command that the sensor does not acknowledge holds the control_server's executor for its
// time-out, and the command queued behind it and the publish tick are served once it is over.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "control_server_fixture.hpp"
#include "geometry_msgs/msg/vector3.hpp"
#include "korvane_components/vantel.hpp"
#include "log_capture.hpp"
#include "stall_timing.hpp"

using namespace std::chrono_literals;
using korvane_control::Vantel;
using korvane_control::testing::ControlServer;
using korvane_control::testing::expect_stall;
using korvane_control::testing::fixture_path;
using korvane_control::testing::LogCapture;
using korvane_control::testing::PublicationTimes;
using korvane_control::testing::RosSession;
using korvane_control::testing::set_data_request;
using korvane_control::testing::TimedCalls;

TEST(VantelStalls, AnUnacknowledgedCommandHoldsTheExecutorForItsTimeOut)
{
  RosSession ros;
  LogCapture log;
  // A sensor that streams telemetry but acknowledges nothing; its start-up commands run out
  // on the board's virtual clock, then every delay waits on the host's clock too.
  ControlServer server(fixture_path("no_devices.yaml"), {
      rclcpp::Parameter("vantel.sensors", std::vector<std::string>{"floor"}),
      rclcpp::Parameter("vantel.floor.transport", "can"),
      rclcpp::Parameter("vantel.floor.can_id", 3),
      rclcpp::Parameter("vantel.floor.publish_rate_hz", 20),
    });
  auto & sim = server.sim();
  server.initialize(&Vantel::initialize);
  PublicationTimes<geometry_msgs::msg::Vector3> xyz("/floor/xyz");
  TimedCalls calls(server.helper(), "/floor/vantel_cmd");
  server.start();
  ASSERT_TRUE(calls.ready(5s));
  // One sample; each tick publishes the newest one again.
  sim.inject(qrx::sim::can_frame(
      korvane_driver::Vantel::GetAddressForCanID(3, 0x540), {0, 0, 0x88, 0x13, 0xC4, 0x09, 0xC4, 0x09}));
  ASSERT_TRUE(ControlServer::wait_for([&] {return xyz.count_after(0) >= 2;}));
  sim.set_wall_time_delays(true);

  const struct
  {
    const char * name;
    Vantel::SetData::Request request;
    const char * reply;
  } cases[] = {
    {"sample time", set_data_request("set_sample_time", 100), "sensor rejected sample time"},
    {"configuration", set_data_request("get_config"), "configuration request failed"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    // Each command waits out its 500 ms acknowledgement time-out.
    const auto answers = expect_stall(
      calls, xyz, c.request, set_data_request("list_learned_colors"), 500ms);
    ASSERT_TRUE(answers);
    EXPECT_FALSE(answers->stalled.response.success);
    EXPECT_EQ(answers->stalled.response.message, c.reply);
    EXPECT_TRUE(answers->next.response.success);
  }
}
