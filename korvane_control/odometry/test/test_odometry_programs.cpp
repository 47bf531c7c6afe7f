// The two programs as child processes: parameters from the command line, SIGINT stop.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{

struct Child
{
  pid_t pid = -1;
  int out = -1;  // the child's stdout and stderr together
};

Child spawn(const std::vector<std::string> & args)
{
  int fds[2];
  if (pipe(fds) != 0) {
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char *> argv;
    for (const auto & a : args) {
      argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  return {pid, fds[0]};
}

// Reads the child's output until it contains the text or the time is up.
bool read_until(int fd, const std::string & text, std::string & output,
  std::chrono::milliseconds limit)
{
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (output.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      return false;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) {
      return output.find(text) != std::string::npos;
    }
    output.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Waits for the child to end; kills it when it does not within the limit.
int wait_for(pid_t pid, std::chrono::milliseconds limit)
{
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return status;
    }
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace

TEST(OdometryPrograms, StartWithCommandLineParametersAndStopOnSigint)
{
  struct Case
  {
    const char * program;
    std::string ready;
  };
  const std::vector<Case> cases = {
    {XWHEEL_ODOMETRY_NODE,
      "x_drive odometry ready wheel_radius=0.1250m track_width=0.400m wheel_base=0.280m "
      "use_imu=false"},
    {ROLLERWHEEL_ODOMETRY_NODE,
      "odometry ready  wheel_radius=0.1250m  track_width=0.400m  wheel_base=0.300m  "
      "use_imu=false"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.program);
    Child child = spawn({c.program, "--ros-args", "-p", "wheel_radius:=0.125",
        "-p", "track_width:=0.4", "-p", "use_imu:=false", "-p", "publish_tf:=true"});
    ASSERT_GT(child.pid, 0);
    std::string output;
    // The ready line comes after the client library installed its signal handler: only
    // then does SIGINT mean "stop".
    const bool ready = read_until(child.out, c.ready, output, std::chrono::seconds(30));
    if (!ready) {
      kill(child.pid, SIGKILL);
      wait_for(child.pid, std::chrono::seconds(20));
      close(child.out);
      FAIL() << "no ready line: " << output;
    }
    EXPECT_NE(output.find("[odometry]"), std::string::npos) << output;
    kill(child.pid, SIGINT);
    const int status = wait_for(child.pid, std::chrono::seconds(20));
    read_until(child.out, "\n\n\n", output, std::chrono::milliseconds(0));
    close(child.out);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  }
}

TEST(OdometryPrograms, FailureAtStartEndsWithOneErrorLineAndStatusOne)
{
  struct Case
  {
    const char * program;
    const char * name;
    const char * parameter;
  };
  const std::vector<Case> cases = {
    {XWHEEL_ODOMETRY_NODE, "xwheel_odometry_node", "front_left.port:=left"},
    // A negative port builds the topic /drive/m_-1/encoder, which the client library refuses.
    {XWHEEL_ODOMETRY_NODE, "xwheel_odometry_node", "front_left.port:=-1"},
    {ROLLERWHEEL_ODOMETRY_NODE, "rollerwheel_odometry_node", "front_left.port:=left"},
    {ROLLERWHEEL_ODOMETRY_NODE, "rollerwheel_odometry_node", "rear_right.port:=-1"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.parameter);
    Child child = spawn({c.program, "--ros-args", "-p", c.parameter});
    ASSERT_GT(child.pid, 0);
    std::string output;
    read_until(child.out, "never printed", output, std::chrono::seconds(20));
    const int status = wait_for(child.pid, std::chrono::seconds(20));
    close(child.out);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_EQ(output.rfind(std::string(c.name) + ": error: ", 0), 0u) << output;
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
    if (std::string(c.parameter).find("-1") != std::string::npos) {
      EXPECT_NE(output.find("'/drive/m_-1/encoder'"), std::string::npos) << output;
    }
  }
}
