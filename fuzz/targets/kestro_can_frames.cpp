// The distance sensor's CAN frame assembler, driven by a script of configurations, chunks
// (sequence, index, three values, time step) and takes: a frame handed out has the configured
// zone count, fits the caller's buffer and holds only values that arrived for those zones.
#include <array>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz_support.hpp"
#include "korvane_driver/kestro_can_frame_assembler.hpp"

using korvane_driver::KestroCanFrameAssembler;

namespace
{

// The input is played as a script of calls on one assembler, while the target keeps its own record
// of what it sent. Script deals out the bytes; each turn of the loop takes an operation byte and
// configures, pushes or takes. Pushes add their values to the record per zone, and a frame that
// comes out is checked against that record and the current zone count.
class Script
{
public:
  Script(const std::uint8_t * data, std::size_t size) : data_(data), size_(size) {}
  bool done() const {return at_ >= size_;}
  // Past the end this gives 0, so a push cut short still gets all its fields.
  std::uint8_t byte() {return at_ < size_ ? data_[at_++] : 0;}
  std::int16_t value()
  {
    // The low byte is read in its own statement to fix the order: bytes 0x34, 0x12 give 0x1234.
    const auto low = byte();
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (byte() << 8)));
  }

private:
  const std::uint8_t * data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  Script script(data, size);
  KestroCanFrameAssembler assembler;
  // Time is simulated and moves only after a push, by 0 to 2040 ms, so an input replays
  // identically.
  auto now = KestroCanFrameAssembler::Clock::time_point{} + std::chrono::hours(1);
  int zones = 0;
  // Values pushed per zone since the last configuration change.
  std::array<std::set<std::int16_t>, KestroCanFrameAssembler::kMaxZones> seen;
  while (!script.done()) {
    const std::uint8_t op = script.byte();
    switch (op % 4) {
      case 0: {
          // The two lowest bits of op chose this case and the next two choose the count: op 4
          // gives 64.
          const int counts[] = {16, 64, 0, 17};
          const int count = counts[(op / 4) % 4];
          // Configuring the same count again keeps the record, since values sent earlier may still
          // come out.
          if (count != zones) {
            for (auto & values : seen) {
              values.clear();
            }
          }
          zones = count;
          assembler.Configure(count);
          break;
        }
      case 1:
      case 2: {
          const std::uint8_t seq = script.byte();
          const std::uint8_t index = script.byte();
          const std::array<std::int16_t, 3> values{script.value(), script.value(), script.value()};
          for (int k = 0; k < 3; ++k) {
            // Index 5 covers zones 15, 16 and 17. Zones past the array are left out of the record,
            // but the chunk is still pushed.
            const int zone = index * 3 + k;
            if (zone < KestroCanFrameAssembler::kMaxZones) {
              seen[zone].insert(values[k]);
            }
          }
          assembler.Push(seq, index, values, now);
          now += std::chrono::milliseconds(script.byte() * 8);
          break;
        }
      default: {
          // Op 3 gives -8, passed on as 0, and op 255 gives 55.
          const int capacity = static_cast<int>(op / 4) - 8;  // some callers pass too little
          std::int16_t out[KestroCanFrameAssembler::kMaxZones + 8];
          std::uint8_t seq = 0;
          std::uint8_t count = 0;
          const int taken = assembler.Take(&seq, &count, out,
              capacity < 0 ? 0 : (capacity > 72 ? 72 : capacity));
          if (taken == 0) {
            break;
          }
          FUZZ_CHECK(zones == 16 || zones == 64, "a frame without a valid zone count");
          FUZZ_CHECK(count == zones, "zone count " + std::to_string(count));
          FUZZ_CHECK(taken <= capacity && taken <= zones, "more values than room or zones");
          for (int zone = 0; zone < taken; ++zone) {
            // Membership is tested, not recency: an older value sent for the same zone also
            // passes.
            FUZZ_CHECK(seen[zone].count(out[zone]) == 1,
              "zone " + std::to_string(zone) + " holds a value never sent for it");
          }
          break;
        }
    }
  }
  return 0;
}
