// A ready panel with the digital I/O side attached, presses on its button and virtual-press
// topics, and the test programs that record how they were started or wait to be signalled.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_dio.hpp"
#include "panel_fixture.hpp"
#include "program_log.hpp"
#include "std_msgs/msg/empty.hpp"
#include "std_msgs/msg/string.hpp"
#include "topic_collector.hpp"

namespace korvane_control {
namespace testing {

inline const std::string P = "[panel_supervisor] ";

inline std::string program_path(const std::string & name)
{
  return std::string(PANEL_TEST_PROGRAMS) + "/" + name;
}

// The sections of a record.sh or record.py file: "[argv]", "[cwd]", "[env]", "[fd]".
inline std::map<std::string, std::vector<std::string>> read_record(const std::string & path)
{
  std::map<std::string, std::vector<std::string>> out;
  std::ifstream file(path);
  std::string line;
  std::string section;
  while (std::getline(file, line)) {
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      section = line;
      out[section];
    } else {
      out[section].push_back(line);
    }
  }
  return out;
}

using korvane_control::panel_testing::marked_processes;
using korvane_control::panel_testing::read_text;
using korvane_control::panel_testing::unique_marker;
using korvane_control::panel_testing::wait_real;

// Whether the child has ended, without reaping it (the panel's handle does that).
inline bool ended(pid_t pid)
{
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

class PanelRun : public PanelFixture
{
protected:
  void SetUp() override
  {
    PanelFixture::SetUp();
    char pattern[] = "/tmp/panel_run_XXXXXX";
    dir = mkdtemp(pattern);
    out = dir + "/record";
    setenv("PANEL_TEST_OUT", out.c_str(), 1);
    unsetenv("PANEL_TEST_EXIT");
    resets = std::make_unique<Collector<std_msgs::msg::Empty>>(peer, "/panel_supervisor/reset");
    press_pub = peer->create_publisher<std_msgs::msg::String>("/panel_supervisor/press", 10);
  }

  void TearDown() override
  {
    // A program the test left alive is killed, so nothing outlives the test.
    if (panel && panel->_program && !panel->_program->poll()) {
      kill(panel->_program->pid(), SIGKILL);
      panel->_program->wait_for(std::chrono::seconds(10));
    }
    if (panel && panel->_program_group > 1) {
      kill(-panel->_program_group, SIGKILL);
    }
    // Whatever the test's outcome, no program that forks in a loop outlives it.
    EXPECT_TRUE(korvane_control::panel_testing::kill_env_marked(
        korvane_control::panel_testing::env_marker_prefix()));
    resets.reset();
    press_pub.reset();
    dio.reset();
    PanelFixture::TearDown();
    std::system(("rm -rf '" + dir + "'").c_str());
  }

  // Ready on the first boot tick; the clock then stands at 1 s, past the first lockout.
  void make_ready(const std::vector<rclcpp::Parameter> & params)
  {
    dio = std::make_unique<FakeDio>(peer);
    make_panel(params);
    dio->all_levels(false);
    spin();
    advance_to(0.25);
    advance_to(1.0);
  }

  // A whole press: released, held, released again (the true-to-false change counts).
  void press(const std::string & button)
  {
    dio->level(button, true);
    spin();
    dio->level(button, false);
    spin();
  }

  void virtual_press(const std::string & text)
  {
    std_msgs::msg::String msg;
    msg.data = text;
    press_pub->publish(msg);
    spin();
  }

  // The INFO lines logged since `from`.
  std::vector<std::string> info_from(size_t from) const
  {
    const auto all = info();
    return std::vector<std::string>(all.begin() + std::min(from, all.size()), all.end());
  }

  // Starts the signals.sh test program in `mode` through a Start press and waits until its
  // signal handling is in place.
  void launch_waiting_program(const std::string & mode)
  {
    ASSERT_EQ(panel->state, "waiting");
    press("start");
    ASSERT_EQ(panel->state, "running");
    ASSERT_TRUE(wait_real([this] {return read_text(signal_log()).find("up") != std::string::npos;}))
      << mode;
  }

  std::string signal_log() const {return dir + "/signals";}

  // The wind-down of the panel's loop: shutdown_program() on a thread of its own while the
  // simulated clock, which its waits run on, moves on.
  void wind_down()
  {
    std::atomic<bool> done{false};
    std::thread winding([this, &done] {
        panel->shutdown_program();
        done = true;
      });
    while (!done) {
      set_clock(now() + 0.1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    winding.join();
  }

  // The group.sh test program in `mode`, carrying `marker`.
  std::vector<rclcpp::Parameter> group_program(const std::string & mode,
    const std::string & marker) const
  {
    return {
      rclcpp::Parameter("user_code", "group.sh"),
      rclcpp::Parameter(
        "user_command_json",
        "[\"" + program_path("group.sh") + "\", \"" + mode + "\", \"" + marker + "\", \"" +
        signal_log() + "\"]")};
  }

  std::vector<rclcpp::Parameter> signal_program(const std::string & mode) const
  {
    return {
      rclcpp::Parameter("user_code", "signals.sh"),
      rclcpp::Parameter(
        "user_command_json",
        "[\"" + program_path("signals.sh") + "\", \"" + mode + "\", \"" + signal_log() + "\"]")};
  }

  std::string dir;
  std::string out;
  std::unique_ptr<FakeDio> dio;
  std::unique_ptr<Collector<std_msgs::msg::Empty>> resets;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr press_pub;
};

}  // namespace testing
}  // namespace korvane_control
