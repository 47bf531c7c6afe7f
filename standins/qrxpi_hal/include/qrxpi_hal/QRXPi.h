// The board object of the QRX-Pi HAL. Including this header gives the whole
// HAL: CAN, I/O, time, the attitude unit and the error texts.
#pragma once

#include <cstdint>
#include <memory>

#include "qrxpi_hal/QRXErrors.h"
#include "qrxpi_hal/QRXCAN.h"
#include "qrxpi_hal/QRXIO.h"
#include "qrxpi_hal/QRXTime.h"
#include "qrxpi_hal/AHRS.h"

namespace qrx {
namespace sim {
std::shared_ptr<Board> board_of(QRXPi& pi);
}  // namespace sim
}  // namespace qrx

class QRXPi {
  // Declared first so that it exists before the units that refer to it.
  std::shared_ptr<qrx::sim::Board> board_;

 public:
  // realtime: run the HAL's threads at raised priority; ahrs_update_rate_hz:
  // requested update rate of the attitude unit. May throw std::runtime_error
  // when the board cannot be set up; check IsOpen() after construction.
  QRXPi(bool realtime, uint8_t ahrs_update_rate_hz);
  ~QRXPi();
  QRXPi(const QRXPi&) = delete;
  QRXPi& operator=(const QRXPi&) = delete;

  bool IsOpen();
  QRXIO& getIO() { return io_; }

  QRXCAN can;
  QRXTime time;
  qrx::AHRS ahrs;

 private:
  friend std::shared_ptr<qrx::sim::Board> qrx::sim::board_of(QRXPi& pi);
  QRXIO io_;
};
