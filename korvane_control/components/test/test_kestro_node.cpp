// The distance sensor node over the stand-in control_server: a simulated sensor on the CAN
// bus and a pseudo-terminal sensor on USB, the messages each tick publishes, the start-up
// settings with their log lines, and the command service over both transports.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "component_loader.hpp"
#include "control_server_fixture.hpp"
#include "device_settings.hpp"
#include "fake_serial_sensor.hpp"
#include "kestro_can_sensor.hpp"
#include "korvane_components/kestro.hpp"
#include "log_capture.hpp"
#include "settings_table.hpp"
#include "topic_collector.hpp"

namespace korvane_control {
namespace {

using korvane_control::testing::CanSensor;
using korvane_control::testing::Collector;
using korvane_control::testing::ControlServer;
using korvane_control::testing::LogCapture;
using korvane_control::testing::RosSession;
using korvane_control::testing::fixture_path;
using korvane_control::testing::inject_frame;
using korvane_control::testing::kestro_id;
using korvane_driver::testing::FakeSerialSensor;
using SetData = korvane_control::srv::SetData;
using std::chrono::milliseconds;


// Sets only the operation and leaves the other fields at the message's defaults. A test that needs
// an argument fills in int_value, port or command itself afterwards.
SetData::Request request(const std::string & operation)
{
  SetData::Request r;
  r.operation = operation;
  return r;
}

// Parameters for one sensor named front with CAN id 5, a 50 Hz tick (20 ms) and the three optional
// outputs. min_range is not listed because the node publishes it unasked, as the topics line in
// the tests below shows. The transport is passed on exactly as written, so a test can also try a
// spelling such as Serial.
std::vector<rclcpp::Parameter> sensor_params(
  const std::string & transport, const std::vector<rclcpp::Parameter> & extra = {})
{
  std::vector<rclcpp::Parameter> p = {
    rclcpp::Parameter("kestro.sensors", std::vector<std::string>{"front"}),
    rclcpp::Parameter("kestro.front.transport", transport),
    rclcpp::Parameter("kestro.front.can_id", 5),
    rclcpp::Parameter("kestro.front.publish_rate_hz", 50),
    rclcpp::Parameter("kestro.front.publish_outputs",
      std::vector<std::string>{"zones", "grid", "cloud"}),
  };
  // The callers pass only names that the list above does not set, so no test here depends on which
  // of two values for one name would win.
  p.insert(p.end(), extra.begin(), extra.end());
  return p;
}

// Begins with the quote that closes the rejected name, so a test joins "unknown command 'reboot"
// and this tail. The left side has to be a std::string there, because two character arrays cannot
// be added.
const char kUnknownTail[] =
  "' — use get_config, get_zone_distance, get_min_distance, set_frequency, set_resolution, "
  "set_sharpen, set_smooth_k, set_zone_mask, set_can_id (USB also: identify, usb_cmd)";

// The text is the same whichever control character was found, so the line feed row and the
// carriage return row of the USB table both compare against it.
const char kControlRefusal[] =
  "usb_cmd refuses a command with a control character (line feed, carriage return, tab, ...); "
  "nothing sent";

// Looks at the first node only. A missing node makes at() throw and a node of another class makes
// the reference cast throw std::bad_cast, so a failed start-up ends the test with an exception and
// not with a null pointer.
Kestro & kestro(ControlServer & server) { return dynamic_cast<Kestro &>(*server.nodes().at(0)); }

// Two start-ups in one test: an empty sensor list must make no node at all, and then a list of two
// sensors is started once per configured rate to compare the rate used, the timer period and the
// log lines.
TEST(KestroFactory, ListAndRatesAndIdleNode)
{
  // Declared before the servers so that it is destroyed after them; the same order is kept in the
  // other tests and in the fixtures.
  RosSession ros;
  {
    ControlServer server(fixture_path("no_devices.yaml"),
      {rclcpp::Parameter("kestro.sensors", std::vector<std::string>{})});
    server.initialize(&Kestro::initialize);
    EXPECT_TRUE(server.nodes().empty());
    // This is the name an empty sensor name would produce: "kestro." followed by nothing and
    // ".transport". Its absence shows that the empty list was not read as one nameless sensor.
    EXPECT_FALSE(server.node().has_parameter("kestro..transport"));
  }
  // The period is 1000 divided by the used rate in whole milliseconds and at least 1: 1000 / 15
  // gives 66, 1000 / 7 gives 142, and 1000 / 2000 would give 0 but is held at 1. Zero and negative
  // rates fall back to 15 Hz, while a high rate is kept as it is.
  const struct {int rate; int used; int64_t period;} rates[] = {
    {0, 15, 66}, {-3, 15, 66}, {7, 7, 142}, {2000, 2000, 1}};
  for (const auto & c : rates) {
    SCOPED_TRACE(c.rate);
    // Sensor b tests the CAN id: 300 does not fit in eight bits and is cut to 300 - 256 = 44,
    // which is the number its log line must show. Neither sensor names a transport or outputs, so
    // the lines also pin the defaults, can and grid.
    ControlServer server(fixture_path("no_devices.yaml"), {
        rclcpp::Parameter("kestro.sensors", std::vector<std::string>{"a", "b"}),
        rclcpp::Parameter("kestro.a.publish_rate_hz", c.rate),
        rclcpp::Parameter("kestro.b.can_id", 300)});
    LogCapture log;
    server.initialize(&Kestro::initialize);
    // An ASSERT, because the lines below index both nodes.
    ASSERT_EQ(server.nodes().size(), 2u);
    EXPECT_EQ(server.nodes()[0]->get_name(), std::string("a"));
    EXPECT_EQ(server.nodes()[1]->get_name(), std::string("b"));
    EXPECT_EQ(kestro(server).publish_rate_hz(), c.used);
    EXPECT_EQ(kestro(server).publish_period_ms(), c.period);
    const auto info = log.texts("control_server", RCUTILS_LOG_SEVERITY_INFO);
    // Two lines per sensor in list order, so indexes 0 and 1 belong to a, and 2 and 3 to b.
    ASSERT_EQ(info.size(), 4u);
    // This line repeats the configured rate, even 0 or -3, whereas the topics line checked at the
    // end of the loop gives the rate really used.
    EXPECT_EQ(info[0], "a -> transport: can, frame_id: a, publish_rate_hz: " +
      std::to_string(c.rate) + ", publish_outputs: [grid]");
    EXPECT_EQ(info[1], "a -> can_id: 0, resolution: 0, zone_mask: ''");
    EXPECT_EQ(info[3], "b -> can_id: 44, resolution: 0, zone_mask: ''");
    EXPECT_EQ(log.texts("a", RCUTILS_LOG_SEVERITY_INFO).back(),
      "Kestro topics:/a/grid /a/min_range at " + std::to_string(c.used) + " Hz");
  }
}

// The factory against its table: a CAN id below the "not set" -1 stops it with the one line,
// every other number row takes any value by the rules above, and each row is described.
TEST(KestroFactory, SettingsTableHoldsAtStartUp)
{
  RosSession ros;
  // Builds a control_server with the given overrides, runs the factory on it and hands back its
  // node. The table check calls it with its own overrides, so each call needs a fresh server.
  const korvane_control::testing::NodeMaker make =
    [](const std::vector<rclcpp::Parameter> & overrides) {
      auto server = std::make_shared<ControlServer>(fixture_path("device_names_only.yaml"), overrides);
      server->initialize(&Kestro::initialize);
      // The aliasing constructor of shared_ptr: the result points at the node but shares ownership
      // of the whole ControlServer. Without it the server would be destroyed when the lambda
      // returns and the caller would hold a dangling node.
      return std::shared_ptr<rclcpp::Node>(server, &server->node());
    };
  korvane_control::testing::expect_settings_table(
    korvane_control::device_settings::kestro_table({"front_tof"}), make);
  // -2 is the first value past the limit. -1 itself must pass, and the CAN id test below starts a
  // sensor with it.
  korvane_control::testing::expect_refused(
    make, {rclcpp::Parameter("kestro.front_tof.can_id", -2)},
    "kestro.front_tof.can_id must be an integer >= -1, got -2");
}

// Numbers beyond int are pinned to its end, never wrapped: 2^32 + 5 Hz was 5 Hz, a resolution
// of 2^32 + 16 was 16.
TEST(KestroFactory, SettingsBeyondIntArePinned)
{
  RosSession ros;
  ControlServer server(fixture_path("no_devices.yaml"), {
      rclcpp::Parameter("kestro.sensors", std::vector<std::string>{"a"}),
      rclcpp::Parameter("kestro.a.publish_rate_hz", (int64_t{1} << 32) + 5),
      rclcpp::Parameter("kestro.a.resolution", (int64_t{1} << 32) + 16)});
  LogCapture log;
  server.initialize(&Kestro::initialize);
  ASSERT_EQ(server.nodes().size(), 1u);
  EXPECT_EQ(kestro(server).publish_rate_hz(), std::numeric_limits<int>::max());
  // 1000 / 2147483647 is 0 in whole milliseconds, so the lower limit of 1 applies here too.
  EXPECT_EQ(kestro(server).publish_period_ms(), 1);
  const auto info = log.texts("control_server", RCUTILS_LOG_SEVERITY_INFO);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[1], "a -> can_id: 0, resolution: 2147483647, zone_mask: ''");
}

// CAN ids above 63 spill into the identifier's API bits: such a sensor gets nothing, and the
// factory names it.
TEST(KestroFactory, CanIdAbove63SendsNothingOnTheBus)
{
  RosSession ros;
  // 64 is the first id past the range and 255 the last that eight bits hold. -1 is stored in eight
  // bits as well and becomes 255, so it must be refused like the others.
  for (const int64_t id : {64, 65, 127, 200, 255, -1}) {
    SCOPED_TRACE(id);
    // The same cut to eight bits that the node's message shows: 64 to 255 stay as they are and -1
    // gives 255, so the last round expects "can_id 255".
    const unsigned used = static_cast<uint8_t>(id);
    ControlServer server(fixture_path("no_devices.yaml"), {
        rclcpp::Parameter("kestro.sensors", std::vector<std::string>{"front"}),
        rclcpp::Parameter("kestro.front.can_id", id),
        rclcpp::Parameter("kestro.front.publish_rate_hz", 100),
        rclcpp::Parameter("kestro.front.resolution", 64)});
    LogCapture log;
    server.initialize(&Kestro::initialize);
    ASSERT_EQ(server.nodes().size(), 1u);
    // Compares the whole list, so a second error line would fail as well.
    EXPECT_EQ(
      log.texts("control_server", RCUTILS_LOG_SEVERITY_ERROR),
      std::vector<std::string>{
      "front -> can_id " + std::to_string(used) + " is out of range (0..63): nothing is sent to it"});
    server.start();
    // Ticks and commands alike.
    SetData::Request frequency = request("set_frequency");
    frequency.int_value = 10;
    EXPECT_FALSE(server.call<SetData>("/front/kestro_cmd", frequency).success);
    // At 100 Hz a tick is due every 10 ms, so this wait leaves room for about ten of them.
    std::this_thread::sleep_for(milliseconds(100));
    server.stop();
    // The list covers the start-up with its resolution of 64, the refused command and the ticks,
    // since all of them came before this line.
    EXPECT_TRUE(server.sim().sent_frames().empty());
  }
}

// Loads the class by its registered name with default node options, without a control_server or
// the factory. Such a node must exist under its default name but open no transport output: no
// timer, no publisher and no command service.
TEST(KestroFactory, RegisteredClassLoadsAsAnIdleNode)
{
  RosSession ros;
  auto wrapper = korvane_control::testing::load_component(
    COMPONENT_LIBRARY, "korvane_control::Kestro", rclcpp::NodeOptions());
  auto node = wrapper.get_node_base_interface();
  EXPECT_STREQ(node->get_name(), "kestro");
  // The wrapper returns the instance as a shared_ptr to void, and a dynamic cast cannot start from
  // void. The pointer is therefore given the Node type first, and the second cast then checks that
  // it really is a Kestro.
  auto node_instance = std::static_pointer_cast<rclcpp::Node>(wrapper.get_node_instance());
  auto idle = std::dynamic_pointer_cast<Kestro>(node_instance);
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->transport(), KestroTransport::CAN);
  // A period of 0 means that no publish timer was set up. A node that publishes reports at least
  // 1, as the rate table above shows, so the two states cannot be confused.
  EXPECT_EQ(idle->publish_period_ms(), 0);
  auto probe = std::make_shared<rclcpp::Node>("probe");
  EXPECT_EQ(probe->count_publishers("/kestro/min_range"), 0u);
  EXPECT_FALSE(probe->create_client<SetData>("/kestro/kestro_cmd")->service_is_ready());
}

// Fixture for one sensor on the simulated bus. A test calls make() with the settings it wants,
// creates its collectors, calls start() on the server and only then uses call(), which goes
// through the real service.
class KestroCanTest : public ::testing::Test
{
protected:
  void make(const std::vector<rclcpp::Parameter> & extra = {})
  {
    server = std::make_unique<ControlServer>(fixture_path("no_devices.yaml"), sensor_params("can", extra));
    // Has to come before initialize(), because the node talks to the sensor while it starts: the
    // ready line already quotes the firmware version and the id that the sensor reported.
    sensor.attach(server->sim());
    server->initialize(&Kestro::initialize);
  }

  SetData::Response call(const SetData::Request & r)
  {
    return server->call<SetData>("/front/kestro_cmd", r);
  }

  RosSession ros;
  LogCapture log;
  CanSensor sensor;
  // Declared last, so it is destroyed first, while the sensor attached to its bus, the log capture
  // and the ROS session still exist.
  std::unique_ptr<ControlServer> server;
};

TEST_F(KestroCanTest, EachCompletedFrameIsPublishedOnceOnEveryOutput)
{
  make();
  // The ready line is the first and the topics line the last that the node logs at start-up. The
  // start-up settings test relies on this when it cuts both off.
  EXPECT_EQ(log.texts("front", RCUTILS_LOG_SEVERITY_INFO).front(),
    "Kestro ready on CAN ID 5 (fw version 3, reported_id 5)");
  EXPECT_EQ(log.texts("front", RCUTILS_LOG_SEVERITY_INFO).back(),
    "Kestro topics:/front/zones /front/grid /front/pointcloud /front/min_range at 50 Hz");
  // The collectors are created before start() so that they are already there for the first
  // publication.
  Collector<korvane_control::msg::KestroZoneMsg> zones(server->helper(), "/front/zones");
  Collector<sensor_msgs::msg::Image> grid(server->helper(), "/front/grid");
  Collector<sensor_msgs::msg::PointCloud2> cloud(server->helper(), "/front/pointcloud");
  Collector<sensor_msgs::msg::Range> range(server->helper(), "/front/min_range");
  server->start();

  // Zone 3 is the nearest at 250 mm and zone 4 is negative. A minimum that did not skip negative
  // zones would report zone 4 instead.
  std::vector<int16_t> frame(16, 1000);
  frame[3] = 250;
  frame[4] = -1;
  inject_frame(server->sim(), 7, frame);
  ASSERT_TRUE(ControlServer::wait_for([&] {return range.size() >= 1;}));
  std::this_thread::sleep_for(milliseconds(100));  // several ticks without a new frame
  // The ticks during the wait found no new frame and must have published nothing. On USB the node
  // behaves differently and repeats the latest frame.
  ASSERT_EQ(zones.size(), 1u);
  ASSERT_EQ(range.size(), 1u);
  const auto z = zones.messages()[0];
  EXPECT_EQ(z.seq, 7);
  EXPECT_EQ(z.count, 16);
  // The raw distances go out unfiltered, the -1 included; only the cloud and the minimum leave
  // that zone out.
  EXPECT_EQ(z.distances_mm, frame);
  EXPECT_EQ(z.header.frame_id, "front");
  EXPECT_EQ(grid.messages().at(0).width, 4u);
  // Sixteen zones less the negative one give 15 points. The grid above keeps them all, as 4 by 4.
  EXPECT_EQ(cloud.messages().at(0).width, 15u);
  // 250 mm is 0.25 m, which a float holds exactly, so a plain comparison is enough.
  EXPECT_EQ(range.messages()[0].range, 0.25f);
  EXPECT_EQ(rclcpp::Time(range.messages()[0].header.stamp), rclcpp::Time(z.header.stamp));

  // Zero is not a valid distance either. With no valid zone left the range message is still
  // published, and its value is infinity.
  inject_frame(server->sim(), 8, std::vector<int16_t>(16, 0));
  ASSERT_TRUE(ControlServer::wait_for([&] {return range.size() >= 2;}));
  EXPECT_EQ(zones.messages().at(1).seq, 8);
  EXPECT_TRUE(std::isinf(range.messages()[1].range));
}

// The rows run in order against one sensor and some of them change its state, so a row may depend
// on those before it. Moving the accepted resolution change up, for example, would let the mask
// 1FFFF through.
TEST_F(KestroCanTest, CommandTable)
{
  make();
  auto with = [](const std::string & op, int v, const std::string & command = "") {
      SetData::Request r = request(op);
      r.int_value = v;
      r.command = command;
      return r;
    };
  // The zone number travels in the port field of the request.
  auto zone = [](int port) {
      SetData::Request r = request("get_zone_distance");
      r.port = port;
      return r;
    };
  server->start();
  // Before the first frame nothing is cached.
  EXPECT_EQ(call(zone(0)).message, "invalid zone 0");
  EXPECT_EQ(call(request("get_min_distance")).message, "no valid zones");

  // Zone 2 is negative and zone 9 the nearest valid one, so get_min_distance must answer 640,
  // while get_zone_distance returns the -7 of zone 2 unchanged.
  std::vector<int16_t> frame(16, 3000);
  frame[2] = -7;
  frame[9] = 640;
  // Used as a signal only: once a range message is out, a tick has taken the frame, and the zone
  // commands have something cached to read.
  Collector<sensor_msgs::msg::Range> range(server->helper(), "/front/min_range");
  inject_frame(server->sim(), 1, frame);
  ASSERT_TRUE(ControlServer::wait_for([&] {return range.size() >= 1;}));

  // At 16 zones the valid numbers are 0 to 15, so 16 is refused. The frequency is written even
  // when it equals the current 15 Hz, unlike sharpen, smoothing, mask and resolution, which answer
  // "already set". Masks may be in either case and carry 0x, but 12G4 is refused as a whole and
  // not read as 12.
  const struct {const char * name; SetData::Request req; bool ok; std::string message;} cases[] = {
    {"config summary", request("get_config"), true,
      "version=3, fdist_en=1, can_id=5, resolution=16, frequency_hz=15, sharpen=5, smooth_k=128, "
      "zone_mask=0x000000000000FFFF"},
    {"zone", zone(9), true, "640"},
    {"negative zone value", zone(2), true, "-7"},
    {"zone -1", zone(-1), false, "invalid zone -1"},
    {"zone past count", zone(16), false, "invalid zone 16"},
    {"min", request("get_min_distance"), true, "640"},
    {"frequency written", with("set_frequency", 15), true, "frequency 15 Hz: ok"},
    {"sharpen already", with("set_sharpen", 5), true, "sharpen 5% already set"},
    {"sharpen", with("set_sharpen", 9), true, "sharpen 9%: ok"},
    {"smooth", with("set_smooth_k", 128), true, "smoothing K 128 already set"},
    {"mask above 15 at 16 zones", with("set_zone_mask", 0, "1FFFF"), false,
      "zone mask 0x000000000001FFFF enables zones above 15 but resolution is 16; "
      "set resolution to 64 first"},
    {"mask already", with("set_zone_mask", 0, "0xffff"), true, "zone mask 0x000000000000FFFF already set"},
    {"mask", with("set_zone_mask", 0, "FF"), true, "zone mask 0x00000000000000FF: ok"},
    {"mask empty", with("set_zone_mask", 0, ""), false,
      "set_zone_mask needs a hex mask in 'command', e.g. FFFF"},
    {"mask not hex", with("set_zone_mask", 0, "12G4"), false,
      "set_zone_mask needs a hex mask in 'command', e.g. FFFF"},
    {"resolution", with("set_resolution", 64), true, "resolution 64: ok (frequency 15 Hz)"},
    {"resolution already", with("set_resolution", 64), true,
      "resolution 64 already set (frequency 15 Hz)"},
    {"identify", request("identify"), false, "'identify' is only available with transport: usb"},
    {"usb_cmd", request("usb_cmd"), false, "'usb_cmd' is only available with transport: usb"},
    {"unknown", request("reboot"), false, std::string("unknown command 'reboot") + kUnknownTail},
    {"upper case", request("GET_CONFIG"), false, std::string("unknown command 'GET_CONFIG") + kUnknownTail},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = call(c.req);
    EXPECT_EQ(response.success, c.ok);
    EXPECT_EQ(response.message, c.message);
  }
  // These counts back up the answers. The table holds one accepted change each for frequency,
  // sharpen and mask and none for smoothing, so a row that answered "already set" while still
  // writing would show here.
  EXPECT_EQ(sensor.write_count(3), 1u);
  EXPECT_EQ(sensor.write_count(6), 1u);
  EXPECT_EQ(sensor.write_count(7), 0u);
  EXPECT_EQ(sensor.write_count(8), 1u);

  {
    // The server is running and may be using the sensor at this moment, so its settings are
    // changed under its mutex.
    std::lock_guard<std::mutex> lock(sensor.mutex);
    sensor.write_status[10] = 2;
  }
  const auto refused = call(with("set_can_id", 9));
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.message, "CAN ID 9: out of range, not changed");

  // A sensor that answers the request but no parameter read: the summary ends after can_id.
  {
    std::lock_guard<std::mutex> lock(sensor.mutex);
    sensor.answer_params = false;
  }
  const auto partial = call(request("get_config"));
  // The configuration request itself was answered, so a shortened summary still counts as success.
  EXPECT_TRUE(partial.success);
  EXPECT_EQ(partial.message, "version=3, fdist_en=1, can_id=5");
  const auto silent = call(with("set_frequency", 10));
  EXPECT_FALSE(silent.success);
  EXPECT_EQ(silent.message,
    "frequency 10 Hz: no reply (Kestro firmware without CAN settings support, or wrong CAN ID)");
}

TEST_F(KestroCanTest, StartUpSettingsAndTheirLogLines)
{
  // Each case gives the settings, the status with which the sensor answers the resolution write,
  // and the lines and mask writes expected. A resolution of 0 and an empty mask produce no line of
  // their own. The mask 1FFFF needs 17 bits and takes two writes, where FF took one in the command
  // table.
  const struct {
    const char * name; int resolution; const char * mask; uint8_t resolution_status;
    std::vector<std::string> info; std::vector<std::string> warn; size_t mask_writes;
  } cases[] = {
    {"mask above 15 refused at 16", 0, "0x1FFFF", 0, {},
      {"Kestro CAN zone_mask not applied: zone mask 0x000000000001FFFF enables zones above 15 "
        "but resolution is 16; set resolution to 64 first"}, 0},
    {"resolution first, then the mask", 64, "1FFFF", 0,
      {"Kestro CAN resolution 64: ok (frequency 15 Hz)", "Kestro CAN zone mask 0x000000000001FFFF: ok"},
      {}, 2},
    {"mask not hex", 0, "FFFFG", 0, {}, {"Kestro CAN zone_mask 'FFFFG' is not a hex value"}, 0},
    {"resolution stored only in RAM", 64, "", 4, {},
      {"Kestro CAN resolution 64 not applied: resolution 64: applied but EEPROM write failed "
        "(lost on reboot)"}, 0},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    // The sensor is shared by the cases, so its status, its resolution of 16 and its record of
    // writes are put back each time. Otherwise the 64 set by the second case would still be there
    // for the third.
    sensor.write_status[5] = c.resolution_status;
    sensor.params[5] = 16;
    sensor.writes.clear();
    // A capture of its own for each case; the one in the fixture would collect the lines of all
    // four servers.
    LogCapture lines;
    ControlServer s(fixture_path("no_devices.yaml"), sensor_params("can", {
        rclcpp::Parameter("kestro.front.resolution", c.resolution),
        rclcpp::Parameter("kestro.front.zone_mask", std::string(c.mask))}));
    sensor.attach(s.sim());
    s.initialize(&Kestro::initialize);
    auto info = lines.texts("front", RCUTILS_LOG_SEVERITY_INFO);
    // Between the ready line and the topics line.
    info = std::vector<std::string>(info.begin() + 1, info.end() - 1);
    EXPECT_EQ(info, c.info);
    EXPECT_EQ(lines.texts("front", RCUTILS_LOG_SEVERITY_WARN), c.warn);
    EXPECT_EQ(sensor.write_count(8) + sensor.write_count(9), c.mask_writes);
  }
}

// --- USB ---

std::string report(int sr, const std::string & mask, int ssp = 5, int ssk = 128, int can = 5)
{
  // The callers give only the resolution and the mask, so sharpen 5, smoothing 128 and CAN id 5
  // stay fixed. The "already set" rows of the USB table are built on these values.
  return "SN: K-7 FV: 1.2 V: disabled DF: bin ODR: 50 SR: " + std::to_string(sr) + " SSP: " +
    std::to_string(ssp) + " SSK: " + std::to_string(ssk) + " CAN_ID: " + std::to_string(can) +
    " ZM: " + mask;
}

// A USB distance sensor that acknowledges every setting and reports its configuration.
struct UsbSensor
{
  FakeSerialSensor port;
  // Guards the three settings below, which both the command callback and the test body touch.
  std::mutex mutex;
  int sr = 16;
  std::string mask = "FFFF";
  bool answer_config = true;

  // The callback keeps a pointer to this object, which therefore has to stay where it was built;
  // the mutex member already rules out copying and moving it.
  UsbSensor()
  {
    port.onCommand([this](FakeSerialSensor & s, const std::string & command) {
        std::lock_guard<std::mutex> lock(mutex);
        if (command == "IDENTITY") {
          s.send("DEVICE:KESTRO\n");
        } else if (command == "GETCONFIG") {
          if (answer_config) {
            s.send(report(sr, mask) + "\n");
          }
        } else if (command.rfind("RESOLUTION,", 0) == 0) {
          // "RESOLUTION," is 11 characters long, so "RESOLUTION,64" leaves "64". The value is
          // stored, and the next GETCONFIG reports it as a real sensor would.
          sr = std::stoi(command.substr(11));
          s.send("OK resolution\n");
        } else if (command.rfind("ZONEMASK,", 0) == 0) {
          mask = command.substr(9);
          s.send("OK mask\n");
        } else if (command == "SILENT") {
        } else if (command == "MULTI") {
          s.send("one\ntwo\n");
        } else {
          // Echoing the line lets a test see exactly what the node sent: the answer "OK FREQ,10"
          // proves the command FREQ,10. Nothing is stored here, so the report keeps its old
          // sharpen, smoothing and CAN id.
          s.send("OK " + command + "\n");
        }
      });
  }

  size_t sent(const std::string & prefix) const
  {
    size_t n = 0;
    for (const auto & c : port.commands()) {
      // rfind from position 0 can match only at the start, which makes it a prefix test. A prefix
      // such as "SHARPEN,5" would therefore also count "SHARPEN,50".
      n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
  }
};

std::vector<unsigned char> usb_frame(uint8_t seq, const std::vector<int16_t> & zones)
{
  const size_t payload = zones.size() * 2;
  // The length field counts the four bytes after it plus the distances, low byte first. Twenty
  // zones have 40 bytes of distances, so the field holds 44 (2C 00) and the whole frame is 48
  // bytes long.
  std::vector<unsigned char> f = {0xA5, 0x5A, static_cast<unsigned char>((payload + 4) & 0xFF),
    static_cast<unsigned char>((payload + 4) >> 8), 1, seq,
    static_cast<unsigned char>(zones.size()), 0x01};
  for (int16_t d : zones) {
    f.push_back(static_cast<unsigned char>(d & 0xFF));
    // The detour over uint16_t makes a negative distance shift as its bit pattern: -1 becomes FF
    // FF, and 120 becomes 78 00.
    f.push_back(static_cast<unsigned char>((static_cast<uint16_t>(d) >> 8) & 0xFF));
  }
  return f;
}

class KestroUsbTest : public ::testing::Test
{
protected:
  void make(const std::vector<rclcpp::Parameter> & extra = {})
  {
    // The path of the pseudo-terminal is known only at run time, so it is added here and not in
    // the shared parameter list.
    std::vector<rclcpp::Parameter> p = {rclcpp::Parameter("kestro.front.serial_port", sensor.port.path())};
    p.insert(p.end(), extra.begin(), extra.end());
    // Spelled with a capital on purpose; the start-up test below checks that this selects USB.
    server = std::make_unique<ControlServer>(fixture_path("no_devices.yaml"), sensor_params("Serial", p));
    server->initialize(&Kestro::initialize);
  }
  SetData::Response call(const SetData::Request & r)
  {
    return server->call<SetData>("/front/kestro_cmd", r);
  }

  RosSession ros;
  LogCapture log;
  UsbSensor sensor;
  std::unique_ptr<ControlServer> server;
};

TEST_F(KestroUsbTest, StartsUpAndRepublishesTheLatestFrameEveryTick)
{
  make({rclcpp::Parameter("kestro.front.resolution", 64),
      rclcpp::Parameter("kestro.front.zone_mask", "1FFFF")});
  ASSERT_EQ(kestro(*server).transport(), KestroTransport::USB);
  EXPECT_EQ(sensor.sent("ODR,50"), 1u);
  const auto info = log.texts("front", RCUTILS_LOG_SEVERITY_INFO);
  ASSERT_GE(info.size(), 4u);
  // A successful resolution change lets the mask above zone 15 through.
  EXPECT_EQ(info[0], "Kestro USB resolution: OK resolution");
  EXPECT_EQ(info[1], "Kestro USB zone mask: OK mask");
  // The report in the ready line already shows resolution 64 and mask 1FFFF, so it was read after
  // both settings had been made.
  EXPECT_EQ(info[2], "Kestro USB ready on " + sensor.port.path() + ": " + report(64, "1FFFF"));
  EXPECT_TRUE(log.texts("front", RCUTILS_LOG_SEVERITY_WARN).empty());

  Collector<korvane_control::msg::KestroZoneMsg> zones(server->helper(), "/front/zones");
  Collector<sensor_msgs::msg::Range> range(server->helper(), "/front/min_range");
  server->start();
  // Fewer zones than the configured 64, with the nearest one in the last place that was sent.
  std::vector<int16_t> twenty(20, 2000);
  twenty[19] = 120;
  sensor.port.send(usb_frame(42, twenty));
  // Only one frame was sent, so three messages can come only from ticks that repeat it.
  ASSERT_TRUE(ControlServer::wait_for([&] {return zones.size() >= 3;}));
  for (const auto & z : zones.messages()) {
    EXPECT_EQ(z.seq, 42);
    EXPECT_EQ(z.count, 64);
    ASSERT_EQ(z.distances_mm.size(), 64u);
    EXPECT_EQ(z.distances_mm[19], 120);
    EXPECT_EQ(z.distances_mm[20], 0);
    EXPECT_EQ(z.distances_mm[63], 0);
  }
  // 120 mm is 0.12 m. The 44 zones filled up with zeros do not count as the nearest distance.
  EXPECT_FLOAT_EQ(range.messages().at(0).range, 0.12f);
}

TEST_F(KestroUsbTest, StartUpRefusesAMaskAboveZone15AtSixteenZones)
{
  make({rclcpp::Parameter("kestro.front.zone_mask", "0x1FFFF")});
  EXPECT_EQ(log.texts("front", RCUTILS_LOG_SEVERITY_WARN), std::vector<std::string>{
    "Kestro USB zone_mask not applied: zone mask 0x000000000001FFFF enables zones above 15 but "
    "resolution is 16; set resolution to 64 first"});
  // The fake sensor reports resolution 16 and 0x1FFFF includes zone 16, so the node refuses the
  // mask itself and the sensor never sees it.
  EXPECT_EQ(sensor.sent("ZONEMASK"), 0u);
}

TEST_F(KestroUsbTest, CommandTable)
{
  make();
  server->start();
  auto with = [](const std::string & op, int v, const std::string & command = "") {
      SetData::Request r = request(op);
      r.int_value = v;
      r.command = command;
      return r;
    };
  // Accepted rows return the sensor's own reply, so the expected texts are those of the fake
  // sensor above. 61 Hz is one past the limit. A raw command may bring several lines, which come
  // back joined by a line feed, and no reply at all is a failure.
  const struct {const char * name; SetData::Request req; bool ok; std::string message;} cases[] = {
    {"config", request("get_config"), true, report(16, "FFFF")},
    {"identify", request("identify"), true, "DEVICE:KESTRO"},
    {"frequency", with("set_frequency", 10), true, "OK FREQ,10"},
    {"frequency range", with("set_frequency", 61), false,
      "frequency must be 1..60 Hz (1..15 Hz at 64 zones)"},
    {"sharpen already", with("set_sharpen", 5), true, "sharpen 5% already set"},
    {"sharpen", with("set_sharpen", 6), true, "OK SHARPEN,6"},
    {"smooth already", with("set_smooth_k", 128), true, "smoothing K 128 already set"},
    {"can id already", with("set_can_id", 5), true, "CAN ID 5 already set"},
    {"can id", with("set_can_id", 7), true, "OK CANID,7"},
    {"resolution already", with("set_resolution", 16), true, "resolution 16 already set"},
    {"mask above 15", with("set_zone_mask", 0, "1FFFF"), false,
      "zone mask 0x000000000001FFFF enables zones above 15 but resolution is 16; set resolution to 64 first"},
    {"mask already", with("set_zone_mask", 0, "ffff"), true, "zone mask 0x000000000000FFFF already set"},
    {"mask not hex", with("set_zone_mask", 0, "12G4"), false,
      "set_zone_mask needs a hex mask in 'command', e.g. FFFF"},
    {"raw line", with("usb_cmd", 0, "MULTI"), true, "one\ntwo"},
    {"raw line without reply", with("usb_cmd", 0, "SILENT"), false, "no reply to 'SILENT'"},
    {"raw line holding a line feed", with("usb_cmd", 0, "PING\nDFU"), false, kControlRefusal},
    {"raw line holding a carriage return", with("usb_cmd", 0, "PING\rDFU"), false,
      kControlRefusal},
    {"unknown", request("set_bogus"), false, std::string("unknown command 'set_bogus") + kUnknownTail},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = call(c.req);
    EXPECT_EQ(response.success, c.ok);
    EXPECT_EQ(response.message, c.message);
  }
  EXPECT_EQ(sensor.sent("SHARPEN,5"), 0u);
  // On a port that is read line by line, "PING\nDFU" would arrive as two commands. The refusal
  // covers the whole text, so neither half may have been sent.
  EXPECT_EQ(sensor.sent("PING"), 0u);
  EXPECT_EQ(sensor.sent("DFU"), 0u);

  // Without a configuration report every change goes out unchecked.
  {
    std::lock_guard<std::mutex> lock(sensor.mutex);
    sensor.answer_config = false;
  }
  // The table above refused this same mask at 16 zones. Without a report there is no resolution to
  // compare it with, so the sensor's own answer decides.
  const auto unchecked = call(with("set_zone_mask", 0, "1FFFF"));
  EXPECT_TRUE(unchecked.success);
  EXPECT_EQ(unchecked.message, "OK mask");
  const auto config = call(request("get_config"));
  EXPECT_FALSE(config.success);
  EXPECT_EQ(config.message, "no GETCONFIG response");
}

TEST(KestroUsbOpen, MissingPortLeavesANodeWithoutTopicsOrService)
{
  RosSession ros;
  LogCapture log;
  ControlServer server(fixture_path("no_devices.yaml"), sensor_params("usb", {
      rclcpp::Parameter("kestro.front.serial_port", "/dev/korvane-no-such-port")}));
  server.initialize(&Kestro::initialize);
  // The factory still creates the node when the port cannot be opened, so the list of nodes
  // matches the configured sensors.
  ASSERT_EQ(server.nodes().size(), 1u);
  EXPECT_EQ(log.texts("front", RCUTILS_LOG_SEVERITY_ERROR),
    std::vector<std::string>{"Kestro USB failed to open /dev/korvane-no-such-port"});
  EXPECT_EQ(server.helper()->count_publishers("/front/min_range"), 0u);
  EXPECT_EQ(kestro(server).publish_period_ms(), 0);
  auto client = server.helper()->create_client<SetData>("/front/kestro_cmd");
  EXPECT_FALSE(client->service_is_ready());
}

}  // namespace
}  // namespace korvane_control
