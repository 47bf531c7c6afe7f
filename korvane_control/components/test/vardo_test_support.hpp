#pragma once

// Helpers shared by the motor controller node tests: the controller's CAN identifiers and
// views of the frames the simulated board saw.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "qrxpi_hal/sim/sim_board.hpp"

namespace korvane_control::testing {

// Identifier of a controller frame: 0x020C0000 + API number * 0x40 + device number.
constexpr uint32_t vardo_id(uint32_t api, uint32_t device = 5)
{
  return 0x020C0000u + api * 0x40u + device;
}

namespace api {
constexpr uint32_t kDisable = 0;
constexpr uint32_t kEnable = 1;
constexpr uint32_t kSpeed = 2;
constexpr uint32_t kDisableMotor = 3;
constexpr uint32_t kInfoRequest = 4;
constexpr uint32_t kInfo = 5;
constexpr uint32_t kMotorFrequency = 10;
constexpr uint32_t kResetEncoder = 13;
constexpr uint32_t kPidType = 20;
constexpr uint32_t kAutotuneMotor = 27;
constexpr uint32_t kRampProfile = 28;
constexpr uint32_t kAutotuneDistance = 30;
constexpr uint32_t kAbsoluteAngles = 36;
constexpr uint32_t kEncoderCount0 = 37;
constexpr uint32_t kSpeed0 = 41;
constexpr uint32_t kLimitSwitches = 45;
constexpr uint32_t kTemperature = 47;
constexpr uint32_t kTargetSpeed0 = 48;
}  // namespace api

using Bytes = std::array<uint8_t, 8>;

inline Bytes bytes_of(const sQRXCANMessage & message)
{
  Bytes out{};
  for (size_t i = 0; i < 8; ++i) {
    out[i] = message.data[i];
  }
  return out;
}

inline Bytes bytes(std::initializer_list<uint8_t> list)
{
  Bytes out{};
  size_t i = 0;
  for (uint8_t b : list) {
    out[i++] = b;
  }
  return out;
}

// Frames handed to SendMessage (not the board's periodic repetitions) with one identifier.
inline std::vector<Bytes> sent(const qrx::sim::Board & sim, uint32_t id)
{
  std::vector<Bytes> out;
  for (const auto & frame : sim.sent_frames(id)) {
    if (!frame.repeat) {
      out.push_back(bytes_of(frame.message));
    }
  }
  return out;
}

inline size_t count_sent(const qrx::sim::Board & sim, uint32_t id, const Bytes & wanted)
{
  size_t n = 0;
  for (const Bytes & b : sent(sim, id)) {
    n += b == wanted ? 1 : 0;
  }
  return n;
}

// A little-endian int32 in bytes 0..3, as the speed and encoder frames carry it.
inline void inject_int(qrx::sim::Board & sim, uint32_t id, int32_t value)
{
  const auto u = static_cast<uint32_t>(value);
  sim.inject(id, {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
      static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24), 0, 0, 0, 0});
}

}  // namespace korvane_control::testing
