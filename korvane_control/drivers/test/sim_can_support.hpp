#pragma once

// Shared pieces of the CAN sensor driver tests: frame building on the simulated board, a
// scoped environment variable and a fixture base that owns the simulated board.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console_capture.hpp"
#include "qrxpi_hal/QRXPi.h"
#include "qrxpi_hal/sim/sim_board.hpp"

namespace korvane_driver {
namespace testing {

constexpr uint32_t kBit31 = 0x80000000u;

// A frame of the bytes (at most 8); size overrides the length byte when not negative.
inline sQRXCANMessage frame(uint32_t message_id, std::vector<uint8_t> bytes, int size = -1)
{
  sQRXCANMessage m;
  m.messageID = message_id;
  for (size_t i = 0; i < bytes.size() && i < 8; ++i) {
    m.data[i] = bytes[i];
  }
  m.dataSize =
    static_cast<uint8_t>(size < 0 ? static_cast<int>(std::min<size_t>(bytes.size(), 8)) : size);
  return m;
}

inline std::vector<uint8_t> bytesOf(const sQRXCANMessage & m)
{
  return std::vector<uint8_t>(m.data, m.data + std::min<int>(m.dataSize, 8));
}

// Sets (or, for null, removes) an environment variable for the lifetime of the object.
class ScopedEnv {
public:
  ScopedEnv(const char * name, const char * value) : name_(name)
  {
    const char * old = std::getenv(name);
    if (old != nullptr) {
      old_ = old;
    }
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv()
  {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv & operator=(const ScopedEnv &) = delete;

private:
  const char * name_;
  std::optional<std::string> old_;
};

// A fresh open simulated board per test, with the driver's channel variable removed.
class SimCanDriverTest : public ::testing::Test {
protected:
  explicit SimCanDriverTest(const char * channel_env) : env_(channel_env, nullptr) {}

  void SetUp() override
  {
    pi_ = std::make_shared<QRXPi>(false, 50);
    sim_ = qrx::sim::board_of(*pi_);
  }

  // Builds a driver without its start-up lines and forgets the frames sent so far.
  template <typename Driver>
  std::unique_ptr<Driver> makeQuiet(uint8_t can_id)
  {
    ConsoleCapture quiet;
    auto driver = std::make_unique<Driver>(can_id, pi_);
    sim_->clear_sent_frames();
    return driver;
  }

  int64_t nowMs() const
  {
    return std::chrono::duration_cast<std::chrono::milliseconds>(sim_->now()).count();
  }

  ScopedEnv env_;
  std::shared_ptr<QRXPi> pi_;
  std::shared_ptr<qrx::sim::Board> sim_;
};

}  // namespace testing
}  // namespace korvane_driver
