// The registered motor controller component: loaded through the component registration it is
// the idle node "vardo_", which serves, publishes and sends nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "component_host_runner.hpp"
#include "component_loader.hpp"
#include "qrxpi_hal/QRXPi.h"
#include "qrxpi_hal/sim/sim_board.hpp"
#include "rclcpp/rclcpp.hpp"

using namespace std::chrono_literals;

namespace {

// Each test gets its own rclcpp start and shutdown. The host test below uses plain TEST instead,
// so this process does not initialise rclcpp for it.
class VardoComponentTest : public ::testing::Test
{
protected:
  void SetUp() override { rclcpp::init(0, nullptr); }
  void TearDown() override { rclcpp::shutdown(); }
};

int run_component_host(const std::string & class_name)
{
  return korvane_control::testing::run_component_host(
    COMPONENT_HOST, COMPONENT_LIBRARY, class_name);
}

}  // namespace

TEST_F(VardoComponentTest, RegisteredClassIsTheIdleNodeThatTouchesNoHardware)
{
  // The board exists before the component is loaded, so the last_constructed_board() check at the
  // end can tell whether loading or running the component made another one.
  auto board = std::make_shared<QRXPi>(false, 50);
  auto sim = qrx::sim::board_of(*board);
  auto observer = std::make_shared<rclcpp::Node>("observer");
  {
    auto wrapper = korvane_control::testing::load_component(
      COMPONENT_LIBRARY, "korvane_control::Vardo");
    auto node = wrapper.get_node_base_interface();
    EXPECT_STREQ(node->get_fully_qualified_name(), "/vardo_");

    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(node);
    executor.add_node(observer);
    executor.spin_some(100ms);
    // The query covers the whole ROS graph, not one node, so the two empty results hold for the
    // observer as well as for the component.
    std::map<std::string, std::vector<std::string>> topics = observer->get_topic_names_and_types();
    EXPECT_TRUE(topics.empty());
    EXPECT_TRUE(observer->get_service_names_and_types().empty());
    executor.remove_node(node);
    executor.remove_node(observer);
  }  // the idle node is destroyed here
  // Checked only after the block has closed, so a frame sent by the node's destructor would count
  // too.
  EXPECT_TRUE(sim->sent_frames().empty());
  EXPECT_EQ(qrx::sim::last_constructed_board(), sim);  // it made no board of its own
}

TEST(VardoComponentHost, HostsTheRegisteredClassUntilInterrupted)
{
  // The result tells the two cases apart: 0 for a registered class that was hosted and then
  // interrupted, 1 for a class name that the library does not register.
  EXPECT_EQ(run_component_host("korvane_control::Vardo"), 0);
  EXPECT_EQ(run_component_host("korvane_control::NoSuchNode"), 1);
}
