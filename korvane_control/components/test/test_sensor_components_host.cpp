// The three sensor component libraries as the component host loads them: each registered
// class is made from default node options and runs as an idle node until interrupted.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char ** environ;

namespace {

using namespace std::chrono_literals;

// Runs the host on the library and class; interrupts it after a moment unless it ends by
// itself. Returns its exit status, -1 when it did not exit normally.
int run_component_host(const std::string & library, const std::string & class_name)
{
  std::vector<std::string> args = {COMPONENT_HOST, library, class_name};
  std::vector<char *> argv;
  for (auto & arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  int status = 0;
  for (int i = 0; i < 30; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGINT);
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
