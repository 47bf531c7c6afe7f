#pragma once

// Rebuilds complete zone frames of the multi-zone distance sensor from the three-value
// chunks it sends over CAN. Chunks of several frames may be in flight and out of order;
// the latest complete frame is kept and handed out once. No I/O and no clock of its own:
// every time comes from the caller's steady clock.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>

namespace korvane_driver {

class KestroCanFrameAssembler {
public:
  using Clock = std::chrono::steady_clock;

  // Chunks of a 64-zone frame, the largest resolution.
  static constexpr int kMaxChunks = 22;
  static constexpr int kMaxZones = 64;

  struct Partial {
    Clock::time_point first_seen{};
    std::array<std::array<int16_t, 3>, kMaxChunks> values{};
    std::array<bool, kMaxChunks> received{};
  };

  KestroCanFrameAssembler() = default;

  // Sets the zone count (16 or 64; anything else makes every push be ignored). A change
  // drops every partial frame and the untaken latest frame; the same count changes nothing.
  void Configure(int zone_count);

  // Stores chunk `index` of frame `seq`, received at `now`.
  void Push(uint8_t seq, uint8_t index, const std::array<int16_t, 3> & values,
            Clock::time_point now);

  // Copies up to `capacity` distances of a frame completed since the last take and
  // returns their count (0 when there is none). The sequence number and the zone count go
  // to the outputs that are not null.
  int Take(uint8_t * seq_out, uint8_t * count_out, int16_t * values, int capacity);

private:
  int zone_count_ = 0;
  std::map<uint8_t, Partial> partials_;
  std::array<int16_t, kMaxZones> latest_{};
  uint8_t latest_seq_ = 0;
  Clock::time_point latest_time_{};
  bool have_latest_ = false;
  bool fresh_ = false;
};

}  // namespace korvane_driver
