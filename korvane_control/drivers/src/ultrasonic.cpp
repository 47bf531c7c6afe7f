/*
 * Measures distance with a ping output and an echo input on two board ports. The constructor
 * claims both channels and sets up the echo capture, Ping sends the pulse, and the distance
 * methods read the captured count and scale it. They do not send a pulse themselves, so Ping has
 * to come first. A null board is tolerated: hardware calls are skipped and a board-not-open error
 * is printed.
 */
#include "korvane_driver/ultrasonic.hpp"

#include <cstdio>
#include <utility>

namespace korvane_driver {

Ultrasonic::Ultrasonic(uint8_t pingPort, uint8_t echoPort, std::shared_ptr<QRXPi> board)
: ping_port_(pingPort), echo_port_(echoPort), board_(std::move(board))
{
  if (ping_port_ > kMaxPort) {
    std::printf("Korvane Driver: Invalid ping port %d\n", ping_port_);
    return;
  }
  if (echo_port_ > kMaxPort) {
    std::printf("Korvane Driver: Invalid echo port %d\n", echo_port_);
    return;
  }

  // A missing board is reported as a board that is not open.
  DIOConfig ping_config(DIOConfig::PUSHPULL);
  QRXChannelInfo ping_channel(ping_port_, QRXChannelCapability::DigitalOutput);
  int32_t err = QRXERR_BOARD_NOT_OPEN;
  if (board_ &&
    board_->getIO().ActivateSinglechannelResource(ping_channel, &ping_config, ping_handle_, &err))
  {
    std::printf(
      "Korvane Driver: Ping (Digital Output) Channel %d activated on Resource type %d, "
      "index %d\n", ping_port_, ping_handle_ >> 8, ping_handle_ & 0xFF);
  } else {
    std::printf("Korvane Driver: Failed to open ping output resource on port %d\n", ping_port_);
    DisplayQRXError(err);
  }

  // Both capture channels watch input A, one per edge, so that the second count is the
  // width of the echo pulse. Which edge goes to which channel depends on whether the
  // channel has its own input-capture stage.
  InputCaptureConfig echo_config;
  // get_count returns the second count alone, without subtracting the first. That relies on the
  // counter being reset by the trigger chosen here, so both settings belong together with the edge
  // choice below.
  echo_config.SetSlaveMode(InputCaptureConfig::SLAVEMODE_RESET);
  echo_config.SetSlaveModeTriggerSource(InputCaptureConfig::TRIGGER_FILTERED_INPUT_B);
  echo_config.SetCaptureChannelSource(
    InputCaptureConfig::CHANNEL_A, InputCaptureConfig::CAPTURE_SIGNAL_INPUT_A);
  echo_config.SetCaptureChannelSource(
    InputCaptureConfig::CHANNEL_B, InputCaptureConfig::CAPTURE_SIGNAL_INPUT_A);
  // A missing board counts as no support here; the activation further down then reports it.
  const bool supports_capture = board_ &&
    board_->getIO().ChannelSupportsCapability(echo_port_, QRXChannelCapability::InputCaptureInput);
  if (supports_capture) {
    echo_config.SetCaptureChannelActiveEdge(
      InputCaptureConfig::CHANNEL_A, InputCaptureConfig::ACTIVE_FALLING);
    echo_config.SetCaptureChannelActiveEdge(
      InputCaptureConfig::CHANNEL_B, InputCaptureConfig::ACTIVE_RISING);
  } else {
    echo_config.SetCaptureChannelActiveEdge(
      InputCaptureConfig::CHANNEL_A, InputCaptureConfig::ACTIVE_RISING);
    echo_config.SetCaptureChannelActiveEdge(
      InputCaptureConfig::CHANNEL_B, InputCaptureConfig::ACTIVE_FALLING);
  }
  echo_config.SetCaptureChannelPrescaler(
    InputCaptureConfig::CHANNEL_A, InputCaptureConfig::PRESCALER_1);
  echo_config.SetCaptureChannelPrescaler(
    InputCaptureConfig::CHANNEL_B, InputCaptureConfig::PRESCALER_1);
  // Both channels get the same filter, so that neither edge of the pulse is delayed more than the
  // other, which would change the measured width.
  const uint8_t filter = InputCaptureConfig::GetClosestCaptureCaptureFilterNumSamples(2);
  echo_config.SetCaptureChannelFilter(InputCaptureConfig::CHANNEL_A, filter);
  echo_config.SetCaptureChannelFilter(InputCaptureConfig::CHANNEL_B, filter);
  QRXChannelInfo echo_channel(echo_port_, QRXChannelCapability::InputCaptureInput);
  echo_config.SetStallAction(InputCaptureConfig::ACTION_NONE);
  // err may still hold the code of the ping activation, so it is set again before the echo channel
  // uses it.
  err = QRXERR_BOARD_NOT_OPEN;
  if (board_ &&
    board_->getIO().ActivateSinglechannelResource(echo_channel, &echo_config, echo_handle_, &err))
  {
    std::printf(
      "Korvane Driver: Echo (Input Capture) Channel %d activated on Resource type %d, "
      "index %d\n", echo_port_, echo_handle_ >> 8, echo_handle_ & 0xFF);
  } else {
    std::printf("Korvane Driver: Failed to open echo input resource on port %d\n", echo_port_);
    DisplayQRXError(err);
  }
}

Ultrasonic::~Ultrasonic()
{
  int32_t err = QRXERR_BOARD_NOT_OPEN;
  if (!board_ || !board_->getIO().DeactivateResource(ping_handle_, &err)) {
    std::printf(
      "Korvane Driver: Failed to deactivate ping output resource on port %d", ping_port_);
    DisplayQRXError(err);
  }
  // Set again so that a ping failure's code is not printed for the echo channel. The echo resource
  // is released even when releasing the ping one failed.
  err = QRXERR_BOARD_NOT_OPEN;
  if (!board_ || !board_->getIO().DeactivateResource(echo_handle_, &err)) {
    std::printf(
      "Korvane Driver: Failed to deactivate echo input resource on port %d", echo_port_);
    DisplayQRXError(err);
  }
}

// Blocks the caller for 5 ms after the pulse, and does so after a failed pulse too. Without a
// board there is no wait.
void Ultrasonic::Ping()
{
  int32_t err = QRXERR_BOARD_NOT_OPEN;
  if (!board_ || !board_->getIO().DIO_Pulse(ping_handle_, true, 10, &err)) {
    std::printf("Korvane Driver: Error triggering pulse on port %d", ping_port_);
    DisplayQRXError(err);
  }
  if (board_) {
    board_->time.DelayMilliseconds(5);
  }
}

// Reads the counts afresh on each call, so two distance calls in a row may refer to different
// echoes. A failed read gives -1, which a real count, being unsigned, cannot be.
float Ultrasonic::get_count()
{
  uint32_t first = 0;
  uint32_t second = 0;
  int32_t err = QRXERR_BOARD_NOT_OPEN;
  if (board_ && board_->getIO().InputCapture_GetChannelCounts(echo_handle_, first, second, &err)) {
    return static_cast<float>(second);
  }
  std::printf("Korvane Driver: Failed to get echo count on port %d", echo_port_);
  DisplayQRXError(err);
  return -1.0f;
}

// Takes 148 counts to the inch, so a count of 1480 gives 10 inches. The -1 of a failed read comes
// out as a small negative number, about -0.007, so callers should test for a result below zero.
float Ultrasonic::GetDistanceIN()
{
  return static_cast<float>(static_cast<double>(get_count()) / 148.0);
}

// Takes 5.8 counts to the millimetre: a count of 580 gives 100 mm. A failed read gives about
// -0.17.
float Ultrasonic::GetDistanceMM()
{
  return static_cast<float>(static_cast<double>(get_count()) / 5.8);
}

void Ultrasonic::DisplayQRXError(int code)
{
  std::printf("Korvane Driver: QRXError %d: %s\n", code, GetQRXErrorString(code));
}

}  // namespace korvane_driver
