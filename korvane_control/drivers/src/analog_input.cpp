/*
 * Activates an analog input channel on the board, reads its averaged voltage and converts that
 * voltage to a distance. A Sharp builds its own AnalogInput on the same board, and both of its
 * getters go through read(), which asks that AnalogInput. Failures are printed and come back as
 * false or -1; nothing here throws.
 */
#include "korvane_driver/analog_input.hpp"

#include <cmath>
#include <iostream>
#include <utility>

namespace korvane_driver {

namespace {

constexpr uint8_t kAverageBits = 9;

}  // namespace

AnalogInput::AnalogInput(uint8_t port, std::shared_ptr<QRXPi> board)
: board_(std::move(board)), port_(port)
{
  if (!board_ || !board_->IsOpen()) {
    std::cout << "QRX is not open." << std::endl;
  } else {
    float full_scale = 0.0f;
    int32_t err = 0;
    // The full-scale voltage is only printed; no later reading uses it.
    if (board_->getIO().Accumulator_GetFullScaleVoltage(full_scale, &err)) {
      std::cout << "Analog input voltage: " << full_scale << std::endl;
    } else {
      std::cerr << "ERROR acquiring Analog Input Voltage." << std::endl;
    }
  }
  // Activation is tried on a closed board too; the board then reports the failure.
  AccumulatorConfig config;
  config.SetNumAverageBits(kAverageBits);
  QRXChannelInfo channel(port_, QRXChannelCapability::AccumulatorInput);
  int32_t err = 0;
  // Activation fills handle_, which GetAverageVoltage passes back to the board for each reading.
  if (board_ && board_->getIO().ActivateSinglechannelResource(channel, &config, handle_, &err)) {
    std::cout << "Analog Input Channel " << static_cast<int>(port_) << " activated." << std::endl;
  } else {
    std::cerr << "Error activating analog channel " << static_cast<int>(port_) << std::endl;
  }
}

bool AnalogInput::GetAverageVoltage(float & volts)
{
  int32_t err = 0;
  if (board_ && board_->getIO().Accumulator_GetAverageVoltage(handle_, volts, &err)) {
    return true;
  }
  std::cerr << "Error getting Average Voltage for channel " << static_cast<int>(port_)
            << std::endl;
  return false;
}

Sharp::Sharp(uint8_t port, std::shared_ptr<QRXPi> board)
: board_(std::move(board)), port_(port)
{
  // The board is tested only here. If it is closed now, analog_input_ stays null and each later
  // read() fails, even once the board opens.
  if (board_ && board_->IsOpen()) {
    std::cout << "sharp init complete, creating analog_input_:" << std::endl;
    analog_input_ = std::make_shared<AnalogInput>(port_, board_);
  } else {
    std::cerr << "QRX is not open." << std::endl;
  }
}

bool Sharp::read(float & volts)
{
  if (analog_input_ && analog_input_->GetAverageVoltage(volts)) {
    return true;
  }
  std::cerr << "Failed to retreive Average Voltage from AnalogInput." << std::endl;
  return false;
}

float Sharp::GetDistance()
{
  float volts = 0.0f;
  if (!read(volts)) {
    return -1.0f;
  }
  // Power-law curve: 1 V gives 27.726 and 2 V about 12.03, so a higher voltage means a shorter
  // distance. Positive voltages never produce the -1 used for failure.
  return static_cast<float>(27.726 * std::pow(static_cast<double>(volts), -1.2045));
}

float Sharp::GetVoltage()
{
  float volts = 0.0f;
  if (!read(volts)) {
    return -1.0f;
  }
  return volts;
}

}  // namespace korvane_driver
