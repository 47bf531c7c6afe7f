#pragma once

// The averaged voltage of one analog channel of the board, and an infrared range sensor
// that turns that voltage into a distance with its fitted curve.
//
// Voltages are in volts; the distance is in the curve's own unit. Messages go to standard
// output, errors to standard error; nothing throws.

#include <cstdint>
#include <memory>

#include "qrxpi_hal/QRXPi.h"

namespace korvane_driver {

class AnalogInput {
public:
  // Activates an accumulator (2^9 samples averaged) on the channel.
  AnalogInput(uint8_t port, std::shared_ptr<QRXPi> board);
  // Releases the board reference only.
  ~AnalogInput() = default;

  AnalogInput(const AnalogInput &) = delete;
  AnalogInput & operator=(const AnalogInput &) = delete;

  // false (volts untouched) when the read fails.
  bool GetAverageVoltage(float & volts);

private:
  std::shared_ptr<QRXPi> board_;
  uint8_t port_;
  uint16_t handle_ = 0;
};

class Sharp {
public:
  // Creates its analog input only on an open board.
  Sharp(uint8_t port, std::shared_ptr<QRXPi> board);
  ~Sharp() = default;

  Sharp(const Sharp &) = delete;
  Sharp & operator=(const Sharp &) = delete;

  // 27.726 * v^-1.2045 for the averaged voltage v; -1 on failure.
  float GetDistance();
  // The averaged voltage; -1 on failure.
  float GetVoltage();

private:
  bool read(float & volts);

  std::shared_ptr<QRXPi> board_;
  std::shared_ptr<AnalogInput> analog_input_;
  uint8_t port_;
};

}  // namespace korvane_driver
