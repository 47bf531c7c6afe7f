// Every installed benchmark program starts from its installed path with no environment at all:
// no sourced workspace, no library path, and its first line, printed before any work, is its
// title "<program>: ...". Each runs to that line and is then ended.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_program.hpp"

namespace
{

namespace fs = std::filesystem;
using korvane_control::testing::read_rest;
using korvane_control::testing::read_until;
using korvane_control::testing::spawn_in_environment;
using korvane_control::testing::wait_for;

const char kLoaderError[] = "error while loading shared libraries";

std::vector<std::string> installed_benchmarks()
{
  std::istringstream names(KORVANE_BENCHMARKS);
  std::vector<std::string> all;
  for (std::string name; names >> name;) {
    all.push_back(name);
  }
  return all;
}

std::string path_of(const std::string & benchmark)
{
  return std::string(KORVANE_INSTALLED_PROGRAMS) + "/" + benchmark;
}

// The benchmark programs the package builds: vision_tags_bench only with the AprilTag library,
// route_graph_bench only with Boost.
struct Known
{
  const char * benchmark;
  bool always_built;
};
const Known kKnown[] = {
  {"lidar_fusion_bench", true},
  {"lidar_gate_bench", true},
  {"marker_fix_bench", true},
  {"overhead_view_bench", true},
  {"padbridge_bench", true},
  {"region_route_builder_bench", true},
  {"route_builders_common_bench", true},
  {"route_graph_bench", false},
  {"scatter_route_builder_bench", true},
  {"site_drive_bench", true},
  {"skeleton_route_builder_bench", true},
  {"text_readers_bench", true},
  {"topology_route_builder_bench", true},
  {"vision_camera_bench", true},
  {"vision_pipeline_bench", true},
  {"vision_tags_bench", false},
};

// The program's first line, read with no environment at all; the program is ended after it.
std::string first_line(const std::string & benchmark, std::chrono::milliseconds limit)
{
  const std::string path = path_of(benchmark);
  auto child = spawn_in_environment({path}, {});
  EXPECT_GT(child.pid, 0) << path;
  if (child.pid <= 0) {
    return "";
  }
  std::string output;
  const bool printed = read_until(child.out, "\n", output, limit);
  kill(child.pid, SIGKILL);
  wait_for(child.pid, std::chrono::seconds(10));
  close(child.out);
  EXPECT_TRUE(printed) << benchmark << " printed no line in time: " << output;
  return output.substr(0, output.find('\n'));
}

// The loader resolves every library of every installed benchmark from the program's own path:
// with LD_TRACE_LOADED_OBJECTS it lists them and ends without running the program.
TEST(InstalledBenchmarks, EveryOneFindsItsLibrariesWithoutAnEnvironment)
{
  const std::vector<std::string> benchmarks = installed_benchmarks();
  ASSERT_FALSE(benchmarks.empty());
  for (const Known & s : kKnown) {
    if (s.always_built) {
      EXPECT_NE(std::find(benchmarks.begin(), benchmarks.end(), s.benchmark), benchmarks.end())
        << s.benchmark << " is not among the installed benchmarks";
    }
  }
  for (const std::string & benchmark : benchmarks) {
    SCOPED_TRACE(benchmark);
    const std::string path = path_of(benchmark);
    ASSERT_TRUE(fs::exists(path)) << path << " is not installed";
    auto child = spawn_in_environment({path}, {"LD_TRACE_LOADED_OBJECTS=1"});
    ASSERT_GT(child.pid, 0);
    std::string listing;
    read_rest(child.out, listing, std::chrono::seconds(30));
    close(child.out);
    const int status = wait_for(child.pid, std::chrono::seconds(30));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << listing;
    EXPECT_EQ(listing.find("not found"), std::string::npos) << listing;
    EXPECT_NE(listing.find("libc.so"), std::string::npos) << listing;
  }
}

TEST(InstalledBenchmarks, EveryOnePrintsItsTitleFirstWithoutAnEnvironment)
{
  for (const std::string & benchmark : installed_benchmarks()) {
    SCOPED_TRACE(benchmark);
    const std::string line = first_line(benchmark, std::chrono::seconds(60));
    EXPECT_EQ(line.find(kLoaderError), std::string::npos) << line;
    EXPECT_EQ(line.rfind(benchmark + ": ", 0), 0u) << line;
  }
}

}  // namespace
