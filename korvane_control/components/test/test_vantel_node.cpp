// The colour sensor node over the stand-in control_server: name rules and learned-colour
// parsing, the factory's clamps and skips, publishing from CAN telemetry and from USB sample
// lines, and the command service with learning and matching.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component_loader.hpp"
#include "control_server_fixture.hpp"
#include "device_settings.hpp"
#include "fake_serial_sensor.hpp"
#include "korvane_components/vantel.hpp"
#include "log_capture.hpp"
#include "numeric_locale.hpp"
#include "settings_table.hpp"
#include "topic_collector.hpp"

namespace korvane_control {
namespace {

using korvane_control::testing::Collector;
using korvane_control::testing::ControlServer;
using korvane_control::testing::LogCapture;
using korvane_control::testing::RosSession;
using korvane_control::testing::fixture_path;
using korvane_driver::VantelColorFormat;
using korvane_driver::testing::FakeSerialSensor;
using SetData = korvane_control::srv::SetData;
using std::chrono::milliseconds;

// Sets the operation and its integer argument. Operations that read mode or second_value have
// these filled in by the test afterwards.
SetData::Request request(const std::string & operation, int int_value = 0)
{
  SetData::Request r;
  r.operation = operation;
  r.int_value = int_value;
  return r;
}

// Parameters for one sensor named floor with CAN id 3 and a 50 Hz tick. No outputs are listed, so
// unless a test adds them the node falls back to xyz alone.
std::vector<rclcpp::Parameter> sensor_params(
  const std::string & transport, const std::vector<rclcpp::Parameter> & extra = {})
{
  std::vector<rclcpp::Parameter> p = {
    rclcpp::Parameter("vantel.sensors", std::vector<std::string>{"floor"}),
    rclcpp::Parameter("vantel.floor.transport", transport),
    rclcpp::Parameter("vantel.floor.can_id", 3),
    rclcpp::Parameter("vantel.floor.publish_rate_hz", 50),
  };
  p.insert(p.end(), extra.begin(), extra.end());
  return p;
}

// at() throws for an index past the end and the reference cast throws std::bad_cast for a node of
// another class, so a wrong start-up cannot lead to a null pointer here.
Vantel & vantel(ControlServer & server, size_t i = 0)
{
  return dynamic_cast<Vantel &>(*server.nodes().at(i));
}

// A colour sensor on the simulated bus that acknowledges each command with the status of
// its table (default 0) and records what it received.
struct CanSensor
{
  // Maps a command number to the status it is answered with; a command without an entry is
  // acknowledged with 0. A test fills it in to make the sensor refuse.
  std::map<uint8_t, uint8_t> status;
  std::vector<uint8_t> received;
  // Guards the status table and the record, which the responder and the test body share.
  std::mutex mutex;

  // The responder keeps a pointer to this object, so the sensor has to outlive the board it is
  // attached to.
  void attach(qrx::sim::Board & sim)
  {
    sim.add_responder(0x04090500u, 0x1FFF0700u, milliseconds(1), [this](const sQRXCANMessage & sent) {
      std::vector<sQRXCANMessage> out;
      const uint32_t api = sent.messageID & 0x7FFu;
      // The mask above fixes only the top three of the identifier's low eleven bits, so numbers
      // from 0x540 to 0x5FF arrive here too. They are no commands and get an empty list, which
      // means no reply and no entry in the record.
      if (api < 0x500 || api > 0x53F) {
        return out;
      }
      const auto command = static_cast<uint8_t>(api - 0x500);
      // The device id sits above the low eleven bits. Command 0 for id 3 is 0x04091D00; less the
      // base that leaves 0x1D00, and shifted right by 11 it gives 3.
      const auto can_id = static_cast<uint8_t>((sent.messageID - 0x04090000u) >> 11);
      std::lock_guard<std::mutex> lock(mutex);
      // Recorded before the status is looked up, so a refused command counts as received as well.
      received.push_back(command);
      const uint8_t st = status.count(command) ? status[command] : 0;
      // The configuration item 2 (sample time) reads 75.
      const uint32_t value = command == korvane_driver::Vantel::kCmdGetConfig ? 75 : 0;
      // The reply comes from the same device id and repeats the command number, followed by the
      // status and the value.
      out.push_back(qrx::sim::can_frame(
        korvane_driver::Vantel::GetAddressForCanID(can_id, 0x585),
        {command, st, static_cast<uint8_t>(value), 0, 0, 0}));
      return out;
    });
  }

  size_t count(uint8_t command)
  {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<size_t>(std::count(received.begin(), received.end(), command));
  }
};

TEST(VantelRules, NamesFormatsAndOutputs)
{
  // xyz is the default only for an empty list. "XYZ" is an entry, though one that matches nothing,
  // so every output stays off. An unknown entry such as "bogus" is passed over without affecting
  // its neighbours.
  const struct {std::vector<std::string> entries; bool xyz, color, hex, distance;} outputs[] = {
    {{}, true, false, false, false},
    {{"color", "distance"}, false, true, false, true},
    {{"XYZ"}, false, false, false, false},
    {{"hex", "bogus", "xyz"}, true, false, true, false},
  };
  for (const auto & c : outputs) {
    const VantelOutputs on = Vantel::parse_publish_outputs(c.entries);
    EXPECT_EQ(on.xyz, c.xyz);
    EXPECT_EQ(on.color, c.color);
    EXPECT_EQ(on.hex, c.hex);
    EXPECT_EQ(on.distance, c.distance);
  }
  // Two separate rules read the same name. The first picks the format the sensor is told, matches
  // lower case only and falls back to XYZ. The second picks the name the node stores and ignores
  // case. They can disagree: "color" gives XYZ for the sensor but srgb for the node.
  const struct {const char * name; VantelColorFormat format; const char * normalised;} formats[] = {
    {"srgb", VantelColorFormat::SRGB, "srgb"}, {"hex", VantelColorFormat::HEX, "hex"},
    {"rgb", VantelColorFormat::RGB, "srgb"}, {"raw", VantelColorFormat::RAW, "xyz"},
    {"color", VantelColorFormat::XYZ, "srgb"}, {"SRGB", VantelColorFormat::XYZ, "srgb"},
    {"HEX", VantelColorFormat::XYZ, "hex"}, {"xyz", VantelColorFormat::XYZ, "xyz"},
    {"lab", VantelColorFormat::XYZ, "xyz"}};
  for (const auto & c : formats) {
    EXPECT_EQ(Vantel::parse_color_format(c.name), c.format) << c.name;
    EXPECT_EQ(Vantel::normalizeColorFormat(c.name), c.normalised) << c.name;
  }
  // Only the exact text "usb" selects USB; other spellings fall back to CAN without an error.
  EXPECT_EQ(Vantel::parse_transport("usb"), VantelTransport::USB);
  EXPECT_EQ(Vantel::parse_transport("USB"), VantelTransport::CAN);
  EXPECT_EQ(Vantel::parse_transport("serial"), VantelTransport::CAN);
}

TEST(VantelRules, LearnedColorEntries)
{
  // The numbers are taken from behind the last two bars, so a name may hold a bar itself:
  // "a|b|0.3|0.3" is named a|b. x and y are shares of one total, so 0.7 and 0.5, together 1.2, are
  // refused, while 0.5 and 0.5 just fit. Blanks before a number and letters after it are ignored,
  // but a number has to be there, and 1e60 is too large for a float.
  const struct {const char * entry; bool kept; const char * name; float x, y;} cases[] = {
    {"red|0.64|0.33", true, "red", 0.64f, 0.33f},
    {"bad|0.7|0.5", false, "", 0, 0},
    {"x|y", false, "", 0, 0},
    {"|0.3|0.3", false, "", 0, 0},
    {"a|b|0.3|0.3", true, "a|b", 0.3f, 0.3f},
    {"edge| 0.5x|0.5 ", true, "edge", 0.5f, 0.5f},
    {"neg|-0.1|0.3", false, "", 0, 0},
    {"word|abc|0.3", false, "", 0, 0},
    {"huge|1e60|0.3", false, "", 0, 0},
    // Decimal only: the hexadecimal 0x0.8 reads as 0.
    {"hexa|0x0.8|0.25", true, "hexa", 0.0f, 0.25f},
    {"hexb|0.25|0X1p-1", true, "hexb", 0.25f, 0.0f},
    {"nothing", false, "", 0, 0},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.entry);
    VantelReference reference;
    // An ASSERT, because the reference holds nothing to compare when an entry that should be kept
    // was refused.
    ASSERT_EQ(Vantel::parse_learned_color(c.entry, reference), c.kept);
    if (c.kept) {
      EXPECT_EQ(reference.name, c.name);
      EXPECT_EQ(reference.x, c.x);
      EXPECT_EQ(reference.y, c.y);
    }
  }
  // Start values that no chromaticity can have, so the check after the failed call shows whether x
  // was written.
  float x = -1, y = -1;
  EXPECT_FALSE(Vantel::xyz_to_xy(0, 0, 0, x, y));
  EXPECT_EQ(x, -1);
  // The total is 4, so x is 2 / 4 = 0.5 and y is 1 / 4 = 0.25. Both are exact in a float, and the
  // loop below expects to find them unchanged.
  ASSERT_TRUE(Vantel::xyz_to_xy(2, 1, 1, x, y));
  EXPECT_EQ(x, 0.5f);
  EXPECT_EQ(y, 0.25f);
  // A channel that is not finite: no chromaticity, and x and y stay as they were.
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  // Not every row has a bad channel. In the last one all three are finite, but 3e38 + 3e38 is
  // beyond the largest float, about 3.4e38, so the total becomes infinite. Plus and minus infinity
  // together make a total that is not a number.
  const struct {float X, Y, Z;} unusable[] = {
    {kInf, 0.5f, 0.5f}, {0.5f, kInf, 0.5f}, {0.5f, 0.5f, kInf}, {kInf, -kInf, 1.0f},
    {kNan, 0.5f, 0.5f}, {3e38f, 3e38f, 0.5f},
  };
  for (const auto & c : unusable) {
    SCOPED_TRACE(std::to_string(c.X) + " " + std::to_string(c.Y) + " " + std::to_string(c.Z));
    EXPECT_FALSE(Vantel::xyz_to_xy(c.X, c.Y, c.Z, x, y));
    EXPECT_EQ(x, 0.5f);
    EXPECT_EQ(y, 0.25f);
  }
}

// The learned colours are written with '.' as the decimal point. A German process locale, whose
// decimal point is a comma, changes nothing: a number ends at a comma as at any other letter.
TEST(VantelRules, LearnedColorEntriesUnderAGermanLocale)
{
  const korvane_control::testing::NumericLocale german(korvane_control::testing::kGermanLocale);
  // Without a comma as the decimal point the table would only repeat the test above, so the test
  // is skipped and does not pass for nothing.
  if (!german.comma_decimal_point()) {
    GTEST_SKIP() << korvane_control::testing::kGermanLocale
                 << " is not installed (tools/deps.sh generates it)";
  }
  // "0,5" ends at the comma and reads as 0, so that entry is kept as (0, 0). The two refusals are
  // the same as in the default locale.
  const struct {const char * entry; bool kept; float x, y;} cases[] = {
    {"red|0.64|0.33", true, 0.64f, 0.33f},
    {"blue| .15|6e-2", true, 0.15f, 0.06f},
    {"comma|0,5|0,25", true, 0.0f, 0.0f},
    {"bad|0.7|0.5", false, 0, 0},
    {"huge|1e60|0.3", false, 0, 0},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.entry);
    VantelReference reference;
    ASSERT_EQ(Vantel::parse_learned_color(c.entry, reference), c.kept);
    if (c.kept) {
      EXPECT_EQ(reference.x, c.x);
      EXPECT_EQ(reference.y, c.y);
    }
  }
}

// Starts three sensors of which two have CAN ids out of range. Only the third may become a node,
// and its settings are out of range or misspelled so that one start-up shows each correction and
// its warning.
TEST(VantelFactory, SkipsBadCanIdsAndClampsTheRate)
{
  RosSession ros;
  // The rate is held within 1 to 50 Hz and the period is 1000 divided by it in whole milliseconds:
  // 1000 / 30 gives 33. Only a rate that had to be changed is reported.
  const struct {int rate; int used; int64_t period; bool warned;} rates[] = {
    {0, 1, 1000, true}, {60, 50, 20, true}, {30, 30, 33, false}};
  for (const auto & c : rates) {
    SCOPED_TRACE(c.rate);
    LogCapture log;
    // No simulated sensor is attached here, so no start-up command is acknowledged. "USB" in
    // capitals is not recognised and makes this a CAN sensor.
    ControlServer server(fixture_path("no_devices.yaml"), {
        rclcpp::Parameter("vantel.sensors", std::vector<std::string>{"bad", "neg", "ok"}),
        rclcpp::Parameter("vantel.bad.can_id", 32),
        rclcpp::Parameter("vantel.neg.can_id", -1),
        rclcpp::Parameter("vantel.ok.transport", "USB"),
        rclcpp::Parameter("vantel.ok.publish_rate_hz", c.rate),
        rclcpp::Parameter("vantel.ok.sample_time_ms", 5),
        rclcpp::Parameter("vantel.ok.brightness_percent", 500),
        rclcpp::Parameter("vantel.ok.publish_outputs", std::vector<std::string>{"hex"}),
        rclcpp::Parameter("vantel.ok.learned_colors",
          std::vector<std::string>{"red|0.64|0.33", "bad|0.7|0.5", "a|b|0.3|0.3"})});
    server.initialize(&Vantel::initialize);
    ASSERT_EQ(server.nodes().size(), 1u);
    Vantel & node = vantel(server);
    EXPECT_EQ(node.get_name(), std::string("ok"));
    EXPECT_EQ(node.transport(), VantelTransport::CAN);
    EXPECT_EQ(node.publish_rate_hz(), c.used);
    EXPECT_EQ(node.publish_period_ms(), c.period);
    EXPECT_EQ(node.sample_time_ms(), 20);
    EXPECT_EQ(node.brightness_percent(), 100);
    // Ids are refused here and not cut to fit: 32 is the first value past the range and -1 the
    // first below it. The sensor is left out, but the ones after it are still started.
    EXPECT_EQ(log.texts("control_server", RCUTILS_LOG_SEVERITY_ERROR), (std::vector<std::string>{
      "bad: CAN ID must be between 0 and 31", "neg: CAN ID must be between 0 and 31"}));
    // The line shows the transport and format in use, so the misspelled "USB" appears as can and
    // the format that was not set as xyz.
    EXPECT_EQ(log.texts("control_server", RCUTILS_LOG_SEVERITY_INFO), std::vector<std::string>{
      "ok -> transport=can, outputs=[hex], color_format=xyz"});
    // The expected order follows the start-up: the outputs are settled first, then format, sample
    // time and brightness are sent, and each one gets its own warning when no answer comes.
    std::vector<std::string> warn = {
      "Vantel CAN provides XYZ telemetry only; disabling color, hex, and distance outputs",
      "Vantel CAN color format was not acknowledged", "Vantel CAN sample time was not acknowledged",
      "Vantel CAN brightness was not acknowledged"};
    if (c.warned) {
      // The rate is checked before everything else, so its warning goes to the front of the list.
      warn.insert(warn.begin(), "Vantel publish rate " + std::to_string(c.rate) +
        " Hz is outside the supported range; using " + std::to_string(c.used) + " Hz");
    }
    EXPECT_EQ(log.texts("ok", RCUTILS_LOG_SEVERITY_WARN), warn);
    // The entry "bad|0.7|0.5" is dropped without any line, since the complete lists checked here
    // and above do not mention it.
    EXPECT_EQ(log.texts("ok", RCUTILS_LOG_SEVERITY_INFO), (std::vector<std::string>{
      "Restored learned color red", "Restored learned color a|b"}));
    // Only hex was asked for, but a CAN sensor delivers nothing except XYZ, so the node switches
    // to that output and does not stay silent.
    EXPECT_EQ(server.helper()->count_publishers("/ok/xyz"), 1u);
    EXPECT_EQ(server.helper()->count_publishers("/ok/hex"), 0u);
  }
}

// The factory against its table: every row is described; the integer rows take any value,
// since the rate, sample time and brightness are clamped and a bad CAN id skips the sensor.
TEST(VantelFactory, SettingsTableHoldsAtStartUp)
{
  RosSession ros;
  const korvane_control::testing::NodeMaker make =
    [](const std::vector<rclcpp::Parameter> & overrides) {
      auto server = std::make_shared<ControlServer>(fixture_path("device_names_only.yaml"), overrides);
      server->initialize(&Vantel::initialize);
      // The returned pointer refers to the node but shares ownership of the whole ControlServer,
      // which would otherwise be destroyed at the end of the lambda.
      return std::shared_ptr<rclcpp::Node>(server, &server->node());
    };
  korvane_control::testing::expect_settings_table(
    korvane_control::device_settings::vantel_table({"floor"}), make);
  for (const int64_t extreme :
    {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()})
  {
    SCOPED_TRACE(extreme);
    std::shared_ptr<rclcpp::Node> server;
    // The largest and smallest 64-bit numbers do not fit in an int, so this covers the conversion
    // as well as the limits. The result is kept in a variable so that the server lives until the
    // end of the round.
    ASSERT_NO_THROW(server = make({
        rclcpp::Parameter("vantel.floor.publish_rate_hz", extreme),
        rclcpp::Parameter("vantel.floor.sample_time_ms", extreme),
        rclcpp::Parameter("vantel.floor.brightness_percent", extreme)}));
  }
}

TEST(VantelFactory, RegisteredClassLoadsAsAnIdleNode)
{
  RosSession ros;
  auto wrapper = korvane_control::testing::load_component(
    COMPONENT_LIBRARY, "korvane_control::Vantel", rclcpp::NodeOptions());
  // The wrapper hands the instance out as a pointer to void. It gets the Node type first, because
  // a dynamic cast needs a class to start from.
  auto node = std::dynamic_pointer_cast<Vantel>(
    std::static_pointer_cast<rclcpp::Node>(wrapper.get_node_instance()));
  ASSERT_TRUE(node);
  EXPECT_STREQ(node->get_name(), "vantel");
  EXPECT_EQ(node->publish_rate_hz(), 20);
  EXPECT_EQ(node->sample_time_ms(), 50);
  EXPECT_TRUE(node->outputs().xyz);
  // The rate above is a setting and has its default of 20, while the period belongs to the timer.
  // 0 shows that no timer was set up.
  EXPECT_EQ(node->publish_period_ms(), 0);
  EXPECT_EQ(node->count_publishers("/vantel/xyz"), 0u);
}

// Fixture for one CAN sensor with one learned colour. make() runs the start-up, after which a test
// either starts the server to get ticks or calls cmd() directly, which needs no running executor.
class VantelCanTest : public ::testing::Test
{
protected:
  void make()
  {
    server = std::make_unique<ControlServer>(fixture_path("no_devices.yaml"), sensor_params("can", {
        rclcpp::Parameter("vantel.floor.learned_colors", std::vector<std::string>{"red|0.64|0.33"})}));
    // Attached before initialize(), because the format, sample time and brightness are sent during
    // start-up and would otherwise go unanswered and leave warnings.
    sensor.attach(server->sim());
    server->initialize(&Vantel::initialize);
  }
  // Called directly on the unspun node: no timer runs in between.
  SetData::Response cmd(const SetData::Request & r)
  {
    // The node writes its answer into this object. It gets the operation separately from the
    // request, which is why the matching tests further down can pass an empty request.
    auto response = std::make_shared<SetData::Response>();
    vantel(*server).cmd(r.operation, r, response);
    return *response;
  }

  RosSession ros;
  LogCapture log;
  CanSensor sensor;
  // Declared last, so it is destroyed first, while the sensor its bus refers to still exists.
  std::unique_ptr<ControlServer> server;
};

TEST_F(VantelCanTest, TelemetryIsPublishedAsXyzAndCachedAsChromaticity)
{
  make();
  // The counterpart to the factory test: with a sensor that acknowledges everything, and no output
  // that CAN lacks, the start-up logs no warning.
  EXPECT_TRUE(log.texts("floor", RCUTILS_LOG_SEVERITY_WARN).empty());
  Collector<geometry_msgs::msg::Vector3> xyz(server->helper(), "/floor/xyz");
  server->start();
  // X 0.5, Y 0.25, Z 0.25 in ten-thousandths.
  server->sim().inject(qrx::sim::can_frame(
    korvane_driver::Vantel::GetAddressForCanID(3, 0x540), {0, 0, 0x88, 0x13, 0xC4, 0x09, 0xC4, 0x09}));
  // One frame was injected, so a second message means that the tick repeats the latest sample. The
  // values are sent low byte first: 88 13 is 0x1388 = 5000, or 0.5, and C4 09 is 0x09C4 = 2500, or
  // 0.25.
  ASSERT_TRUE(ControlServer::wait_for([&] {return xyz.size() >= 2;}));
  server->stop();
  EXPECT_FLOAT_EQ(xyz.messages()[0].x, 0.5);
  EXPECT_FLOAT_EQ(xyz.messages()[0].y, 0.25);
  EXPECT_FLOAT_EQ(xyz.messages()[1].z, 0.25);
  EXPECT_TRUE(vantel(*server).chromaticity_valid());
  // X, Y and Z add up to 1 here, so the chromaticity equals X and Y themselves.
  EXPECT_FLOAT_EQ(vantel(*server).cached_x(), 0.5f);
  EXPECT_FLOAT_EQ(vantel(*server).cached_y(), 0.25f);
}

TEST_F(VantelCanTest, CommandTable)
{
  make();
  // The mode can follow the operation after a comma or stand in the mode field, and its case does
  // not matter in either place. The first two rows of the table try one way each.
  SetData::Request fixed = request("set_measmode,FIXED");
  fixed.second_value = 25;
  SetData::Request mode = request("set_measmode");
  mode.mode = "Auto";
  SetData::Request bad_mode = request("set_measmode");
  bad_mode.mode = "sometimes";
  SetData::Request format = request("set_color_format");
  format.mode = "srgb";
  // The rows run in order on one node. 19 ms and 5 percent are refused by the node's own limits.
  // The configuration row expects the 75 of the fake sensor and not the 100 set just before, which
  // shows that the value is really read. Operation names, unlike modes, must match in case.
  const struct {const char * name; SetData::Request req; bool ok; std::string message;} cases[] = {
    {"fixed mode", fixed, true, "measurement mode set to fixed"},
    {"auto mode", mode, true, "measurement mode set to auto"},
    {"bad mode", bad_mode, false, "measmode must be off, auto, or fixed"},
    {"sample time", request("set_sample_time", 100), true, "sample time updated"},
    {"sample time range", request("set_sample_time", 19), false, "sample_time must be between 20 and 2000 ms"},
    {"brightness range", request("set_brightness", 5), false, "brightness must be between 10 and 100"},
    {"brightness", request("set_brightness", 40), true, "brightness updated"},
    {"reset brightness", request("reset_brightness"), true, "brightness restored to configured value"},
    {"config", request("get_config"), true, "sample_time=75"},
    {"format", format, true, "color format updated"},
    {"case matters", request("Match_Color"), false, "unsupported command: Match_Color"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = cmd(c.req);
    EXPECT_EQ(response.success, c.ok);
    EXPECT_EQ(response.message, c.message);
  }
  // The accepted 100 is kept and the refused 19 has not replaced it.
  EXPECT_EQ(vantel(*server).sample_time_ms(), 100);
  EXPECT_EQ(vantel(*server).brightness_percent(), 100);
  EXPECT_EQ(vantel(*server).color_format(), "srgb");
  // CAN keeps its XYZ telemetry whatever the format.
  EXPECT_TRUE(vantel(*server).outputs().xyz);
  EXPECT_FALSE(vantel(*server).outputs().color);
  // Brightness: the start-up, the accepted change and the reset; the range refusal sent nothing.
  EXPECT_EQ(sensor.count(korvane_driver::Vantel::kCmdBrightness), 3u);

  {
    std::lock_guard<std::mutex> lock(sensor.mutex);
    // The two statuses differ on purpose: any value here other than 0 has to be taken as a
    // refusal.
    sensor.status[korvane_driver::Vantel::kCmdSampleTime] = 3;
    sensor.status[korvane_driver::Vantel::kCmdColorFormat] = 1;
  }
  // 200 ms is within the limits, so the command reaches the sensor and is refused there. The next
  // line shows that the node stores a new value only once the sensor has acknowledged it; the
  // format below follows the same rule.
  EXPECT_EQ(cmd(request("set_sample_time", 200)).message, "sensor rejected sample time");
  EXPECT_EQ(vantel(*server).sample_time_ms(), 100);
  format.mode = "hex";
  EXPECT_EQ(cmd(format).message, "sensor rejected color format");
  EXPECT_EQ(vantel(*server).color_format(), "srgb");

  {
    std::lock_guard<std::mutex> lock(sensor.mutex);
    sensor.status[korvane_driver::Vantel::kCmdMeasureMode] = 2;
    sensor.status[korvane_driver::Vantel::kCmdBrightness] = 1;
    sensor.status[korvane_driver::Vantel::kCmdGetConfig] = 1;
  }
  // All of these requests pass the node's own checks, so each message comes from the sensor's
  // refusal. A reset has a text of its own, although it uses the same sensor command as a
  // brightness change.
  const struct {const char * name; SetData::Request req; std::string message;} refusals[] = {
    {"mode", request("set_measmode,off"), "sensor rejected measurement mode"},
    {"brightness", request("set_brightness", 50), "sensor rejected brightness"},
    {"reset brightness", request("reset_brightness"), "sensor rejected configured brightness"},
    {"config", request("get_config"), "configuration request failed"},
  };
  for (const auto & c : refusals) {
    SCOPED_TRACE(c.name);
    const auto response = cmd(c.req);
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.message, c.message);
  }
}

TEST_F(VantelCanTest, FixedDistanceThatIsNotFiniteIsRefusedAndNotSent)
{
  make();
  // Taken after the start-up, so the comparison at the end concerns only the refused requests.
  const size_t before = sensor.count(korvane_driver::Vantel::kCmdMeasureMode);
  for (const float z : {std::numeric_limits<float>::quiet_NaN(),
      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()})
  {
    SCOPED_TRACE(z);
    SetData::Request fixed = request("set_measmode,fixed");
    fixed.second_value = z;
    const auto response = cmd(fixed);
    EXPECT_FALSE(response.success);
    // NaN is tested first because every comparison with it is false: z > 0 alone would label it
    // "-inf".
    EXPECT_EQ(
      response.message, "second_value must be a finite number, got " +
      std::string(std::isnan(z) ? "nan" : z > 0 ? "inf" : "-inf") + "; nothing sent");
  }
  EXPECT_EQ(sensor.count(korvane_driver::Vantel::kCmdMeasureMode), before);
  // The other modes do not read the distance.
  SetData::Request off = request("set_measmode,off");
  off.second_value = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(cmd(off).success);
}

TEST_F(VantelCanTest, LearningAndMatching)
{
  make();
  Vantel & node = vantel(*server);
  EXPECT_EQ(cmd(request("match_color")).message,
    "no color chromaticity available; wait for an XYZ, sRGB, or hex sample");
  // Learning needs a sample just as matching does. The refused name must leave nothing behind, and
  // the list further down indeed holds no blue.
  const auto no_sample = cmd(request("learn_color,blue"));
  EXPECT_FALSE(no_sample.success);
  const auto usage = cmd(request("learn_color,"));
  EXPECT_FALSE(usage.success);
  EXPECT_EQ(usage.message, "usage: learn_color,<name>");

  // Cached (0.65, 0.33) against the restored red at (0.64, 0.33).
  ASSERT_TRUE(node.cache_chromaticity(0.65f, 0.33f, 0.02f));
  // The three values cached above add up to 1, so they give x = 0.65 and y = 0.33. That is 0.01
  // away from red, and with a match radius of 0.05 the confidence is 1 - 0.01 / 0.05 = 0.8.
  const auto match = cmd(request("match_color"));
  EXPECT_TRUE(match.success);
  // The coordinates are built from the cached floats, because a value such as 0.33 need not
  // survive the division unchanged. The next check then pins the start of the text literally.
  EXPECT_EQ(match.message, "red confidence=0.800000 xy=(" +
    std::to_string(node.cached_x()) + ", " + std::to_string(node.cached_y()) + ")");
  EXPECT_EQ(match.message.substr(0, 38), "red confidence=0.800000 xy=(0.650000, ");

  const auto first = cmd(request("learn_color,green"));
  EXPECT_TRUE(first.success);
  EXPECT_EQ(first.message.substr(0, 14), "learned green ");
  // The same name again replaces the entry and does not add a second one, so the list below shows
  // green once, after the restored red.
  const auto again = cmd(request("learn_color,green"));
  EXPECT_TRUE(again.success);
  EXPECT_EQ(again.message.substr(0, 14), "updated green ");
  const auto list = cmd(request("list_learned_colors"));
  EXPECT_TRUE(list.success);
  EXPECT_EQ(list.message, "red\ngreen");
  // green sits exactly on the cached value now, so it is the nearest.
  EXPECT_EQ(cmd(request("match_color")).message.substr(0, 23), "green confidence=1.0000");

  // An unusable sample clears the chromaticity but keeps the learned colours.
  EXPECT_FALSE(node.cache_chromaticity(0, 0, 0));
  // Without a current sample there is nothing to compare, even though red and green are both still
  // stored.
  EXPECT_FALSE(cmd(request("match_color")).success);
  EXPECT_EQ(node.learned_colors().size(), 2u);
}

// The only learned colour lies at (0, 0), so the distance is simply the cached x and the edge of
// the radius can be hit exactly.
TEST(VantelMatching, MatchRadiusEdge)
{
  RosSession ros;
  ControlServer server(fixture_path("no_devices.yaml"), {
      rclcpp::Parameter("vantel.sensors", std::vector<std::string>{"floor"}),
      rclcpp::Parameter("vantel.floor.learned_colors", std::vector<std::string>{"origin|0|0"})});
  server.initialize(&Vantel::initialize);
  Vantel & node = vantel(server);
  auto match = [&]() {
      auto response = std::make_shared<SetData::Response>();
      node.cmd("match_color", SetData::Request(), response);
      return *response;
    };
  ASSERT_TRUE(node.cache_chromaticity(0.05f, 0.0f, 0.95f));
  // The channels add up to 1, but the division could still round. The edge case means something
  // only if x is exactly 0.05f, so this is checked before matching.
  ASSERT_EQ(node.cached_x(), 0.05f);
  const auto edge = match();
  EXPECT_TRUE(edge.success);
  // A distance equal to the radius still matches, with a confidence of 1 - 0.05 / 0.05 = 0.
  EXPECT_EQ(edge.message, "origin confidence=0.000000 xy=(0.050000, 0.000000)");
  // One ten-thousandth further out the colour is no longer recognised. The command still succeeds,
  // because "unknown" is a valid answer to a valid sample.
  ASSERT_TRUE(node.cache_chromaticity(0.0501f, 0.0f, 0.9499f));
  const auto beyond = match();
  EXPECT_TRUE(beyond.success);
  EXPECT_EQ(beyond.message, "unknown xy=(0.050100, 0.000000)");
  auto empty = std::make_shared<SetData::Response>();
  node.cmd("list_learned_colors", SetData::Request(), empty);
  EXPECT_EQ(empty->message, "origin");
}

TEST(VantelMatching, WithoutLearnedColorsTheListIsEmptyAndNothingMatches)
{
  RosSession ros;
  ControlServer server(fixture_path("no_devices.yaml"), {
      rclcpp::Parameter("vantel.sensors", std::vector<std::string>{"floor"})});
  server.initialize(&Vantel::initialize);
  Vantel & node = vantel(server);
  auto run = [&](const std::string & operation) {
      auto response = std::make_shared<SetData::Response>();
      node.cmd(operation, SetData::Request(), response);
      return *response;
    };
  const auto list = run("list_learned_colors");
  EXPECT_TRUE(list.success);
  EXPECT_EQ(list.message, "");
  // A valid sample is cached first, so the refusal below can only come from the empty list. This
  // differs from the "unknown" answer above, where there was a colour to compare with.
  ASSERT_TRUE(node.cache_chromaticity(0.3f, 0.3f, 0.4f));
  const auto match = run("match_color");
  EXPECT_FALSE(match.success);
  EXPECT_EQ(match.message, "no learned colors");
}

// --- USB ---

class VantelUsbTest : public ::testing::Test
{
protected:
  VantelUsbTest()
  {
    // Identity and configuration get their own replies and every other line is acknowledged with
    // OK. No setting is stored, so the tests check what was sent and not what the sensor holds.
    port.onCommand([this](FakeSerialSensor & s, const std::string & command) {
        std::lock_guard<std::mutex> lock(mutex);
        if (command == "IDENTITY") {
          s.send("DEVICE:VANTEL\n");
        } else if (command == "GETCONFIG") {
          s.send("SN: V-1\nFV: 2.0\n");
        } else {
          s.send("OK\n");
        }
      });
  }
  void make(const std::vector<rclcpp::Parameter> & extra)
  {
    // The path of the pseudo-terminal is known only at run time and is therefore added here, ahead
    // of the settings of the test.
    std::vector<rclcpp::Parameter> p = {rclcpp::Parameter("vantel.floor.serial_port", port.path())};
    p.insert(p.end(), extra.begin(), extra.end());
    server = std::make_unique<ControlServer>(fixture_path("no_devices.yaml"), sensor_params("usb", p));
    server->initialize(&Vantel::initialize);
  }
  size_t sent(const std::string & command) const
  {
    // Kept in a variable so that begin and end belong to the same list. Whole lines are compared,
    // so "SAMPLETIME,50" does not count "SAMPLETIME,500".
    const auto all = port.commands();
    return static_cast<size_t>(std::count(all.begin(), all.end(), command));
  }

  RosSession ros;
  LogCapture log;
  FakeSerialSensor port;
  std::mutex mutex;
  std::unique_ptr<ControlServer> server;
};

TEST_F(VantelUsbTest, ColorFormatPicksTheOutputsAndSamplesArePublished)
{
  // The colour format overrides the list of outputs: "color" is stored as srgb, so the color topic
  // replaces the requested xyz, while distance has nothing to do with the format and stays.
  make({rclcpp::Parameter("vantel.floor.color_format", "color"),
      rclcpp::Parameter("vantel.floor.publish_outputs", std::vector<std::string>{"xyz", "distance"})});
  Vantel & node = vantel(*server);
  EXPECT_EQ(node.color_format(), "srgb");
  EXPECT_TRUE(log.texts("floor", RCUTILS_LOG_SEVERITY_WARN).empty());
  // At start-up the sensor gets the normalised name, so "color" is sent as SRGB. The
  // set_color_format command uses the name as given and sends XYZ for the same word, as the next
  // test shows.
  EXPECT_EQ(sent("COLORFORMAT,SRGB"), 1u);
  EXPECT_EQ(sent("SAMPLETIME,50"), 1u);
  EXPECT_EQ(sent("BRIGHTNESS,100"), 1u);
  EXPECT_EQ(server->helper()->count_publishers("/floor/xyz"), 0u);
  Collector<std_msgs::msg::ColorRGBA> color(server->helper(), "/floor/color");
  Collector<sensor_msgs::msg::Range> distance(server->helper(), "/floor/distance");
  server->start();
  port.send("DIST:250 SRGB:255,128,0\n");
  // One line carries both values and feeds both topics. The second color message shows that the
  // sample is repeated on later ticks.
  ASSERT_TRUE(ControlServer::wait_for([&] {return color.size() >= 2 && distance.size() >= 1;}));
  const auto c = color.messages()[0];
  EXPECT_FLOAT_EQ(c.r, 1.0f);
  // Channels from 0 to 255 are scaled to 0 to 1, so 128 arrives as about 0.502. The alpha below is
  // not part of the line and is fixed at 1.
  EXPECT_FLOAT_EQ(c.g, 128 / 255.0f);
  EXPECT_FLOAT_EQ(c.b, 0.0f);
  EXPECT_FLOAT_EQ(c.a, 1.0f);
  const auto d = distance.messages()[0];
  EXPECT_FLOAT_EQ(d.range, 0.25f);
  EXPECT_EQ(d.header.frame_id, "floor_link");
  EXPECT_EQ(d.radiation_type, sensor_msgs::msg::Range::INFRARED);
  EXPECT_EQ(d.field_of_view, 0.0f);
  EXPECT_TRUE(std::isinf(d.max_range));

  // White in sRGB: the D65 white point.
  port.send("SRGB:255,255,255\n");
  // Waits for the value and not for a number of messages, since the old sample with its green of
  // 128 / 255 is published again until the new line has been read.
  ASSERT_TRUE(ControlServer::wait_for([&] {
      const auto all = color.messages();
      return all.back().g == 1.0f;
    }));
  server->stop();
  EXPECT_TRUE(node.chromaticity_valid());
  // The tolerance leaves room for the rounded coefficients of the conversion from sRGB.
  EXPECT_NEAR(node.cached_x(), 0.3127, 2e-3);
  EXPECT_NEAR(node.cached_y(), 0.3290, 2e-3);

  // RGB alone gives no chromaticity.
  server->start();
  port.send("RGB:1,2,3\n");
  // White has left a valid chromaticity behind, so this also shows that a sample without one
  // clears the old value and does not leave it in place.
  ASSERT_TRUE(ControlServer::wait_for([&] {return !node.chromaticity_valid();}));
}

TEST_F(VantelUsbTest, HexOutputAndFormatChangeAddsAPublisher)
{
  make({rclcpp::Parameter("vantel.floor.color_format", "HEX")});
  EXPECT_EQ(vantel(*server).color_format(), "hex");
  Collector<std_msgs::msg::String> hex(server->helper(), "/floor/hex");
  server->start();
  port.send("XYZ:0.4,0.3,0.1\n");
  port.send("HEX:#FF8000\n");
  // A tick may fall between the two lines sent above, so the test waits until the latest message
  // is the expected one and does not look at the first.
  ASSERT_TRUE(ControlServer::wait_for([&] {
      const auto all = hex.messages();
      return !all.empty() && all.back().data == "#FF8000";
    }));
  EXPECT_EQ(server->helper()->count_publishers("/floor/xyz"), 0u);

  // "color" names no sensor format, so XYZ is sent, while the node stores srgb.
  SetData::Request format = request("set_color_format");
  format.mode = "color";
  const auto changed = server->call<SetData>("/floor/vantel_cmd", format);
  EXPECT_TRUE(changed.success);
  EXPECT_EQ(changed.message, "color format updated");
  EXPECT_EQ(sent("COLORFORMAT,XYZ"), 1u);
  EXPECT_EQ(vantel(*server).color_format(), "srgb");
  // The publisher for a format not used before is created while the node is running, and the
  // switch to xyz below adds another in the same way.
  EXPECT_EQ(server->helper()->count_publishers("/floor/color"), 1u);
  format.mode = "xyz";
  EXPECT_TRUE(server->call<SetData>("/floor/vantel_cmd", format).success);
  EXPECT_EQ(server->helper()->count_publishers("/floor/xyz"), 1u);
  // The hex publisher stays but is no longer fed.
  EXPECT_EQ(server->helper()->count_publishers("/floor/hex"), 1u);

  const auto config = server->call<SetData>("/floor/vantel_cmd", request("get_config"));
  EXPECT_TRUE(config.success);
  // The fake sensor answers on two lines, which the node joins with a comma and a blank.
  EXPECT_EQ(config.message, "SN: V-1, FV: 2.0");
}

TEST(VantelUsbOpen, MissingPortLeavesAnInertNode)
{
  RosSession ros;
  LogCapture log;
  ControlServer server(fixture_path("no_devices.yaml"), sensor_params("usb", {
      rclcpp::Parameter("vantel.floor.serial_port", "/dev/korvane-no-such-port")}));
  server.initialize(&Vantel::initialize);
  // The node is still created when its port cannot be opened. It logs one error and then has
  // neither a timer nor a publisher, so a missing sensor does not stop the control_server.
  ASSERT_EQ(server.nodes().size(), 1u);
  EXPECT_EQ(log.texts("floor", RCUTILS_LOG_SEVERITY_ERROR),
    std::vector<std::string>{"Vantel USB failed to open /dev/korvane-no-such-port"});
  EXPECT_EQ(vantel(server).publish_period_ms(), 0);
  EXPECT_EQ(server.helper()->count_publishers("/floor/xyz"), 0u);
}

}  // namespace
}  // namespace korvane_control
