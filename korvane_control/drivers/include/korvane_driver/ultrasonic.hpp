#pragma once

// An ultrasonic range sensor on two board channels: a digital output sends the trigger
// pulse and an input capture measures the echo pulse. Ping, then read the distance of the
// last echo. Messages go to standard output with the prefix "Korvane Driver: "; nothing
// throws.

#include <cstdint>
#include <memory>

#include "qrxpi_hal/QRXPi.h"

namespace korvane_driver {

class Ultrasonic {
public:
  // Ping and echo use channels 0 to 11.
  static constexpr uint8_t kMaxPort = 11;

  // Activates the trigger output and the echo capture; a port above kMaxPort is refused
  // before anything is activated.
  Ultrasonic(uint8_t pingPort, uint8_t echoPort, std::shared_ptr<QRXPi> board);
  ~Ultrasonic();

  Ultrasonic(const Ultrasonic &) = delete;
  Ultrasonic & operator=(const Ultrasonic &) = delete;

  // One 10 us trigger pulse, then 5 ms on the board clock for the echo to come back.
  void Ping();
  // Echo count / 148 and / 5.8; a failed count (-1) is divided like any other.
  float GetDistanceIN();
  float GetDistanceMM();
  // Width of the last echo pulse in capture ticks; -1 on failure.
  float get_count();

  // "Korvane Driver: QRXError <code>: <text>" on standard output.
  void DisplayQRXError(int code);

private:
  uint8_t ping_port_;
  uint8_t echo_port_;
  std::shared_ptr<QRXPi> board_;
  uint16_t ping_handle_ = 0;
  uint16_t echo_handle_ = 0;
};

}  // namespace korvane_driver
