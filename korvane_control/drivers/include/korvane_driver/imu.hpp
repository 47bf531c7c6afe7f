#pragma once

// Driver-library face of the board's attitude and heading unit.
//
// A thin forwarder: every operation calls the same-named operation of the attitude unit of
// the shared board object and returns its result unchanged, except for the few results the
// unit gives as double that this interface hands out as int or float. No state of its own,
// no checks, no locking.

#include <memory>
#include <string>

#include "qrxpi_hal/QRXPi.h"

namespace korvane_driver {

class Imu {
public:
  // Creates a board object of its own (realtime, 50 Hz attitude updates) that no other
  // driver object shares. A board that cannot be set up throws from here, since a facade
  // without a board has nothing to forward to.
  Imu();
  // Shares the given board with its other holders.
  explicit Imu(std::shared_ptr<QRXPi> board);
  // Stops the attitude unit on the board, for every holder of that board, then drops the
  // board reference.
  ~Imu();

  float GetPitch();
  float GetYaw();
  float GetRoll();
  float GetCompassHeading();
  void ZeroYaw();
  bool IsCalibrating();
  bool IsConnected();
  // The unit counts as double; truncated toward zero.
  int GetByteCount();
  int GetUpdateCount();
  long GetLastSensorTimestamp();
  float GetWorldLinearAccelX();
  float GetWorldLinearAccelY();
  float GetWorldLinearAccelZ();
  bool IsMoving();
  bool IsRotating();
  float GetBarometricPressure();
  float GetAltitude();
  bool IsAltitudeValid();
  float GetFusedHeading();
  bool IsMagneticDisturbance();
  bool IsMagnetometerCalibrated();
  float GetQuaternionW();
  float GetQuaternionX();
  float GetQuaternionY();
  float GetQuaternionZ();
  void ResetDisplacement();
  // The unit takes its update rate as int: updateRateHz is truncated toward zero.
  void UpdateDisplacement(float accelXG, float accelYG, float updateRateHz, bool isMoving);
  float GetVelocityX();
  float GetVelocityY();
  float GetVelocityZ();
  float GetDisplacementX();
  float GetDisplacementY();
  float GetDisplacementZ();
  // The unit's double narrowed to float.
  float GetAngle();
  float GetRate();
  void Reset();
  // Degrees per second.
  float GetRawGyroX();
  float GetRawGyroY();
  float GetRawGyroZ();
  // Multiples of standard gravity.
  float GetRawAccelX();
  float GetRawAccelY();
  float GetRawAccelZ();
  float GetRawMagX();
  float GetRawMagY();
  float GetRawMagZ();
  float GetPressure();
  float GetTempC();
  qrx::AHRS::BoardYawAxis GetBoardYawAxis();
  std::string GetFirmwareVersion();
  bool RegisterCallback(IQRXTimestampedAHRSDataSubscriber * subscriber, void * context);
  bool DeregisterCallback(IQRXTimestampedAHRSDataSubscriber * subscriber);
  bool BlockOnNewCurrentRegisterData(
    unsigned int timeoutMs, unsigned char * firstRegAddrOut, unsigned char * dataOut,
    unsigned char requestedLength, unsigned char * lengthOut);
  bool ReadConfigurationData(
    unsigned char firstRegister, unsigned char * dataOut, unsigned char requestedLength);
  int GetActualUpdateRate();
  int GetRequestedUpdateRate();
  void Stop();

  // "QRXError <code>:  <text>" on standard output.
  void DisplayQRXError(int code);

private:
  qrx::AHRS & ahrs() { return board_->ahrs; }

  std::shared_ptr<QRXPi> board_;
};

}  // namespace korvane_driver
