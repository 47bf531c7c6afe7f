// Motor controller driver: the telemetry readers over frames injected from the bus, with
// fresh, stale and missing frames, inversion, and the motor-to-identifier mapping.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>

#include "console_capture.hpp"
#include "korvane_driver/vardo.hpp"
#include "qrxpi_hal/QRXPi.h"
#include "qrxpi_hal/sim/sim_board.hpp"

using namespace std::chrono_literals;
using korvane_driver::Vardo;
using korvane_driver::testing::ConsoleCapture;

namespace {

// Telemetry identifiers of device 5.
constexpr uint32_t kAngles = 0x020C0905;
// The low six bits hold the device number and the bits above them count up by one per motor, so
// neighbouring motors are 0x40 apart: 0x0945 is 37 x 64 + 5. Counts take 37 to 40 and speeds
// follow directly at 41, which is why a motor index of 4 must be refused before an identifier is
// built from it.
constexpr uint32_t kCount[4] = {0x020C0945, 0x020C0985, 0x020C09C5, 0x020C0A05};
constexpr uint32_t kSpeed[4] = {0x020C0A45, 0x020C0A85, 0x020C0AC5, 0x020C0B05};
constexpr uint32_t kLimits = 0x020C0B45;
constexpr uint32_t kTarget[4] = {0x020C0C05, 0x020C0C45, 0x020C0C85, 0x020C0CC5};

// Each test gets its own board, simulation and driver, so injected frames, inversions and tick
// distances do not carry over from one test to the next.
class VardoTelemetryTest : public ::testing::Test {
protected:
  VardoTelemetryTest()
  : board(std::make_shared<QRXPi>(false, 50)), sim(qrx::sim::board_of(*board))
  {
    ConsoleCapture quiet;
    driver = std::make_unique<Vardo>(5, 1000, 0.5f, board);
    quiet.text();
    // Drops whatever construction put on the bus, so that a later check for no sent frames speaks
    // for the test's own calls alone.
    sim->clear_sent_frames();
  }

  // A little-endian int32 in bytes 0..3.
  void inject_int(uint32_t id, int32_t value)
  {
    // Going through unsigned keeps the two's complement bit pattern and makes the shifts well
    // defined for negative values: -250 becomes 0xFFFFFF06 and is sent as 06 FF FF FF.
    const uint32_t u = static_cast<uint32_t>(value);
    sim->inject(id, {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
        static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24), 0, 0, 0, 0});
  }

  // The declaration order matters: sim is initialised from board, and driver, declared last, is
  // destroyed before both.
  std::shared_ptr<QRXPi> board;
  std::shared_ptr<qrx::sim::Board> sim;
  std::unique_ptr<Vardo> driver;
};

// --- Encoder counts and distances ---

TEST_F(VardoTelemetryTest, EncoderCountAndDistanceWithInversion)
{
  inject_int(kCount[0], 500);
  driver->ConfigureEncoder(0, 0.01);
  EXPECT_EQ(driver->GetEncoderCount(0), 500);
  EXPECT_EQ(driver->GetEncoderDistance(0), 5.0);

  // Inversion applies when a value is read: the frame injected earlier now gives -500 without a
  // new one arriving.
  driver->InvertEncoderDirection(0);
  EXPECT_EQ(driver->GetEncoderCount(0), -500);
  EXPECT_EQ(driver->GetEncoderDistance(0), -5.0);

  // Motor direction and rpm sign do not touch the encoder.
  inject_int(kCount[1], 500);
  driver->InvertMotorDirection(1);
  driver->InvertMotorRPM(1);
  EXPECT_EQ(driver->GetEncoderCount(1), 500);
  EXPECT_TRUE(sim->sent_frames().empty());  // readers never ask
}

TEST_F(VardoTelemetryTest, EncoderReadersWithoutFrameOrForMotorAboveThree)
{
  driver->ConfigureEncoder(2, 0.01);
  EXPECT_EQ(driver->GetEncoderCount(2), 0);
  EXPECT_EQ(driver->GetEncoderDistance(2), 0.0);
  EXPECT_EQ(driver->GetEncoderCount(7), 0);
  // The distance reader answers -1.0 for a motor that does not exist, but 0.0 for a valid motor
  // without a frame; the count reader gives 0 for both.
  EXPECT_EQ(driver->GetEncoderDistance(7), -1.0);

  // API 41 (the speed of motor 0) is where a fifth encoder frame would sit.
  inject_int(kSpeed[0], 1234);
  EXPECT_EQ(driver->GetEncoderCount(4), 0);
  double distance = 3.0;
  bool fresh = false;
  EXPECT_FALSE(driver->GetEncoderDistanceFresh(4, distance, fresh, nullptr));
  EXPECT_EQ(distance, 3.0);
}

TEST_F(VardoTelemetryTest, EachMotorReadsItsOwnEncoderFrame)
{
  for (unsigned char m = 0; m < 4; ++m) {
    // Different counts per motor, 100 to 400, make a reader that picks a neighbour's frame show
    // up.
    inject_int(kCount[m], 100 * (m + 1));
    driver->ConfigureEncoder(m, 0.5);
  }
  for (unsigned char m = 0; m < 4; ++m) {
    SCOPED_TRACE(static_cast<int>(m));
    EXPECT_EQ(driver->GetEncoderCount(m), 100 * (m + 1));
    EXPECT_EQ(driver->GetEncoderDistance(m), 50.0 * (m + 1));
  }
}

TEST_F(VardoTelemetryTest, DistancePerTickDefaultsToZeroAndSetupUsesTheConstructorValue)
{
  inject_int(kCount[0], 40);
  inject_int(kCount[1], 40);
  // The 0.5 given to the constructor has no effect on a motor until SetupEncoder is called for it,
  // so 40 ticks still give 0.0 here.
  EXPECT_EQ(driver->GetEncoderDistance(0), 0.0);
  driver->SetupEncoder(1);
  EXPECT_EQ(driver->GetEncoderDistance(1), 20.0);  // 40 x 0.5
  driver->ConfigureEncoder(9, 3.0);  // ignored
  EXPECT_EQ(driver->GetEncoderDistance(0), 0.0);
}

// An int32 has no positive counterpart for -2147483648, and plain signed negation of it is
// undefined behaviour. The expected result is the wrapped one, the same value again.
TEST_F(VardoTelemetryTest, InvertingTheMostNegativeCountDoesNotOverflow)
{
  inject_int(kCount[3], std::numeric_limits<int32_t>::min());
  driver->InvertEncoderDirection(3);
  EXPECT_EQ(driver->GetEncoderCount(3), std::numeric_limits<int32_t>::min());
}

// Without a frame the call returns false and leaves distance and stamp as they were, which the odd
// starting values 42.0 and 9 make visible.
TEST_F(VardoTelemetryTest, EncoderDistanceFreshness)
{
  driver->ConfigureEncoder(1, 0.25);
  driver->InvertEncoderDirection(1);
  double distance = 42.0;
  bool fresh = false;
  unsigned long stamp = 9;
  EXPECT_FALSE(driver->GetEncoderDistanceFresh(1, distance, fresh, &stamp));
  EXPECT_EQ(distance, 42.0);
  EXPECT_FALSE(fresh);
  EXPECT_EQ(stamp, 9u);

  sim->advance(2ms);
  inject_int(kCount[1], 8);
  EXPECT_TRUE(driver->GetEncoderDistanceFresh(1, distance, fresh, &stamp));
  EXPECT_EQ(distance, -2.0);
  EXPECT_TRUE(fresh);
  // Stamps are in microseconds. The simulated clock stands at 20 ms once the fixture is built, so
  // the 2 ms advance gives 20000 + 2000.
  EXPECT_EQ(stamp, 22000u);

  // Resetting the variable proves that the second call writes the value again, rather than leaving
  // the first result in place.
  distance = 0.0;
  EXPECT_TRUE(driver->GetEncoderDistanceFresh(1, distance, fresh, nullptr));
  EXPECT_EQ(distance, -2.0);  // stale frames still give their value
  EXPECT_FALSE(fresh);

  // The test does not advance the clock before this frame, yet it must count as fresh: 12 x 0.25,
  // inverted, is -3.0.
  inject_int(kCount[1], 12);
  EXPECT_TRUE(driver->GetEncoderDistanceFresh(1, distance, fresh, nullptr));
  EXPECT_EQ(distance, -3.0);
  EXPECT_TRUE(fresh);
}

// --- Speeds ---

TEST_F(VardoTelemetryTest, SpeedInRpmWithSignInversion)
{
  // Speeds travel as hundredths of an rpm, so -250 reads as -2.5.
  inject_int(kSpeed[0], -250);
  EXPECT_EQ(driver->GetRPM(0), -2.5f);
  driver->InvertMotorRPM(0);
  EXPECT_EQ(driver->GetRPM(0), 2.5f);

  // Motor direction and encoder direction do not touch the reading.
  inject_int(kSpeed[2], 12345);
  driver->InvertMotorDirection(2);
  driver->InvertEncoderDirection(2);
  EXPECT_EQ(driver->GetRPM(2), 123.45f);

  // New frames replace the earlier ones. Motor 0 is still inverted from above, so the checks use
  // motors 1 and 3, whose signs were left alone.
  for (unsigned char m = 0; m < 4; ++m) {
    inject_int(kSpeed[m], 1000 * (m + 1));
  }
  EXPECT_EQ(driver->GetRPM(1), 20.0f);
  EXPECT_EQ(driver->GetRPM(3), 40.0f);
}

// Speeds are divided in single precision: 16777217 becomes the float 16777216 before the
// division, so 167772.15625 (a double-precision division would give 167772.171875).
TEST_F(VardoTelemetryTest, SpeedsAreDividedInSinglePrecision)
{
  // 16777217 is 2^24 + 1, the first positive integer a float cannot hold. Floats near 167772 lie
  // 1/64 apart, so 167772.16 rounds to 167772.15625 and 167772.17 to 167772.171875, and an exact
  // comparison can tell the two ways of dividing apart.
  inject_int(kSpeed[1], 16777217);
  inject_int(kTarget[1], -16777217);
  EXPECT_EQ(driver->GetRPM(1), 167772.15625f);
  EXPECT_EQ(driver->GetTargetRPM(1), -167772.15625f);
}

TEST_F(VardoTelemetryTest, TryGetRpm)
{
  float rpm = 7.0f;
  EXPECT_FALSE(driver->TryGetRPM(0, nullptr));
  EXPECT_FALSE(driver->TryGetRPM(0, &rpm));
  EXPECT_EQ(rpm, 0.0f);  // cleared even without a frame
  EXPECT_EQ(driver->GetRPM(0), 0.0f);

  inject_int(kSpeed[3], 3);
  EXPECT_TRUE(driver->TryGetRPM(3, &rpm));
  // Exact equality holds because 3 and 100 are exact floats and their quotient is rounded just as
  // the literal is.
  EXPECT_EQ(rpm, 0.03f);

  inject_int(kSpeed[0], 500);  // where a fifth motor's frame is not
  rpm = 7.0f;
  EXPECT_FALSE(driver->TryGetRPM(4, &rpm));
  EXPECT_EQ(rpm, 0.0f);
  // 4 and 200 are both multiples of four, so an index wrapped onto the four motors would land on
  // motor 0 and read 5.0 instead of 0.0.
  EXPECT_EQ(driver->GetRPM(200), 0.0f);
}

TEST_F(VardoTelemetryTest, RpmFreshness)
{
  float rpm = 5.0f;
  bool fresh = false;
  unsigned long stamp = 1;
  EXPECT_FALSE(driver->GetRPMFresh(2, rpm, fresh, &stamp));
  // Unlike the encoder distance, which keeps its old value, rpm is cleared when there is no frame;
  // fresh is false and the stamp stays untouched.
  EXPECT_EQ(rpm, 0.0f);
  EXPECT_FALSE(fresh);
  EXPECT_EQ(stamp, 1u);

  driver->InvertMotorRPM(2);
  inject_int(kSpeed[2], 150);
  EXPECT_TRUE(driver->GetRPMFresh(2, rpm, fresh, &stamp));
  EXPECT_EQ(rpm, -1.5f);
  EXPECT_TRUE(fresh);
  EXPECT_EQ(stamp, 20000u);

  EXPECT_TRUE(driver->GetRPMFresh(2, rpm, fresh, &stamp));
  EXPECT_EQ(rpm, -1.5f);
  EXPECT_FALSE(fresh);

  rpm = 5.0f;
  EXPECT_FALSE(driver->GetRPMFresh(4, rpm, fresh, nullptr));
  EXPECT_EQ(rpm, 0.0f);
}

TEST_F(VardoTelemetryTest, TargetSpeeds)
{
  driver->InvertMotor(2);
  inject_int(kTarget[2], 1234);
  EXPECT_EQ(driver->GetTargetRPM(2), 12.34f);  // never inverted
  EXPECT_EQ(driver->GetTargetRPM(0), 0.0f);

  float rpm = 7.0f;
  EXPECT_FALSE(driver->TryGetTargetRPM(2, nullptr));
  // A motor out of range leaves the output at 7.0, while a valid motor without a frame clears it
  // to 0.0. TryGetRPM differs: it clears the output in both cases.
  EXPECT_FALSE(driver->TryGetTargetRPM(4, &rpm));
  EXPECT_EQ(rpm, 7.0f);
  EXPECT_FALSE(driver->TryGetTargetRPM(1, &rpm));
  EXPECT_EQ(rpm, 0.0f);

  inject_int(kTarget[0], -50);
  inject_int(kTarget[3], 100);
  float all[4] = {9.0f, 9.0f, 9.0f, 9.0f};
  EXPECT_FALSE(driver->TryGetTargetRPMFromAll(nullptr));
  // One missing frame makes the result false but does not stop the reading: motors 2 and 3 after
  // the gap are still filled in, and the missing one gets 0.0.
  EXPECT_FALSE(driver->TryGetTargetRPMFromAll(all));  // motor 1 missing
  EXPECT_EQ(all[0], -0.5f);
  EXPECT_EQ(all[1], 0.0f);
  EXPECT_EQ(all[2], 12.34f);
  EXPECT_EQ(all[3], 1.0f);

  inject_int(kTarget[1], 200);
  EXPECT_TRUE(driver->TryGetTargetRPMFromAll(all));
  EXPECT_EQ(all[1], 2.0f);
}

// --- Absolute angles ---

TEST_F(VardoTelemetryTest, AbsoluteAngles)
{
  EXPECT_EQ(driver->GetOstrelAngle(0), 0.0);
  // Four little-endian unsigned 16-bit values in hundredths of a degree: 0x2710 is 10000, or
  // 100.0, and 0x8CA0 is 36000, or 360.0. 0xFFFF reads as 655.35, so values are neither signed nor
  // wrapped into one turn.
  sim->inject(kAngles, {0x10, 0x27, 0x00, 0x00, 0xA0, 0x8C, 0xFF, 0xFF});
  EXPECT_EQ(driver->GetOstrelAngle(0), 100.0);
  EXPECT_EQ(driver->GetOstrelAngle(1), 0.0);
  EXPECT_EQ(driver->GetOstrelAngle(2), 360.0);
  EXPECT_EQ(driver->GetOstrelAngle(3), 655.35);
  EXPECT_EQ(driver->GetOstrelAngle(4), 0.0);
}

TEST_F(VardoTelemetryTest, AbsoluteAnglesFreshness)
{
  double angles[4] = {1.0, 2.0, 3.0, 4.0};
  bool fresh = false;
  unsigned long stamp = 3;
  EXPECT_FALSE(driver->GetOstrelAnglesFresh(angles, fresh, &stamp));
  EXPECT_EQ(angles[0], 1.0);
  EXPECT_EQ(angles[3], 4.0);
  EXPECT_FALSE(fresh);
  EXPECT_EQ(stamp, 3u);
  EXPECT_FALSE(driver->GetOstrelAnglesFresh(nullptr, fresh, &stamp));

  sim->advance(500us);
  // 0x0001 is the smallest step, 0.01, and 0x1388 is 5000, or 50.0.
  sim->inject(kAngles, {0x10, 0x27, 0x01, 0x00, 0x88, 0x13, 0x00, 0x00});
  EXPECT_TRUE(driver->GetOstrelAnglesFresh(angles, fresh, &stamp));
  EXPECT_TRUE(fresh);
  EXPECT_EQ(stamp, 20500u);
  EXPECT_EQ(angles[0], 100.0);
  EXPECT_EQ(angles[1], 0.01);
  EXPECT_EQ(angles[2], 50.0);
  EXPECT_EQ(angles[3], 0.0);

  EXPECT_TRUE(driver->GetOstrelAnglesFresh(angles, fresh, nullptr));
  EXPECT_FALSE(fresh);
}

// --- Limit switches ---

TEST_F(VardoTelemetryTest, LimitSwitchesAreSetOnlyWhenTheirByteIsOne)
{
  EXPECT_FALSE(driver->GetLimitSwitch(0, 0));
  // Each motor has two bytes, forward at 2 x motor and reverse right after it, so motor 2 reads
  // bytes 4 and 5. Motor 4 would point to byte 9 of an eight-byte frame and must read as not set.
  sim->inject(kLimits, {1, 0, 0, 1, 2, 1, 0, 0});
  struct Case
  {
    unsigned char motor;
    unsigned char limit_switch;
    bool set;
  };
  const Case cases[] = {
    {0, 0, true}, {0, 1, false}, {0, 7, true},  // any value but 1 selects the forward switch
    {1, 0, false}, {1, 1, true},
    {2, 0, false}, {2, 1, true},                // byte value 2 is not set
    {3, 0, false}, {3, 1, false},
    {4, 1, false},
  };
  for (const Case & c : cases) {
    // An unsigned char is promoted to int by to_string, so the trace shows digits such as 2/1 and
    // not raw characters.
    SCOPED_TRACE(std::to_string(c.motor) + "/" + std::to_string(c.limit_switch));
    EXPECT_EQ(driver->GetLimitSwitch(c.motor, c.limit_switch), c.set);
  }
}

TEST_F(VardoTelemetryTest, LimitSwitchesFreshness)
{
  // Starting from true tells untouched arrays apart from cleared ones when the call fails for want
  // of a frame.
  bool forward[4] = {true, true, true, true};
  bool reverse[4] = {true, true, true, true};
  bool fresh = false;
  unsigned long stamp = 4;
  EXPECT_FALSE(driver->GetLimitSwitchesFresh(forward, reverse, fresh, &stamp));
  for (int m = 0; m < 4; ++m) {
    EXPECT_TRUE(forward[m]);
    EXPECT_TRUE(reverse[m]);
  }
  EXPECT_FALSE(fresh);
  EXPECT_EQ(stamp, 4u);
  EXPECT_FALSE(driver->GetLimitSwitchesFresh(nullptr, reverse, fresh, nullptr));
  EXPECT_FALSE(driver->GetLimitSwitchesFresh(forward, nullptr, fresh, nullptr));

  sim->inject(kLimits, {1, 0, 0, 1, 2, 1, 0, 0});
  EXPECT_TRUE(driver->GetLimitSwitchesFresh(forward, reverse, fresh, &stamp));
  EXPECT_TRUE(fresh);
  EXPECT_EQ(stamp, 20000u);
  const bool want_forward[4] = {true, false, false, false};
  const bool want_reverse[4] = {false, true, true, false};
  for (int m = 0; m < 4; ++m) {
    SCOPED_TRACE(m);
    EXPECT_EQ(forward[m], want_forward[m]);
    EXPECT_EQ(reverse[m], want_reverse[m]);
  }

  EXPECT_TRUE(driver->GetLimitSwitchesFresh(forward, reverse, fresh, nullptr));
  EXPECT_FALSE(fresh);
}

TEST_F(VardoTelemetryTest, OtherDevicesFramesAreNotRead)
{
  // These identifiers differ from motor 0's speed, 0x020C0A45, in the device number alone, so a
  // reader that ignored those low bits would return 9.0.
  inject_int(0x020C0A46, 900);  // speed of device 6, motor 0
  inject_int(0x020C0A44, 900);  // speed of device 4, motor 0
  EXPECT_EQ(driver->GetRPM(0), 0.0f);
  float rpm = 1.0f;
  EXPECT_FALSE(driver->TryGetRPM(0, &rpm));
}

}  // namespace
