// SIGINT at any moment of a program's start-up ends it: before rclcpp installs its handler the
// default action ends the process, afterwards the handler shuts the context down. It is never
// lost, so the program never spins on.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

extern char ** environ;

namespace
{
pid_t spawn_fixture()
{
  char * argv[] = {const_cast<char *>(SIGNAL_FIXTURE), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int result = posix_spawn(&pid, SIGNAL_FIXTURE, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  return result == 0 ? pid : -1;
}

// True when the child ended within the limit (by exiting or by the signal); kills it if not.
bool ends_within(pid_t pid, std::chrono::seconds limit, int & status)
{
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
}  // namespace

TEST(StartupInterrupt, SigintAtARandomMomentOfStartUpAlwaysEndsTheProgram)
{
  std::mt19937 random(20);
  std::uniform_int_distribution<int> delay_us(0, 150000);
  constexpr int kRuns = 200;
  constexpr int kBatch = 4;  // children started together, to keep the test short
  int ended_by_handler = 0;
  for (int run = 0; run < kRuns; run += kBatch) {
    std::vector<pid_t> children;
    for (int i = 0; i < kBatch; ++i) {
      children.push_back(spawn_fixture());
      ASSERT_GT(children.back(), 0);
    }
    for (pid_t child : children) {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
      kill(child, SIGINT);
    }
    for (pid_t child : children) {
      int status = 0;
      ASSERT_TRUE(ends_within(child, std::chrono::seconds(30), status))
        << "run " << run << ": SIGINT was lost and the program kept spinning";
      if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
        ++ended_by_handler;
      } else {
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGINT);
      }
    }
  }
  RecordProperty("ended_by_handler", ended_by_handler);
}
