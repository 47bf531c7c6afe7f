#pragma once

// A 50 Hz PWM output of the board that maps an integer input range linearly onto a pulse
// width range, and a hobby servo driven through it.
//
// Duty values are generator counts: 5000 counts per 20 ms period, so a pulse of t ms is
// t / 20 * 5000 counts. Problems are printed on standard output; nothing throws.

#include <cstdint>
#include <memory>

#include "qrxpi_hal/QRXPi.h"

namespace korvane_driver {

// Kinds passed to the constructors; no operation depends on them.
enum class PWMType : uint8_t { Standard = 0 };
enum class ServoType : uint8_t { Standard = 0 };

class PWM {
public:
  // Channels 0 to 21 carry a PWM generator.
  static constexpr uint8_t kMaxPort = 21;

  // Activates the generator (50 Hz, full scale 5000) and sets the default bounds 0.5, 1.5
  // and 2.5 ms. A port above kMaxPort is refused: nothing is activated and every duty
  // value stays 0.
  PWM(uint8_t port, PWMType type, int min, int max, std::shared_ptr<QRXPi> board);
  // Releases the generator.
  ~PWM();

  PWM(const PWM &) = delete;
  PWM & operator=(const PWM &) = delete;

  // Pulse widths in milliseconds for min, the centre and max.
  void SetBounds(double lowMs, double centreMs, double highMs);
  // Duty value for an input, clamped to min..max first.
  int Map(int value);

  // "QRXError <code>: <text>" on standard output.
  void DisplayQRXError(int code);

private:
  friend class Servo;

  uint8_t port_;
  PWMType type_;
  int min_;
  int max_;
  std::shared_ptr<QRXPi> board_;
  uint16_t handle_ = 0;
  int low_duty_ = 0;
  int high_duty_ = 0;
  int centre_duty_ = 0;
  int last_value_;
  bool activated_ = false;
};

class Servo {
public:
  // Builds its PWM (type 0) on the port with the given input range.
  Servo(uint8_t port, ServoType type, int min, int max, std::shared_ptr<QRXPi> board);
  ~Servo();

  Servo(const Servo &) = delete;
  Servo & operator=(const Servo &) = delete;

  void SetBounds(double lowMs, double centreMs, double highMs);
  // Sends the mapped duty unless the angle equals the last one sent; a failed send is
  // tried again by the next call with the same angle.
  void SetAngle(int angle);
  // As SetAngle, but the value counts as sent even when sending failed.
  void SetSpeed(int speed);
  float GetLastAngle();

  // "Korvane Driver: QRXError <code>: <text>" on standard output.
  void DisplayQRXError(int code);

private:
  bool send(int value);

  PWM pwm_;
  int last_angle_;
};

}  // namespace korvane_driver
