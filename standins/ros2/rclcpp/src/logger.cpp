/*
 * Creates loggers by name and sets their severity threshold through rcutils, turning its error
 * codes into exceptions.
 */
#include "rclcpp/logger.hpp"

#include <stdexcept>
#include <string>

#include "rclcpp/exceptions.hpp"
#include "rcutils/error_handling.h"

namespace rclcpp
{

Logger get_logger(const std::string & name)
{
  return rclcpp::Logger(name);
}

void Logger::set_level(Level level)
{
  const char * name = get_name();
  if (name == nullptr) {
    return;
  }
  rcutils_ret_t ret = rcutils_logging_set_logger_level(name, static_cast<int>(level));
  if (ret != RCUTILS_RET_OK) {
    if (ret == RCUTILS_RET_INVALID_ARGUMENT) {
      // Clears rcutils' stored error before throwing, so it doesn't linger into later calls; the
      // exception carries its own text.
      rcutils_reset_error();
      throw std::invalid_argument("Invalid parameter for setting logger level");
    }
    rcutils_reset_error();
    throw std::runtime_error("Couldn't set logger level");
  }
}

}  // namespace rclcpp
