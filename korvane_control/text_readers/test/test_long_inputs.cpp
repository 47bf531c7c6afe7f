// Every reader of outside text given one line or value of 1 MiB answers with its normal
// result or error: no signal, no hang, and the answer each reader gives shorter input.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "../../test_support/scatter_fixtures.hpp"
#include "../../test_support/child_program.hpp"
#include "long_inputs.hpp"
#include "rclcpp/rclcpp.hpp"

TEST(LongInputs, EveryReaderAnswersWithItsResultOrError)
{
  rclcpp::init(0, nullptr);
  for (const korvane_long_inputs::LongInput & c : korvane_long_inputs::long_inputs()) {
    SCOPED_TRACE(c.reader + ", " + c.input);
    scatter_test::TempFolder folder;
    for (const auto & [name, text] : c.files) {
      korvane_long_inputs::write_file(folder / name, text);
    }
    const std::string outcome = c.run(folder.path().string());
    EXPECT_EQ(outcome, c.expected);
  }
  rclcpp::shutdown();
}

// The tag localization program with a tag map whose first tag has a coordinate of 100 000
// digits: it starts with the other tag (the line parser skips the one that is no finite
// number) and ends normally when interrupted, never by a signal.
TEST(LongInputs, TagLocalizationStartsWithAHundredThousandDigitCoordinate)
{
  using namespace std::chrono_literals;
  scatter_test::TempFolder folder;
  korvane_long_inputs::write_file(folder / "site.yaml", "resolution: 0.05\norigin: [0, 0, 0]\n");
  korvane_long_inputs::write_file(folder / "site.tags.yaml",
    "tags:\n  - id: 1\n    x: " + std::string(100000, '1') + "\n    y: 2\n"
    "  - id: 2\n    x: 10\n    y: 20\n");
  ::setenv("TARVOS_MAP_YAML", (folder / "site.yaml").c_str(), 1);
  ::setenv("TARVOS_TAGS_YAML", (folder / "site.tags.yaml").c_str(), 1);
  korvane_control::testing::Child child = korvane_control::testing::spawn({MARKER_FIX_NODE});
  ::unsetenv("TARVOS_MAP_YAML");
  ::unsetenv("TARVOS_TAGS_YAML");
  ASSERT_GT(child.pid, 0);
  std::string output;
  const bool ready =
    korvane_control::testing::read_until(child.out, "marker_fix_node ready:", output, 60s);
  ::kill(child.pid, ready ? SIGINT : SIGKILL);
  const int status = korvane_control::testing::wait_for(child.pid, 30s);
  korvane_control::testing::read_rest(child.out, output, 2s);
  ::close(child.out);
  ASSERT_TRUE(ready) << output;
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("marker_fix_node ready: tags=1 "), std::string::npos) << output;
}
