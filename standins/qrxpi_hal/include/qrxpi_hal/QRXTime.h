// Time service of the board.
#pragma once

#include <cstdint>

namespace qrx {
namespace sim {
class Board;
}  // namespace sim
}  // namespace qrx

class QRXTime {
 public:
  QRXTime(const QRXTime&) = delete;
  QRXTime& operator=(const QRXTime&) = delete;

  // Blocks the caller for the given time on the board's clock.
  void DelayMilliseconds(uint32_t milliseconds);

 private:
  friend class QRXPi;
  explicit QRXTime(qrx::sim::Board* board) : board_(board) {}
  qrx::sim::Board* board_;
};
