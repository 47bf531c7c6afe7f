/*
 * Turns an angle or speed into a pulse width on one board port. PWM claims the port when
 * constructed, holds the duty limits and gives the port back when destroyed; Servo owns a PWM,
 * maps values to a duty through it and writes the duty to the board. The board pointer is shared
 * and may be null, in which case hardware calls are skipped and a board-not-open error is printed.
 * Servo remembers the last value so that a repeat is not sent again.
 */
#include "korvane_driver/pwm.hpp"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace korvane_driver {

namespace {

constexpr uint32_t kFrequencyHz = 50;
constexpr uint16_t kFullScale = 5000;
constexpr double kPeriodMs = 20.0;

int duty_of(double ms)
{
  return static_cast<int>(ms / kPeriodMs * kFullScale);
}

}  // namespace

PWM::PWM(uint8_t port, PWMType type, int min, int max, std::shared_ptr<QRXPi> board)
: port_(port), type_(type), min_(min), max_(max), board_(std::move(board)),
  last_value_(min - 1)
{
  if (port_ > kMaxPort) {
    std::printf("Port %d is not a valid servo port!\n", port_);
    return;
  }
  PWMGeneratorConfig config(kFrequencyHz);
  config.SetMaxDutyCycleValue(kFullScale);
  QRXChannelInfo channel(port_, QRXChannelCapability::PWMGeneratorOutput);
  // A missing board is reported as a board that is not open.
  int32_t err = QRXERR_BOARD_NOT_OPEN;
  activated_ = board_ &&
    board_->getIO().ActivateSinglechannelResource(channel, &config, handle_, &err);
  SetBounds(0.5, 1.5, 2.5);
  if (activated_) {
    std::printf("Successfully initialized port %d as a servo output\n", port_);
  } else {
    std::printf("Failed to initialize servo for port %d\n", port_);
    DisplayQRXError(err);
  }
}

PWM::~PWM()
{
  int32_t err = QRXERR_BOARD_NOT_OPEN;
  if (board_ && board_->getIO().DeallocateResource(handle_, &err)) {
    std::printf("Deallocated PWMGenerator Resource %d\n", port_);
  } else {
    std::printf("Failed to deallocate PWMGenerator Resource %d\n", port_);
    DisplayQRXError(err);
  }
}

void PWM::SetBounds(double lowMs, double centreMs, double highMs)
{
  low_duty_ = duty_of(lowMs);
  centre_duty_ = duty_of(centreMs);
  high_duty_ = duty_of(highMs);
}

// Limits value to min_..max_, then places it on the line from low to high duty. With a range of
// 0..180 and duties 125 and 625, 90 gives 90 * 500 / 180 + 125 = 375, and 200 is treated as 180.
// An empty span returns the low duty, which avoids a division by zero.
int PWM::Map(int value)
{
  if (value < min_) {
    value = min_;
  } else if (value > max_) {
    value = max_;
  }
  if (max_ == min_) {
    return low_duty_;
  }
  // Wide intermediates: the result lies between the two duties, but the product of two
  // spans need not fit an int.
  const int64_t span = static_cast<int64_t>(max_) - min_;
  const int64_t offset = static_cast<int64_t>(value) - min_;
  return static_cast<int>(offset * (high_duty_ - low_duty_) / span + low_duty_);
}

void PWM::DisplayQRXError(int code)
{
  std::printf("QRXError %d: %s\n", code, GetQRXErrorString(code));
}

// last_angle_ starts at min - 1, outside the range, so a first SetAngle(min) is not mistaken for a
// repeat.
Servo::Servo(uint8_t port, ServoType /*type*/, int min, int max, std::shared_ptr<QRXPi> board)
: pwm_(port, PWMType::Standard, min, max, std::move(board)), last_angle_(min - 1)
{
  if (port > PWM::kMaxPort) {
    std::printf("Korvane Driver: Port %d is not a valid servo port!\n", port);
  } else if (pwm_.activated_) {
    // The PWM has already reported a failed activation; no success line then.
    std::printf("Korvane Driver: Successfully initialized port %d as a servo output\n", port);
  }
}

Servo::~Servo()
{
  std::printf("Korvane Driver: Servo on port %d deconstructed.\n", pwm_.port_);
}

void Servo::SetBounds(double lowMs, double centreMs, double highMs)
{
  pwm_.SetBounds(lowMs, centreMs, highMs);
}

bool Servo::send(int value)
{
  const uint16_t duty = static_cast<uint16_t>(pwm_.Map(value));
  int32_t err = QRXERR_BOARD_NOT_OPEN;
  if (pwm_.board_ &&
    pwm_.board_->getIO().PWMGenerator_SetDutyCycle(pwm_.handle_, pwm_.port_, duty, &err))
  {
    std::printf("Korvane Driver: PWM Duty cycle set on port %d at %d\n", pwm_.port_, value);
    return true;
  }
  std::printf("Korvane Driver: Failed to set duty cycle for servo on port %d\n", pwm_.port_);
  DisplayQRXError(err);
  return false;
}

void Servo::SetAngle(int angle)
{
  if (angle == last_angle_) {
    return;
  }
  // The angle is remembered only after a successful write, so asking for the same one again
  // retries a failed write.
  if (send(angle)) {
    last_angle_ = angle;
  }
}

void Servo::SetSpeed(int speed)
{
  if (speed == last_angle_) {
    return;
  }
  send(speed);
  last_angle_ = speed;
}

// Gives the value as requested, before Map limits it, or min - 1 while nothing has been remembered
// yet.
float Servo::GetLastAngle()
{
  return static_cast<float>(last_angle_);
}

void Servo::DisplayQRXError(int code)
{
  std::printf("Korvane Driver: QRXError %d: %s\n", code, GetQRXErrorString(code));
}

}  // namespace korvane_driver
