// A distance sensor on the simulated CAN bus, for tests of the distance-sensor node and of its
// clients: a responder for the configuration request and parameter reads and writes, and
// the injection of zone frames as the sensor sends them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "korvane_driver/kestro.hpp"
#include "qrxpi_hal/sim/sim_board.hpp"

namespace korvane_control::testing {

inline constexpr uint8_t kCanId = 5;

inline uint32_t kestro_id(uint32_t api, uint8_t can_id = kCanId)
{
  return korvane_driver::Kestro::GetAddressForCanID(can_id, api);
}

// A distance sensor on the simulated bus: answers the configuration request and parameter
// reads and writes from its table and records every request.
struct CanSensor
{
  std::map<uint8_t, uint32_t> params{{3, 15}, {5, 16}, {6, 5}, {7, 128}, {8, 0xFFFF}, {9, 0}, {10, 5}};
  std::map<uint8_t, uint8_t> write_status;
  bool answer_params = true;
  std::vector<std::pair<int, uint8_t>> writes;  // (param, value)
  std::mutex mutex;

  void attach(qrx::sim::Board & sim)
  {
    sim.add_responder(0x06090000u, 0x1FFF0000u, std::chrono::milliseconds(1), [this](const sQRXCANMessage & sent) {
      std::vector<sQRXCANMessage> out;
      const uint32_t api = (sent.messageID >> 6) & 0x3FFu;
      const uint8_t can_id = sent.messageID & 0x3Fu;
      std::lock_guard<std::mutex> lock(mutex);
      if (api == 16) {
        out.push_back(qrx::sim::can_frame(kestro_id(17, can_id), {3, 1, 0, 0, can_id, 0, 0, 0}));
      } else if ((api == 18 || api == 19) && answer_params) {
        const uint8_t param = sent.data[0];
        const uint8_t op = api == 18 ? 1 : 0;
        uint8_t status = 0;
        if (op == 1) {
          const uint32_t value = sent.data[1] | (sent.data[2] << 8) | (sent.data[3] << 16) |
            (static_cast<uint32_t>(sent.data[4]) << 24);
          writes.emplace_back(param, value);
          status = write_status.count(param) ? write_status[param] : 0;
          if (status == 0 || status == 4) {
            params[param] = value;
          }
        }
        const uint32_t v = params[param];
        out.push_back(qrx::sim::can_frame(kestro_id(20, can_id), {
          param, status, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24), op, 0}));
      }
      return out;
    });
  }

  size_t write_count(int param)
  {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (const auto & w : writes) {
      n += w.first == param ? 1 : 0;
    }
    return n;
  }
};

// Injects one 16-zone frame as its six chunks, from the sensor with CAN id kCanId.
inline void inject_frame(qrx::sim::Board & sim, uint8_t seq, const std::vector<int16_t> & zones)
{
  for (uint8_t chunk = 0; chunk < 6; ++chunk) {
    uint8_t bytes[8] = {seq, chunk};
    for (int k = 0; k < 3; ++k) {
      const size_t zone = chunk * 3u + static_cast<size_t>(k);
      const int16_t d = zone < zones.size() ? zones[zone] : 0;
      bytes[2 + 2 * k] = static_cast<uint8_t>(d & 0xFF);
      bytes[3 + 2 * k] = static_cast<uint8_t>((static_cast<uint16_t>(d) >> 8) & 0xFF);
    }
    sim.inject(qrx::sim::can_frame(kestro_id(1), {bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
      bytes[5], bytes[6], bytes[7]}));
  }
}

}  // namespace korvane_control::testing
