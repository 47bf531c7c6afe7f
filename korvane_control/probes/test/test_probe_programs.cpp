// The seven example programs as processes: each prints its start-up line and ends with status
// 0 on SIGINT.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "child_program.hpp"

using korvane_control::testing::signal_when_up;

// Launches each program in turn, waits for its start-up line, sends SIGINT and checks how the
// process ended, with its output attached to any failure.
TEST(ProbePrograms, StartUpLineThenStatusZeroOnSigint)
{
  const struct {const char * program; std::string line;} cases[] = {
    {KESTRO_PROBE, "[kestro_probe]: listening on /kestro/zones and /kestro/min_range"},
    {SERVO_PROBE, "[servo_probe]: servo example ready (sensor: servo)"},
    {PIN_PROBE, "[pin_probe]: DIO example ready (sensor: dio)"},
    {BEACON_PROBE, "[beacon_probe]: Light tower example ready \u2014 cycling every 3 s"},
    {DUTYCYCLE_PROBE, "[dutycycle_probe]: listening on duty_cycle_encoder topic"},
    {SONAR_PROBE, "[sonar_probe]: listening on /ultrasonic/range"},
    {IRRANGE_PROBE, "[irrange_probe]: listening on /sharp/range"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.program);
    const auto run = signal_when_up({c.program}, c.line, SIGINT);
    ASSERT_TRUE(run.ready) << run.output;
    // WEXITSTATUS has a meaning only after a normal exit, so this comes first. A process killed by
    // the signal itself, having no handler for it, fails here.
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
  }
}
