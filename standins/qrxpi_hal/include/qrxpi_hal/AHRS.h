// Attitude and heading unit of the board.
#pragma once

#include <cstdint>
#include <string>

class QRXPi;
namespace qrx {
namespace sim {
class Board;
}  // namespace sim
}  // namespace qrx

// One sample of the attitude unit as handed to subscribers.
struct QRXAHRSUpdate {
  float yaw = 0, pitch = 0, roll = 0;
  float compass_heading = 0, fused_heading = 0, altitude = 0;
  float linear_accel_x = 0, linear_accel_y = 0, linear_accel_z = 0;
  float quat_w = 1, quat_x = 0, quat_y = 0, quat_z = 0;
  bool moving = false, rotating = false;
};

class IQRXTimestampedAHRSDataSubscriber {
 public:
  virtual ~IQRXTimestampedAHRSDataSubscriber() = default;
  // system_timestamp: board clock in microseconds; sensor_timestamp: the unit's own.
  virtual void timestampedDataReceived(long system_timestamp, long sensor_timestamp,
                                       const QRXAHRSUpdate& update, void* context) = 0;
};

namespace qrx {

// Angles in degrees (yaw in [-180, 180)), rates in degrees per second,
// accelerations in multiples of standard gravity.
class AHRS {
 public:
  enum BoardAxis { kBoardAxisX = 0, kBoardAxisY = 1, kBoardAxisZ = 2 };
  struct BoardYawAxis {
    BoardAxis board_axis = kBoardAxisZ;
    bool up = true;
  };

  AHRS(const AHRS&) = delete;
  AHRS& operator=(const AHRS&) = delete;

  float GetPitch();
  float GetYaw();
  float GetRoll();
  float GetCompassHeading();
  void ZeroYaw();
  bool IsCalibrating();
  bool IsConnected();
  double GetByteCount();
  double GetUpdateCount();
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
  void UpdateDisplacement(float accel_x_g, float accel_y_g, int update_rate_hz, bool is_moving);
  float GetVelocityX();
  float GetVelocityY();
  float GetVelocityZ();
  float GetDisplacementX();
  float GetDisplacementY();
  float GetDisplacementZ();
  double GetAngle();  // continuous yaw, not wrapped
  double GetRate();   // yaw rate
  void Reset();       // zeroes yaw and angle
  float GetRawGyroX();
  float GetRawGyroY();
  float GetRawGyroZ();
  float GetRawAccelX();
  float GetRawAccelY();
  float GetRawAccelZ();
  float GetRawMagX();
  float GetRawMagY();
  float GetRawMagZ();
  float GetPressure();
  float GetTempC();
  BoardYawAxis GetBoardYawAxis();
  std::string GetFirmwareVersion();
  // At most four subscribers; false for null, a duplicate or a fifth.
  bool RegisterCallback(IQRXTimestampedAHRSDataSubscriber* subscriber, void* context);
  bool DeregisterCallback(IQRXTimestampedAHRSDataSubscriber* subscriber);
  bool BlockOnNewCurrentRegisterData(uint32_t timeout_ms, uint8_t* first_reg_addr_out,
                                     uint8_t* data_out, uint8_t requested_len, uint8_t* len_out);
  bool ReadConfigurationData(uint8_t first_reg, uint8_t* data_out, uint8_t requested_len);
  int GetActualUpdateRate();
  int GetRequestedUpdateRate();
  // Stops the unit's updates for every holder of the board.
  void Stop();

 private:
  friend class ::QRXPi;
  explicit AHRS(sim::Board* board) : board_(board) {}
  sim::Board* board_;
};

}  // namespace qrx
