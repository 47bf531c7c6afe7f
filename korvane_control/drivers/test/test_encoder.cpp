/*
 * Checks the quadrature and duty-cycle encoder drivers against a simulated board. The fixture
 * opens a QRXPi and keeps a handle to the simulator behind it; tests build a driver on that board,
 * plant counts or one-off failures through the handle, then compare getter results with expected
 * values. Drivers report trouble through marker return values and printed lines, so the exact
 * console text is compared too. Constructing and destroying an Encoder also prints, which is why
 * captures are opened right around the step being checked.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console_capture.hpp"
#include "korvane_driver/encoder.hpp"
#include "qrxpi_hal/sim/sim_board.hpp"

namespace korvane_driver {
namespace {

using qrx::sim::Call;

class EncoderTest : public ::testing::Test {
protected:
  // Must stay declared before sim_, whose initializer dereferences it; members are initialized in
  // declaration order.
  std::shared_ptr<QRXPi> pi_ = std::make_shared<QRXPi>(false, 50);
  std::shared_ptr<qrx::sim::Board> sim_ = qrx::sim::board_of(*pi_);
};

// Expected for a null board and for a closed one alike. No "Encoder channels" line comes first, so
// the board check precedes any channel output.
const char kNoBoardLines[] =
  "Error:  Unable to open QRX Client.\n"
  "\n"
  "        - Is pigpio (or the system resources it requires) in use by another process?\n"
  "        - Does this application have root privileges?\n";

// ---------------------------------------------------------------- quadrature encoder

TEST_F(EncoderTest, ActivatesBothChannelsWithFourEdgeCounting)
{
  testing::ConsoleCapture cap;
  auto encoder = std::make_unique<Encoder>(4, 5, pi_);
  EXPECT_EQ(
    cap.text(), "Encoder channels: 4, 5\nSuccessfully activated Encoder Resource on channels 4 and 5\n");
  const auto resources = sim_->resources();
  // Asserted rather than expected, because the lines below index element 0.
  ASSERT_EQ(resources.size(), 1u);
  EXPECT_EQ(resources[0].type, QRXResourceType::Encoder);
  EXPECT_EQ(resources[0].channels, (std::vector<QRXChannelIndex>{4, 5}));
  EXPECT_EQ(
    static_cast<const EncoderConfig &>(*resources[0].config).GetEncoderEdge(),
    EncoderConfig::EDGE_X4);

  // A second capture separates the destructor's text from the activation lines. The release
  // message ends without a newline.
  testing::ConsoleCapture destroy;
  encoder.reset();
  EXPECT_EQ(destroy.text(), "Successfully deallocated Encoder Resource");
  EXPECT_TRUE(sim_->resources().empty());
}

TEST_F(EncoderTest, ConstructionWithoutAnOpenBoardOrUsableChannels)
{
  // Affects the next QRXPi to be built. The fixture's pi_ already exists, so it stays open and can
  // serve the WrongChannels case.
  qrx::sim::not_open_on_next_construction();
  auto closed = std::make_shared<QRXPi>(false, 50);
  struct Case {
    const char * name;
    std::shared_ptr<QRXPi> board;
    uint8_t a, b;
    std::string printed;
  };
  const std::vector<Case> cases = {
    {"NoBoard", nullptr, 0, 1, kNoBoardLines},
    {"ClosedBoard", closed, 0, 1, kNoBoardLines},
    // Channel 1 carries encoder B only.
    {"WrongChannels", pi_, 1, 2,
      "Encoder channels: 1, 2\n"
      "Failed to activate Encoder Resource for channels 1 and 2\n"
      "QRXError 5: Channel does not support this capability\n"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    testing::ConsoleCapture cap;
    Encoder encoder(c.a, c.b, c.board);
    EXPECT_EQ(cap.text(), c.printed);
    // A failed construction does not throw. The object stays usable, and its getters answer with
    // the markers -1 and "Error".
    EXPECT_EQ(encoder.GetCount(), -1);
    EXPECT_EQ(encoder.GetDirection(), "Error");
  }
  EXPECT_TRUE(sim_->resources().empty());
}

TEST_F(EncoderTest, CountAndDirection)
{
  testing::ConsoleCapture quiet;
  Encoder encoder(0, 1, pi_);
  // Readings are planted twice on one encoder, so the second pair of checks would fail if a getter
  // kept its first answer. The negative value shows that the count is signed.
  sim_->set_encoder(0, -1234, QRXIO::EncoderReverse);
  EXPECT_EQ(encoder.GetCount(), -1234);
  EXPECT_EQ(encoder.GetDirection(), "Reverse");
  sim_->set_encoder(0, 77, QRXIO::EncoderForward);
  EXPECT_EQ(encoder.GetCount(), 77);
  EXPECT_EQ(encoder.GetDirection(), "Forward");
}

TEST_F(EncoderTest, FailedReadsAndReleaseAreReported)
{
  testing::ConsoleCapture quiet;
  auto encoder = std::make_unique<Encoder>(0, 1, pi_);
  quiet.text();

  // Each failure is tied to one kind of call and waits until that call happens, so all three can
  // be queued up front. The last one is met by the destructor.
  sim_->fail_next(Call::Encoder_GetCount, QRXERR_RESOURCE_NOT_ACTIVE);
  sim_->fail_next(Call::Encoder_GetDirection, QRXERR_INVALID_HANDLE);
  sim_->fail_next(Call::DeallocateResource, QRXERR_INVALID_HANDLE);
  testing::ConsoleCapture cap;
  EXPECT_EQ(encoder->GetCount(), -1);
  EXPECT_EQ(encoder->GetDirection(), "Error");
  encoder.reset();
  // The driver's sentence and the QRXError text run together without a separator, and the
  // comparison keeps that exactly.
  EXPECT_EQ(
    cap.text(),
    "Error retrieving Encoder count.QRXError 11: Resource not active\n"
    "Error retrieving Encoder direction.QRXError 9: Invalid resource handle\n"
    "Failed to deallocate Encoder Resource"
    "QRXError 9: Invalid resource handle\n");
}

// ---------------------------------------------------------------- duty-cycle encoder

TEST_F(EncoderTest, DutyCycleEncoderConfiguresItsCapture)
{
  testing::ConsoleCapture cap;
  auto encoder = std::make_unique<DutyCycleEncoder>(6, pi_);
  // Unlike Encoder, a successful construction prints nothing.
  EXPECT_EQ(cap.text(), "");
  const auto resources = sim_->resources();
  ASSERT_EQ(resources.size(), 1u);
  EXPECT_EQ(resources[0].type, QRXResourceType::PWMCapture);
  EXPECT_EQ(resources[0].channels, std::vector<QRXChannelIndex>{6});
  // The later tests plant finished counts and compare results, so the edge, timeout and counter
  // settings are pinned here alone.
  const auto & config = static_cast<const PWMCaptureConfig &>(*resources[0].config);
  EXPECT_EQ(config.GetCaptureEdge(), PWMCaptureConfig::CAPTURE_EDGE_FALLING);
  EXPECT_EQ(config.GetStallTimeout(), PWMCaptureConfig::STALL_TIMEOUT_100MS);
  EXPECT_EQ(config.GetVirtualCounterMode(), PWMCaptureConfig::VIRTUAL_COUNTER_DUTY_CYCLE_ENCODER);
  EXPECT_EQ(config.GetVirtualCounterSource(), PWMCaptureConfig::VIRTUAL_COUNTER_SOURCE_DUTY_CYCLE);
  EXPECT_EQ(config.GetVirtualCounterDutyCycleEncoderLowTicks(), 256);
  EXPECT_EQ(config.GetVirtualCounterDutyCycleEncoderHighTicks(), 784);

  encoder.reset();
  EXPECT_TRUE(sim_->resources().empty());
}

TEST_F(EncoderTest, DutyCycleEncoderActivationFailurePrintsOnlyTheErrorLine)
{
  testing::ConsoleCapture cap;
  DutyCycleEncoder encoder(12, pi_);  // channel 12 has no PWM capture
  EXPECT_EQ(cap.text(), "QRXError 5: Channel does not support this capability\n");
}

// Raw counts and the expected angle in degrees. An angle of -2.0 marks counts that cannot be
// converted, as distinct from the -1.0 of a failed read.
struct PositionCase {
  const char * name;
  uint32_t period, high;
  double angle;
};

class AbsolutePositionTable
  : public EncoderTest, public ::testing::WithParamInterface<PositionCase> {};

// The angle is high * 360 / (period - 7) - 2520 / period, held between 0 and 360 * 4095 / 4102.
// For 250 of 1000 that is 90.6344 - 2.52 = 88.1144.
TEST_P(AbsolutePositionTable, ConvertsCaptureCounts)
{
  const auto & c = GetParam();
  DutyCycleEncoder encoder(6, pi_);
  sim_->set_capture_counts(6, c.period, c.high);
  testing::ConsoleCapture cap;
  EXPECT_NEAR(encoder.GetAbsolutePosition(), c.angle, 1e-9);
  // Unusable counts give their marker silently; no error line goes with -2.0.
  EXPECT_EQ(cap.text(), "");
}

// The names become test name suffixes, so they must be unique and alphanumeric. In the last case 3
// - 7 wraps to 4294967292, which makes the first term almost 0; subtracting 2520 / 3 = 840 leaves
// a negative angle, raised to 0.
INSTANTIATE_TEST_SUITE_P(
  Counts, AbsolutePositionTable,
  ::testing::Values(
    // 500 * 360 / 993 - 2520 / 1000.
    PositionCase{"Half", 1000, 500, 178.74888217522658},
    PositionCase{"Quarter", 1000, 250, 88.1144410876133},
    PositionCase{"NegativeClampedToZero", 1000, 0, 0.0},
    // 360 * 4102 / 4095 - 2520 / 4102 = 360.001 lies above the top, 360 * 4095 / 4102.
    PositionCase{"ClampedToTop", 4102, 4102, 359.3856655290102},
    PositionCase{"HighAbovePeriod", 10, 11, -2.0},
    PositionCase{"ZeroPeriod", 0, 0, -2.0},
    // 0 / 0 and 5 / 0 give no number: unusable counts, not NaN or the top.
    PositionCase{"PeriodSevenNoHighTime", 7, 0, -2.0},
    PositionCase{"PeriodSevenWithHighTime", 7, 5, -2.0},
    // Below 7 ticks the unsigned span wraps to nearly 2^32: the angle is negative, so 0.
    PositionCase{"PeriodBelowSeven", 3, 2, 0.0}),
  [](const ::testing::TestParamInfo<PositionCase> & info) { return std::string(info.param.name); });

TEST_F(EncoderTest, TotalRotationAddsTurnsToTheAngle)
{
  DutyCycleEncoder encoder(6, pi_);
  sim_->set_capture_counts(6, 1000, 250);
  const double angle = 88.1144410876133;
  struct Case {
    int turns;
    double total;
  };
  // The angle is added with its own sign whatever the sign of the turns: -3 turns give -1080 +
  // 88.1144 = -991.8856.
  for (const Case & c : {Case{2, 720 + angle}, Case{0, angle}, Case{-3, -1080 + angle}}) {
    // Sets the turn count. The similarly named set_capture_counts above sets period and high time,
    // so the two must not be swapped.
    sim_->set_capture_count(6, c.turns);
    EXPECT_EQ(encoder.GetRolloverCount(), c.turns);
    EXPECT_NEAR(encoder.GetTotalRotation(), c.total, 1e-9) << c.turns;
  }
}

TEST_F(EncoderTest, DutyCycleEncoderReadFailuresEnterTheTotalUnchanged)
{
  DutyCycleEncoder encoder(6, pi_);
  sim_->set_capture_counts(6, 1000, 250);
  sim_->set_capture_count(6, 2);
  testing::ConsoleCapture cap;
  // The failure is used up by one read, so it is armed again before each call that should fail.
  sim_->fail_next(Call::InputCapture_GetChannelCounts, QRXERR_RESOURCE_NOT_ACTIVE);
  EXPECT_EQ(encoder.GetAbsolutePosition(), -1.0);
  sim_->fail_next(Call::InputCapture_GetCount, QRXERR_RESOURCE_NOT_ACTIVE);
  EXPECT_EQ(encoder.GetRolloverCount(), -1);
  // Failed turn count: -1 * 360 plus the angle.
  sim_->fail_next(Call::InputCapture_GetCount, QRXERR_RESOURCE_NOT_ACTIVE);
  EXPECT_NEAR(encoder.GetTotalRotation(), -360 + 88.1144410876133, 1e-9);
  // Failed angle: two turns and -1.
  sim_->fail_next(Call::InputCapture_GetChannelCounts, QRXERR_RESOURCE_NOT_ACTIVE);
  // The failure marker is added like an angle: 2 * 360 - 1 = 719. These are whole numbers, so an
  // exact comparison works.
  EXPECT_EQ(encoder.GetTotalRotation(), 719.0);
  const std::string line = "QRXError 11: Resource not active\n";
  // Four lines: one from each direct read and one from the failing half of each total.
  EXPECT_EQ(cap.text(), line + line + line + line);
}

}  // namespace
}  // namespace korvane_driver
