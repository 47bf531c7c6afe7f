// The wait a node reports: after how long it first warns, how often it repeats, and what
// starts the count again.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvane_common/absence_watch.hpp"

namespace
{

constexpr std::int64_t kSecond = 1000000000;

// One call on the watch; the clock reading is passed in, so the test never has to wait.
struct Step
{
  const char * what;
  std::int64_t at_ns;     // -1: present() at that point
  std::optional<double> warned;  // the seconds the warning gives, none: no warning
};

}  // namespace

TEST(AbsenceWatch, WarnsAfterTheWaitThenOncePerPeriod)
{
  // The order of steps within a run counts: each is judged by the count and the last warning that
  // the steps before it left behind.
  const std::vector<std::vector<Step>> runs = {
    {
      {"first miss starts the count", 10 * kSecond, std::nullopt},
      {"one second is not more than one second", 11 * kSecond, std::nullopt},
      {"just over it warns", 11 * kSecond + 1, 1.000000001},
      {"within the period: quiet", 20 * kSecond, std::nullopt},
      {"a period after the warning: again", 21 * kSecond + 1, 11.000000001},
    },
    {
      {"the clock has not started", 0, std::nullopt},
      {"it starts: the count begins here", 100 * kSecond, std::nullopt},
      {"not 100 s missing, 2", 102 * kSecond, 2.0},
    },
    {
      {"missing", 1 * kSecond, std::nullopt},
      {"there again", -1, std::nullopt},
      {"missing anew", 5 * kSecond, std::nullopt},
      {"counted from the new absence", 6 * kSecond + 5, 1.000000005},
    },
    {
      {"missing", 50 * kSecond, std::nullopt},
      {"warned", 52 * kSecond, 2.0},
      {"the clock went back: counted afresh", 10 * kSecond, std::nullopt},
      {"and warns after the wait, not the period", 11 * kSecond + 1, 1.000000001},
    },
  };
  for (const auto & run : runs) {
    // The wait is 1 s, the period 10 s. In the first run, missing since 10 s, the warning at 11 s
    // + 1 ns gives 1.000000001 and the next comes exactly 10 s later: the wait has to be exceeded,
    // the period only reached.
    korvane_common::AbsenceWatch watch(kSecond, 10 * kSecond);
    for (const Step & step : run) {
      SCOPED_TRACE(step.what);
      if (step.at_ns < 0) {
        watch.present();
        continue;
      }
      const std::optional<double> warned = watch.missing(step.at_ns);
      // A mismatch ends the test: later steps would build on a wrong state, and step.warned could
      // be empty when it is read below.
      ASSERT_EQ(warned.has_value(), step.warned.has_value());
      if (warned) {
        EXPECT_DOUBLE_EQ(*warned, *step.warned);
      }
    }
  }
}
