/*
 * Checks the Imu facade against the simulator's AHRS unit. Tests plant an AhrsReadings set through
 * the board handle and read it back through the getters, or call a command and inspect the
 * activity counters the simulator keeps. Tables of member pointers pair readings with getters, so
 * one loop can find crossed wiring. The last part covers lifetime: facades on the same board share
 * one unit, and destroying one of them stops it for the others.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console_capture.hpp"
#include "korvane_driver/imu.hpp"
#include "qrxpi_hal/sim/sim_board.hpp"

namespace korvane_driver {
namespace {

using qrx::sim::AhrsReadings;

class ImuTest : public ::testing::Test {
protected:
  // The 50 given here is the requested update rate that GetRequestedUpdateRate returns further
  // down.
  std::shared_ptr<QRXPi> pi_ = std::make_shared<QRXPi>(false, 50);
  std::shared_ptr<qrx::sim::Board> sim_ = qrx::sim::board_of(*pi_);
};

// Ties a reading of the simulated unit to the getter that should return it. Both are member
// pointers, so the loops can apply them to whichever object they hold.
struct FloatReading {
  const char * name;
  float AhrsReadings::* field;
  float (Imu::* getter)();
};

// Every float reading with a value of its own, so a getter wired to the wrong reading of
// the unit shows.
const std::vector<FloatReading> kFloatReadings = {
  {"Pitch", &AhrsReadings::pitch, &Imu::GetPitch},
  {"Yaw", &AhrsReadings::yaw, &Imu::GetYaw},
  {"Roll", &AhrsReadings::roll, &Imu::GetRoll},
  {"CompassHeading", &AhrsReadings::compass_heading, &Imu::GetCompassHeading},
  {"FusedHeading", &AhrsReadings::fused_heading, &Imu::GetFusedHeading},
  {"WorldLinearAccelX", &AhrsReadings::world_linear_accel_x, &Imu::GetWorldLinearAccelX},
  {"WorldLinearAccelY", &AhrsReadings::world_linear_accel_y, &Imu::GetWorldLinearAccelY},
  {"WorldLinearAccelZ", &AhrsReadings::world_linear_accel_z, &Imu::GetWorldLinearAccelZ},
  {"BarometricPressure", &AhrsReadings::barometric_pressure, &Imu::GetBarometricPressure},
  {"Altitude", &AhrsReadings::altitude, &Imu::GetAltitude},
  {"QuaternionW", &AhrsReadings::quat_w, &Imu::GetQuaternionW},
  {"QuaternionX", &AhrsReadings::quat_x, &Imu::GetQuaternionX},
  {"QuaternionY", &AhrsReadings::quat_y, &Imu::GetQuaternionY},
  {"QuaternionZ", &AhrsReadings::quat_z, &Imu::GetQuaternionZ},
  {"VelocityX", &AhrsReadings::velocity_x, &Imu::GetVelocityX},
  {"VelocityY", &AhrsReadings::velocity_y, &Imu::GetVelocityY},
  {"VelocityZ", &AhrsReadings::velocity_z, &Imu::GetVelocityZ},
  {"DisplacementX", &AhrsReadings::displacement_x, &Imu::GetDisplacementX},
  {"DisplacementY", &AhrsReadings::displacement_y, &Imu::GetDisplacementY},
  {"DisplacementZ", &AhrsReadings::displacement_z, &Imu::GetDisplacementZ},
  {"RawGyroX", &AhrsReadings::raw_gyro_x, &Imu::GetRawGyroX},
  {"RawGyroY", &AhrsReadings::raw_gyro_y, &Imu::GetRawGyroY},
  {"RawGyroZ", &AhrsReadings::raw_gyro_z, &Imu::GetRawGyroZ},
  {"RawAccelX", &AhrsReadings::raw_accel_x, &Imu::GetRawAccelX},
  {"RawAccelY", &AhrsReadings::raw_accel_y, &Imu::GetRawAccelY},
  {"RawAccelZ", &AhrsReadings::raw_accel_z, &Imu::GetRawAccelZ},
  {"RawMagX", &AhrsReadings::raw_mag_x, &Imu::GetRawMagX},
  {"RawMagY", &AhrsReadings::raw_mag_y, &Imu::GetRawMagY},
  {"RawMagZ", &AhrsReadings::raw_mag_z, &Imu::GetRawMagZ},
  {"Pressure", &AhrsReadings::pressure, &Imu::GetPressure},
  {"TempC", &AhrsReadings::temp_c, &Imu::GetTempC},
};

TEST_F(ImuTest, EachFloatGetterReturnsItsOwnReading)
{
  AhrsReadings readings;
  for (size_t i = 0; i < kFloatReadings.size(); ++i) {
    // Pitch gets 1.25, yaw 2.25, roll 3.25 and so on. These values are exact in a float, so the
    // getters can be compared with EXPECT_EQ. A new getter needs just one more table row.
    readings.*(kFloatReadings[i].field) = 1.25f + static_cast<float>(i);
  }
  sim_->set_ahrs(readings);
  Imu imu(pi_);
  for (size_t i = 0; i < kFloatReadings.size(); ++i) {
    const auto & c = kFloatReadings[i];
    EXPECT_EQ((imu.*(c.getter))(), 1.25f + static_cast<float>(i)) << c.name;
  }
}

// The same pairing as FloatReading for flags. A flag has two values only, so distinct numbers
// cannot reveal crossed wiring and the test sets one flag at a time.
struct BoolReading {
  const char * name;
  bool AhrsReadings::* field;
  bool (Imu::* getter)();
};

// The connected flag is not listed; the test checks it separately by switching it off.
const std::vector<BoolReading> kBoolReadings = {
  {"Calibrating", &AhrsReadings::calibrating, &Imu::IsCalibrating},
  {"Moving", &AhrsReadings::moving, &Imu::IsMoving},
  {"Rotating", &AhrsReadings::rotating, &Imu::IsRotating},
  {"AltitudeValid", &AhrsReadings::altitude_valid, &Imu::IsAltitudeValid},
  {"MagneticDisturbance", &AhrsReadings::magnetic_disturbance, &Imu::IsMagneticDisturbance},
  {"MagnetometerCalibrated", &AhrsReadings::magnetometer_calibrated,
    &Imu::IsMagnetometerCalibrated},
};

TEST_F(ImuTest, EachFlagGetterReadsOnlyItsOwnFlag)
{
  Imu imu(pi_);
  for (const auto & set : kBoolReadings) {
    // A fresh set per round, so the flag from the previous round is cleared again.
    AhrsReadings readings;
    readings.*(set.field) = true;
    sim_->set_ahrs(readings);
    for (const auto & read : kBoolReadings) {
      // Both loops walk the same vector by reference, so equal addresses mean the same row. Of the
      // 36 combinations, the 6 on the diagonal expect true. Looping by value would break this
      // comparison.
      EXPECT_EQ((imu.*(read.getter))(), &read == &set) << "set " << set.name << ", read "
                                                       << read.name;
    }
  }
  AhrsReadings absent;
  absent.connected = false;
  sim_->set_ahrs(absent);
  EXPECT_FALSE(imu.IsConnected());
}

TEST_F(ImuTest, NarrowsCountsTowardZeroAndAnglesToFloat)
{
  AhrsReadings readings;
  readings.byte_count = 41.9;
  // The negative value tells truncation from rounding down: -7.8 becomes -7, where a floor would
  // give -8.
  readings.update_count = -7.8;
  readings.angle = 725.123456789;
  readings.rate = -12.000000123;
  sim_->set_ahrs(readings);
  Imu imu(pi_);

  EXPECT_EQ(imu.GetByteCount(), 41);
  EXPECT_EQ(imu.GetUpdateCount(), -7);
  // The expected value is narrowed the same way, since the double itself has no exact float
  // equivalent. The angle also keeps its full turns: 725.12 is not reduced to 5.12.
  EXPECT_EQ(imu.GetAngle(), static_cast<float>(725.123456789));
  EXPECT_EQ(imu.GetRate(), static_cast<float>(-12.000000123));

  readings.byte_count = 1e12;  // beyond int: saturates instead of being undefined
  sim_->set_ahrs(readings);
  // The largest 32-bit int. The unchanged facade returns it, so the limit is applied at the time
  // of the read.
  EXPECT_EQ(imu.GetByteCount(), 2147483647);
}

TEST_F(ImuTest, UpdateDisplacementHandsTheRateTruncated)
{
  Imu imu(pi_);
  // The two accelerations differ in size and sign, so swapped arguments would show. The rate 49.7
  // arrives as 49, not 50.
  imu.UpdateDisplacement(0.5f, -0.25f, 49.7f, true);
  const auto activity = sim_->ahrs_activity();
  EXPECT_EQ(activity.displacement_updates, 1);
  EXPECT_EQ(activity.last_update_rate_hz, 49);
  EXPECT_EQ(activity.last_update_accel_x_g, 0.5f);
  EXPECT_EQ(activity.last_update_accel_y_g, -0.25f);
  EXPECT_TRUE(activity.last_update_moving);
}

TEST_F(ImuTest, CommandsReachTheUnit)
{
  AhrsReadings readings;
  // A yaw other than 0 is needed, or the check after ZeroYaw would pass without any effect.
  readings.yaw = 30.0f;
  sim_->set_ahrs(readings);
  Imu imu(pi_);
  imu.ZeroYaw();
  EXPECT_EQ(imu.GetYaw(), 0.0f);
  imu.Reset();
  imu.ResetDisplacement();
  // Taken after the commands because it is a snapshot of the counters.
  const auto activity = sim_->ahrs_activity();
  EXPECT_EQ(activity.zero_yaw_calls, 1);
  EXPECT_EQ(activity.reset_calls, 1);
  EXPECT_EQ(activity.reset_displacement_calls, 1);
  // Stopping belongs to the destructor, and the facade is still alive here.
  EXPECT_EQ(activity.stop_calls, 0);
}

TEST_F(ImuTest, PassesTheUnitsOtherResultsThrough)
{
  AhrsReadings readings;
  readings.last_sensor_timestamp = 123456789L;
  readings.firmware_version = "4.2.1";
  readings.yaw_axis = qrx::AHRS::BoardYawAxis{qrx::AHRS::kBoardAxisX, false};
  // Differs from the requested 50, so mixing up the two rate getters would be noticed.
  readings.actual_update_rate = 48;
  sim_->set_ahrs(readings);
  // Puts 1, 2 and 3 at registers 0x10, 0x11 and 0x12.
  sim_->set_ahrs_registers(0x10, {1, 2, 3});
  Imu imu(pi_);

  EXPECT_EQ(imu.GetLastSensorTimestamp(), 123456789L);
  EXPECT_EQ(imu.GetFirmwareVersion(), "4.2.1");
  EXPECT_EQ(imu.GetBoardYawAxis().board_axis, qrx::AHRS::kBoardAxisX);
  EXPECT_FALSE(imu.GetBoardYawAxis().up);
  EXPECT_EQ(imu.GetActualUpdateRate(), 48);
  EXPECT_EQ(imu.GetRequestedUpdateRate(), 50);

  unsigned char first = 0, length = 0;
  unsigned char data[4] = {0, 0, 0, 0};
  ASSERT_TRUE(imu.BlockOnNewCurrentRegisterData(10, &first, data, 4, &length));
  EXPECT_EQ(first, 0x10);
  // The unit reports how many bytes it delivered: 3, though the buffer has room for 4.
  EXPECT_EQ(length, 3);
  EXPECT_EQ(data[2], 3);
  unsigned char config[2] = {0, 0};
  // Starts one register later, so the two bytes are 2 and 3.
  ASSERT_TRUE(imu.ReadConfigurationData(0x11, config, 2));
  EXPECT_EQ(config[0], 2);
  EXPECT_EQ(config[1], 3);
}

// Counts deliveries and remembers the context pointer; the update's content is ignored.
struct CountingSubscriber : IQRXTimestampedAHRSDataSubscriber {
  void timestampedDataReceived(long, long, const QRXAHRSUpdate &, void * context) override
  {
    ++calls;
    last_context = context;
  }
  int calls = 0;
  void * last_context = nullptr;
};

TEST_F(ImuTest, RegisteredSubscriberGetsUpdatesUntilDeregistered)
{
  Imu imu(pi_);
  // Handed over by address and destroyed before imu, so it has to be deregistered while it still
  // exists.
  CountingSubscriber subscriber;
  int context = 0;
  ASSERT_TRUE(imu.RegisterCallback(&subscriber, &context));
  EXPECT_FALSE(imu.RegisterCallback(&subscriber, &context));  // the unit refuses duplicates
  sim_->publish_ahrs_update();
  // One delivery, although registration was tried twice: the refused attempt left no second entry.
  EXPECT_EQ(subscriber.calls, 1);
  EXPECT_EQ(subscriber.last_context, &context);
  ASSERT_TRUE(imu.DeregisterCallback(&subscriber));
  sim_->publish_ahrs_update();
  EXPECT_EQ(subscriber.calls, 1);
}

TEST_F(ImuTest, DestroyingEitherOfTwoFacadesStopsTheSharedUnit)
{
  // Held by pointer so that it can be destroyed while the second facade is still in use.
  auto first = std::make_unique<Imu>(pi_);
  Imu second(pi_);
  ASSERT_TRUE(second.IsConnected());
  first.reset();
  EXPECT_EQ(sim_->ahrs_activity().stop_calls, 1);
  EXPECT_TRUE(sim_->ahrs_activity().stopped);
  // The remaining facade loses its connection too, because the stopped unit belongs to the board
  // and not to a facade.
  EXPECT_FALSE(second.IsConnected());
  // A count of 3 would mean the destroyed facade had not let go of the board.
  EXPECT_EQ(pi_.use_count(), 2);  // the fixture and the remaining facade
}

TEST(ImuOwnBoardTest, DefaultConstructorMakesAnUnsharedBoard)
{
  // Built first and with a rate of 100, so it can be told apart from the facade's own board, which
  // asks for 50.
  auto shared = std::make_shared<QRXPi>(false, 100);
  auto shared_sim = qrx::sim::board_of(*shared);
  // Declared outside the block so the simulated board can still be inspected once the facade is
  // gone.
  std::shared_ptr<qrx::sim::Board> own_sim;
  {
    Imu imu;
    // Has to come right after the facade is built, since another board constructed in between
    // would be returned instead.
    own_sim = qrx::sim::last_constructed_board();
    ASSERT_NE(own_sim, nullptr);
    EXPECT_NE(own_sim, shared_sim);
    EXPECT_TRUE(own_sim->realtime());
    EXPECT_EQ(own_sim->requested_ahrs_update_rate(), 50);
    EXPECT_EQ(imu.GetRequestedUpdateRate(), 50);
  }
  EXPECT_TRUE(own_sim->ahrs_activity().stopped);
  EXPECT_TRUE(own_sim->closed());  // nobody else held it
  // The other board's unit keeps running, which shows that the facade stopped its own and nothing
  // else.
  EXPECT_FALSE(shared_sim->ahrs_activity().stopped);
}

TEST_F(ImuTest, DisplayQRXErrorPrintsCodeAndTextWithTwoBlanks)
{
  Imu imu(pi_);
  testing::ConsoleCapture cap;
  imu.DisplayQRXError(QRXERR_INVALID_HANDLE);
  // The number is printed here, while Ulmar's function of the same name leaves it out.
  EXPECT_EQ(cap.text(), "QRXError 9:  Invalid resource handle\n");
}

}  // namespace
}  // namespace korvane_driver
