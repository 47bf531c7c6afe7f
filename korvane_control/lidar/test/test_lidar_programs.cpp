// The lidar programs as child processes: launch-style arguments, SIGINT stop, refused start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "../../test_support/child_program.hpp"

using korvane_control::testing::Child;
using korvane_control::testing::read_rest;
using korvane_control::testing::read_until;
using korvane_control::testing::spawn;
using korvane_control::testing::wait_for;

// Each program is spawned, watched until its ready line shows that it took the arguments, then
// sent SIGINT, on which it must exit by itself with status 0.
TEST(LidarPrograms, StartWithLaunchArgumentsAndStopOnSigint)
{
  struct Case
  {
    std::vector<std::string> args;
    // Starts at the logger name, so the severity and time that the log prints ahead of it stay out
    // of the comparison.
    std::string ready;
  };
  // The retimer's line keeps the names scan_in and scan_out although both are remapped, while its
  // logger name follows the __node remap. The trust filter must start with a sample_stride of 0.
  const std::vector<Case> cases = {
    {{SCAN_RETIMER_NODE, "--ros-args", "-r", "__node:=single_lidar_scan_retimer", "-p",
        "stamp_offset:=-0.02", "-r", "scan_in:=/scan_raw", "-r", "scan_out:=/scan"},
      "[single_lidar_scan_retimer]: single-lidar scan normalizer ready: scan_in -> scan_out "
      "(restamps, fixes angle_max to match ranges) stamp_offset=-0.020s"},
    {{SCAN_FUSION_NODE, "--ros-args", "-p", "front.x:=0.15", "-p", "front.y:=0.0", "-p",
        "front.yaw:=0.0", "-p", "back.x:=-0.15", "-p", "back.y:=0.0", "-p", "back.yaw:=3.14159",
        "-p", "valid_half_angle_deg:=120.0", "-p", "range_min:=0.1", "-p", "range_max:=16.0",
        "-r", "/front/scan:=/scan1", "-r", "/back/scan:=/scan2", "-r", "/scan:=/merged_scan"},
      "[scan_fusion]: Scan fusion ready \u2014 frame=base_scan bins=720 res=0.50\u00b0 "
      "valid=\u00b1120.0\u00b0 min_intensity=0 neighbors\u22651 win=\u00b14 bins tol=0.30m"},
    {{SCAN_TRUST_FILTER_NODE, "--ros-args", "-p", "input_scan_topic:=/merged_scan", "-p",
        "sample_stride:=0"},
      "[scan_trust_filter_node]: Scan trust filter: /merged_scan -> /scan_filtered"},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.args[0]);
    Child child = spawn(c.args);
    ASSERT_GT(child.pid, 0);
    std::string output;
    // The ready line comes after the client library installed its signal handler.
    if (!read_until(child.out, c.ready, output, std::chrono::seconds(30))) {
      // FAIL returns from the test, so the child is ended and reaped and its pipe closed first.
      // SIGKILL is used because a program that never got ready may not act on SIGINT.
      kill(child.pid, SIGKILL);
      wait_for(child.pid, std::chrono::seconds(20));
      close(child.out);
      FAIL() << "no ready line: " << output;
    }
    kill(child.pid, SIGINT);
    const int status = wait_for(child.pid, std::chrono::seconds(20));
    read_rest(child.out, output, std::chrono::milliseconds(0));
    close(child.out);
    // A program that SIGINT killed outright has no exit status and fails here; it has to catch the
    // signal and exit normally.
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  }
}

TEST(LidarPrograms, RefusedStartEndsWithOneErrorLineAndStatusOne)
{
  struct Case
  {
    std::vector<std::string> args;
    // Matched as a prefix of the output. An entry ending in a newline fixes the whole line; the
    // others leave the rest of the message open.
    std::string error;
  };
  // An integer is not converted for a parameter that holds a double, so stamp_offset:=1 is refused
  // although 1 lies within -10 to 10.
  const std::vector<Case> cases = {
    {{SCAN_RETIMER_NODE, "--ros-args", "-p", "stamp_offset:=1"},
      "scan_retimer_node: error: "},
    {{SCAN_FUSION_NODE, "--ros-args", "-p", "front.yaw:=1"}, "scan_fusion_node: error: "},
    {{SCAN_TRUST_FILTER_NODE, "--ros-args", "-p", "enable_motion_gate:=3"},
      "scan_trust_filter_node: error: "},
    {{SCAN_FUSION_NODE, "--ros-args", "-p", "output_resolution_deg:=800.0"},
      "scan_fusion_node: error: output_resolution_deg=800: gives fewer than one output bin\n"},
    {{SCAN_FUSION_NODE, "--ros-args", "-p", "output_resolution_deg:=0.00001"},
      "scan_fusion_node: error: output_resolution_deg=1e-05: gives more than 1000000 output "
      "bins\n"},
    {{SCAN_FUSION_NODE, "--ros-args", "-p", "output_resolution_deg:=0.0"},
      "scan_fusion_node: error: output_resolution_deg must be a finite number > 0, got 0.0\n"},
    {{SCAN_FUSION_NODE, "--ros-args", "-p", "valid_half_angle_deg:=.nan"},
      "scan_fusion_node: error: valid_half_angle_deg must be a finite number > 0, got nan\n"},
    {{SCAN_RETIMER_NODE, "--ros-args", "-p", "stamp_offset:=.nan"},
      "scan_retimer_node: error: stamp_offset must be a finite number from -10 to 10, got "
      "nan\n"},
    {{SCAN_RETIMER_NODE, "--ros-args", "-p", "stamp_offset:=10000000000.0"},
      "scan_retimer_node: error: stamp_offset must be a finite number from -10 to 10, got "
      "10000000000.0\n"},
    {{SCAN_FUSION_NODE, "--ros-args", "-p", "range_min:=5.0", "-p", "range_max:=1.0"},
      "scan_fusion_node: error: range_min must be below range_max (1.0), got 5.0\n"},
    {{SCAN_TRUST_FILTER_NODE, "--ros-args", "-p", "starvation_window_size:=0"},
      "scan_trust_filter_node: error: starvation_window_size must be an integer from 1 to "
      "2147483647, got 0\n"},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.args.back());
    Child child = spawn(c.args);
    ASSERT_GT(child.pid, 0);
    std::string output;
    // Read to the end before waiting: a child blocked on a full pipe could never exit.
    read_rest(child.out, output, std::chrono::seconds(20));
    const int status = wait_for(child.pid, std::chrono::seconds(20));
    close(child.out);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    // With position 0, rfind can only match at the start, so text ahead of the error fails.
    EXPECT_EQ(output.rfind(c.error, 0), 0u) << output;
    // For empty output, size() - 1 wraps round to npos, which is also what find returns, so the
    // check below would pass.
    ASSERT_FALSE(output.empty());
    // The first newline must be the last character, which makes the output exactly one line.
    EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
  }
}
