// Motor controller driver: the frame of every motor command (identifier and all 8 bytes),
// the clamps, conversions and their precision, software inversion, and the arguments that
// send nothing.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "console_capture.hpp"
#include "korvane_driver/vardo.hpp"
#include "qrxpi_hal/QRXPi.h"
#include "qrxpi_hal/sim/sim_board.hpp"

using korvane_driver::Vardo;
using korvane_driver::testing::ConsoleCapture;

namespace {

using Bytes = std::array<uint8_t, 8>;
using Action = std::function<void(Vardo &)>;

// Runs motor commands against a simulated board and compares the CAN frames recorded there with
// written-out ids and bytes. The fixture builds board and driver and discards start-up frames, so
// what is recorded belongs to the command under test; table loops call renew() to repeat that for
// a row. The two tables split arguments by outcome: one frame, with the value clamped or converted
// where needed, or no frame. The other tests cover the four-motor speed call, inversion,
// disabling, send failures and other device numbers. The NaN constants feed the not-a-number rows.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// Copies the 8 data bytes whatever dataSize says, so bytes a command leaves unset take part in the
// comparison too.
Bytes bytes_of(const sQRXCANMessage & m)
{
  Bytes b{};
  for (size_t i = 0; i < 8; ++i) {
    b[i] = m.data[i];
  }
  return b;
}

// Each case gets a fresh driver for device 5 on a fresh board, so inversion flags set by
// one case cannot leak into the next.
class VardoCommandTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    board = std::make_shared<QRXPi>(false, 50);
    sim = qrx::sim::board_of(*board);
    ConsoleCapture quiet;
    driver = std::make_unique<Vardo>(5, 1000, 0.25f, board);
    quiet.text();
    // Has to come after the driver is built: any frame its constructor sends would otherwise be
    // counted, and the one-frame rows would fail.
    sim->clear_sent_frames();
  }

  // Googletest runs SetUp once per test, not once per table row, so loops call this to get a new
  // driver and an empty frame record.
  void renew() { TearDown(); SetUp(); }
  // The driver is released before the board it was built on. After renew() the framework still
  // calls this once more at the end of the test.
  void TearDown() override { driver.reset(); sim.reset(); board.reset(); }

  std::shared_ptr<QRXPi> board;
  std::shared_ptr<qrx::sim::Board> sim;
  std::unique_ptr<Vardo> driver;
};

// The id is for device 5, which sits in the low six bits: 0x020C0085 is 0x020C0080 plus 5. Bytes a
// row does not list are zero through aggregate initialisation, so {3} demands 3 followed by seven
// zeros.
struct FrameCase
{
  const char * name;
  Action act;
  uint32_t id;
  Bytes bytes;
};

TEST_F(VardoCommandTest, EachCommandSendsOneFrame)
{
  // Called inside the action because renew() hands each row a driver without inversion. It must
  // send nothing itself, or the one-frame check would fail.
  const Action invert2 = [](Vardo & v) {v.InvertMotorDirection(2);};
  // Wide numbers go out low byte first. Speed bytes are motor, percent, forward, reverse, with
  // both direction bytes 1 for a stop. Current 12.345 becomes 1234, or 0x04D2, sent as D2 04; 700
  // becomes 70000, whose low 16 bits are 4464, or 0x1170. Velocity 10 on inverted motor 2 becomes
  // -1000, sent as 18 FC FF FF. Angle 400 is clamped to 360, and 36000 is 0x8CA0. Sensor delays 0
  // and 4 go out as 5. A wheel of 0.0105 m is 10.5 mm and rounds to 11.
  const FrameCase cases[] = {
    // Open-loop speed.
    {"speed half", [](Vardo & v) {v.SetSpeed(1, 0.5);}, 0x020C0085, {1, 50, 1, 0}},
    {"speed reverse quarter", [](Vardo & v) {v.SetSpeed(1, -0.25);}, 0x020C0085, {1, 25, 0, 1}},
    {"speed zero", [](Vardo & v) {v.SetSpeed(1, 0.0);}, 0x020C0085, {1, 0, 1, 1}},
    {"speed negative zero", [](Vardo & v) {v.SetSpeed(1, -0.0);}, 0x020C0085, {1, 0, 1, 1}},
    {"speed above one", [](Vardo & v) {v.SetSpeed(1, 2.0);}, 0x020C0085, {1, 100, 1, 0}},
    {"speed below minus one", [](Vardo & v) {v.SetSpeed(3, -3.0);}, 0x020C0085, {3, 100, 0, 1}},
    // Double precision: 0.29 * 100 is 28.999..., 0.53 * 100 is 53.000...
    {"speed 0.29", [](Vardo & v) {v.SetSpeed(0, 0.29);}, 0x020C0085, {0, 28, 1, 0}},
    {"speed 0.53", [](Vardo & v) {v.SetSpeed(0, 0.53);}, 0x020C0085, {0, 53, 1, 0}},
    {"speed tiny", [](Vardo & v) {v.SetSpeed(0, 0.004);}, 0x020C0085, {0, 0, 1, 0}},
    {"speed not a number stops", [](Vardo & v) {v.SetSpeed(0, kNaN);}, 0x020C0085, {0, 0, 1, 1}},
    {"speed inverted", [&](Vardo & v) {invert2(v); v.SetSpeed(2, 0.3);}, 0x020C0085,
      {2, 30, 0, 1}},
    {"speed inverted reverse", [&](Vardo & v) {invert2(v); v.SetSpeed(2, -1.5);}, 0x020C0085,
      {2, 100, 1, 0}},
    {"speed inverted zero", [&](Vardo & v) {invert2(v); v.SetSpeed(2, 0.0);}, 0x020C0085,
      {2, 0, 1, 1}},
    {"speed other motor not inverted", [&](Vardo & v) {invert2(v); v.SetSpeed(1, 0.3);},
      0x020C0085, {1, 30, 1, 0}},
    {"rpm sign does not invert the command",
      [](Vardo & v) {v.InvertMotorRPM(0); v.InvertEncoderDirection(0); v.SetSpeed(0, 0.3);},
      0x020C0085, {0, 30, 1, 0}},

    {"disable motor", [](Vardo & v) {v.DisableMotor(3);}, 0x020C00C5, {3}},
    {"reset encoder", [](Vardo & v) {v.ResetEncoder(3);}, 0x020C0345, {3}},
    {"reset encoder any motor byte", [](Vardo & v) {v.ResetEncoder(9);}, 0x020C0345, {9}},

    // Current limit: single precision, truncated, low 16 bits.
    {"current 1.5", [](Vardo & v) {v.SetCurrentLimit(0, 1.5f);}, 0x020C0385, {0, 150, 0}},
    {"current negative", [](Vardo & v) {v.SetCurrentLimit(0, -2.0f);}, 0x020C0385, {0, 0, 0}},
    {"current 0.29", [](Vardo & v) {v.SetCurrentLimit(2, 0.29f);}, 0x020C0385, {2, 29, 0}},
    {"current 0.01", [](Vardo & v) {v.SetCurrentLimit(1, 0.01f);}, 0x020C0385, {1, 1, 0}},
    {"current 12.345", [](Vardo & v) {v.SetCurrentLimit(3, 12.345f);}, 0x020C0385,
      {3, 0xD2, 0x04}},
    {"current wraps at 16 bits", [](Vardo & v) {v.SetCurrentLimit(0, 700.0f);}, 0x020C0385,
      {0, 0x70, 0x11}},
    {"current not a number", [](Vardo & v) {v.SetCurrentLimit(0, kNaNf);}, 0x020C0385,
      {0, 0, 0}},
    {"current infinite", [](Vardo & v) {
        // Infinity has no low 16 bits to keep, so it goes out as 0, unlike the finite 700, which
        // wraps.
        v.SetCurrentLimit(0, std::numeric_limits<float>::infinity());
      }, 0x020C0385, {0, 0, 0}},

    {"stop mode", [](Vardo & v) {v.SetMotorStopMode(7);}, 0x020C03C5, {7}},

    // Target velocity: single precision, halves away from zero.
    {"velocity half up", [](Vardo & v) {v.SetTargetVelocity(0, 0.125f);}, 0x020C0405,
      {0, 13, 0, 0, 0}},
    {"velocity half down", [](Vardo & v) {v.SetTargetVelocity(0, -0.125f);}, 0x020C0405,
      {0, 0xF3, 0xFF, 0xFF, 0xFF}},
    // 0.005f * 100 rounds to exactly 0.5 in single precision (0.49999998... in double).
    {"velocity single precision", [](Vardo & v) {v.SetTargetVelocity(1, 0.005f);}, 0x020C0405,
      {1, 1, 0, 0, 0}},
    {"velocity large", [](Vardo & v) {v.SetTargetVelocity(3, 1500.5f);}, 0x020C0405,
      {3, 0x22, 0x4A, 0x02, 0x00}},
    {"velocity inverted", [&](Vardo & v) {invert2(v); v.SetTargetVelocity(2, 10.0f);},
      0x020C0405, {2, 0x18, 0xFC, 0xFF, 0xFF}},
    {"velocity saturates", [](Vardo & v) {v.SetTargetVelocity(0, 1e30f);}, 0x020C0405,
      {0, 0xFF, 0xFF, 0xFF, 0x7F}},
    {"velocity not a number", [](Vardo & v) {v.SetTargetVelocity(0, kNaNf);}, 0x020C0405,
      {0, 0, 0, 0, 0}},

    // Target distance: low 24 bits, never inverted.
    {"distance minus one", [](Vardo & v) {v.SetTargetDistance(0, -1);}, 0x020C0445,
      {0, 0xFF, 0xFF, 0xFF, 0}},
    {"distance low 24 bits", [](Vardo & v) {v.SetTargetDistance(1, 0x12345678);}, 0x020C0445,
      {1, 0x78, 0x56, 0x34, 0}},
    {"distance not inverted", [&](Vardo & v) {invert2(v); v.SetTargetDistance(2, 100);},
      0x020C0445, {2, 100, 0, 0, 0}},

    {"encoder resolution", [](Vardo & v) {v.SetEncoderResolution(1, 4096);}, 0x020C0485,
      {1, 0x00, 0x10}},
    {"encoder resolution max", [](Vardo & v) {v.SetEncoderResolution(3, 65535);}, 0x020C0485,
      {3, 0xFF, 0xFF}},
    {"current limit mode on", [](Vardo & v) {v.SetCurrentLimitMode(0, 5);}, 0x020C04C5, {0, 1}},
    {"current limit mode off", [](Vardo & v) {v.SetCurrentLimitMode(2, 0);}, 0x020C04C5,
      {2, 0}},

    // PID type: all motors as 0xFF, and the same guard byte in both frames.
    {"pid type all", [](Vardo & v) {v.SetPIDType(2);}, 0x020C0505, {0xFF, 2, 0xA5}},
    {"pid type zero", [](Vardo & v) {v.SetPIDType(0);}, 0x020C0505, {0xFF, 0, 0xA5}},
    {"pid type one motor", [](Vardo & v) {v.SetMotorPIDType(3, 1);}, 0x020C0505, {3, 1, 0xA5}},

    {"autotune all", [](Vardo & v) {v.AutotuneAll("+-+-");}, 0x020C0545, {'+', '-', '+', '-'}},
    {"autotune other characters", [](Vardo & v) {v.AutotuneAll("xx-x");}, 0x020C0545,
      {'+', '+', '-', '+'}},
    {"autotune reads four only", [](Vardo & v) {v.AutotuneAll("----+");}, 0x020C0545,
      {'-', '-', '-', '-'}},
    {"autotune short text", [](Vardo & v) {v.AutotuneAll("-");}, 0x020C0545,
      {'-', '+', '+', '+'}},
    {"autotune null", [](Vardo & v) {v.AutotuneAll(nullptr);}, 0x020C0545, {}},

    {"sensitivity", [](Vardo & v) {v.SetSensitivity(0, 10);}, 0x020C0585, {0, 10}},

    // Target angle: clamped to 0..360, hundredths truncated in double precision.
    {"angle above", [](Vardo & v) {v.SetTargetAngle(3, 400.0);}, 0x020C05C5, {3, 0xA0, 0x8C}},
    {"angle below", [](Vardo & v) {v.SetTargetAngle(3, -5.0);}, 0x020C05C5, {3, 0, 0}},
    {"angle ninety", [](Vardo & v) {v.SetTargetAngle(1, 90.0);}, 0x020C05C5, {1, 0x28, 0x23}},
    {"angle truncated", [](Vardo & v) {v.SetTargetAngle(0, 1.13);}, 0x020C05C5, {0, 112, 0}},
    {"angle not a number", [](Vardo & v) {v.SetTargetAngle(0, kNaN);}, 0x020C05C5, {0, 0, 0}},

    {"hold", [](Vardo & v) {v.SetPositionHold(1, true);}, 0x020C0605, {1, 1}},
    {"release", [](Vardo & v) {v.SetPositionHold(1, false);}, 0x020C0605, {1, 0}},

    {"sensor delay zero", [](Vardo & v) {v.SetCANSensorOsDelay(0);}, 0x020C0685, {5, 0}},
    {"sensor delay four", [](Vardo & v) {v.SetCANSensorOsDelay(4);}, 0x020C0685, {5, 0}},
    {"sensor delay seven", [](Vardo & v) {v.SetCANSensorOsDelay(7);}, 0x020C0685, {7, 0}},
    {"sensor delay wide", [](Vardo & v) {v.SetCANSensorOsDelay(0x1234);}, 0x020C0685,
      {0x34, 0x12}},

    {"autotune motor", [](Vardo & v) {v.AutotuneMotor(2);}, 0x020C06C5, {2}},
    {"ramp profile", [](Vardo & v) {v.SetRampProfile(1);}, 0x020C0705, {1}},

    // Wheel diameter: clamped to 0.01..1.0 m, nearest millimetre.
    {"wheel zero", [](Vardo & v) {v.SetWheelDiameter(0.0f);}, 0x020C0745, {10, 0}},
    {"wheel large", [](Vardo & v) {v.SetWheelDiameter(2.0f);}, 0x020C0745, {0xE8, 0x03}},
    {"wheel rounds", [](Vardo & v) {v.SetWheelDiameter(0.1524f);}, 0x020C0745, {152, 0}},
    {"wheel half millimetre", [](Vardo & v) {v.SetWheelDiameter(0.0105f);}, 0x020C0745,
      {11, 0}},
    {"wheel not a number", [](Vardo & v) {v.SetWheelDiameter(kNaNf);}, 0x020C0745, {10, 0}},

    // Autotune distance: clamped to 0.5..5.0 m, nearest tenth.
    {"autotune distance small", [](Vardo & v) {v.SetAutotuneDistance(0.1f);}, 0x020C0785, {5}},
    {"autotune distance one", [](Vardo & v) {v.SetAutotuneDistance(1.0f);}, 0x020C0785, {10}},
    {"autotune distance rounds", [](Vardo & v) {v.SetAutotuneDistance(1.25f);}, 0x020C0785,
      {13}},
    {"autotune distance large", [](Vardo & v) {v.SetAutotuneDistance(9.0f);}, 0x020C0785, {50}},

    // Set-up of the encoder resets it.
    {"setup encoder", [](Vardo & v) {v.SetupEncoder(1);}, 0x020C0345, {1}},
  };
  for (const FrameCase & c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the frame of the row before would still be recorded, and the count would be 2.
    renew();
    c.act(*driver);
    const auto sent = sim->sent_frames();
    // Ends the test on a wrong count, since the lines below index the first frame.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message.messageID, c.id);
    // The frame length is 8 even where a command uses a single byte, as disable motor does.
    EXPECT_EQ(sent[0].message.dataSize, 8);
    EXPECT_EQ(sent[0].period_ms, 0);
    EXPECT_EQ(bytes_of(sent[0].message), c.bytes);
  }
}

TEST_F(VardoCommandTest, ArgumentsOutOfRangeSendNothing)
{
  // Motors run from 0 to 3, PID types to 2, sensitivity to 10 and ramp profiles to 1. A value
  // beyond that drops the command, whereas a speed or an angle is clamped. ResetEncoder() is not
  // listed because it sends motor byte 9 as given, as the table above shows. InvertMotor(9) names
  // no motor and must still pass without a frame.
  const std::pair<const char *, Action> cases[] = {
    {"speed motor 4", [](Vardo & v) {v.SetSpeed(4, 0.5);}},
    {"speed motor 255", [](Vardo & v) {v.SetSpeed(255, 0.5);}},
    {"disable motor 4", [](Vardo & v) {v.DisableMotor(4);}},
    {"current limit motor 4", [](Vardo & v) {v.SetCurrentLimit(4, 1.0f);}},
    {"target velocity motor 4", [](Vardo & v) {v.SetTargetVelocity(4, 1.0f);}},
    {"target distance motor 4", [](Vardo & v) {v.SetTargetDistance(4, 1);}},
    {"encoder resolution motor 4", [](Vardo & v) {v.SetEncoderResolution(4, 1024);}},
    {"current limit mode motor 4", [](Vardo & v) {v.SetCurrentLimitMode(4, 1);}},
    {"pid type 3", [](Vardo & v) {v.SetPIDType(3);}},
    {"motor pid type motor 4", [](Vardo & v) {v.SetMotorPIDType(4, 1);}},
    {"motor pid type 3", [](Vardo & v) {v.SetMotorPIDType(0, 3);}},
    {"sensitivity 11", [](Vardo & v) {v.SetSensitivity(0, 11);}},
    {"sensitivity motor 4", [](Vardo & v) {v.SetSensitivity(4, 5);}},
    {"target angle motor 4", [](Vardo & v) {v.SetTargetAngle(4, 90.0);}},
    {"position hold motor 4", [](Vardo & v) {v.SetPositionHold(4, true);}},
    {"autotune motor 4", [](Vardo & v) {v.AutotuneMotor(4);}},
    {"ramp profile 2", [](Vardo & v) {v.SetRampProfile(2);}},
    // Set-up calls that only change the driver's own state.
    {"configure encoder", [](Vardo & v) {v.ConfigureEncoder(0, 0.1);}},
    {"inversions", [](Vardo & v) {v.InvertMotor(0); v.InvertMotor(9);}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.first);
    renew();
    c.second(*driver);
    EXPECT_TRUE(sim->sent_frames().empty());
  }
}

TEST_F(VardoCommandTest, SpeedAllSendsFourForwardFramesWithoutInversion)
{
  struct Case
  {
    double speed;
    uint8_t percent;
  };
  // Speeds are limited to 0..1 and cut to whole percent: -0.4 gives 0 rather than reverse, 1.7
  // gives 100, and 0.29 gives 28 because 0.29 * 100 lies just under 29. Not a number gives 0.
  const Case cases[] = {{-0.4, 0}, {0.0, 0}, {0.5, 50}, {1.7, 100}, {0.29, 28}, {kNaN, 0}};
  for (const Case & c : cases) {
    SCOPED_TRACE(c.speed);
    renew();
    // Motor 1 is inverted so that its frame would differ if the call took inversion into account.
    driver->InvertMotor(1);
    driver->SetSpeedAll(c.speed);
    const auto sent = sim->sent_frames();
    ASSERT_EQ(sent.size(), 4u);
    // Frame m must carry motor m, so the order of sending is part of the check.
    for (uint8_t m = 0; m < 4; ++m) {
      SCOPED_TRACE(m);
      EXPECT_EQ(sent[m].message.messageID, 0x020C0085u);
      EXPECT_EQ(sent[m].period_ms, 0);
      // At zero speed this call still sends forward 1 and reverse 0, while SetSpeed() at zero sets
      // both bytes.
      EXPECT_EQ(bytes_of(sent[m].message), (Bytes{m, c.percent, 1, 0, 0, 0, 0, 0}));
    }
  }
}

TEST_F(VardoCommandTest, InvertingTwiceKeepsTheMotorInverted)
{
  driver->InvertMotor(0);
  driver->InvertMotor(0);
  driver->InvertMotorDirection(0);
  driver->SetSpeed(0, 0.5);
  const auto sent = sim->sent_frames();
  // The inversion calls add no frame, so the one recorded is the speed: 50 percent with forward 0
  // and reverse 1.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(bytes_of(sent[0].message), (Bytes{0, 50, 0, 1, 0, 0, 0, 0}));
}

TEST_F(VardoCommandTest, CommandsStillGoOutAfterDisabling)
{
  // The driver keeps no enabled state: what the controller does with a command while
  // disabled is its own affair.
  driver->Enable(false);
  // Drops whatever Enable(false) sent, so the frame checked below comes from SetSpeed().
  sim->clear_sent_frames();
  driver->SetSpeed(0, 0.5);
  const auto sent = sim->sent_frames(0x020C0085);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(bytes_of(sent[0].message), (Bytes{0, 50, 1, 0, 0, 0, 0, 0}));
}

TEST_F(VardoCommandTest, CommandsOnAFailingBusAreDroppedQuietly)
{
  // Set after SetUp has built the driver, so construction is not affected. The failure has to last
  // beyond the first send, since several follow.
  sim->fail_next(qrx::sim::Call::SendMessage, QRXERR_CAN_MODE, qrx::sim::kAlways);
  ConsoleCapture cap;
  driver->SetSpeed(0, 0.5);
  driver->SetSpeedAll(0.5);
  driver->SetTargetVelocity(0, 10.0f);
  // The calls must come back without printing or throwing. A failed send is not recorded, so the
  // frame list stays empty as well.
  EXPECT_EQ(cap.text(), "");
  EXPECT_TRUE(sim->sent_frames().empty());
}

TEST_F(VardoCommandTest, OtherDeviceNumbersAddressTheirOwnController)
{
  struct Case
  {
    unsigned char device;
    uint32_t speed_id;
    uint32_t angle_id;
  };
  // The device number is added to the command's base id: 0x020C0080 + 63 is 0x020C00BF, and
  // 0x020C05C0 + 63 is 0x020C05FF. With 63 the low six bits are all set.
  const Case cases[] = {{1, 0x020C0081, 0x020C05C1}, {63, 0x020C00BF, 0x020C05FF}};
  for (const Case & c : cases) {
    SCOPED_TRACE(static_cast<int>(c.device));
    // A board of its own keeps the fixture's device 5 driver out of the frame counts.
    auto pi = std::make_shared<QRXPi>(false, 50);
    auto s = qrx::sim::board_of(*pi);
    ConsoleCapture quiet;
    Vardo v(c.device, 1000, 1.0f, pi);
    quiet.text();
    s->clear_sent_frames();
    v.SetSpeed(0, 0.5);
    v.SetTargetAngle(0, 1.0);
    EXPECT_EQ(s->sent_frames(c.speed_id).size(), 1u);
    EXPECT_EQ(s->sent_frames(c.angle_id).size(), 1u);
    // The total of 2 rules out a further frame under another id.
    EXPECT_EQ(s->sent_frames().size(), 2u);
  }
}

}  // namespace
