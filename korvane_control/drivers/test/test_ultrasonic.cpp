/*
 * Tests the ultrasonic driver on a simulated board: which resources it activates for the trigger
 * and the echo, the pulse it sends, how it turns a capture count into a distance, and what it
 * prints when a board call fails. Construction checks both ports, then activates the ping output
 * followed by the echo capture, and destruction deactivates them in the same order. Board failures
 * are armed after construction where a later call is meant to fail. Simulated time and preset
 * counts make the results exact, without a real echo.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console_capture.hpp"
#include "korvane_driver/dio.hpp"
#include "korvane_driver/ultrasonic.hpp"
#include "qrxpi_hal/sim/sim_board.hpp"

namespace korvane_driver {
namespace {

using qrx::sim::Call;
using testing::ConsoleCapture;

class UltrasonicTest : public ::testing::Test {
protected:
  // Must precede sim_, whose initialiser dereferences it.
  std::shared_ptr<QRXPi> pi_ = std::make_shared<QRXPi>(false, 50);
  std::shared_ptr<qrx::sim::Board> sim_ = qrx::sim::board_of(*pi_);
};

// Text of a successful construction on ports 0 and 2. The order matters, as the ping output is
// activated before the echo capture.
const char kActivated[] =
  "Korvane Driver: Ping (Digital Output) Channel 0 activated on Resource type 1, index 0\n"
  "Korvane Driver: Echo (Input Capture) Channel 2 activated on Resource type 7, index 0\n";

TEST_F(UltrasonicTest, ActivatesTriggerOutputAndEchoCapture)
{
  ConsoleCapture cap;
  Ultrasonic sensor(0, 2, pi_);
  EXPECT_EQ(cap.text(), kActivated);

  const auto resources = sim_->resources();
  // Fatal on a mismatch, because the two entries are indexed next. They are listed in activation
  // order, ping and then echo.
  ASSERT_EQ(resources.size(), 2u);
  const auto & ping = resources[0];
  EXPECT_EQ(ping.channels, std::vector<QRXChannelIndex>{0});
  EXPECT_FALSE(static_cast<const DIOConfig &>(*ping.config).IsInput());
  EXPECT_EQ(static_cast<const DIOConfig &>(*ping.config).GetOutputMode(), DIOConfig::PUSHPULL);

  const auto & echo = resources[1];
  EXPECT_EQ(echo.type, QRXResourceType::InputCapture);
  EXPECT_EQ(echo.channels, std::vector<QRXChannelIndex>{2});
  const auto & c = static_cast<const InputCaptureConfig &>(*echo.config);
  using IC = InputCaptureConfig;
  // The reset is triggered by filtered input B, while both capture channels take their signal from
  // input A. Source, prescaler and filter are the same for both, so the active edge is what tells
  // them apart.
  EXPECT_EQ(c.GetSlaveMode(), IC::SLAVEMODE_RESET);
  EXPECT_EQ(c.GetSlaveModeTriggerSource(), IC::TRIGGER_FILTERED_INPUT_B);
  for (auto ch : {IC::CHANNEL_A, IC::CHANNEL_B}) {
    EXPECT_EQ(c.GetCaptureChannelSource(ch), IC::CAPTURE_SIGNAL_INPUT_A);
    EXPECT_EQ(c.GetCaptureChannelPrescaler(ch), IC::PRESCALER_1);
    EXPECT_EQ(c.GetCaptureChannelFilter(ch), 1);  // two samples
  }
  // The echo channel has its own capture stage: falling edge on A, rising on B.
  EXPECT_EQ(c.GetCaptureChannelActiveEdge(IC::CHANNEL_A), IC::ACTIVE_FALLING);
  EXPECT_EQ(c.GetCaptureChannelActiveEdge(IC::CHANNEL_B), IC::ACTIVE_RISING);
  EXPECT_EQ(c.GetStallAction(), IC::ACTION_NONE);
}

TEST_F(UltrasonicTest, PortsAbove11AreRefusedBeforeAnythingIsActivated)
{
  struct Case {
    const char * name;
    uint8_t ping, echo;
    std::string printed;
  };
  // Port 12 is the lowest refused value for either role.
  const std::vector<Case> cases = {
    // The echo port is not looked at once the ping port is refused.
    {"Ping", 12, 13, "Korvane Driver: Invalid ping port 12\n"},
    {"Echo", 0, 12, "Korvane Driver: Invalid echo port 12\n"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleCapture cap;
    auto sensor = std::make_unique<Ultrasonic>(c.ping, c.echo, pi_);
    EXPECT_EQ(cap.text(), c.printed);
    // In the Echo case ping port 0 is valid, yet nothing is active: both ports are checked before
    // the first activation.
    EXPECT_TRUE(sim_->resources().empty());
  }
}

TEST_F(UltrasonicTest, EachActivationFailureIsReportedAndTheOtherGoesOn)
{
  // Occupies channel 5 as a digital output for both blocks below, first against the ping and then
  // against the echo.
  DIO blocker(5, PinMode::OUTPUT, pi_);
  const std::string in_use = "Korvane Driver: QRXError 6: Channel already in use by another resource\n";
  {
    ConsoleCapture cap;
    Ultrasonic sensor(5, 2, pi_);
    EXPECT_EQ(
      cap.text(),
      "Korvane Driver: Failed to open ping output resource on port 5\n" + in_use +
      "Korvane Driver: Echo (Input Capture) Channel 2 activated on Resource type 7, index 0\n");
  }
  {
    ConsoleCapture cap;
    // The ping lands on index 1 here, not 0, because the blocker already holds the first digital
    // output.
    Ultrasonic sensor(0, 5, pi_);
    EXPECT_EQ(
      cap.text(),
      "Korvane Driver: Ping (Digital Output) Channel 0 activated on Resource type 1, index 1\n"
      "Korvane Driver: Failed to open echo input resource on port 5\n" + in_use);
  }
}

TEST_F(UltrasonicTest, PingSendsOneTenMicrosecondPulseAndWaitsFiveMilliseconds)
{
  ConsoleCapture quiet;
  Ultrasonic sensor(0, 2, pi_);
  quiet.text();
  // Read after construction, so the difference covers nothing but what Ping() adds to the
  // simulated clock. That clock is also why the wait can be compared for equality.
  const auto before = sim_->now();
  sensor.Ping();
  const auto pulses = sim_->pulses();
  ASSERT_EQ(pulses.size(), 1u);
  EXPECT_EQ(pulses[0].channel, 0);
  EXPECT_TRUE(pulses[0].level);
  EXPECT_EQ(pulses[0].length_us, 10u);
  EXPECT_EQ(sim_->now() - before, std::chrono::milliseconds(5));

  // A failed pulse is reported, and the wait still happens.
  sim_->fail_next(Call::DIO_Pulse, QRXERR_RESOURCE_NOT_ACTIVE);
  ConsoleCapture cap;
  sensor.Ping();
  EXPECT_EQ(
    cap.text(),
    "Korvane Driver: Error triggering pulse on port 0"
    "Korvane Driver: QRXError 11: Resource not active\n");
  // Still measured from the first reading: two calls of 5 ms each, the failed one included.
  EXPECT_EQ(sim_->now() - before, std::chrono::milliseconds(10));
}

// One row of the distance table, where inches are count / 148 and millimetres are count / 5.8. The
// divisors are independent, so 148 counts give 1 inch but 25.517 mm, not 25.4.
struct DistanceCase {
  const char * name;
  uint32_t count;
  float inches, mm;
};

class DistanceTable : public UltrasonicTest, public ::testing::WithParamInterface<DistanceCase> {};

TEST_P(DistanceTable, DividesTheSecondCount)
{
  const auto & c = GetParam();
  ConsoleCapture quiet;
  Ultrasonic sensor(0, 2, pi_);
  // The first count is the capture's other edge and must not be used.
  sim_->set_capture_counts(2, 99999, c.count);
  // The raw count comes back as a float, and the small counts in the table are represented
  // exactly.
  EXPECT_EQ(sensor.get_count(), static_cast<float>(c.count));
  // Compared with a tolerance of a few units in the last place, since the quotients are rounded.
  EXPECT_FLOAT_EQ(sensor.GetDistanceIN(), c.inches);
  EXPECT_FLOAT_EQ(sensor.GetDistanceMM(), c.mm);
}

// The rows hit each divisor once exactly, 148 for inches and 580 for 100 mm, and add a zero count,
// which gives zero distance and no error value.
INSTANTIATE_TEST_SUITE_P(
  Counts, DistanceTable,
  ::testing::Values(
    DistanceCase{"OneInch", 148, 1.0f, 25.517241f},
    DistanceCase{"HundredMillimetres", 580, 3.9189189f, 100.0f},
    DistanceCase{"Zero", 0, 0.0f, 0.0f}),
  [](const ::testing::TestParamInfo<DistanceCase> & info) { return std::string(info.param.name); });

TEST_F(UltrasonicTest, FailedCountIsDividedLikeAnyOther)
{
  ConsoleCapture quiet;
  Ultrasonic sensor(0, 2, pi_);
  quiet.text();
  // Three failures, one for each getter below, because each of them fetches the count anew. That
  // is also why the error text is expected three times.
  sim_->fail_next(Call::InputCapture_GetChannelCounts, QRXERR_RESOURCE_NOT_ACTIVE, 3);
  ConsoleCapture cap;
  // -1 marks a failed read. The distance getters divide it like a real count, giving about -0.0068
  // inches and -0.172 mm, so a failure shows as a negative distance; real counts are unsigned and
  // cannot produce one.
  EXPECT_EQ(sensor.get_count(), -1.0f);
  EXPECT_FLOAT_EQ(sensor.GetDistanceIN(), -1.0f / 148.0f);
  EXPECT_FLOAT_EQ(sensor.GetDistanceMM(), -1.0f / 5.8f);
  const std::string line =
    "Korvane Driver: Failed to get echo count on port 2"
    "Korvane Driver: QRXError 11: Resource not active\n";
  EXPECT_EQ(cap.text(), line + line + line);
}

TEST_F(UltrasonicTest, DestructionReleasesBothResourcesAndReportsFailures)
{
  {
    ConsoleCapture quiet;
    Ultrasonic sensor(0, 2, pi_);
  }
  // Checks the active flag of whatever the board still lists once the sensor has gone out of
  // scope.
  for (const auto & r : sim_->resources()) {
    EXPECT_FALSE(r.active);
  }

  ConsoleCapture quiet;
  auto sensor = std::make_unique<Ultrasonic>(1, 3, pi_);
  quiet.text();
  // Two failures, one per resource: the echo must still be deactivated after the ping's
  // deactivation has failed. Arming them after construction leaves the set-up above undisturbed.
  sim_->fail_next(Call::DeactivateResource, QRXERR_INVALID_HANDLE, 2);
  ConsoleCapture cap;
  // Runs the destructor while cap is listening. Each message names its own port, 1 for the ping
  // and 3 for the echo.
  sensor.reset();
  EXPECT_EQ(
    cap.text(),
    "Korvane Driver: Failed to deactivate ping output resource on port 1"
    "Korvane Driver: QRXError 9: Invalid resource handle\n"
    "Korvane Driver: Failed to deactivate echo input resource on port 3"
    "Korvane Driver: QRXError 9: Invalid resource handle\n");
}

}  // namespace
}  // namespace korvane_driver
