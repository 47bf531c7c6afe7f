// The client library initialised for one test and shut down at its end.
#pragma once

#include "rclcpp/rclcpp.hpp"

namespace korvane_control::testing {

class RosSession
{
public:
  RosSession() { rclcpp::init(0, nullptr); }
  ~RosSession() { rclcpp::shutdown(); }
  RosSession(const RosSession &) = delete;
  RosSession & operator=(const RosSession &) = delete;
};

}  // namespace korvane_control::testing
