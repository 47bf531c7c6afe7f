/*
 * Logs each range message as a reading in metres or, when it is infinite, as a warning with the
 * sensor's limits. The value table passed as template argument supplies the names and the prefix.
 */
#include "korvane_probes/range_probe.hpp"

#include <cmath>
#include <string>

template<typename Values>
RangeProbe<Values>::RangeProbe(const rclcpp::NodeOptions & options)
: rclcpp::Node(Values::node_name, options)
{
  range_sub_ = create_subscription<sensor_msgs::msg::Range>(
    "/" + std::string(Values::sensor_name) + "/range", 10,
    [this](const sensor_msgs::msg::Range & msg) {on_range(msg);});
  RCLCPP_INFO(get_logger(), "listening on /%s/range", Values::sensor_name);
}

template<typename Values>
void RangeProbe<Values>::on_range(const sensor_msgs::msg::Range & msg)
{
  // Infinite either way means no valid reading; a NaN is shown as it is.
  if (std::isinf(msg.range)) {
    RCLCPP_WARN(get_logger(), "out of range (valid: %.2f \u2013 %.2f m)", msg.min_range,
      msg.max_range);
  } else {
    RCLCPP_INFO(get_logger(), "%s%.3f m", Values::reading_prefix, msg.range);
  }
}

// These instantiations emit the code that SonarProbe and IrrangeProbe link against, since the
// definitions above are visible in this source only.
template class RangeProbe<SonarValues>;
template class RangeProbe<IrrangeValues>;
