/*
 * Plays scripted sequences of configure, push and take calls against a frame assembler and checks
 * what each take hands back. Small helper functions build the steps, one parameterized test
 * interprets them in order, and the expected zone values come from the same formula that produced
 * the pushed ones. Push times are passed in as offsets from a fixed start, so expiry is tested
 * without waiting. A separate test at the end covers null and non-positive arguments to a take.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "korvane_driver/kestro_can_frame_assembler.hpp"

namespace korvane_driver {
namespace {

using Clock = KestroCanFrameAssembler::Clock;

// Zone j of frame seq carries seq * 100 + j (+ an offset to tell overwritten chunks
// apart), so a take shows both which frame it came from and whether zones are in order.
int16_t zoneValue(int seq, int zone, int offset = 0)
{
  // Sequence numbers end at 255, so the largest value without an offset is 255 * 100 + 63 = 25563,
  // which still fits int16_t.
  return static_cast<int16_t>(seq * 100 + zone + offset);
}

// Scripted zone values are not negative, so this filler cannot be mistaken for a copied distance.
constexpr int16_t kUntouched = -7777;

// One step of a scripted scenario.
struct Step {
  enum class Op { Configure, Push, Take };
  Op op;
  // Also the sequence number of a Push; a Take compares against expect_seq instead.
  int seq = 0;                  // Configure: the zone count
  std::vector<int> indexes{};   // Push: chunk indexes, pushed in this order
  int ms = 0;                   // Push: time after the start
  int offset = 0;               // Push: added to every value
  // Large enough for the biggest frame, so a scenario sets it just to test a short or an oversized
  // buffer.
  int capacity = 64;            // Take
  int expect_n = 0;             // Take
  int expect_seq = 0;           // Take
  int expect_count = 0;         // Take
};

// The zone count lands in seq because that is the second member in the aggregate's order.
Step Cfg(int zones) { return Step{Step::Op::Configure, zones}; }
Step Push(int seq, std::vector<int> idx, int ms = 0, int offset = 0)
{
  return Step{Step::Op::Push, seq, std::move(idx), ms, offset};
}
// Rounds up to whole chunks of three zones: 16 zones give 18 / 3 = 6 chunks (0..5), 64 zones give
// 66 / 3 = 22 chunks (0..21).
std::vector<int> All(int zones)
{
  std::vector<int> v;
  for (int i = 0; i < (zones + 2) / 3; ++i) {
    v.push_back(i);
  }
  return v;
}
// n is the number of values copied and count the zone count reported; they differ when the
// capacity cuts the copy short, as with n = 10 and count = 16.
Step Took(int n, int seq, int count, int capacity = 64)
{
  Step s{Step::Op::Take};
  s.capacity = capacity;
  s.expect_n = n;
  s.expect_seq = seq;
  s.expect_count = count;
  return s;
}
// The zero sequence and count are not compared: for n = 0 the runner checks that the outputs were
// left alone.
Step Nothing() { return Took(0, 0, 0); }

struct Scenario {
  const char * name;
  std::vector<Step> steps;
};

class AssemblerScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(AssemblerScenario, Runs)
{
  KestroCanFrameAssembler assembler;
  // Starting an hour after the clock's zero point keeps each scripted time apart from a
  // default-constructed time_point.
  const Clock::time_point start = Clock::time_point{} + std::chrono::hours(1);
  int step_no = 0;
  for (const auto & step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(step_no++));
    switch (step.op) {
      case Step::Op::Configure:
        assembler.Configure(step.seq);
        break;
      case Step::Op::Push:
        // All chunks of one step share the same timestamp; a scenario needs separate steps to
        // spread a frame over time.
        for (int index : step.indexes) {
          std::array<int16_t, 3> values{};
          // Padding slots get real-looking values too: chunk 5 carries zones 15, 16 and 17, so
          // padding copied out of a 16-zone frame would show up.
          for (int k = 0; k < 3; ++k) {
            values[k] = zoneValue(step.seq, index * 3 + k, step.offset);
          }
          assembler.Push(static_cast<uint8_t>(step.seq), static_cast<uint8_t>(index), values,
                         start + std::chrono::milliseconds(step.ms));
        }
        break;
      case Step::Op::Take: {
        // Six entries more than the largest frame, so a write past the end is seen; a scenario's
        // capacity must not exceed 70.
        std::array<int16_t, 70> out;
        out.fill(kUntouched);
        // No scenario uses sequence or count 0xEE (238), so finding it afterwards proves that the
        // take did not write the output.
        uint8_t seq = 0xEE, count = 0xEE;
        const int n = assembler.Take(&seq, &count, out.data(), step.capacity);
        // Must be fatal: n bounds the index into out below, and later steps depend on this one.
        ASSERT_EQ(n, step.expect_n);
        if (n == 0) {
          EXPECT_EQ(seq, 0xEE);
          EXPECT_EQ(count, 0xEE);
          // Leaves the switch, not the loop, so the script goes on after an empty take.
          break;
        }
        EXPECT_EQ(seq, step.expect_seq);
        EXPECT_EQ(count, step.expect_count);
        for (int j = 0; j < n; ++j) {
          // Expected without an offset, so a chunk first pushed with offset 50 passes only if its
          // second copy replaced it.
          EXPECT_EQ(out[j], zoneValue(step.expect_seq, j)) << "zone " << j;
        }
        for (size_t j = static_cast<size_t>(n); j < out.size(); ++j) {
          EXPECT_EQ(out[j], kUntouched) << "beyond the frame at " << j;
        }
        break;
      }
    }
  }
}

// The lambda at the end turns each scenario's name into the test name, so names must be unique and
// free of blanks. In the sequence cases, 0 after 255 differs by +1 in signed 8-bit arithmetic and
// is newer. The refused sequence is pushed before the accepted one where both are tried, because
// an accepted frame moves the reference: after 137, the number 138 would be newer.
INSTANTIATE_TEST_SUITE_P(
  Frames, AssemblerScenario,
  ::testing::Values(
    Scenario{"SixteenZonesInAnyOrderCompleteOnTheLastChunk",
      {Cfg(16), Push(7, {3, 0, 5, 1, 4}), Nothing(), Push(7, {2}), Took(16, 7, 16), Nothing()}},
    // Zone 15 is value 0 of chunk 5; values 1 and 2 of chunk 5 must not leak into zone 16+.
    Scenario{"LastChunkPaddingIsNotCopied", {Cfg(16), Push(1, All(16)), Took(16, 1, 16, 70)}},
    Scenario{"IndexSixIsNotPartOfASixteenZoneFrame",
      {Cfg(16), Push(3, {0, 1, 2, 3, 4, 6}), Nothing()}},
    Scenario{"SixtyFourZonesNeedIndexTwentyOne",
      {Cfg(64), Push(2, All(64)), Took(64, 2, 64)}},
    Scenario{"IndexTwentyTwoIsIgnored",
      {Cfg(64), Push(2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22}),
       Nothing()}},
    Scenario{"ARepeatedChunkOverwritesItsValues",
      {Cfg(16), Push(4, {0, 1}, 0, 50), Push(4, {0, 1, 2, 3, 4, 5}), Took(16, 4, 16)}},
    Scenario{"SameOrOlderSequenceIsIgnoredRightAfterACompletion",
      {Cfg(16), Push(10, All(16)), Took(16, 10, 16),
       Push(10, All(16), 10), Nothing(), Push(9, All(16), 20), Nothing(),
       Push(11, All(16), 30), Took(16, 11, 16)}},
    Scenario{"SequenceZeroFollowsTwoFiftyFive",
      {Cfg(16), Push(255, All(16)), Took(16, 255, 16), Push(0, All(16), 5), Took(16, 0, 16)}},
    // 127 ahead counts as newer, 128 ahead as older (signed 8-bit difference).
    Scenario{"HalfTheSequenceSpaceAheadIsOlder",
      {Cfg(16), Push(10, All(16)), Took(16, 10, 16), Push(138, All(16), 5), Nothing(),
       Push(137, All(16), 10), Took(16, 137, 16)}},
    Scenario{"OlderSequenceIsStillIgnoredJustUnderOneSecondLater",
      {Cfg(16), Push(10, All(16)), Took(16, 10, 16), Push(9, All(16), 999), Nothing()}},
    Scenario{"OlderSequenceIsAcceptedOneSecondLater",
      {Cfg(16), Push(10, All(16)), Took(16, 10, 16), Push(9, All(16), 1000), Took(16, 9, 16)}},
    Scenario{"APartialFrameIsKeptJustUnderOneSecond",
      {Cfg(16), Push(5, {0}, 0), Push(5, {1, 2, 3, 4, 5}, 999), Took(16, 5, 16)}},
    // The chunk from t = 0 is gone when chunk 1 arrives at t = 1000; chunks 1..5 then
    // form a new partial frame that chunk 0 completes later.
    Scenario{"APartialFrameExpiresAfterOneSecond",
      {Cfg(16), Push(5, {0}, 0), Push(5, {1, 2, 3, 4, 5}, 1000), Nothing(),
       Push(5, {0}, 1001), Took(16, 5, 16)}},
    Scenario{"InterleavedFramesBothCompleteInOrder",
      {Cfg(16), Push(3, {0}), Push(4, {0}), Push(3, {1}), Push(4, {1}), Push(3, {2}),
       Push(4, {2}), Push(3, {3}), Push(4, {3}), Push(3, {4}), Push(4, {4}), Push(3, {5}),
       Took(16, 3, 16), Push(4, {5}), Took(16, 4, 16)}},
    Scenario{"ALaterCompletionReplacesAnUntakenFrame",
      {Cfg(16), Push(3, {0, 1, 2, 3, 4}), Push(4, {0, 1, 2, 3, 4}), Push(3, {5}), Push(4, {5}),
       Took(16, 4, 16), Nothing()}},
    Scenario{"InterleavedOlderFrameNeverCompletesAfterTheNewer",
      {Cfg(16), Push(4, {0}), Push(3, {0}), Push(4, {1}), Push(3, {1}), Push(4, {2}),
       Push(3, {2}), Push(4, {3}), Push(3, {3}), Push(4, {4}), Push(3, {4}), Push(4, {5}),
       Push(3, {5}), Took(16, 4, 16), Nothing()}},
    Scenario{"TakeCopiesAtMostTheCapacity",
      {Cfg(16), Push(8, All(16)), Took(10, 8, 16, 10), Nothing()}},
    Scenario{"ReconfiguringDropsPartialFrames",
      // Chunks 0..4 kept across the change would complete the 64-zone frame with 5..21.
      {Cfg(16), Push(1, {0, 1, 2, 3, 4}), Cfg(64),
       Push(1, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}), Nothing()}},
    Scenario{"ReconfiguringDropsAnUntakenFrame",
      {Cfg(16), Push(1, All(16)), Cfg(64), Nothing()}},
    Scenario{"ReconfiguringForgetsTheSequenceHistory",
      {Cfg(16), Push(10, All(16)), Took(16, 10, 16), Cfg(64), Push(9, All(64), 5),
       Took(64, 9, 64)}},
    Scenario{"ConfiguringTheSameCountKeepsEverything",
      {Cfg(16), Push(1, {0, 1, 2, 3, 4}), Cfg(16), Push(1, {5}), Cfg(16), Took(16, 1, 16)}},
    Scenario{"UnconfiguredIgnoresPushes", {Push(1, All(64)), Nothing()}},
    Scenario{"AnUnsupportedCountIgnoresPushes", {Cfg(32), Push(1, All(64)), Nothing()}}),
  [](const ::testing::TestParamInfo<Scenario> & info) { return std::string(info.param.name); });

TEST(KestroCanFrameAssemblerTake, BadArgumentsLeaveTheFrameForTheNextTake)
{
  KestroCanFrameAssembler assembler;
  assembler.Configure(16);
  const std::array<int16_t, 3> values{1, 2, 3};
  // Six chunks of three values complete a 16-zone frame, so one is waiting before the bad calls
  // start.
  for (uint8_t i = 0; i < 6; ++i) {
    assembler.Push(1, i, values, Clock::time_point{});
  }
  std::array<int16_t, 16> out{};
  // Each refused call returns 0 and must not consume the frame, or the valid take at the end would
  // find nothing.
  EXPECT_EQ(assembler.Take(nullptr, nullptr, nullptr, 16), 0);
  EXPECT_EQ(assembler.Take(nullptr, nullptr, out.data(), 0), 0);
  EXPECT_EQ(assembler.Take(nullptr, nullptr, out.data(), -1), 0);
  // Null sequence and count outputs are allowed.
  EXPECT_EQ(assembler.Take(nullptr, nullptr, out.data(), 16), 16);
  // Zone 15 is value 0 of chunk 5 (5 * 3 + 0), hence 1.
  EXPECT_EQ(out[15], 1);
}

}  // namespace
}  // namespace korvane_driver
