// The distance sensor node on CAN while the driver's waits take host time, as on the robot: a
// command whose parameter reads go unanswered holds the control_server's executor for its
// waits, and the command queued behind it and the publish tick are served once it is over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "control_server_fixture.hpp"
#include "kestro_can_sensor.hpp"
#include "korvane_components/kestro.hpp"
#include "log_capture.hpp"
#include "sensor_msgs/msg/range.hpp"
#include "stall_timing.hpp"

using namespace std::chrono_literals;
using korvane_control::Kestro;
using korvane_control::testing::CanSensor;
using korvane_control::testing::ControlServer;
using korvane_control::testing::expect_stall;
using korvane_control::testing::fixture_path;
using korvane_control::testing::inject_frame;
using korvane_control::testing::LogCapture;
using korvane_control::testing::PublicationTimes;
using korvane_control::testing::RosSession;
using korvane_control::testing::set_data_request;
using korvane_control::testing::TimedCalls;

namespace {

// Streams a new 16-zone frame every 10 ms of host time while it lives.
class FrameStream
{
public:
  explicit FrameStream(qrx::sim::Board & sim)
  : thread_([this, &sim] {
        uint8_t seq = 0;
        while (!stop_) {
          inject_frame(sim, seq++, std::vector<int16_t>(16, 800));
          std::this_thread::sleep_for(10ms);
        }
      })
  {}
  ~FrameStream()
  {
    stop_ = true;
    thread_.join();
  }

private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

TEST(KestroStalls, UnansweredParameterReadsHoldTheExecutorForTheirWaits)
{
  RosSession ros;
  LogCapture log;
  CanSensor sensor;
  ControlServer server(fixture_path("no_devices.yaml"), {
      rclcpp::Parameter("kestro.sensors", std::vector<std::string>{"front"}),
      rclcpp::Parameter("kestro.front.transport", "can"),
      rclcpp::Parameter("kestro.front.can_id", 5),
      rclcpp::Parameter("kestro.front.publish_rate_hz", 10),
    });
  auto & sim = server.sim();
  sensor.attach(sim);
  server.initialize(&Kestro::initialize);
  PublicationTimes<sensor_msgs::msg::Range> range("/front/min_range");
  TimedCalls calls(server.helper(), "/front/kestro_cmd");
  FrameStream frames(sim);
  server.start();
  ASSERT_TRUE(calls.ready(5s));
  // The first tick learns the resolution; from then on each tick publishes the newest frame.
  ASSERT_TRUE(ControlServer::wait_for([&] {return range.count_after(0) >= 2;}));
  sim.set_wall_time_delays(true);
  {
    // The sensor still answers the configuration request, but no parameter read or write.
    std::lock_guard<std::mutex> lock(sensor.mutex);
    sensor.answer_params = false;
  }

  const struct
  {
    const char * name;
    Kestro::SetData::Request request;
    std::chrono::milliseconds stall;
    bool success;
  } cases[] = {
    // 50 ms for the configuration response, then the resolution read times out after 100 ms
    // and the summary ends there.
    {"get_config", set_data_request("get_config"), 150ms, true},
    // The write is always sent and waits its 500 ms.
    {"set_frequency", set_data_request("set_frequency", 20), 500ms, false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    const auto answers = expect_stall(
      calls, range, c.request, set_data_request("get_min_distance"), c.stall);
    ASSERT_TRUE(answers);
    EXPECT_EQ(answers->stalled.response.success, c.success);
    EXPECT_EQ(answers->next.response.message, "800");
  }
}
