#pragma once

// Fixture base of the driver tests on the simulated board: a fresh open board per test,
// and a board that reports itself not open.

#include <gtest/gtest.h>

#include <memory>

#include "qrxpi_hal/QRXPi.h"
#include "qrxpi_hal/sim/sim_board.hpp"

namespace korvane_driver {
namespace testing {

class SimBoardTest : public ::testing::Test {
protected:
  std::shared_ptr<QRXPi> pi_ = std::make_shared<QRXPi>(false, 50);
  std::shared_ptr<qrx::sim::Board> sim_ = qrx::sim::board_of(*pi_);
};

inline std::shared_ptr<QRXPi> closed_board()
{
  qrx::sim::not_open_on_next_construction();
  return std::make_shared<QRXPi>(false, 50);
}

}  // namespace testing
}  // namespace korvane_driver
