/*
 * Reads two kinds of encoder through the QRX HAL: a quadrature encoder on a pair of channels, and
 * an absolute one that reports its angle as a duty cycle. Both classes activate their resource in
 * the constructor, keep its handle for later reads and deallocate it on destruction. A failed
 * constructor prints the error and still leaves an object, so failures show up in the return
 * values of the reads. Error codes start as QRXERR_BOARD_NOT_OPEN, which lets a missing board
 * share the path of a failed HAL call.
 */
#include "korvane_driver/encoder.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

namespace korvane_driver {

Encoder::Encoder(uint8_t channelA, uint8_t channelB, std::shared_ptr<QRXPi> board)
: board_(std::move(board)), channel_a_(channelA), channel_b_(channelB)
{
  if (!board_ || !board_->IsOpen()) {
    std::printf(
      "Error:  Unable to open QRX Client.\n"
      "\n"
      "        - Is pigpio (or the system resources it requires) in use by another process?\n"
      "        - Does this application have root privileges?\n");
    return;
  }
  QRXChannelInfo a(channel_a_, QRXChannelCapability::EncoderAInput);
  QRXChannelInfo b(channel_b_, QRXChannelCapability::EncoderBInput);
  std::printf("Encoder channels: %d, %d\n", channel_a_, channel_b_);
  // X4 decoding counts both edges of both channels, so an encoder with 100 cycles per turn gives
  // 400 counts.
  EncoderConfig config(EncoderConfig::EDGE_X4);
  int32_t err = 0;
  if (board_->getIO().ActivateDualchannelResource(a, b, &config, handle_, &err)) {
    std::printf(
      "Successfully activated Encoder Resource on channels %d and %d\n", channel_a_, channel_b_);
  } else {
    std::printf(
      "Failed to activate Encoder Resource for channels %d and %d\n", channel_a_, channel_b_);
    DisplayQRXError(err);
    int32_t ignored = 0;
    board_->getIO().DeallocateResource(handle_, &ignored);
  }
}

Encoder::~Encoder()
{
  // A missing board is reported as a board that is not open.
  int32_t err = QRXERR_BOARD_NOT_OPEN;
  if (board_ && board_->getIO().DeallocateResource(handle_, &err)) {
    std::printf("Successfully deallocated Encoder Resource");
  } else {
    std::printf("Failed to deallocate Encoder Resource");
    DisplayQRXError(err);
  }
}

int Encoder::GetCount()
{
  int count = 0;
  int32_t err = QRXERR_BOARD_NOT_OPEN;
  // The null test comes first in the condition, so without a board the HAL is not called and err
  // keeps its initial value for the message below.
  if (board_ && board_->getIO().Encoder_GetCount(handle_, count, &err)) {
    return count;
  }
  std::printf("Error retrieving Encoder count.");
  DisplayQRXError(err);
  return -1;
}

std::string Encoder::GetDirection()
{
  QRXIO::EncoderDirection direction = QRXIO::EncoderForward;
  int32_t err = QRXERR_BOARD_NOT_OPEN;
  if (board_ && board_->getIO().Encoder_GetDirection(handle_, direction, &err)) {
    // Anything other than EncoderForward is reported as Reverse; a failed read gives the third
    // string, "Error".
    return direction == QRXIO::EncoderForward ? "Forward" : "Reverse";
  }
  std::printf("Error retrieving Encoder direction.");
  DisplayQRXError(err);
  return "Error";
}

void Encoder::DisplayQRXError(int code)
{
  std::printf("QRXError %d: %s\n", code, GetQRXErrorString(code));
}

DutyCycleEncoder::DutyCycleEncoder(uint8_t port, std::shared_ptr<QRXPi> board)
: port_(port), board_(std::move(board))
{
  QRXChannelInfo channel(port_, QRXChannelCapability::PWMCaptureInput);
  PWMCaptureConfig config(PWMCaptureConfig::CAPTURE_EDGE_FALLING,
    PWMCaptureConfig::STALL_TIMEOUT_100MS);
  // The virtual counter is set up before activation because config is local: once the constructor
  // returns, nothing here can change it.
  config.SetVirtualCounterMode(PWMCaptureConfig::VIRTUAL_COUNTER_DUTY_CYCLE_ENCODER);
  config.SetVirtualCounterSource(PWMCaptureConfig::VIRTUAL_COUNTER_SOURCE_DUTY_CYCLE);
  config.SetVirtualCounterDutyCycleEncoderLowTicks(low_ticks_);
  config.SetVirtualCounterDutyCycleEncoderHighTicks(high_ticks_);
  int32_t err = QRXERR_BOARD_NOT_OPEN;
  if (!board_ || !board_->getIO().ActivateSinglechannelResource(channel, &config, handle_, &err)) {
    DisplayQRXError(err);
  }
}

DutyCycleEncoder::~DutyCycleEncoder()
{
  if (board_) {
    int32_t ignored = 0;
    board_->getIO().DeallocateResource(handle_, &ignored);
  }
}

double DutyCycleEncoder::GetAbsolutePosition()
{
  uint32_t period = 0;
  uint32_t high = 0;
  int32_t err = QRXERR_BOARD_NOT_OPEN;
  if (!board_ || !board_->getIO().InputCapture_GetChannelCounts(handle_, period, high, &err)) {
    DisplayQRXError(err);
    return kReadFailed;
  }
  // A zero period would divide by zero below, and a high time longer than the period is no duty
  // cycle. Both get kUnusableCounts, which separates bad counts from the failed read above.
  if (period == 0 || high > period) {
    return kUnusableCounts;
  }
  // The sensor frames its duty cycle with 7 ticks it never drives (2520 = 360 * 7). The
  // unsigned difference is as the encoder's arithmetic has it: below 7 ticks it wraps.
  const uint32_t span = period - 7u;
  // With period 4103 and high time 1031 the span is 4096, and 90.615 - 0.614 gives about 90.0
  // degrees. With period 5 the span wraps to 4294967294, so the first term is close to zero, and
  // subtracting 504 leaves a negative angle that is clamped to 0 below.
  const double angle = static_cast<double>(high) * 360.0 / static_cast<double>(span) -
    2520.0 / static_cast<double>(period);
  // Period 7 with high time 0 gives 0 / 0: such counts carry no angle.
  if (!std::isfinite(angle)) {
    return kUnusableCounts;
  }
  // The largest angle returned depends on the period: for 4103 it is 360 * 4095 / 4103, about
  // 359.3, so the result stays below a full turn.
  const double top = 360.0 * 4095.0 / static_cast<double>(period);
  if (angle < 0.0) {
    return 0.0;
  }
  if (angle > top) {
    return top;
  }
  return angle;
}

int DutyCycleEncoder::GetRolloverCount()
{
  int count = 0;
  int32_t err = QRXERR_BOARD_NOT_OPEN;
  if (board_ && board_->getIO().InputCapture_GetCount(handle_, count, &err)) {
    return count;
  }
  DisplayQRXError(err);
  return -1;
}

double DutyCycleEncoder::GetTotalRotation()
{
  // 32-bit turn arithmetic wraps as the encoder's own counters do; done unsigned so the
  // wrap is defined.
  const int32_t turns = static_cast<int32_t>(
    static_cast<uint32_t>(GetRolloverCount()) * 360u);
  return static_cast<double>(turns) + GetAbsolutePosition();
}

void DutyCycleEncoder::DisplayQRXError(int code)
{
  std::printf("QRXError %d: %s\n", code, GetQRXErrorString(code));
}

}  // namespace korvane_driver
