// The motor controller node while the driver's waits take host time, as on the robot: a
// command that waits (disabling, identity queries without an answering controller) holds the
// control_server's executor for exactly that wait, and the command queued behind it and the
// telemetry timer are served as soon as it is over.
#include <gtest/gtest.h>

#include <chrono>

#include "control_server_fixture.hpp"
#include "korvane_components/vardo.hpp"
#include "stall_timing.hpp"
#include "std_msgs/msg/float64.hpp"

using namespace std::chrono_literals;
using korvane_control::Vardo;
using korvane_control::testing::ControlServer;
using korvane_control::testing::expect_stall;
using korvane_control::testing::fixture_path;
using korvane_control::testing::PublicationTimes;
using korvane_control::testing::RosSession;
using korvane_control::testing::set_data_request;
using korvane_control::testing::TimedCalls;

TEST(VardoStalls, AWaitingCommandHoldsTheExecutorForItsWaitAndNoLonger)
{
  RosSession ros;
  // The controller "drive" (motors 0, 2 and 3, telemetry at 20 Hz), with no controller on the
  // bus; built on the board's virtual clock, then every delay waits on the host's clock too.
  ControlServer server(fixture_path("params.yaml"));
  server.initialize(&Vardo::initialize);
  PublicationTimes<std_msgs::msg::Float64> rpm("/drive/m_0/rpm");
  TimedCalls calls(server.helper(), "/drive/vardo_cmd");
  server.start();
  ASSERT_TRUE(calls.ready(5s));
  auto & sim = server.sim();
  sim.set_wall_time_delays(true);

  const struct
  {
    const char * operation;
    std::chrono::milliseconds stall;  // the driver's waits for this command
    bool telemetry_after;             // whether the telemetry timer publishes afterwards
  } cases[] = {
    {"get_id", 160ms, true},                // four information requests, 40 ms apart
    {"get_firmware_version", 160ms, true},  // nothing cached: four requests again
    {"get_hardware_version", 160ms, true},
    {"disable", 150ms, false},              // three disable frames, 50 ms after each
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.operation);
    const auto board_before = sim.now();
    const auto answers = expect_stall(
      calls, rpm, set_data_request(c.operation), set_data_request("get_controller_temp"), c.stall,
      c.telemetry_after);
    ASSERT_TRUE(answers);
    EXPECT_TRUE(answers->stalled.response.success);
    EXPECT_EQ(answers->next.response.message, "0.000000");
    // The only waits were the command's own: the board's clock moved by the stall, not more.
    EXPECT_EQ(sim.now() - board_before, c.stall);
  }
}
