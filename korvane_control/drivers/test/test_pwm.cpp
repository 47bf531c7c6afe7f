/*
 * Checks the PWM and Servo drivers against a simulated board, comparing the exact console text
 * with what is expected and reading back the frequency, duty and resources the board has recorded.
 * PWM comes first: creating and freeing a generator, then Map, which turns a value into duty
 * counts. The Servo tests build on that mapping and add the rule for when an angle is sent or
 * skipped. A ConsoleCapture has to exist before the call whose text it checks, and an injected
 * failure has to be armed before the call that should meet it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console_capture.hpp"
#include "korvane_driver/dio.hpp"
#include "korvane_driver/pwm.hpp"
#include "qrxpi_hal/sim/sim_board.hpp"

namespace korvane_driver {
namespace {

using qrx::sim::Call;

class PwmTest : public ::testing::Test {
protected:
  // Declared before sim_ because members are initialised in declaration order and sim_ is obtained
  // from *pi_.
  std::shared_ptr<QRXPi> pi_ = std::make_shared<QRXPi>(false, 50);
  std::shared_ptr<qrx::sim::Board> sim_ = qrx::sim::board_of(*pi_);
};

// ---------------------------------------------------------------- PWM

TEST_F(PwmTest, ActivatesA50HzGeneratorWith5000Counts)
{
  testing::ConsoleCapture cap;
  auto pwm = std::make_unique<PWM>(2, PWMType::Standard, 0, 100, pi_);
  EXPECT_EQ(cap.text(), "Successfully initialized port 2 as a servo output\n");
  const auto out = sim_->pwm_output(2);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->frequency_hz, 50u);
  // 5000 counts over the 20 ms period of 50 Hz make 250 counts per millisecond, the factor behind
  // the duties expected further down.
  EXPECT_EQ(out->max_duty, 5000);

  testing::ConsoleCapture destroy;
  // Destroying through the pointer lets the release text be captured and the board inspected
  // afterwards.
  pwm.reset();
  EXPECT_EQ(destroy.text(), "Deallocated PWMGenerator Resource 2\n");
  EXPECT_TRUE(sim_->resources().empty());
}

TEST_F(PwmTest, ConstructionFailures)
{
  // Holds channel 4 for the whole test, so the ChannelInUse case collides with it.
  DIO taken(4, PinMode::OUTPUT, pi_);
  struct Case {
    const char * name;
    std::shared_ptr<QRXPi> board;
    uint8_t port;
    std::string pwm_lines;
  };
  // A port out of range gives a single line, while a failed activation adds a QRXError line. The
  // null board is reported as error 1 and the constructor still completes.
  const std::vector<Case> cases = {
    {"PortAbove21", pi_, 22, "Port 22 is not a valid servo port!\n"},
    {"ChannelInUse", pi_, 4,
      "Failed to initialize servo for port 4\nQRXError 6: Channel already in use by another "
      "resource\n"},
    {"NoBoard", nullptr, 4, "Failed to initialize servo for port 4\nQRXError 1: Board not open\n"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    testing::ConsoleCapture cap;
    PWM pwm(c.port, PWMType::Standard, -90, 90, c.board);
    EXPECT_EQ(cap.text(), c.pwm_lines);
    EXPECT_EQ(sim_->resources().size(), 1u);  // only the pin that blocks channel 4
  }
}

TEST_F(PwmTest, FailedDeallocationIsReported)
{
  auto pwm = std::make_unique<PWM>(2, PWMType::Standard, 0, 100, pi_);
  // Armed after construction and before reset(), so that the destructor's deallocation is the call
  // that fails. The failure is printed, not thrown.
  sim_->fail_next(Call::DeallocateResource, QRXERR_INVALID_HANDLE);
  testing::ConsoleCapture cap;
  pwm.reset();
  EXPECT_EQ(
    cap.text(),
    "Failed to deallocate PWMGenerator Resource 2\nQRXError 9: Invalid resource handle\n");
}

// One row of the mapping table. A low_ms of 0 means that SetBounds is not called and the default
// bounds stay in force; centre_ms and high_ms are then ignored.
struct MapCase {
  const char * name;
  int min, max;
  double low_ms, centre_ms, high_ms;
  int value;
  int duty;
};

class MapTable : public PwmTest, public ::testing::WithParamInterface<MapCase> {};

TEST_P(MapTable, MapsLinearlyOntoTheBounds)
{
  const auto & c = GetParam();
  testing::ConsoleCapture quiet;
  PWM pwm(2, PWMType::Standard, c.min, c.max, pi_);
  if (c.low_ms != 0.0) {
    pwm.SetBounds(c.low_ms, c.centre_ms, c.high_ms);
  }
  // The duty is low + (value - min) * (high - low) / (max - min), with the value first clamped to
  // the range. For value 1 in 0 to 3 that is 125 + 500 / 3 = 291. An empty range has no divisor
  // and yields the low duty.
  EXPECT_EQ(pwm.Map(c.value), c.duty);
}

// The last row needs arithmetic wider than 32 bits: its range is 4000000000, and 2000000000 * 500
// is 10^12. Row names become test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
  Values, MapTable,
  ::testing::Values(
    // Default bounds 0.5, 1.5, 2.5 ms: 125 to 625 counts.
    MapCase{"DefaultMin", -90, 90, 0, 0, 0, -90, 125},
    MapCase{"DefaultCentre", -90, 90, 0, 0, 0, 0, 375},
    MapCase{"DefaultMax", -90, 90, 0, 0, 0, 90, 625},
    MapCase{"ClampedBelow", -90, 90, 0, 0, 0, -100, 125},
    MapCase{"ClampedAbove", -90, 90, 0, 0, 0, 200, 625},
    // 500 / 3 = 166.67: integer division truncates.
    MapCase{"TruncatingDivision", 0, 3, 0, 0, 0, 1, 291},
    MapCase{"EmptyRangeGivesLowDuty", 5, 5, 0, 0, 0, 5, 125},
    // Pulse widths convert by truncation: 0.9999 ms is 249.99 counts.
    MapCase{"BoundsTruncated", 0, 1, 0.9999, 1.5, 2.00039, 0, 249},
    MapCase{"BoundsTruncatedHigh", 0, 1, 0.9999, 1.5, 2.00039, 1, 500},
    // Falling bounds: -500 / 3 truncates toward zero to -166, not -167.
    MapCase{"ReversedBounds", 0, 3, 2.5, 1.5, 0.5, 1, 459},
    MapCase{"WideRangeDoesNotOverflow", -2000000000, 2000000000, 0, 0, 0, 0, 375}),
  [](const ::testing::TestParamInfo<MapCase> & info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- Servo

TEST_F(PwmTest, ServoConstructionAndDestructionLines)
{
  DIO taken(4, PinMode::OUTPUT, pi_);
  struct Case {
    const char * name;
    uint8_t port;
    std::string construction;
  };
  // On success the PWM's line comes first and the servo's prefixed line follows it.
  const std::vector<Case> cases = {
    {"Success", 2,
      "Successfully initialized port 2 as a servo output\n"
      "Korvane Driver: Successfully initialized port 2 as a servo output\n"},
    {"PortAbove21", 22,
      "Port 22 is not a valid servo port!\n"
      "Korvane Driver: Port 22 is not a valid servo port!\n"},
    // A failed activation gets no success line after the PWM's failure report.
    {"ActivationFailed", 4,
      "Failed to initialize servo for port 4\n"
      "QRXError 6: Channel already in use by another resource\n"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    testing::ConsoleCapture cap;
    // Declared after cap, so the servo is destroyed first, at the end of each pass and after the
    // comparison. Port 2 is thereby released before the later servo is made on it.
    auto servo = std::make_unique<Servo>(c.port, ServoType::Standard, -90, 90, pi_);
    EXPECT_EQ(cap.text(), c.construction);
  }
  testing::ConsoleCapture destroy;
  {
    Servo servo(2, ServoType::Standard, -90, 90, pi_);
  }
  const std::string text = destroy.text();
  // Searches instead of comparing the whole text, because this capture also holds the construction
  // lines. The servo's own line must come directly before the generator's release.
  EXPECT_NE(
    text.find("Korvane Driver: Servo on port 2 deconstructed.\n"
              "Deallocated PWMGenerator Resource 2\n"),
    std::string::npos) << text;
}

TEST_F(PwmTest, ServoSendsTheMappedDutyOfEachNewAngle)
{
  testing::ConsoleCapture quiet;
  Servo servo(2, ServoType::Standard, -90, 90, pi_);
  quiet.text();
  struct Step {
    int angle;
    int duty;
  };
  // Each angle differs from the one before, so no step is skipped as a repeat. For 45 the duty is
  // 125 + 135 * 500 / 180 = 500.
  for (const Step & s : {Step{0, 375}, Step{45, 500}, Step{-100, 125}, Step{200, 625}}) {
    testing::ConsoleCapture cap;
    servo.SetAngle(s.angle);
    EXPECT_EQ(sim_->pwm_output(2)->duty, s.duty) << s.angle;
    EXPECT_EQ(
      cap.text(), "Korvane Driver: PWM Duty cycle set on port 2 at " + std::to_string(s.angle) + "\n");
    // Only the duty is clamped: after SetAngle(-100) the stored and printed angle is still -100,
    // although the duty is that of -90.
    EXPECT_EQ(servo.GetLastAngle(), static_cast<float>(s.angle));
  }
}

TEST_F(PwmTest, ServoSkipsOnlyTheAngleLastSent)
{
  testing::ConsoleCapture quiet;
  Servo servo(2, ServoType::Standard, -90, 90, pi_);
  quiet.text();
  EXPECT_EQ(servo.GetLastAngle(), -91.0f);

  // The last angle starts below min, so the first SetAngle(min) goes out.
  testing::ConsoleCapture first;
  servo.SetAngle(-90);
  EXPECT_EQ(first.text(), "Korvane Driver: PWM Duty cycle set on port 2 at -90\n");
  EXPECT_EQ(sim_->pwm_output(2)->duty, 125);

  testing::ConsoleCapture repeat;
  servo.SetAngle(-90);
  // SetSpeed compares with the same stored value as SetAngle, so it is silent here too.
  servo.SetSpeed(-90);
  EXPECT_EQ(repeat.text(), "");
}

TEST_F(PwmTest, FailedSetAngleIsRetriedButFailedSetSpeedIsNot)
{
  const std::string failure =
    "Korvane Driver: Failed to set duty cycle for servo on port 2\n"
    "Korvane Driver: QRXError 13: Value out of range\n";
  testing::ConsoleCapture quiet;
  Servo servo(2, ServoType::Standard, -90, 90, pi_);
  quiet.text();

  sim_->fail_next(Call::PWMGenerator_SetDutyCycle, QRXERR_VALUE_OUT_OF_RANGE);
  testing::ConsoleCapture angle;
  servo.SetAngle(10);
  // A failed SetAngle leaves the stored angle alone, which is why the identical call below is sent
  // and not skipped.
  EXPECT_EQ(servo.GetLastAngle(), -91.0f);
  servo.SetAngle(10);
  EXPECT_EQ(angle.text(), failure + "Korvane Driver: PWM Duty cycle set on port 2 at 10\n");
  // 125 + 100 * 500 / 180 = 402, with 277.78 truncated to 277.
  EXPECT_EQ(sim_->pwm_output(2)->duty, 402);

  sim_->fail_next(Call::PWMGenerator_SetDutyCycle, QRXERR_VALUE_OUT_OF_RANGE);
  testing::ConsoleCapture speed;
  servo.SetSpeed(20);
  // SetSpeed stores its value even when the send fails. The second call therefore counts as a
  // repeat, prints nothing and leaves the duty of angle 10 in place; sending 20 would have given
  // 430.
  EXPECT_EQ(servo.GetLastAngle(), 20.0f);
  servo.SetSpeed(20);
  EXPECT_EQ(speed.text(), failure);
  EXPECT_EQ(sim_->pwm_output(2)->duty, 402);
}

TEST_F(PwmTest, ServoOnARefusedPortReportsEverySend)
{
  testing::ConsoleCapture quiet;
  // Construction on a refused port still yields a usable object without a generator, so the later
  // send fails with an invalid handle.
  Servo servo(22, ServoType::Standard, 0, 180, pi_);
  quiet.text();
  testing::ConsoleCapture cap;
  servo.SetAngle(90);
  EXPECT_EQ(
    cap.text(),
    "Korvane Driver: Failed to set duty cycle for servo on port 22\n"
    "Korvane Driver: QRXError 9: Invalid resource handle\n");
  EXPECT_TRUE(sim_->resources().empty());
}

}  // namespace
}  // namespace korvane_driver
