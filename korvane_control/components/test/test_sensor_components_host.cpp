// The three sensor component libraries as the component host loads them: each registered
// class is made from default node options and runs as an idle node until interrupted once it
// is up.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "component_host_runner.hpp"

namespace {

int run_component_host(const std::string & library, const std::string & class_name)
{
  return korvane_control::testing::run_component_host(COMPONENT_HOST, library, class_name);
}

TEST(SensorComponentsHost, EachRegisteredClassRunsAsAnIdleNode)
{
  const struct {const char * library; const char * class_name; int status;} cases[] = {
    {KESTRO_COMPONENT_LIBRARY, "korvane_control::Kestro", 0},
    {VANTEL_COMPONENT_LIBRARY, "korvane_control::Vantel", 0},
    {ATTITUDE_COMPONENT_LIBRARY, "korvane_control::Imu", 0},
    // A class registered by another library is not found.
    {KESTRO_COMPONENT_LIBRARY, "korvane_control::Imu", 1},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.class_name);
    EXPECT_EQ(run_component_host(c.library, c.class_name), c.status);
  }
}

}  // namespace
