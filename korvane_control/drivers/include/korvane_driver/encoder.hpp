#pragma once

// A quadrature encoder on two board channels, and an absolute encoder that encodes its
// angle in the duty cycle of a PWM signal on one channel and counts its full turns.
//
// Angles are in degrees. Problems are printed on standard output; nothing throws.

#include <cstdint>
#include <memory>
#include <string>

#include "qrxpi_hal/QRXPi.h"

namespace korvane_driver {

class Encoder {
public:
  // Activates the encoder on channel A (encoder A input) and channel B (encoder B input)
  // with 4x edge counting.
  Encoder(uint8_t channelA, uint8_t channelB, std::shared_ptr<QRXPi> board);
  ~Encoder();

  Encoder(const Encoder &) = delete;
  Encoder & operator=(const Encoder &) = delete;

  // -1 when the read fails.
  int GetCount();
  // "Forward", "Reverse", or "Error" when the read fails.
  std::string GetDirection();

  // "QRXError <code>: <text>" on standard output.
  void DisplayQRXError(int code);

private:
  std::shared_ptr<QRXPi> board_;
  uint8_t channel_a_;
  uint8_t channel_b_;
  uint16_t handle_ = 255;
};

class DutyCycleEncoder {
public:
  // Result of GetAbsolutePosition when the capture could not be read.
  static constexpr double kReadFailed = -1.0;
  // Result of GetAbsolutePosition for counts that give no usable angle.
  static constexpr double kUnusableCounts = -2.0;

  DutyCycleEncoder(uint8_t port, std::shared_ptr<QRXPi> board);
  ~DutyCycleEncoder();

  DutyCycleEncoder(const DutyCycleEncoder &) = delete;
  DutyCycleEncoder & operator=(const DutyCycleEncoder &) = delete;

  // Angle from the captured period and high time: 0 up to 360 * 4095 / period.
  double GetAbsolutePosition();
  // Full turns counted; -1 when the read fails.
  int GetRolloverCount();
  // Rollovers * 360 + absolute position; a failed part enters with its failure value.
  double GetTotalRotation();

  // "QRXError <code>: <text>" on standard output.
  void DisplayQRXError(int code);

private:
  uint8_t port_;
  std::shared_ptr<QRXPi> board_;
  uint16_t handle_ = 0;
  uint16_t low_ticks_ = 256;
  uint16_t high_ticks_ = 784;
};

}  // namespace korvane_driver
