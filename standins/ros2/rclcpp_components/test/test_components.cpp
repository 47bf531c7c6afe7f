// Loading a component library by class name, in-process and through host programs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "class_loader/class_loader.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_components/testing/load_component.hpp"
#include "std_srvs/srv/set_bool.hpp"

using namespace std::chrono_literals;
using std_srvs::srv::SetBool;

namespace
{

/// A child process whose standard output and error are read through one pipe.
class Child
{
public:
  // Starts argv[0] with execv, which does no PATH search, so it must be a path. Each env entry is
  // a "NAME=value" string added to the inherited environment.
  Child(const std::vector<std::string> & argv, const std::vector<std::string> & env = {})
  {
    int fds[2];
    if (pipe(fds) != 0) {
      throw std::runtime_error("pipe failed");
    }
    pid_ = fork();
    if (pid_ == 0) {
      // Both streams share one pipe, so log lines and error text land in the same buffer.
      dup2(fds[1], STDOUT_FILENO);
      dup2(fds[1], STDERR_FILENO);
      close(fds[0]);
      close(fds[1]);
      for (const auto & e : env) {
        // putenv keeps the pointer instead of copying. The strings live in the forked copy of the
        // parent's memory, which lasts until execv replaces the process.
        putenv(const_cast<char *>(e.c_str()));
      }
      std::vector<char *> args;
      for (const auto & a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
      }
      args.push_back(nullptr);
      execv(args[0], args.data());
      // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from
      // the test process; 127 is the shell's status for a command that was not found.
      _exit(127);
    }
    // The parent must drop its write end, or read() would never report end of file once the child
    // has gone.
    close(fds[1]);
    out_ = fds[0];
  }

  // Kills and reaps a child that a failed or abandoned test left running. After wait_exit() the
  // pid may belong to another process, so reaped_ blocks the kill.
  ~Child()
  {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  /// Reads output until it contains `text` or the time-out passes.
  bool wait_for_output(const std::string & text, std::chrono::milliseconds timeout)
  {
    // A fixed deadline makes the time-out cover the whole wait; each poll gets only what is left
    // of it.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output_.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0 || !read_some(static_cast<int>(left))) {
        return output_.find(text) != std::string::npos;
      }
    }
    return true;
  }

  /// Waits for the exit and returns the exit status (-1 when killed by a signal).
  int wait_exit()
  {
    // Drains the pipe before waiting, because a child blocked on a full pipe could not exit. The
    // 10 s limit applies to each silence, not to the total.
    while (read_some(10000)) {}
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void signal(int sig) {kill(pid_, sig);}
  const std::string & output() const {return output_;}

private:
  // Appends one chunk to output_. False means a time-out, an error or end of file; callers do not
  // tell these apart.
  bool read_some(int timeout_ms)
  {
    pollfd pfd{out_, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0) {
      return false;
    }
    char buffer[4096];
    ssize_t n = read(out_, buffer, sizeof(buffer));
    if (n <= 0) {
      return false;
    }
    // Output accumulates, so a text split across two reads is still found by wait_for_output().
    output_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_{-1};
  int out_{-1};
  bool reaped_{false};
  std::string output_;
};

}  // namespace

// Gives each test its own init and shutdown of the default ROS context in the test process; child
// programs initialise their own.
class ComponentTest : public ::testing::Test
{
protected:
  void SetUp() override {rclcpp::init(0, nullptr);}
  void TearDown() override {rclcpp::shutdown();}
};

TEST_F(ComponentTest, LoadedInProcessComponentAnswersItsService)
{
  rclcpp::NodeOptions options;
  // The namespace goes into the component's options rather than the global arguments, so the
  // caller node below stays in the root namespace.
  options.arguments({"--ros-args", "-r", "__ns:=/hosted"});
  // Declared before the pointers and executor that use it, so it is destroyed after them.
  auto component = rclcpp_components::testing::load_component(
    ECHO_LIBRARY, "test_fixture::Echo", options);
  auto base = component.get_node_base_interface();
  ASSERT_TRUE(base);
  EXPECT_STREQ(base->get_fully_qualified_name(), "/hosted/echo");
  // The instance is the node object itself.
  auto node = std::static_pointer_cast<rclcpp::Node>(component.get_node_instance());
  EXPECT_EQ(node->get_node_base_interface(), base);

  auto caller = std::make_shared<rclcpp::Node>("caller");
  auto client = caller->create_client<SetBool>("/hosted/echo");
  // The service exists as soon as the component is constructed, so it can be discovered before
  // anything spins.
  ASSERT_TRUE(client->wait_for_service(1s));
  rclcpp::executors::MultiThreadedExecutor executor(rclcpp::ExecutorOptions(), 2);
  // One executor runs both nodes: the component has to be spun to answer, and the caller to
  // receive the response.
  executor.add_node(base);
  executor.add_node(caller);
  auto request = std::make_shared<SetBool::Request>();
  request->data = true;
  auto answer = client->async_send_request(request);
  ASSERT_EQ(executor.spin_until_future_complete(answer, 5s), rclcpp::FutureReturnCode::SUCCESS);
  EXPECT_TRUE(answer.get()->success);
  executor.remove_node(base);
}

TEST_F(ComponentTest, LoadFailuresAreReported)
{
  EXPECT_THROW(
    rclcpp_components::testing::load_component("/nonexistent/libnothing.so", "test_fixture::Echo"),
    class_loader::LibraryLoadException);
  // Caught by hand rather than with EXPECT_THROW, so that the message can be checked for the class
  // name.
  try {
    rclcpp_components::testing::load_component(ECHO_LIBRARY, "test_fixture::Other");
    ADD_FAILURE() << "an unregistered class was loaded";
  } catch (const std::runtime_error & e) {
    EXPECT_NE(std::string(e.what()).find("test_fixture::Other"), std::string::npos) << e.what();
  }
}

TEST_F(ComponentTest, HostProgramsLoadByClassNameAndSpinUntilSigint)
{
  // The dynamic loader reads this variable when a process starts, so it has to be in the child's
  // environment before execv.
  const std::string library_path = std::string("LD_LIBRARY_PATH=") + ECHO_LIBRARY_DIR + ":" +
    (std::getenv("LD_LIBRARY_PATH") ? std::getenv("LD_LIBRARY_PATH") : "");
  struct Case
  {
    const char * name;
    std::vector<std::string> argv;
  };
  const std::vector<Case> cases{
    {"component_host", {COMPONENT_HOST, ECHO_LIBRARY, "test_fixture::Echo",
        "--ros-args", "-p", "self_call:=true"}},
    {"generated executable", {ECHO_FIXTURE_NODE, "--ros-args", "-p", "self_call:=true"}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    Child child(c.argv, {library_path});
    // The answer proves that the child is initialised and spinning. A SIGINT sent before its
    // handler is installed would kill it, and wait_exit() would return -1.
    EXPECT_TRUE(child.wait_for_output("answered: true", 20s)) << child.output();
    child.signal(SIGINT);
    EXPECT_EQ(child.wait_exit(), 0) << child.output();
  }
}

TEST_F(ComponentTest, HostRefusesBadCalls)
{
  struct Case
  {
    std::vector<std::string> argv;
    int status;
    const char * says;
  };
  // The first case leaves two arguments, counting the program name, where the host wants three, so
  // it exits with 2. The other two pass that check and fail while loading, which gives 1.
  const std::vector<Case> cases{
    {{COMPONENT_HOST, ECHO_LIBRARY}, 2, "usage"},
    {{COMPONENT_HOST, ECHO_LIBRARY, "test_fixture::Other"}, 1, "test_fixture::Other"},
    {{COMPONENT_HOST, "/nonexistent/libnothing.so", "test_fixture::Echo"}, 1, "libnothing"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.argv.back());
    Child child(c.argv);
    EXPECT_EQ(child.wait_exit(), c.status) << child.output();
    EXPECT_NE(child.output().find(c.says), std::string::npos) << child.output();
  }
}

// Uses plain TEST because it only reads a file and needs no ROS context.
TEST(ComponentIndex, RegisteredClassesAreListedWithTheirLibrary)
{
  std::ifstream index(INDEX_ENTRY);
  ASSERT_TRUE(index.good()) << INDEX_ENTRY;
  std::stringstream content;
  content << index.rdbuf();
  // Compares the whole file, so an extra entry or a missing final newline also fails.
  EXPECT_EQ(content.str(), "test_fixture::Echo;lib/libecho_component.so\n");
}
