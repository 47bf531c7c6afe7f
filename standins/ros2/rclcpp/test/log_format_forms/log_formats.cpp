// Log calls in the forms the build selects: FORM_literals (every macro family with literal
// formats), FORM_string_format, FORM_pointer_format or FORM_mismatched_argument.
#include <string>

#include "rclcpp/rclcpp.hpp"

void log_forms(const rclcpp::Logger & logger, rclcpp::Clock & clock, const std::string & text)
{
#if defined(FORM_literals)
  RCLCPP_INFO(logger, "no argument");
  RCLCPP_INFO(logger, "%s has %d of %.2f", text.c_str(), 3, 0.5);
  RCLCPP_DEBUG_ONCE(logger, "once %zu", text.size());
  RCLCPP_WARN_EXPRESSION(logger, text.empty(), "empty %c", 'x');
  RCLCPP_ERROR_THROTTLE(logger, clock, 1000, "throttled %ld", 7L);
  RCLCPP_FATAL_SKIPFIRST(logger, "skipped first %u", 2u);
  RCLCPP_INFO_STREAM(logger, "stream " << text << ' ' << 1.5);
#elif defined(FORM_string_format)
  RCLCPP_INFO(logger, text);
#elif defined(FORM_pointer_format)
  RCLCPP_WARN(logger, text.c_str());
#elif defined(FORM_mismatched_argument)
  RCLCPP_INFO(logger, "%d", 1.0);
#endif
  (void)logger;
  (void)clock;
  (void)text;
}
