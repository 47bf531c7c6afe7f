/*
 * Publishes a counted greeting on the chatter topic twice a second. The constructor sets up the
 * publisher and then a 500 ms wall timer bound to on_timer, and spin in main runs that callback
 * until ROS is shut down.
 */
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/string.hpp"

using namespace std::chrono_literals;

class TimedTalker : public rclcpp::Node
{
public:
  TimedTalker()
  : Node("timed_talker"), count_(0)
  {
    publisher_ = this->create_publisher<std_msgs::msg::String>("chatter", 10);
    timer_ = this->create_wall_timer(500ms, std::bind(&TimedTalker::on_timer, this));
  }

private:
  void on_timer()
  {
    auto message = std_msgs::msg::String();
    // The post-increment yields the old value, so the first message ends in 0.
    message.data = "Hello, world! " + std::to_string(count_++);
    RCLCPP_INFO(this->get_logger(), "Publishing: '%s'", message.data.c_str());
    publisher_->publish(message);
  }

  rclcpp::TimerBase::SharedPtr timer_;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr publisher_;
  size_t count_;
};

int main(int argc, char * argv[])
{
  rclcpp::init(argc, argv);
  rclcpp::spin(std::make_shared<TimedTalker>());
  rclcpp::shutdown();
  return 0;
}
