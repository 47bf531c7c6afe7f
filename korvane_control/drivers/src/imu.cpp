/*
 * Puts the AHRS of a QRXPi board behind a flat set of getters and commands that forward through
 * ahrs(). A few calls convert on the way: the byte and update counts and the requested
 * displacement rate are truncated to int with saturation, while the angle and the rate are
 * narrowed to float. The board is either created here or shared with the caller, and in both cases
 * the destructor stops the AHRS before it lets go of the board.
 */
#include "korvane_driver/imu.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace korvane_driver {

namespace {

// Truncation toward zero; values outside int (or not a number) would make a plain cast
// undefined, so they saturate (not a number gives 0).
int truncate_to_int(double value)
{
  // Has to come first: not-a-number compares false with both limits below and would otherwise
  // reach the cast.
  if (std::isnan(value)) {
    return 0;
  }
  // On a 32-bit int, 3e9 gives 2147483647 and -3e9 gives -2147483648, while 3.9 and -3.9 become 3
  // and -3.
  if (value >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(value);
}

}  // namespace

// Creates a board of its own. Code that already holds a QRXPi should hand it to the other
// constructor, so that both work on the same object.
Imu::Imu()
: board_(std::make_shared<QRXPi>(true, static_cast<uint8_t>(50)))
{
}

// Takes a share in the caller's board. The pointer is not checked here; the destructor accepts a
// null one.
Imu::Imu(std::shared_ptr<QRXPi> board)
: board_(std::move(board))
{
}

Imu::~Imu()
{
  // Stop is called even if others still share the board, so the AHRS also stops for them when this
  // object goes away.
  if (board_) {
    board_->ahrs.Stop();
  }
  // Gives up only this object's share; the board itself is destroyed here only if no one else
  // holds it. It must follow Stop, which needs the pointer.
  board_.reset();
}

// The forwarders from here on keep no copy of a reading: each call goes to the AHRS again and
// returns what it reports, in its units.
float Imu::GetPitch() { return ahrs().GetPitch(); }
float Imu::GetYaw() { return ahrs().GetYaw(); }
float Imu::GetRoll() { return ahrs().GetRoll(); }
float Imu::GetCompassHeading() { return ahrs().GetCompassHeading(); }
void Imu::ZeroYaw() { ahrs().ZeroYaw(); }
bool Imu::IsCalibrating() { return ahrs().IsCalibrating(); }
bool Imu::IsConnected() { return ahrs().IsConnected(); }
// The count goes through a double and stops at the largest int instead of wrapping to a negative
// number; the same holds for the update count.
int Imu::GetByteCount() { return truncate_to_int(ahrs().GetByteCount()); }
int Imu::GetUpdateCount() { return truncate_to_int(ahrs().GetUpdateCount()); }
long Imu::GetLastSensorTimestamp() { return ahrs().GetLastSensorTimestamp(); }
float Imu::GetWorldLinearAccelX() { return ahrs().GetWorldLinearAccelX(); }
float Imu::GetWorldLinearAccelY() { return ahrs().GetWorldLinearAccelY(); }
float Imu::GetWorldLinearAccelZ() { return ahrs().GetWorldLinearAccelZ(); }
bool Imu::IsMoving() { return ahrs().IsMoving(); }
bool Imu::IsRotating() { return ahrs().IsRotating(); }
float Imu::GetBarometricPressure() { return ahrs().GetBarometricPressure(); }
float Imu::GetAltitude() { return ahrs().GetAltitude(); }
bool Imu::IsAltitudeValid() { return ahrs().IsAltitudeValid(); }
float Imu::GetFusedHeading() { return ahrs().GetFusedHeading(); }
bool Imu::IsMagneticDisturbance() { return ahrs().IsMagneticDisturbance(); }
bool Imu::IsMagnetometerCalibrated() { return ahrs().IsMagnetometerCalibrated(); }
// The four components are fetched by separate calls, so they can belong to different samples if
// the AHRS updates in between.
float Imu::GetQuaternionW() { return ahrs().GetQuaternionW(); }
float Imu::GetQuaternionX() { return ahrs().GetQuaternionX(); }
float Imu::GetQuaternionY() { return ahrs().GetQuaternionY(); }
float Imu::GetQuaternionZ() { return ahrs().GetQuaternionZ(); }
void Imu::ResetDisplacement() { ahrs().ResetDisplacement(); }

void Imu::UpdateDisplacement(float accelXG, float accelYG, float updateRateHz, bool isMoving)
{
  // The AHRS takes a whole-number rate: 59.9 is passed as 59, and a rate below 1 such as 0.5 is
  // passed as 0.
  ahrs().UpdateDisplacement(accelXG, accelYG, truncate_to_int(updateRateHz), isMoving);
}

float Imu::GetVelocityX() { return ahrs().GetVelocityX(); }
float Imu::GetVelocityY() { return ahrs().GetVelocityY(); }
float Imu::GetVelocityZ() { return ahrs().GetVelocityZ(); }
float Imu::GetDisplacementX() { return ahrs().GetDisplacementX(); }
float Imu::GetDisplacementY() { return ahrs().GetDisplacementY(); }
float Imu::GetDisplacementZ() { return ahrs().GetDisplacementZ(); }
// A float keeps about seven significant digits, so an angle of 1234567.89 comes back as
// 1234567.875. GetRate is narrowed in the same way.
float Imu::GetAngle() { return static_cast<float>(ahrs().GetAngle()); }
float Imu::GetRate() { return static_cast<float>(ahrs().GetRate()); }
void Imu::Reset() { ahrs().Reset(); }
float Imu::GetRawGyroX() { return ahrs().GetRawGyroX(); }
float Imu::GetRawGyroY() { return ahrs().GetRawGyroY(); }
float Imu::GetRawGyroZ() { return ahrs().GetRawGyroZ(); }
float Imu::GetRawAccelX() { return ahrs().GetRawAccelX(); }
float Imu::GetRawAccelY() { return ahrs().GetRawAccelY(); }
float Imu::GetRawAccelZ() { return ahrs().GetRawAccelZ(); }
float Imu::GetRawMagX() { return ahrs().GetRawMagX(); }
float Imu::GetRawMagY() { return ahrs().GetRawMagY(); }
float Imu::GetRawMagZ() { return ahrs().GetRawMagZ(); }
float Imu::GetPressure() { return ahrs().GetPressure(); }
float Imu::GetTempC() { return ahrs().GetTempC(); }
qrx::AHRS::BoardYawAxis Imu::GetBoardYawAxis() { return ahrs().GetBoardYawAxis(); }
std::string Imu::GetFirmwareVersion() { return ahrs().GetFirmwareVersion(); }

bool Imu::RegisterCallback(IQRXTimestampedAHRSDataSubscriber * subscriber, void * context)
{
  // Both pointers are passed on and not kept or owned by this class. The subscriber has to stay
  // alive until it is deregistered with the same pointer.
  return ahrs().RegisterCallback(subscriber, context);
}

bool Imu::DeregisterCallback(IQRXTimestampedAHRSDataSubscriber * subscriber)
{
  return ahrs().DeregisterCallback(subscriber);
}

bool Imu::BlockOnNewCurrentRegisterData(
  unsigned int timeoutMs, unsigned char * firstRegAddrOut, unsigned char * dataOut,
  unsigned char requestedLength, unsigned char * lengthOut)
{
  // Nothing is checked here: dataOut must have room for requestedLength bytes, and the AHRS
  // reports through lengthOut how many it delivered.
  return ahrs().BlockOnNewCurrentRegisterData(
    timeoutMs, firstRegAddrOut, dataOut, requestedLength, lengthOut);
}

bool Imu::ReadConfigurationData(
  unsigned char firstRegister, unsigned char * dataOut, unsigned char requestedLength)
{
  // There is no length output in this call, so the returned flag is the only sign of whether
  // dataOut was filled.
  return ahrs().ReadConfigurationData(firstRegister, dataOut, requestedLength);
}

int Imu::GetActualUpdateRate() { return ahrs().GetActualUpdateRate(); }
int Imu::GetRequestedUpdateRate() { return ahrs().GetRequestedUpdateRate(); }
// The destructor calls Stop again, so after an explicit call the AHRS is stopped twice.
void Imu::Stop() { ahrs().Stop(); }

void Imu::DisplayQRXError(int code)
{
  std::printf("QRXError %d:  %s\n", code, GetQRXErrorString(code));
}

}  // namespace korvane_driver
