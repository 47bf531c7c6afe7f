#pragma once

// Driver of one Vardo four-channel motor controller on the board's CAN bus.
//
// Every frame to or from the controller carries the extended identifier
//   0x020C0000 + API number * 0x40 + device number
// with 8 data bytes (unset bytes 0, multi-byte values little-endian). Commands are handed
// to the board HAL once; readers look up the latest frame of an identifier in the HAL's
// latest-frame store and never send a request.
//
// Plain class: no locks, no threads, never throws. The owner calls it from one thread at a
// time. Diagnostics go to standard output.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "qrxpi_hal/QRXPi.h"

namespace korvane_driver {

class Vardo {
public:
  // Opens the CAN link (receive stream with latest-frame store, FIFO flushes, normal mode),
  // checks the device number (1..63) and the motor frequency (0..20000 Hz) and sends the
  // frequency to the four motors. Never fails: problems are printed and the object stays
  // usable, its HAL calls then reporting failure. A driver whose device number is out of
  // range sends and reads nothing, since its identifiers would land on other API numbers.
  Vardo(
    const unsigned char & deviceNumber, const unsigned short & motorFrequency,
    const float & defaultDistancePerTick, std::shared_ptr<QRXPi> board);
  // Ends the enable or disable repetition this driver left on the board (the enable one
  // first), then releases the board reference.
  ~Vardo();

  Vardo(const Vardo &) = delete;
  Vardo & operator=(const Vardo &) = delete;

  // --- Link and identity ---

  // base + device number, where base is 0x020C0000 + API number * 0x40.
  unsigned int GetAddress(unsigned int base) const;
  // Hands the 8 bytes at data to the HAL under identifier; period 0 sends once, a positive
  // period asks the HAL to repeat the frame. Returns the HAL's result.
  bool Write(unsigned int identifier, const unsigned char * data, int periodMs);
  // Copies the 8 data bytes of the latest stored frame of identifier; false (data
  // untouched) when none was received.
  bool Read(unsigned int identifier, unsigned char * data);
  // As Read; fresh tells whether this stored frame had not been fetched before, and the
  // frame's HAL timestamp (microseconds) goes through timestamp when it is not null.
  // On failure fresh and the timestamp are untouched.
  bool ReadWithFreshFlag(
    unsigned int identifier, unsigned char * data, bool & fresh, unsigned long * timestamp);
  // true: ends a disable repetition, then the HAL repeats the enable frame every 100 ms.
  // false: ends the enable repetition, then three disable frames (repeated every 10 ms),
  // each followed by 50 ms of waiting. A repetition is ended by handing its identifier to
  // the HAL once more with period 0; when the HAL refuses that, it is tried again after
  // each wait, and a line is printed when the enable frame still repeats after the last.
  void Enable(bool enable);
  // Fetches the controller's information frame once (up to 4 requests, 40 ms apart).
  bool EnsureVardoInfoCached();
  unsigned char GetID();
  unsigned short GetFrequency();
  std::string GetFirmwareVersion();
  std::string GetHardwareVersion();
  std::string GetSerialNumber();
  float GetControllerTemp();

  // --- Motor commands (motors 0..3; an argument out of range sends nothing) ---

  void SetSpeed(unsigned char motor, double speed);
  void SetSpeedAll(double speed);
  void DisableMotor(unsigned char motor);
  void ResetEncoder(unsigned char motor);
  void SetCurrentLimit(unsigned char motor, float amperes);
  void SetMotorStopMode(unsigned char mode);
  void SetTargetVelocity(unsigned char motor, float rpm);
  void SetTargetDistance(unsigned char motor, int counts);
  void SetEncoderResolution(unsigned char motor, unsigned short countsPerRevolution);
  void SetCurrentLimitMode(unsigned char motor, unsigned char mode);
  void SetPIDType(unsigned char type);
  void SetMotorPIDType(unsigned char motor, unsigned char type);
  void AutotuneAll(const char * directions);
  void SetSensitivity(unsigned char motor, unsigned char sensitivity);
  void SetTargetAngle(unsigned char motor, double degrees);
  void SetPositionHold(unsigned char motor, bool hold);
  void SetCANSensorOsDelay(unsigned short value);
  void AutotuneMotor(unsigned char motor);
  void SetRampProfile(unsigned char profile);
  void SetWheelDiameter(float metres);
  void SetAutotuneDistance(float metres);

  // --- Integer fields of the command frames ---
  // The values each field can carry, as the commands above pack them. A wider argument is
  // cut to the field's low bits (SetTargetDistance) or sends nothing (SetSensitivity, the
  // PID types, SetRampProfile); callers that pass on numbers from users check them here
  // first, so that what they report is what was sent.
  struct FieldRange
  {
    long long min;
    long long max;
    constexpr bool contains(long long value) const {return value >= min && value <= max;}
  };
  // SetTargetDistance, bytes 1..3: the counts as a signed 24-bit value.
  static constexpr FieldRange kTargetDistanceField{-(1LL << 23), (1LL << 23) - 1};
  // SetEncoderResolution, bytes 1..2: counts per revolution.
  static constexpr FieldRange kEncoderResolutionField{0, 0xFFFF};
  // SetCurrentLimitMode, byte 1: off or on.
  static constexpr FieldRange kCurrentLimitModeField{0, 1};
  // SetPIDType and SetMotorPIDType, byte 1.
  static constexpr FieldRange kPidTypeField{0, 2};
  // SetSensitivity, byte 1.
  static constexpr FieldRange kSensitivityField{0, 10};
  // SetMotorStopMode, byte 0.
  static constexpr FieldRange kStopModeField{0, 0xFF};
  // SetRampProfile, byte 0.
  static constexpr FieldRange kRampProfileField{0, 1};
  // SetCurrentLimit, bytes 1..2: the largest limit the 16 bits of hundredths carry whole.
  static constexpr float kMaxCurrentLimitAmperes = 655.35f;

  // --- What the real-valued command frames carry ---
  // The value a command's frame carries for an argument, in the argument's own unit and sign,
  // after the command's clamping and rounding; callers that report a value they passed on
  // report this one.
  // SetSpeed: whole percents of -1..1 (a NaN stops the motor).
  static double SpeedCarried(double speed);
  // SetTargetVelocity: hundredths of an rpm within the int32 field, the motor's direction
  // inversion applied and undone.
  double TargetVelocityCarried(unsigned char motor, float rpm) const;
  // SetTargetAngle: 0..360 degrees, truncated to hundredths.
  static double TargetAngleCarried(double degrees);
  // SetCurrentLimit: truncated hundredths of an ampere, their low 16 bits.
  static double CurrentLimitCarried(float amperes);

  // --- Encoder set-up and software inversion (no frames unless stated) ---

  void ConfigureEncoder(unsigned char motor, double distancePerTick);
  // ConfigureEncoder with the constructor's default distance per tick, then ResetEncoder.
  void SetupEncoder(unsigned char motor);
  void InvertMotorDirection(unsigned char motor);
  void InvertMotorRPM(unsigned char motor);
  void InvertEncoderDirection(unsigned char motor);
  void InvertMotor(unsigned char motor);

  // --- Telemetry readers (latest stored frame; no request is sent) ---

  float GetRPM(unsigned char motor);
  bool TryGetRPM(unsigned char motor, float * rpm);
  bool GetRPMFresh(unsigned char motor, float & rpm, bool & fresh, unsigned long * timestamp);
  int GetEncoderCount(unsigned char motor);
  double GetEncoderDistance(unsigned char motor);
  bool GetEncoderDistanceFresh(
    unsigned char motor, double & distance, bool & fresh, unsigned long * timestamp);
  double GetOstrelAngle(unsigned char motor);
  bool GetOstrelAnglesFresh(double * angles, bool & fresh, unsigned long * timestamp);
  bool GetLimitSwitch(unsigned char motor, unsigned char limitSwitch);
  bool GetLimitSwitchesFresh(
    bool * forward, bool * reverse, bool & fresh, unsigned long * timestamp);
  float GetTargetRPM(unsigned char motor);
  bool TryGetTargetRPM(unsigned char motor, float * rpm);
  bool TryGetTargetRPMFromAll(float * rpm);

private:
  struct Inversion
  {
    bool motor_direction = false;
    bool rpm_sign = false;
    bool encoder_direction = false;
  };

  bool device_number_in_range() const;
  void delay_ms(uint32_t milliseconds);
  // Hands the zero frame of api (enable or disable) to the HAL with period 0.
  void end_repetition(unsigned int api);
  // The line that says the board still repeats the frame of api after the last try to end it.
  void report_unended(unsigned int api) const;
  void send_command(unsigned int api, const std::array<uint8_t, 8> & bytes);
  bool read_api(unsigned int api, std::array<uint8_t, 8> & bytes);
  bool read_api_fresh(
    unsigned int api, std::array<uint8_t, 8> & bytes, bool & fresh, unsigned long * timestamp);
  float speed_from(const std::array<uint8_t, 8> & bytes, unsigned char motor) const;
  int count_from(const std::array<uint8_t, 8> & bytes, unsigned char motor) const;

  std::shared_ptr<QRXPi> board_;
  uint8_t device_number_;
  uint16_t motor_frequency_;
  float default_distance_per_tick_;
  uint32_t receive_stream_handle_ = 0;
  int32_t board_error_ = 0;
  std::array<uint8_t, 8> info_frame_{};
  bool info_cached_ = false;
  std::array<Inversion, 4> inversion_{};
  std::array<double, 4> distance_per_tick_{};
  // Whether the HAL took a periodic enable or disable frame from this driver that has not
  // been ended since.
  bool enable_repeating_ = false;
  bool disable_repeating_ = false;
};

}  // namespace korvane_driver
