// The C++ types rosidl generates from an interface package's own files, as client code uses
// them: every field starts at zero, empty or its declared default, fields have the C++ types of
// their declarations, and a message with a nested header, an array and a sequence passes
// through a topic whole.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "rosidl_typesupport_tests/msg/sample.hpp"
#include "rosidl_typesupport_tests/srv/echo.hpp"

using rosidl_typesupport_tests::msg::Sample;
using rosidl_typesupport_tests::srv::Echo;

TEST(GeneratedMessages, FieldsStartAtZeroEmptyOrTheirDefault)
{
  const Sample sample;
  EXPECT_TRUE(sample.header.frame_id.empty());
  EXPECT_EQ(sample.header.stamp.sec, 0);
  EXPECT_EQ(sample.header.stamp.nanosec, 0u);
  EXPECT_EQ(sample.values, (std::array<int32_t, 3>{0, 0, 0}));
  EXPECT_EQ(sample.gain, 2.5);
  EXPECT_TRUE(sample.readings.empty());
  static_assert(std::is_same_v<decltype(sample.values), std::array<int32_t, 3>>);
  static_assert(std::is_same_v<decltype(sample.gain), double>);
  static_assert(std::is_same_v<decltype(sample.readings), std::vector<int16_t>>);

  const Echo::Request request;
  EXPECT_TRUE(request.request_text.empty());
  static_assert(std::is_same_v<decltype(request.request_text), std::string>);
  const Echo::Response response;
  EXPECT_TRUE(response.response_text.empty());
}

TEST(GeneratedMessages, AMessageWithAHeaderAnArrayAndASequencePassesThroughATopic)
{
  rclcpp::init(0, nullptr);
  auto node = std::make_shared<rclcpp::Node>("generated_messages");
  auto publisher = node->create_publisher<Sample>("samples", 10);
  std::vector<Sample> received;
  auto subscription = node->create_subscription<Sample>(
    "samples", 10, [&received](const Sample & m) {received.push_back(m);});
  Sample sent;
  sent.header.frame_id = "sensor";
  sent.header.stamp.sec = 12;
  sent.values = {1, -2, 3};
  sent.gain = -0.5;
  sent.readings.assign(16, -1);
  sent.readings[0] = 4000;
  publisher->publish(sent);
  rclcpp::spin_some(node);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], sent);
  EXPECT_EQ(received[0].readings.size(), 16u);
  EXPECT_EQ(received[0].readings[0], 4000);
  EXPECT_EQ(received[0].readings[15], -1);
  subscription.reset();
  publisher.reset();
  node.reset();
  rclcpp::shutdown();
}
