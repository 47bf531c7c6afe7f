// The package's interface types exchanged through a node-relative service and topic.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "korvane_control/msg/kestro_zone_msg.hpp"
#include "korvane_control/msg/duty_cycle_encoder_msg.hpp"
#include "korvane_control/srv/set_data.hpp"
#include "rclcpp/rclcpp.hpp"

using korvane_control::msg::KestroZoneMsg;
using korvane_control::srv::SetData;

TEST(Interfaces, SetDataDefaultsAndFieldTypes)
{
  // A default-constructed request holds empty strings, zeros and false, so a caller that fills in
  // only some fields sends these for the rest.
  SetData::Request request;
  EXPECT_TRUE(request.command.empty());
  EXPECT_TRUE(request.operation.empty());
  EXPECT_EQ(request.port, 0);
  EXPECT_EQ(request.value, 0.0f);
  EXPECT_EQ(request.int_value, 0);
  EXPECT_FALSE(request.flag);
  // Checked while compiling: a changed field type stops the build instead of failing a run.
  static_assert(std::is_same_v<decltype(request.port), int32_t>);
  static_assert(std::is_same_v<decltype(request.value), float>);
  static_assert(std::is_same_v<decltype(request.second_value), float>);
  SetData::Response response;
  EXPECT_FALSE(response.success);
  EXPECT_TRUE(response.message.empty());
}

TEST(Interfaces, ZoneMessageCarriesOneDistancePerZone)
{
  rclcpp::init(0, nullptr);
  auto node = std::make_shared<rclcpp::Node>("kestro_front");
  auto pub = node->create_publisher<KestroZoneMsg>("zones", 10);
  // The relative name "zones" resolves against the node's namespace, here the root, not against
  // the node's name.
  EXPECT_STREQ(pub->get_topic_name(), "/zones");
  std::vector<int16_t> received;
  uint8_t count = 0;
  auto sub = node->create_subscription<KestroZoneMsg>(
    "/zones", 10, [&](const KestroZoneMsg & m) {
      received = m.distances_mm;
      count = m.count;
    });
  KestroZoneMsg msg;
  msg.header.frame_id = "kestro_front";
  msg.seq = 3;
  msg.count = 16;
  // Fifteen zones keep -1 and zone 0 becomes 4000, so checking both ends shows that order and sign
  // survive the trip.
  msg.distances_mm.assign(16, -1);
  msg.distances_mm[0] = 4000;
  pub->publish(msg);
  // The callback runs inside this call, on this thread, so the captured locals need no lock.
  rclcpp::spin_some(node);
  EXPECT_EQ(count, 16);
  // Stops the test here on a wrong size, before the indexing below could read past the end.
  ASSERT_EQ(received.size(), 16u);
  EXPECT_EQ(received[0], 4000);
  EXPECT_EQ(received[15], -1);
  sub.reset();
  pub.reset();
  node.reset();
  rclcpp::shutdown();
}
