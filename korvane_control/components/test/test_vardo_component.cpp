// The registered motor controller component: loaded through the component registration it is
// the idle node "vardo_", which serves, publishes and sends nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qrxpi_hal/QRXPi.h"
#include "qrxpi_hal/sim/sim_board.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_components/testing/load_component.hpp"

extern char ** environ;

using namespace std::chrono_literals;

namespace {

class VardoComponentTest : public ::testing::Test
{
protected:
  void SetUp() override { rclcpp::init(0, nullptr); }
  void TearDown() override { rclcpp::shutdown(); }
};

// Runs the component host on the library and class; stops it with SIGINT after a moment
// unless it ends by itself. Returns its exit status.
int run_component_host(const std::string & class_name)
{
  std::vector<std::string> args = {COMPONENT_HOST, VARDO_COMPONENT_LIBRARY, class_name};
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
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGINT);
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(VardoComponentTest, RegisteredClassIsTheIdleNodeThatTouchesNoHardware)
{
  auto board = std::make_shared<QRXPi>(false, 50);
  auto sim = qrx::sim::board_of(*board);
  auto observer = std::make_shared<rclcpp::Node>("observer");
  {
    auto wrapper = rclcpp_components::testing::load_component(
      VARDO_COMPONENT_LIBRARY, "korvane_control::Vardo");
    auto node = wrapper.get_node_base_interface();
    EXPECT_STREQ(node->get_fully_qualified_name(), "/vardo_");

    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(node);
    executor.add_node(observer);
    executor.spin_some(100ms);
    std::map<std::string, std::vector<std::string>> topics = observer->get_topic_names_and_types();
    EXPECT_TRUE(topics.empty());
    EXPECT_TRUE(observer->get_service_names_and_types().empty());
    executor.remove_node(node);
    executor.remove_node(observer);
  }  // the idle node is destroyed here
  EXPECT_TRUE(sim->sent_frames().empty());
  EXPECT_EQ(qrx::sim::last_constructed_board(), sim);  // it made no board of its own
}

TEST(VardoComponentHost, HostsTheRegisteredClassUntilInterrupted)
{
  EXPECT_EQ(run_component_host("korvane_control::Vardo"), 0);
  EXPECT_EQ(run_component_host("korvane_control::NoSuchNode"), 1);
}
