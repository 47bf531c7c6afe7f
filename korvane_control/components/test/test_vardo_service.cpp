// Motor controller command service: every command word's reply and frames, refused ports,
// unknown words, the readings, and how the words change what the re-send timer sends.
#include <algorithm>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control_server_fixture.hpp"
#include "korvane_components/vardo.hpp"
#include "vardo_test_support.hpp"

using namespace std::chrono_literals;
using korvane_control::Vardo;
using korvane_control::testing::bytes;
using korvane_control::testing::Bytes;
using korvane_control::testing::ControlServer;
using korvane_control::testing::count_sent;
using korvane_control::testing::fixture_path;
using korvane_control::testing::inject_int;
using korvane_control::testing::RosSession;
using korvane_control::testing::sent;
using korvane_control::testing::vardo_id;
namespace api = korvane_control::testing::api;
using Request = Vardo::SetData::Request;
using Response = Vardo::SetData::Response;

namespace {

// The tables below fill this by position, so the field order is part of every row: {0, 0, 1000}
// means port 0, no value, int_value 1000. Reordering the fields would move numbers into other
// arguments, often without a compile error. Trailing fields left out keep their defaults.
struct Args
{
  int32_t port = 0;
  float value = 0.0f;
  int32_t int_value = 0;
  float second_value = 0.0f;
  bool flag = false;
};

// Negative, so it cannot equal a frame's API number. Tests must rule it out before they pass
// frame_api to vardo_id.
constexpr int kNoFrame = -1;

// The robot's controller "drive" (motors 0, 2 and 3 active, motor 2 inverted), spun as on the
// robot, with its timers running.
class VardoCommandTest : public ::testing::Test
{
protected:
  VardoCommandTest()
  : server(fixture_path("params.yaml"))
  {
    // The node is initialized from the parameter file before the server starts, so each test body
    // begins with the service and the timers already running.
    server.initialize(&Vardo::initialize);
    server.start();
  }

  // Copies the arguments field by field into a request and returns the service's reply. With no
  // arguments each field goes out as zero or false, which is how the controller-wide words are
  // called.
  Response call(const std::string & operation, const Args & args = {})
  {
    Request request;
    request.operation = operation;
    request.port = args.port;
    request.value = args.value;
    request.int_value = args.int_value;
    request.second_value = args.second_value;
    request.flag = args.flag;
    return server.call<Vardo::SetData>("/drive/vardo_cmd", request);
  }

  // Frames other than the speed frames that the re-send timer keeps sending.
  std::vector<uint32_t> other_than_speed_ids()
  {
    // Keeps the order of sending and any duplicates, so callers can compare the whole list: one
    // autotune word gives the same identifier three times.
    std::vector<uint32_t> ids;
    for (const auto & frame : server.sim().sent_frames()) {
      // Start-up leaves a periodic enable on the board, so frames marked as repeats are dropped
      // too; otherwise they could turn up in any word's list. Speed frames sent directly by a word
      // are also hidden here and need a check of their own.
      if (!frame.repeat && frame.message.messageID != vardo_id(api::kSpeed)) {
        ids.push_back(frame.message.messageID);
      }
    }
    return ids;
  }

  // Members are built in this order and destroyed in reverse, so the session exists before the
  // server and outlives it.
  RosSession ros;
  ControlServer server;
};

// Used only for the refusal test. A new word that takes a motor port belongs both here and in the
// table of the next test, or only one of its two outcomes gets checked. Controller-wide words stay
// out, because they succeed whatever port they are given.
const char * const kPerMotorWords[] = {
  "set_speed", "stop", "disable_motor", "set_target_velocity", "set_target_distance",
  "set_target_angle", "set_position_hold", "set_sensitivity", "autotune_motor",
  "set_motor_pid_type", "setup_encoder", "configure_encoder", "set_encoder_resolution",
  "reset_encoder", "set_current_limit", "set_current_limit_mode", "invert_motor",
  "invert_motor_direction", "invert_motor_rpm", "invert_encoder_direction", "get_rpm",
  "get_encoder_count", "get_encoder_distance", "get_ostrel_angle", "get_limit_switch",
};

}  // namespace

// All rows run against the same node, so settings made by one row are still in force for the later
// ones. For example, motor 0's rpm sign is already inverted when get_rpm is called, and the
// reading must still be "0.000000" without a minus sign.
TEST_F(VardoCommandTest, EveryPerMotorWordRepliesAndActsOnAnActivePort)
{
  const struct Case
  {
    const char * operation;
    Args args;
    const char * reply;
    int frame_api;  // the command frame the word sends, or kNoFrame
  } cases[] = {
    {"set_speed", {0, 0.5f}, "motor 0 speed set to 0.500000", static_cast<int>(api::kSpeed)},
    {"stop", {0}, "motor 0 stopped", static_cast<int>(api::kSpeed)},
    {"disable_motor", {3}, "motor 3 disabled", static_cast<int>(api::kDisableMotor)},
    {"set_target_velocity", {0, 120.5f}, "motor 0 target velocity set to 120.500000 rpm", 16},
    {"set_target_distance", {0, 0, 1000}, "motor 0 target distance set to 1000 counts", 17},
    {"set_target_angle", {3, 90.25f}, "motor 3 target angle set to 90.250000 degrees", 23},
    {"set_position_hold", {3, 0, 0, 0, true}, "motor 3 position hold enabled", 24},
    {"set_position_hold", {3, 0, 0, 0, false}, "motor 3 position hold disabled", 24},
    {"set_sensitivity", {0, 0, 7}, "motor 0 sensitivity set to 7", 22},
    {"autotune_motor", {2}, "autotune started on motor 2", static_cast<int>(api::kAutotuneMotor)},
    {"set_motor_pid_type", {0, 0, 1}, "motor 0 pid type set to 1", static_cast<int>(api::kPidType)},
    {"setup_encoder", {2}, "encoder 2 setup complete", static_cast<int>(api::kResetEncoder)},
    {"configure_encoder", {0, 0, 0, 0.25f}, "encoder 0 configured", kNoFrame},
    {"set_encoder_resolution", {0, 0, 2048}, "encoder 0 resolution set to 2048 cpr", 18},
    {"reset_encoder", {0}, "encoder 0 reset", static_cast<int>(api::kResetEncoder)},
    {"set_current_limit", {0, 2.5f}, "motor 0 current limit set to 2.500000 amps", 14},
    {"set_current_limit_mode", {0, 0, 1}, "motor 0 current limit mode set to 1", 19},
    {"invert_motor", {0}, "motor 0 direction inverted", kNoFrame},
    {"invert_motor_direction", {3}, "motor 3 hardware direction inverted", kNoFrame},
    {"invert_motor_rpm", {0}, "motor 0 rpm sign inverted", kNoFrame},
    {"invert_encoder_direction", {0}, "motor 0 encoder direction inverted", kNoFrame},
    // Readings with no frame from the controller.
    {"get_rpm", {0}, "0.000000", kNoFrame},
    {"get_encoder_count", {2}, "0", kNoFrame},
    {"get_encoder_distance", {2}, "0.000000", kNoFrame},
    {"get_ostrel_angle", {3}, "0.000000", kNoFrame},
    {"get_limit_switch", {0, 0, 1}, "open", kNoFrame},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.operation);
    // Drops what earlier rows and the timer have sent, so that the list read after the call
    // belongs to this word.
    server.sim().clear_sent_frames();
    const Response reply = call(c.operation, c.args);
    EXPECT_TRUE(reply.success);
    EXPECT_EQ(reply.message, c.reply);
    const auto others = other_than_speed_ids();
    // The filter removes speed frames, so for speed words this can only show that nothing else
    // went out. The contents of speed frames are compared in the tests further down.
    if (c.frame_api == kNoFrame || c.frame_api == static_cast<int>(api::kSpeed)) {
      EXPECT_TRUE(others.empty());
    } else {
      // Comparing whole vectors demands exactly one frame: a missing one, a second one or another
      // identifier all fail.
      EXPECT_EQ(others, std::vector<uint32_t>{vardo_id(c.frame_api)});
    }
  }
}

TEST_F(VardoCommandTest, PerMotorWordsRefuseInactiveAndOutOfRangePorts)
{
  // Port 1 lies between active motors but is itself inactive; -1, 4 and 255 name no motor of this
  // controller. The reply must quote the number as it was given, including the minus sign.
  for (const int32_t port : {1, -1, 4, 255}) {
    for (const char * word : kPerMotorWords) {
      SCOPED_TRACE(std::string(word) + " port " + std::to_string(port));
      server.sim().clear_sent_frames();
      // One argument set serves every word, and 1000 is beyond what set_sensitivity,
      // set_motor_pid_type and set_current_limit_mode accept. The expected reply is still the one
      // about the port, so the port has to be checked before the integer range.
      const Response reply = call(word, {port, 0.5f, 1000, 0.25f, true});
      EXPECT_FALSE(reply.success);
      EXPECT_EQ(reply.message, "motor " + std::to_string(port) + " is not an active Vardo port");
      EXPECT_TRUE(other_than_speed_ids().empty());
      // The timer keeps sending speed frames, so their absence cannot be tested. Byte 1 holds the
      // speed in percent, and 0.5 would appear as 50 on whichever motor it reached.
      for (const Bytes & frame : sent(server.sim(), vardo_id(api::kSpeed))) {
        EXPECT_NE(frame[1], 50);  // the refused speed reached no motor
      }
    }
  }
}

// Gives the controller a known speed and encoder count first, then checks after the refusals that
// both are unchanged. A value that was refused in the reply but stored anyway would show up there.
TEST_F(VardoCommandTest, NonFiniteValuesAreRefusedAndNothingIsSent)
{
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const struct Case
  {
    const char * operation;
    Args args;
    const char * reply;
  } cases[] = {
    {"set_speed", {0, kNan}, "value must be a finite number, got nan; nothing sent"},
    // A NaN with its sign bit set would print as "-nan" through printf.
    {"set_speed", {0, std::copysign(kNan, -1.0f)},
      "value must be a finite number, got nan; nothing sent"},
    {"set_speed", {0, kInf}, "value must be a finite number, got inf; nothing sent"},
    {"set_speed", {3, -kInf}, "value must be a finite number, got -inf; nothing sent"},
    {"set_speed_all", {0, kNan}, "value must be a finite number, got nan; nothing sent"},
    {"set_speed_all", {0, std::copysign(kNan, -1.0f)},
      "value must be a finite number, got nan; nothing sent"},
    {"set_speed_all", {0, kInf}, "value must be a finite number, got inf; nothing sent"},
    {"set_speed_all", {0, -kInf}, "value must be a finite number, got -inf; nothing sent"},
    {"set_target_velocity", {0, kNan}, "value must be a finite number, got nan; nothing sent"},
    {"set_target_velocity", {0, -kInf}, "value must be a finite number, got -inf; nothing sent"},
    {"set_target_angle", {3, kInf}, "value must be a finite number, got inf; nothing sent"},
    {"set_current_limit", {0, kNan}, "value must be a finite number, got nan; nothing sent"},
    {"set_current_limit", {0, kInf}, "value must be a finite number, got inf; nothing sent"},
    {"configure_encoder", {0, 0, 0, kNan},
      "second_value must be a finite number, got nan; nothing sent"},
    {"configure_encoder", {0, 0, 0, kInf},
      "second_value must be a finite number, got inf; nothing sent"},
  };
  auto & sim = server.sim();
  // Eight counts at the configured 0.5 per count read as 4.0, the distance checked again after the
  // loop.
  inject_int(sim, vardo_id(api::kEncoderCount0), 8);
  // An assertion that ends the test, since without this stored speed the frame checks in the loop
  // would have nothing to compare with.
  ASSERT_TRUE(call("set_speed", {0, 0.5f}).success);
  // A speed frame holds the motor, the percent and two direction bytes: 1, 0 for positive, 0, 1
  // for negative and 1, 1 for zero. An inverted motor has the first two swapped.
  const Bytes half = bytes({0, 50, 1, 0});
  for (const Case & c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.reply);
    sim.clear_sent_frames();
    const Response reply = call(c.operation, c.args);
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.message, c.reply);
    EXPECT_TRUE(other_than_speed_ids().empty());
    // Only the re-send timer's frames: motor 0 at the half speed it was given, the others
    // stopped, as before the refused command.
    for (const Bytes & frame : sent(sim, vardo_id(api::kSpeed))) {
      // Motor 0 may appear only with exactly the half-speed frame; any other motor must have zero
      // percent. A NaN or infinity converted to some percentage would match neither side.
      EXPECT_TRUE(frame == half || (frame[0] != 0 && frame[1] == 0)) <<
        static_cast<int>(frame[0]) << " " << static_cast<int>(frame[1]);
    }
  }
  // The refused distance per tick was not taken: 8 counts still read 0.5 m each.
  EXPECT_EQ(call("get_encoder_distance", {0}).message, "4.000000");
  // Nor the refused speeds: the re-send timer still sends the half speed.
  sim.clear_sent_frames();
  // The frame sent directly by set_speed was cleared long before, so three matches can only come
  // from the timer's stored speed.
  EXPECT_TRUE(ControlServer::wait_for([&]() {return count_sent(sim, vardo_id(api::kSpeed), half) >= 3;}));
}

TEST_F(VardoCommandTest, IntegerArgumentsOutsideTheirFrameFieldAreRefused)
{
  // Each integer word at its field's bounds and one past them, and the values that would
  // otherwise wrap onto a small number (266 and -246 to 10, 16 778 216 to 1000, 65537 to 1).
  const struct Field
  {
    // Rows mix per-motor and controller-wide words. Port 9 for set_motor_stop_mode is not an
    // active motor and must not matter.
    const char * operation;
    int32_t port;
    uint32_t frame_api;
    // Usually 1, since byte 0 is the motor; the stop mode frame has no motor byte, so its field
    // starts at 0.
    size_t offset;  // the field's first byte in the frame
    size_t width;   // its bytes, little-endian
    int32_t min;
    int32_t max;
    const char * reply_before;  // the reply of a sent value: before, the value, after
    const char * reply_after;
    // Values whose low bytes alone would look valid: 258 would be cut to 2, 256 to 0 and 16778216
    // to 1000. Testing only one past each bound would not cover a jump of a full field width.
    std::vector<int32_t> also_refused;
  } fields[] = {
    {"set_target_distance", 0, 17, 1, 3, -8388608, 8388607, "motor 0 target distance set to ",
      " counts", {16778216, -16777216, std::numeric_limits<int32_t>::max()}},
    {"set_sensitivity", 3, 22, 1, 1, 0, 10, "motor 3 sensitivity set to ", "", {266, -246}},
    {"set_motor_pid_type", 0, api::kPidType, 1, 1, 0, 2, "motor 0 pid type set to ", "",
      {258}},
    {"set_encoder_resolution", 0, 18, 1, 2, 0, 65535, "encoder 0 resolution set to ", " cpr",
      {65537, std::numeric_limits<int32_t>::min()}},
    {"set_current_limit_mode", 2, 19, 1, 1, 0, 1, "motor 2 current limit mode set to ", "",
      {256}},
    {"set_motor_stop_mode", 9, 15, 0, 1, 0, 255, "stop mode set to ", "", {257}},
    {"set_pid_type", 0, api::kPidType, 1, 1, 0, 2, "pid type set to ", "", {258}},
  };
  auto & sim = server.sim();
  for (const Field & f : fields) {
    // Both bounds must be sent and their outer neighbours refused. No row may use the limits of
    // int32_t as min or max, because the subtraction or addition here would overflow.
    std::vector<std::pair<int32_t, bool>> values = {
      {f.min, true}, {f.max, true}, {f.min - 1, false}, {f.max + 1, false}};
    for (const int32_t v : f.also_refused) {
      values.emplace_back(v, false);
    }
    for (const auto & [value, fits] : values) {
      SCOPED_TRACE(std::string(f.operation) + " " + std::to_string(value));
      sim.clear_sent_frames();
      const Response reply = call(f.operation, {f.port, 0.0f, value});
      if (!fits) {
        EXPECT_FALSE(reply.success);
        // The message must carry the number as requested, not as truncated to the field, so that
        // the caller can see what was wrong.
        EXPECT_EQ(
          reply.message, "int_value must be between " + std::to_string(f.min) + " and " +
          std::to_string(f.max) + ", got " + std::to_string(value) + "; nothing sent");
        EXPECT_TRUE(other_than_speed_ids().empty());
        continue;
      }
      EXPECT_TRUE(reply.success);
      EXPECT_EQ(reply.message, f.reply_before + std::to_string(value) + f.reply_after);
      const auto frames = sent(sim, vardo_id(f.frame_api));
      // Ends the test if the count is wrong, because frames[0] is read below.
      ASSERT_EQ(frames.size(), 1u);
      // Going through unsigned gives the two's complement bytes with well-defined shifts: -8388608
      // becomes 0xFF800000, whose low three bytes go out as 00, 00, 80.
      const auto bits = static_cast<uint32_t>(value);
      for (size_t i = 0; i < f.width; ++i) {
        EXPECT_EQ(frames[0][f.offset + i], static_cast<uint8_t>(bits >> (8 * i))) << i;
      }
    }
  }
}

TEST_F(VardoCommandTest, RealArgumentsAreRefusedOutsideTheFrameOrRepliedAsSent)
{
  // The current limit's 16 bits of hundredths carry 0 to 655.35 A; beyond, 700 A would go out
  // as 44.64 A and 655.36 A as 0. Clamped and truncated values are replied as the frame
  // carries them: a speed in whole percents of -1..1, an angle of 0..360 degrees, a velocity
  // within the int32 of hundredths (motor 2 is inverted, which reaches one hundredth further).
  constexpr uint32_t kCurrent = 14;
  constexpr uint32_t kVelocity = 16;
  constexpr uint32_t kAngle = 23;
  // Rounding differs by word, and the rows pin it down: a speed of 0.57 is cut to 56 percent,
  // while a velocity of 0.125 rpm becomes 13 hundredths. The reply must show the converted value,
  // 0.560000 or 0.130000, not the request.
  const struct Case
  {
    const char * operation;
    Args args;
    const char * reply;  // with success when the frame is given
    // Zero marks a row that must be refused and send nothing; such rows leave the frame empty.
    uint32_t frame_api;
    // Numbers follow the motor byte with the low byte first: 360 degrees is 36000 hundredths,
    // 0x8CA0, so A0 and then 8C. For the inverted motor 2 the largest velocity is negated to
    // -2147483648 hundredths, sent as 00 00 00 80.
    Bytes frame;
  } cases[] = {
    {"set_current_limit", {0, 655.35f}, "motor 0 current limit set to 655.340000 amps", kCurrent,
      bytes({0, 0xFE, 0xFF})},  // 655.35 as a float lies below 655.35: 65534 hundredths
    {"set_current_limit", {0, 2.5f}, "motor 0 current limit set to 2.500000 amps", kCurrent,
      bytes({0, 250, 0})},
    {"set_current_limit", {0, 0.0f}, "motor 0 current limit set to 0.000000 amps", kCurrent,
      bytes({0, 0, 0})},
    {"set_current_limit", {0, 655.36f},
      "value must be between 0 and 655.35, got 655.359985; nothing sent", 0, {}},
    {"set_current_limit", {0, 700.0f},
      "value must be between 0 and 655.35, got 700.000000; nothing sent", 0, {}},
    {"set_current_limit", {0, 1e30f},
      "value must be between 0 and 655.35, got 1000000015047466219876688855040.000000; "
      "nothing sent", 0, {}},
    {"set_current_limit", {0, -1.0f},
      "value must be between 0 and 655.35, got -1.000000; nothing sent", 0, {}},
    {"set_speed", {0, 1e30f}, "motor 0 speed set to 1.000000", api::kSpeed,
      bytes({0, 100, 1, 0})},
    {"set_speed", {3, -2.0f}, "motor 3 speed set to -1.000000", api::kSpeed,
      bytes({3, 100, 0, 1})},
    {"set_speed", {0, 0.57f}, "motor 0 speed set to 0.560000", api::kSpeed,
      bytes({0, 56, 1, 0})},
    {"set_speed", {0, -0.0f}, "motor 0 speed set to -0.000000", api::kSpeed,
      bytes({0, 0, 1, 1})},
    {"set_speed_all", {0, 1e30f}, "all active motors set to 1.000000", api::kSpeed,
      bytes({0, 100, 1, 0})},
    {"set_target_angle", {3, 1e30f}, "motor 3 target angle set to 360.000000 degrees", kAngle,
      bytes({3, 0xA0, 0x8C})},
    {"set_target_angle", {3, -5.0f}, "motor 3 target angle set to 0.000000 degrees", kAngle,
      bytes({3, 0, 0})},
    {"set_target_velocity", {0, 3e38f},
      "motor 0 target velocity set to 21474836.470000 rpm", kVelocity,
      bytes({0, 0xFF, 0xFF, 0xFF, 0x7F})},
    {"set_target_velocity", {2, 3e38f},
      "motor 2 target velocity set to 21474836.480000 rpm", kVelocity,
      bytes({2, 0x00, 0x00, 0x00, 0x80})},
    {"set_target_velocity", {0, 0.125f}, "motor 0 target velocity set to 0.130000 rpm",
      kVelocity, bytes({0, 13, 0, 0, 0})},
  };
  auto & sim = server.sim();
  for (const Case & c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.reply);
    sim.clear_sent_frames();
    const Response reply = call(c.operation, c.args);
    EXPECT_EQ(reply.message, c.reply);
    if (c.frame_api == 0) {
      EXPECT_FALSE(reply.success);
      EXPECT_TRUE(other_than_speed_ids().empty());
      continue;
    }
    EXPECT_TRUE(reply.success);
    if (c.frame_api == api::kSpeed) {
      // Beside the re-send timer's frames.
      EXPECT_GE(count_sent(sim, vardo_id(api::kSpeed), c.frame), 1u);
    } else {
      // These frames are not re-sent by the timer, so exactly one is expected, unlike the speed
      // frames above.
      EXPECT_EQ(sent(sim, vardo_id(c.frame_api)), std::vector<Bytes>{c.frame});
    }
  }
}

TEST_F(VardoCommandTest, UnknownWordsAreRefusedWithTheWordAsSent)
{
  // Matching is exact: another case or a trailing blank makes a word unknown. The quotes in the
  // reply make such a blank visible.
  for (const char * word : {"SET_SPEED", "Enable", "", "set_speed ", "bogus"}) {
    SCOPED_TRACE(word);
    server.sim().clear_sent_frames();
    // Port and value would be valid for set_speed, so only the word itself can cause the refusal.
    const Response reply = call(word, {0, 0.5f});
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.message, std::string("unknown command '") + word + "'");
    EXPECT_TRUE(other_than_speed_ids().empty());
  }
}

TEST_F(VardoCommandTest, ReadingsFollowTheStoredFramesAndTheEncoderSettings)
{
  auto & sim = server.sim();
  inject_int(sim, vardo_id(api::kEncoderCount0), 8);
  // Hundredths of an rpm: 12345 is read back as 123.45.
  inject_int(sim, vardo_id(api::kSpeed0), 12345);
  // Two bytes per motor, low byte first, so motor 3 sits at bytes 6 and 7: 0x3039 is 12345, or
  // 123.45 degrees.
  sim.inject(vardo_id(api::kAbsoluteAngles), {0, 0, 0, 0, 0, 0, 0x39, 0x30});
  sim.inject(vardo_id(api::kLimitSwitches), {0, 1, 0, 0, 0, 0, 0, 0});  // motor 0 reverse

  EXPECT_EQ(call("get_encoder_count", {0}).message, "8");
  EXPECT_EQ(call("get_encoder_distance", {0}).message, "4.000000");  // 0.5 per count
  call("configure_encoder", {0, 0, 0, 0.25f});
  // The same 8 counts now give 8 * 0.25 = 2.0 with no new frame injected, so the new setting
  // applies to a count that had already arrived.
  EXPECT_EQ(call("get_encoder_distance", {0}).message, "2.000000");
  call("invert_encoder_direction", {0});
  // The sign changes on the stored count as well, again without a new frame.
  EXPECT_EQ(call("get_encoder_count", {0}).message, "-8");

  EXPECT_EQ(call("get_rpm", {0}).message, "123.449997");  // the controller's float
  call("invert_motor_rpm", {0});
  EXPECT_EQ(call("get_rpm", {0}).message, "-123.449997");
  EXPECT_EQ(call("get_ostrel_angle", {3}).message, "123.450000");

  // An int_value of 1 selects the reverse switch, which the injected frame shows as closed; 0
  // selects the forward one.
  EXPECT_EQ(call("get_limit_switch", {0, 0, 1}).message, "triggered");
  EXPECT_EQ(call("get_limit_switch", {0, 0, 0}).message, "open");
  // Unlike the words that put an integer into a frame, this one does not refuse a number that is
  // too wide.
  EXPECT_EQ(call("get_limit_switch", {0, 0, 257}).message, "triggered");  // low 8 bits: 1
  EXPECT_EQ(call("get_limit_switch", {0, 0, 2}).message, "open");          // forward
}

TEST_F(VardoCommandTest, ControllerWideWordsReplyAndAct)
{
  auto & sim = server.sim();
  const struct Case
  {
    const char * operation;
    Args args;
    const char * reply;
    // Listed in order of sending with duplicates kept: autotune sends one frame for each of the
    // three active motors. It is empty for set_speed_all because the filter hides speed frames.
    std::vector<uint32_t> frame_ids;
  } cases[] = {
    {"enable", {}, "vardo enabled", {vardo_id(api::kEnable)}},
    {"set_motor_stop_mode", {9, 0, 3}, "stop mode set to 3", {vardo_id(15)}},
    {"set_pid_type", {0, 0, 2}, "pid type set to 2", {vardo_id(api::kPidType)}},
    {"autotune", {}, "autotune started on active motors",
      {vardo_id(api::kAutotuneMotor), vardo_id(api::kAutotuneMotor), vardo_id(api::kAutotuneMotor)}},
    {"set_speed_all", {1, 0.25f}, "all active motors set to 0.250000", {}},
  };
  // set_speed_all must stay the last row: the checks after the loop read the frames sent since the
  // final clear. Its port 1 is inactive and must be ignored.
  for (const Case & c : cases) {
    SCOPED_TRACE(c.operation);
    sim.clear_sent_frames();
    const Response reply = call(c.operation, c.args);
    EXPECT_TRUE(reply.success);
    EXPECT_EQ(reply.message, c.reply);
    EXPECT_EQ(other_than_speed_ids(), c.frame_ids);
  }
  // set_speed_all drove each active motor through its own inversion, and only those.
  // The re-send timer may have sent the stored stop speeds before the command: skip those.
  auto speeds = sent(sim, vardo_id(api::kSpeed));
  // Cuts everything before the first non-zero speed. If no such frame was sent the list becomes
  // empty and the size check below ends the test.
  speeds.erase(
    speeds.begin(), std::find_if(
      speeds.begin(), speeds.end(), [](const Bytes & frame) {return frame[1] != 0;}));
  // Needed before begin() + 3 is used.
  ASSERT_GE(speeds.size(), 3u);
  EXPECT_EQ(
    std::vector<Bytes>(speeds.begin(), speeds.begin() + 3),
    (std::vector<Bytes>{bytes({0, 25, 1, 0}), bytes({2, 25, 0, 1}), bytes({3, 25, 1, 0})}));
  // Covers the later re-sends as well as the first three frames: motor 1 is inactive and must not
  // appear at all.
  for (const Bytes & frame : speeds) {
    EXPECT_NE(frame[0], 1);
  }
}

TEST_F(VardoCommandTest, IdentityAndStatusReadings)
{
  auto & sim = server.sim();
  // Byte 0 is the id, bytes 1 to 3 the firmware version, byte 4 the hardware type, where 1 prints
  // as "Vardo Max", and byte 5 its version.
  sim.inject(vardo_id(api::kInfo), {5, 1, 2, 3, 1, 4, 0, 0});
  // The first two bytes come low byte first, so CD AB reads as ABCD at the end of the first group
  // of the serial number.
  sim.inject(vardo_id(7), {0xCD, 0xAB, 0, 0, 0, 0, 0, 0});
  // Whole degrees and then hundredths: 36 and 50 give 36.5.
  sim.inject(vardo_id(api::kTemperature), {36, 50, 0, 0, 0, 0, 0, 0});
  const struct { const char * operation; const char * reply; } cases[] = {
    {"get_id", "5"},
    {"get_firmware_version", "Firmware Version: [1.2.3]"},
    {"get_hardware_version", "Hardware: Vardo Max, Version: 4"},
    {"get_serial_number", "0000ABCD-00000000-00000000"},
    {"get_controller_temp", "36.500000"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.operation);
    const Response reply = call(c.operation);
    EXPECT_TRUE(reply.success);
    EXPECT_EQ(reply.message, c.reply);
  }
}

// Nothing is injected here, so each reading runs out of answers. Success then means that the word
// was carried out, not that the controller replied; only the text differs.
TEST_F(VardoCommandTest, SilentControllerStillAnswersWithSuccess)
{
  auto & sim = server.sim();
  const auto before = sim.now();
  const Response id = call("get_id");
  EXPECT_TRUE(id.success);
  EXPECT_EQ(id.message, "0");
  // Four information requests, 40 ms apart on the board's clock.
  const auto requests = sim.sent_frames(vardo_id(api::kInfoRequest));
  // Ends the test on a wrong count, since the gaps and the total time below assume four requests.
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].time - requests[i - 1].time, 40ms);
  }
  // Four requests have only three gaps, 120 ms; the total of 160 ms shows that the last request is
  // also waited on before giving up.
  EXPECT_GE(sim.now() - before, 160ms);

  const struct { const char * operation; const char * reply; } cases[] = {
    {"get_firmware_version", "Firmware Version: (read failed)"},
    {"get_hardware_version", "Hardware: (read failed)"},
    {"get_controller_temp", "0.000000"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.operation);
    const Response reply = call(c.operation);
    EXPECT_TRUE(reply.success);
    EXPECT_EQ(reply.message, c.reply);
  }
}

TEST_F(VardoCommandTest, TargetRpmSucceedsOnlyWithAllFourFrames)
{
  auto & sim = server.sim();
  inject_int(sim, vardo_id(api::kTargetSpeed0 + 0), 1000);
  inject_int(sim, vardo_id(api::kTargetSpeed0 + 1), 2000);
  // Motor 2's frame is left out on purpose. Its place in the reply must hold 0.000000, so that
  // motor 3's value stays in fourth position.
  inject_int(sim, vardo_id(api::kTargetSpeed0 + 3), 4000);
  Response reply = call("get_target_rpm");
  EXPECT_FALSE(reply.success);
  EXPECT_EQ(reply.message, "10.000000,20.000000,0.000000,40.000000");

  // The other three frames remain stored, so this single frame completes the set; 3000 hundredths
  // read as 30 rpm.
  inject_int(sim, vardo_id(api::kTargetSpeed0 + 2), 3000);
  reply = call("get_target_rpm");
  EXPECT_TRUE(reply.success);
  EXPECT_EQ(reply.message, "10.000000,20.000000,30.000000,40.000000");
}

TEST_F(VardoCommandTest, WordsSetWhatTheResendTimerKeepsSending)
{
  auto & sim = server.sim();
  // Clears first and then waits, so the frame a word sends directly is not counted. Asking for
  // several copies shows that the timer has stored the speed.
  const auto resent = [&](const Bytes & frame, size_t times) {
      sim.clear_sent_frames();
      return ControlServer::wait_for([&]() {
               return count_sent(sim, vardo_id(api::kSpeed), frame) >= times;
             });
    };

  call("set_speed", {0, 0.6f});
  EXPECT_TRUE(resent(bytes({0, 60, 1, 0}), 3));
  // Closed-loop words leave the open-loop speed in place.
  call("set_target_velocity", {0, 100.0f});
  EXPECT_TRUE(resent(bytes({0, 60, 1, 0}), 3));
  call("stop", {0});
  EXPECT_TRUE(resent(bytes({0, 0, 1, 1}), 3));
  // Looks at the frames since the clear inside resent: once stopped, the old 60 percent must not
  // come back even once.
  EXPECT_EQ(count_sent(sim, vardo_id(api::kSpeed), bytes({0, 60, 1, 0})), 0u);

  // Disabled: set_speed still sends at once, but nothing is re-sent until enable.
  sim.clear_sent_frames();
  const Response disabled = call("disable");
  EXPECT_TRUE(disabled.success);
  EXPECT_EQ(disabled.message, "vardo disabled");
  // Disabling sends the frame three times; repeats made by the board itself are not part of this
  // list.
  EXPECT_EQ(sent(sim, vardo_id(api::kDisable)).size(), 3u);
  sim.clear_sent_frames();
  EXPECT_EQ(call("set_speed", {0, 0.3f}).message, "motor 0 speed set to 0.300000");
  // That something is not sent cannot be polled for, so the test waits a fixed time in which
  // re-sends would show up.
  std::this_thread::sleep_for(150ms);
  // Exactly one frame: the direct one from set_speed, with no stored speeds from the timer for any
  // motor.
  EXPECT_EQ(sent(sim, vardo_id(api::kSpeed)), std::vector<Bytes>{bytes({0, 30, 1, 0})});

  call("enable");
  // The speed given while disabled was stored, so 30 percent is what the timer sends once enabled,
  // not the earlier stop.
  EXPECT_TRUE(resent(bytes({0, 30, 1, 0}), 3));
  EXPECT_GE(count_sent(sim, vardo_id(api::kSpeed), bytes({2, 0, 1, 1})), 1u);  // cleared by disable
}

TEST_F(VardoCommandTest, DisableAndEnableEachEndTheOthersRepetition)
{
  // The board repeats a periodic frame until its identifier is handed over again with
  // period 0: a disabled controller must receive no more enables, an enabled one no more
  // disables, and neither once the node is gone.
  auto & sim = server.sim();
  // Reads the board's current list of periodic frames, not the history of sent ones, so each call
  // shows what would go on repeating from now on.
  const auto repeating = [&sim] {
      std::vector<uint32_t> ids;
      for (const auto & p : sim.periodic_sends()) {
        ids.push_back(p.message.messageID);
      }
      return ids;
    };
  const std::vector<uint32_t> enable{vardo_id(api::kEnable)};
  const std::vector<uint32_t> disable{vardo_id(api::kDisable)};
  ASSERT_EQ(repeating(), enable);  // left by the start-up
  // Covers both changes of state and a second disable in a row, which must leave one entry and not
  // two.
  for (const char * word : {"disable", "enable", "disable", "disable", "enable"}) {
    SCOPED_TRACE(word);
    ASSERT_TRUE(call(word).success);
    EXPECT_EQ(repeating(), std::string(word) == "enable" ? enable : disable);
  }
  // The loop ends enabled, so this makes disable the repeating frame before the node goes and
  // shows that it too is ended.
  ASSERT_TRUE(call("disable").success);
  // Only the nodes are released; the simulated board stays available, which lets its periodic list
  // be read afterwards.
  server.release_nodes();
  EXPECT_TRUE(repeating().empty());
}
