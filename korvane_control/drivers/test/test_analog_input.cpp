/*
 * Checks AnalogInput and Sharp by the exact text they print and the values they hand back. Each
 * test works on its own simulated board: it sets a channel voltage or arms a failing board call on
 * sim_, runs the driver, then compares results with the captured console text. Constructors print
 * too, so a capture has to exist before the object whose lines it collects, and a failure has to
 * be armed just before the call meant to meet it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "console_capture.hpp"
#include "korvane_driver/analog_input.hpp"
#include "qrxpi_hal/sim/sim_board.hpp"
#include "sim_board_fixture.hpp"

namespace korvane_driver {
namespace {

using qrx::sim::Call;
using testing::ConsoleCapture;

using testing::closed_board;

class AnalogTest : public testing::SimBoardTest {};

// ---------------------------------------------------------------- analog input

TEST_F(AnalogTest, ConstructionLines)
{
  struct Case {
    const char * name;
    std::shared_ptr<QRXPi> board;
    uint8_t port;
    bool fail_full_scale;
    std::string out, err;
  };
  // closed_board() asks for a closed board and builds it at once, so the request is used up while
  // this table is filled; pi_ was built by the fixture before that and stays open.
  const std::vector<Case> cases = {
    {"Open", pi_, 22, false, "Analog input voltage: 5\nAnalog Input Channel 22 activated.\n", ""},
    {"FullScaleUnreadable", pi_, 23, true, "Analog Input Channel 23 activated.\n",
      "ERROR acquiring Analog Input Voltage.\n"},
    // Channel 3 has no accumulator.
    {"NoAccumulator", pi_, 3, false, "Analog input voltage: 5\n",
      "Error activating analog channel 3\n"},
    {"ClosedBoard", closed_board(), 22, false, "QRX is not open.\n",
      "Error activating analog channel 22\n"},
    {"NoBoard", nullptr, 22, false, "QRX is not open.\n", "Error activating analog channel 22\n"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    // Armed right before construction so that the constructor's own voltage query meets it. The
    // expected text shows the channel is activated all the same.
    if (c.fail_full_scale) {
      sim_->fail_next(Call::Accumulator_GetFullScaleVoltage, QRXERR_BOARD_NOT_OPEN);
    }
    // One capture per stream, so a line printed on the wrong stream fails both comparisons.
    ConsoleCapture out;
    ConsoleCapture err(ConsoleCapture::Stream::Err);
    AnalogInput input(c.port, c.board);
    EXPECT_EQ(out.text(), c.out);
    EXPECT_EQ(err.text(), c.err);
  }
}

TEST_F(AnalogTest, ActivatesAnAccumulatorAveragingNineBits)
{
  ConsoleCapture quiet;
  AnalogInput input(24, pi_);
  const auto resources = sim_->resources();
  ASSERT_EQ(resources.size(), 1u);
  EXPECT_EQ(resources[0].type, QRXResourceType::Accumulator);
  EXPECT_EQ(resources[0].channels, std::vector<QRXChannelIndex>{24});
  EXPECT_EQ(static_cast<const AccumulatorConfig &>(*resources[0].config).GetNumAverageBits(), 9);
}

TEST_F(AnalogTest, ReadsTheAverageVoltage)
{
  ConsoleCapture quiet;
  AnalogInput input(22, pi_);
  // Ends the capture, so later output, gtest's failure messages included, reaches the console
  // again.
  quiet.text();
  sim_->set_analog_voltage(22, 2.5f);
  float volts = 0.0f;
  EXPECT_TRUE(input.GetAverageVoltage(volts));
  // 2.5 has an exact float representation, so plain equality is enough.
  EXPECT_EQ(volts, 2.5f);

  sim_->fail_next(Call::Accumulator_GetAverageVoltage, QRXERR_RESOURCE_NOT_ACTIVE);
  ConsoleCapture err(ConsoleCapture::Stream::Err);
  // A value that no read here returns: it tells an argument left alone on failure from one zeroed
  // or still holding 2.5.
  volts = 7.0f;
  EXPECT_FALSE(input.GetAverageVoltage(volts));
  EXPECT_EQ(volts, 7.0f);
  EXPECT_EQ(err.text(), "Error getting Average Voltage for channel 22\n");
}

// ---------------------------------------------------------------- infrared range sensor

TEST_F(AnalogTest, SharpConstructionCreatesItsInputOnlyOnAnOpenBoard)
{
  {
    ConsoleCapture out;
    ConsoleCapture err(ConsoleCapture::Stream::Err);
    Sharp sharp(23, pi_);
    EXPECT_EQ(
      out.text(),
      "sharp init complete, creating analog_input_:\n"
      "Analog input voltage: 5\n"
      "Analog Input Channel 23 activated.\n");
    EXPECT_EQ(err.text(), "");
  }
  // Empty stdout shows that no AnalogInput was built, since that class prints "QRX is not open."
  // there. Sharp prints the same words on stderr, and each of the two reads then adds its own
  // failure line.
  for (auto board : {closed_board(), std::shared_ptr<QRXPi>()}) {
    ConsoleCapture out;
    ConsoleCapture err(ConsoleCapture::Stream::Err);
    Sharp sharp(23, board);
    EXPECT_EQ(sharp.GetDistance(), -1.0f);
    EXPECT_EQ(sharp.GetVoltage(), -1.0f);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(
      err.text(),
      "QRX is not open.\n"
      "Failed to retreive Average Voltage from AnalogInput.\n"
      "Failed to retreive Average Voltage from AnalogInput.\n");
  }
}

struct DistanceCase {
  const char * name;
  float volts;
  double distance;
};

class SharpDistanceTable : public AnalogTest, public ::testing::WithParamInterface<DistanceCase> {};

TEST_P(SharpDistanceTable, FollowsTheFittedCurve)
{
  const auto & c = GetParam();
  ConsoleCapture quiet;
  Sharp sharp(22, pi_);
  sim_->set_analog_voltage(22, c.volts);
  EXPECT_EQ(sharp.GetVoltage(), c.volts);
  const float d = sharp.GetDistance();
  // Infinity needs its own branch: the difference of two infinities is NaN, which no tolerance
  // accepts.
  if (std::isinf(c.distance)) {
    EXPECT_EQ(d, std::numeric_limits<float>::infinity());
  } else {
    // The tolerance scales with the distance, as float precision does: about 0.00008 at 83.6 and
    // 0.000004 at 3.99.
    EXPECT_NEAR(d, c.distance, c.distance * 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(
  Voltages, SharpDistanceTable,
  ::testing::Values(
    DistanceCase{"OneVolt", 1.0f, 27.726},
    DistanceCase{"TwoVolts", 2.0f, 12.030857675078453},
    DistanceCase{"PointFour", 0.4f, 83.59993876870287},
    DistanceCase{"FullScale", 5.0f, 3.9900455049627634},
    DistanceCase{"ZeroIsInfinitelyFar", 0.0f, std::numeric_limits<double>::infinity()}),
  [](const ::testing::TestParamInfo<DistanceCase> & info) { return std::string(info.param.name); });

TEST_F(AnalogTest, SharpReadFailureGivesMinusOne)
{
  ConsoleCapture quiet;
  Sharp sharp(22, pi_);
  quiet.text();
  // Two failures, one for each getter below, as each reads the voltage anew.
  sim_->fail_next(Call::Accumulator_GetAverageVoltage, QRXERR_RESOURCE_NOT_ACTIVE, 2);
  ConsoleCapture err(ConsoleCapture::Stream::Err);
  EXPECT_EQ(sharp.GetDistance(), -1.0f);
  EXPECT_EQ(sharp.GetVoltage(), -1.0f);
  const std::string lines =
    "Error getting Average Voltage for channel 22\n"
    "Failed to retreive Average Voltage from AnalogInput.\n";
  EXPECT_EQ(err.text(), lines + lines);
}

}  // namespace
}  // namespace korvane_driver
