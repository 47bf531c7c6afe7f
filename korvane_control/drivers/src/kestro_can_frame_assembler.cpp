#include "korvane_driver/kestro_can_frame_assembler.hpp"

#include <algorithm>

namespace korvane_driver {

namespace {

// A partial frame this old is given up, and a completed frame this old no longer
// guards against older sequence numbers.
constexpr auto kStaleAfter = std::chrono::seconds(1);

}  // namespace

void KestroCanFrameAssembler::Configure(int zone_count)
{
  if (zone_count == zone_count_) {
    return;
  }
  zone_count_ = zone_count;
  partials_.clear();
  have_latest_ = false;
  fresh_ = false;
}

void KestroCanFrameAssembler::Push(uint8_t seq, uint8_t index,
                                   const std::array<int16_t, 3> & values,
                                   Clock::time_point now)
{
  if (zone_count_ != 16 && zone_count_ != 64) {
    return;
  }
  const int chunks = (zone_count_ + 2) / 3;
  if (index >= chunks) {
    return;
  }

  for (auto it = partials_.begin(); it != partials_.end();) {
    if (now - it->second.first_seen >= kStaleAfter) {
      it = partials_.erase(it);
    } else {
      ++it;
    }
  }

  // Right after a completion, chunks of that frame or an older one (sequence numbers
  // wrap, so compare as a signed 8-bit difference) are late repeats and are dropped.
  if (have_latest_ && now - latest_time_ < kStaleAfter) {
    const auto ahead = static_cast<int8_t>(static_cast<uint8_t>(seq - latest_seq_));
    if (ahead <= 0) {
      return;
    }
  }

  auto found = partials_.find(seq);
  if (found == partials_.end()) {
    Partial fresh_partial;
    fresh_partial.first_seen = now;
    found = partials_.emplace(seq, fresh_partial).first;
  }
  Partial & partial = found->second;
  partial.values[index] = values;
  partial.received[index] = true;

  for (int i = 0; i < chunks; ++i) {
    if (!partial.received[i]) {
      return;
    }
  }

  for (int zone = 0; zone < zone_count_; ++zone) {
    latest_[zone] = partial.values[zone / 3][zone % 3];
  }
  latest_seq_ = seq;
  latest_time_ = now;
  have_latest_ = true;
  fresh_ = true;
  partials_.erase(found);
}

int KestroCanFrameAssembler::Take(uint8_t * seq_out, uint8_t * count_out, int16_t * values,
                                  int capacity)
{
  if (!fresh_ || values == nullptr || capacity <= 0) {
    return 0;
  }
  const int n = std::min(capacity, zone_count_);
  std::copy(latest_.begin(), latest_.begin() + n, values);
  if (seq_out != nullptr) {
    *seq_out = latest_seq_;
  }
  if (count_out != nullptr) {
    *count_out = static_cast<uint8_t>(zone_count_);
  }
  fresh_ = false;
  return n;
}

}  // namespace korvane_driver
