// The wind-down of the panel's loop with a live user program, ended by SIGINT sent to this
// very process: the program is interrupted, terminated after 3.0 s unless a second SIGINT
// cuts the wait short, and nothing of its process group outlives the panel. Its own test
// program, because it signals itself.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fake_sudo.hpp"
#include "korvane_panel/panel_supervisor_node.hpp"
#include "program_log.hpp"

using korvane_control::PanelSupervisorNode;
using namespace korvane_control::testing;

namespace
{

const std::string FORWARD = "[panel_supervisor] SIGINT received, forwarding to program pid=";

// The panel's wind-down logs once the interrupt has shut ROS down, so its lines reach the
// console, as on the robot: standard error goes to a file for the test's length, and the
// texts are read back from the console's default line format.
class ConsoleLines
{
public:
  ConsoleLines()
  {
    char pattern[] = "/tmp/panel_wind_down_console_XXXXXX";
    fd_ = mkstemp(pattern);
    path_ = pattern;
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fd_, 2);
  }
  ~ConsoleLines()
  {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    close(fd_);
    std::remove(path_.c_str());
  }
  ConsoleLines(const ConsoleLines &) = delete;
  ConsoleLines & operator=(const ConsoleLines &) = delete;

  // The texts of `logger` at `severity` ("INFO", "WARN") written so far, in order.
  std::vector<std::string> texts(const std::string & logger, const std::string & severity) const
  {
    std::fflush(stderr);
    std::ifstream in(path_);
    std::vector<std::string> out;
    const std::string tag = "] [" + logger + "]: ";
    for (std::string line; std::getline(in, line);) {
      const std::size_t at = line.find(tag);
      if (line.rfind("[" + severity + "] [", 0) == 0 && at != std::string::npos) {
        out.push_back(line.substr(at + tag.size()));
      }
    }
    return out;
  }

private:
  std::string path_;
  int fd_ = -1;
  int saved_ = -1;
};

using korvane_control::panel_testing::marked_processes;
using korvane_control::panel_testing::read_text;
using korvane_control::panel_testing::unique_marker;
using korvane_control::panel_testing::wait_real;

class WindDown : public ::testing::Test
{
protected:
  void SetUp() override
  {
    char pattern[] = "/tmp/panel_wind_down_XXXXXX";
    dir = mkdtemp(pattern);
    rclcpp::init(0, nullptr);
    node = std::make_shared<PanelSupervisorNode>(rclcpp::NodeOptions());
  }
  void TearDown() override
  {
    node.reset();
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (rclcpp::ok()) {
      rclcpp::shutdown();
    }
    clock_node.reset();
    std::system(("rm -rf '" + dir + "'").c_str());
  }

  // The panel anew, on a clock that stands still (ROS time, and no /clock is published): its
  // 3.0 s wait for the program never runs out, so only the program's end or a second
  // interrupt can end it.
  void on_still_clock()
  {
    clock_node = std::make_shared<rclcpp::Node>(
      "wind_down_clock",
      rclcpp::NodeOptions().parameter_overrides({rclcpp::Parameter("use_sim_time", true)}));
    node.reset();
    node = std::make_shared<PanelSupervisorNode>(rclcpp::NodeOptions(), clock_node->get_clock());
  }

  // Starts signals.sh in `mode` as the panel's running program and waits until it is up.
  void launch(const std::string & mode)
  {
    node->state = "waiting";
    node->user_code = "signals.sh";
    node->user_command = {std::string(PANEL_TEST_PROGRAMS) + "/signals.sh", mode, log_path()};
    node->_launch_program("START pressed (ui)");
    ASSERT_TRUE(node->_program);
    pid = node->_program->pid();
    ASSERT_TRUE(wait_real([this] {return read_text(log_path()).find("up") != std::string::npos;}));
  }

  std::vector<std::string> forwarded() const
  {
    std::vector<std::string> out;
    for (const auto & line : console.texts("panel_supervisor", "INFO")) {
      if (line.rfind(FORWARD, 0) == 0) {
        out.push_back(line);
      }
    }
    return out;
  }

  std::string log_path() const {return dir + "/signals";}

  // How many interrupts the program has noted in its file.
  std::size_t interrupts_noted() const
  {
    const std::string text = read_text(log_path());
    std::size_t count = 0;
    for (std::size_t at = text.find("INT\n"); at != std::string::npos;
      at = text.find("INT\n", at + 1))
    {
      ++count;
    }
    return count;
  }

  ConsoleLines console;
  FakeSudo sudo;
  ScopedPath path{sudo.dir()};
  std::string dir;
  pid_t pid = -1;
  rclcpp::Node::SharedPtr clock_node;
  std::shared_ptr<PanelSupervisorNode> node;
};

TEST_F(WindDown, InterruptIgnoredGetsTerminatedAfterThreeSeconds)
{
  launch("ignore_both");
  std::thread interrupter([] {kill(getpid(), SIGINT);});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(korvane_control::run_panel(std::move(node)), 0);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  interrupter.join();
  // Not before the 3.0 s have passed; that the wait ended then shows in the TERM below.
  EXPECT_GE(waited, 3.0);
  EXPECT_EQ(forwarded(), std::vector<std::string>{FORWARD + std::to_string(pid)});
  ASSERT_TRUE(wait_real([this] {return read_text(log_path()).find("TERM") != std::string::npos;}));
  EXPECT_EQ(read_text(log_path()), "up\nINT\nTERM\n");
}

TEST_F(WindDown, SecondInterruptEndsTheWaitWithoutTerminating)
{
  on_still_clock();
  launch("ignore_both");
  std::atomic<bool> returned{false};
  std::atomic<bool> killed{false};
  std::thread interrupter([this, &returned, &killed] {
      kill(getpid(), SIGINT);
      // The second one only once the wait has begun.
      wait_real([this] {return !forwarded().empty();});
      kill(getpid(), SIGINT);
      // Should the wait go on all the same, the program's end ends it.
      if (!wait_real([&returned] {return returned.load();})) {
        killed = true;
        kill(pid, SIGKILL);
      }
    });
  EXPECT_EQ(korvane_control::run_panel(std::move(node)), 0);
  returned = true;
  interrupter.join();
  ASSERT_FALSE(killed.load()) << "the second interrupt did not end the wait";
  EXPECT_FALSE(rclcpp::ok());
  // Nothing more was sent: the program notes every signal it takes, and once it has noted two
  // interrupts of the test's own, each sent after the one before was noted, it has handled
  // whatever came before them.
  for (const std::size_t notes : {2u, 3u}) {
    kill(pid, SIGINT);
    EXPECT_TRUE(wait_real([this, notes] {return interrupts_noted() >= notes;}));
  }
  EXPECT_EQ(read_text(log_path()), "up\nINT\nINT\nINT\n");
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);  // still alive
}

TEST_F(WindDown, ProgramObeyingTheInterruptEndsTheWait)
{
  on_still_clock();
  launch("obey");
  std::atomic<bool> returned{false};
  std::atomic<bool> cut_short{false};
  std::thread interrupter([this, &returned, &cut_short] {
      kill(getpid(), SIGINT);
      // Should the wait go on after the program's end, a second interrupt ends it.
      if (wait_real([this] {return !forwarded().empty();}) &&
        !wait_real([&returned] {return returned.load();}))
      {
        cut_short = true;
        kill(getpid(), SIGINT);
      }
    });
  EXPECT_EQ(korvane_control::run_panel(std::move(node)), 0);
  returned = true;
  interrupter.join();
  EXPECT_FALSE(cut_short.load()) << "the wait went on after the program had ended";
  EXPECT_EQ(forwarded().size(), 1u);
  pid = -1;  // reaped by the wait
}

TEST_F(WindDown, NoProcessOfTheProgramOutlivesThePanel)
{
  const std::string warning = "[panel_supervisor] user program left 1 processes running; killed";
  // A wrapper whose real program runs in the foreground ends with it on the interrupt; a
  // program that forked and exited leaves its child, which is killed; so is one that a
  // subshell started in a session of its own, out of the program's group.
  for (const auto & [mode, sleeps, warns] : std::vector<std::tuple<std::string, int, bool>>{
      {"wrapper", 1, false}, {"fork", 1, true}, {"escape", 2, true}})
  {
    SCOPED_TRACE(mode);
    if (!node) {
      rclcpp::init(0, nullptr);
      node = std::make_shared<PanelSupervisorNode>(rclcpp::NodeOptions());
    }
    const std::string marker = unique_marker();
    const korvane_control::panel_testing::MarkedKilledAtEnd cleanup(marker);
    const std::size_t warned_before =
      console.texts("panel_supervisor", "WARN").size();
    node->state = "waiting";
    node->user_code = "group.sh";
    node->user_command = {std::string(PANEL_TEST_PROGRAMS) + "/group.sh", mode, marker,
      log_path()};
    node->_launch_program("START pressed (ui)");
    ASSERT_TRUE(node->_program);
    ASSERT_TRUE(wait_real([&marker, sleeps = sleeps] {
        const auto found = marked_processes(marker);
        return std::count(found.begin(), found.end(), "/bin/sleep") == sleeps;
      }));

    std::thread interrupter([] {kill(getpid(), SIGINT);});
    EXPECT_EQ(korvane_control::run_panel(std::move(node)), 0);
    interrupter.join();
    EXPECT_TRUE(wait_real([&marker] {return marked_processes(marker).empty();}));
    const auto warnings = console.texts("panel_supervisor", "WARN");
    EXPECT_EQ(std::count(warnings.begin() + static_cast<std::ptrdiff_t>(warned_before),
      warnings.end(), warning), warns ? 1 : 0);
  }
}

TEST_F(WindDown, NoProgramNothingSent)
{
  std::thread interrupter([] {kill(getpid(), SIGINT);});
  EXPECT_EQ(korvane_control::run_panel(std::move(node)), 0);
  interrupter.join();
  EXPECT_TRUE(forwarded().empty());
}

}  // namespace
