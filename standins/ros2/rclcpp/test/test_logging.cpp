// The log macros print through rcutils under a fixed console format.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "rclcpp/rclcpp.hpp"

namespace
{

/// Runs `body` with stderr redirected to a file and returns what it wrote.
template<typename F>
std::string capture_stderr(F body)
{
  // Must be a writable array, since mkstemp replaces the X characters in place with the name it
  // chose.
  char path[] = "/tmp/rclcpp_log_XXXXXX";
  int fd = mkstemp(path);
  // Pushes out text buffered earlier, so it goes to the old stderr and not into the capture.
  std::fflush(stderr);
  // Redirects descriptor 2 itself, which also catches output written by C code such as rcutils.
  // The saved duplicate is what brings the old target back.
  int saved = dup(2);
  dup2(fd, 2);
  body();
  // Flushed while descriptor 2 still points at the file; text left in the buffer would otherwise
  // end up on the restored stderr.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(fd);
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::remove(path);
  return ss.str();
}

// Line ends are dropped and a final one adds no empty entry: "a\nb\n" gives two lines, and empty
// text gives none, which is how a case expects silence.
std::vector<std::string> lines_of(const std::string & text)
{
  std::vector<std::string> lines;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

TEST(Logging, MacrosUnderFixedOutputFormat)
{
  auto logger = rclcpp::get_logger("fmt_test");
  rclcpp::Clock steady(RCL_STEADY_TIME);
  struct Case
  {
    const char * name;
    std::function<void()> body;
    std::vector<std::string> expected;
  };
  // The once, throttle and skip-first macros keep their state per call site. Each body therefore
  // loops over a single call, and each case is run once.
  const std::vector<Case> cases = {
    {"plain with arguments", [&] {RCLCPP_INFO(logger, "value %d of %s", 3, "x");},
      {"[INFO] [fmt_test]: value 3 of x"}},
    {"stream", [&] {RCLCPP_ERROR_STREAM(logger, "a=" << 1 << " b=" << 2.5);},
      {"[ERROR] [fmt_test]: a=1 b=2.5"}},
    {"debug hidden at default level", [&] {RCLCPP_DEBUG(logger, "hidden");}, {}},
    {"once per call site", [&] {
        for (int i = 0; i < 3; ++i) {
          RCLCPP_INFO_ONCE(logger, "once %d", i);
        }
      }, {"[INFO] [fmt_test]: once 0"}},
    {"expression", [&] {
        for (int i = 0; i < 4; ++i) {
          RCLCPP_INFO_EXPRESSION(logger, i % 2 == 1, "odd %d", i);
        }
      }, {"[INFO] [fmt_test]: odd 1", "[INFO] [fmt_test]: odd 3"}},
    {"throttle keeps the first of a burst", [&] {
        for (int i = 0; i < 5; ++i) {
          // The 60000 ms window is far longer than the loop takes, so only the call with i = 0
          // gets through.
          RCLCPP_WARN_THROTTLE(logger, steady, 60000, "throttled %d", i);
        }
      }, {"[WARN] [fmt_test]: throttled 0"}},
    {"skip first", [&] {
        for (int i = 0; i < 3; ++i) {
          RCLCPP_INFO_SKIPFIRST(logger, "skip %d", i);
        }
      }, {"[INFO] [fmt_test]: skip 1", "[INFO] [fmt_test]: skip 2"}},
    {"child logger", [&] {RCLCPP_INFO(logger.get_child("part"), "child");},
      {"[INFO] [fmt_test.part]: child"}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines_of(capture_stderr(c.body)), c.expected);
  }
}

TEST(Logging, LevelsFollowSetLevel)
{
  auto logger = rclcpp::get_logger("level_test");
  // The level is set under this test's own logger name, so loggers of other names keep theirs.
  logger.set_level(rclcpp::Logger::Level::Debug);
  EXPECT_EQ(
    lines_of(capture_stderr([&] {RCLCPP_DEBUG(logger, "now shown");})),
    std::vector<std::string>{"[DEBUG] [level_test]: now shown"});
  logger.set_level(rclcpp::Logger::Level::Error);
  EXPECT_TRUE(capture_stderr([&] {RCLCPP_WARN(logger, "suppressed");}).empty());
}

TEST(Logging, LogLevelArgumentSetsDefaultLevel)
{
  const char * argv[] = {"prog", "--ros-args", "--log-level", "debug"};
  rclcpp::init(4, argv);
  auto logger = rclcpp::get_logger("from_args");
  EXPECT_EQ(
    lines_of(capture_stderr([&] {RCLCPP_DEBUG(logger, "debug on");})),
    std::vector<std::string>{"[DEBUG] [from_args]: debug on"});
  rclcpp::shutdown();
  // The default level belongs to the process and outlives the shutdown, so it is put back for
  // tests that expect debug lines to be hidden.
  rcutils_logging_set_default_logger_level(RCUTILS_LOG_SEVERITY_INFO);
}

TEST(Logging, ClientLibraryHoldsTheOutputHandlerFromTheFirstInitToTheLastShutdown)
{
  auto second = std::make_shared<rclcpp::Context>();
  // Optional, so that a step can end one capture and start another in the middle of the test.
  std::optional<LogCapture> capture;
  auto capture_anew = [&capture] {
      capture.reset();  // gives back the handler it replaced first
      capture.emplace();
    };
  // Each step acts (making a fresh capture or not), then logs its own name; it ends with
  // whether rcutils holds its console handler, what the capture saw and what reached the
  // console.
  const struct
  {
    const char * name;
    std::function<void()> act;
    bool fresh_capture;
    bool console_handler;
    std::vector<std::string> captured;
    std::vector<std::string> console;
  } steps[] = {
    {"capture made before init", capture_anew, true, false, {"capture made before init"}, {}},
    {"first init", [] {rclcpp::init(0, nullptr);}, false, false,
      {}, {"[INFO] [handler_test]: first init"}},
    {"capture made after init", capture_anew, true, false, {"capture made after init"}, {}},
    {"second context", [&second] {second->init(0, nullptr);}, false, false,
      {"logging was initialized more than once", "second context"}, {}},
    {"second context shut down", [&second] {second->shutdown("done");}, false, false,
      {"second context shut down"}, {}},
    {"last shutdown", [] {rclcpp::shutdown();}, false, true,
      {}, {"[INFO] [handler_test]: last shutdown"}},
    {"init again", [] {rclcpp::init(0, nullptr);}, false, false,
      {}, {"[INFO] [handler_test]: init again"}},
    {"shutdown again", [] {rclcpp::shutdown();}, false, true,
      {}, {"[INFO] [handler_test]: shutdown again"}},
    {"init that leaves logging alone", [&] {
        capture_anew();
        rclcpp::InitOptions options;
        // With this off, neither init nor the matching shutdown touches the handler, so the
        // capture keeps receiving lines through both steps.
        options.auto_initialize_logging(false);
        rclcpp::init(0, nullptr, options);
      }, true, false, {"init that leaves logging alone"}, {}},
    {"its shutdown leaves it alone too", [] {rclcpp::shutdown();}, false, false,
      {"its shutdown leaves it alone too"}, {}},
  };
  for (const auto & step : steps) {
    SCOPED_TRACE(step.name);
    // take() returns everything stored so far, so the count before the step marks where its own
    // lines begin.
    const size_t captured_before = capture ? capture->take().size() : 0;
    const std::string console = capture_stderr(
      [&step] {
        step.act();
        RCLCPP_INFO(rclcpp::get_logger("handler_test"), "%s", step.name);
      });
    EXPECT_EQ(
      rcutils_logging_get_output_handler() == &rcutils_logging_console_output_handler,
      step.console_handler);
    std::vector<std::string> captured;
    const auto lines = capture->take();
    // A fresh capture has emptied the store, so reading starts at 0. Otherwise older lines are
    // skipped: at "second context shut down" three lines are already stored and only the fourth is
    // compared.
    for (size_t i = step.fresh_capture ? 0 : captured_before; i < lines.size(); ++i) {
      captured.push_back(lines[i].text);
    }
    EXPECT_EQ(captured, step.captured);
    EXPECT_EQ(lines_of(console), step.console);
  }
  capture.reset();
  // The handler is shared by the whole process, so the console one is set outright, whatever the
  // steps left in place.
  rcutils_logging_set_output_handler(&rcutils_logging_console_output_handler);
}

int main(int argc, char ** argv)
{
  // The console format is read when rcutils initialises logging, so it is set first.
  setenv("RCUTILS_CONSOLE_OUTPUT_FORMAT", "[{severity}] [{name}]: {message}", 1);
  // Colour codes would become part of the captured lines and break the exact comparisons.
  setenv("RCUTILS_COLORIZED_OUTPUT", "0", 1);
  // Log output has to go to stderr, the stream that capture_stderr redirects, even if the caller's
  // environment asks for stdout.
  unsetenv("RCUTILS_LOGGING_USE_STDOUT");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
