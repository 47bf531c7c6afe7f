/*
 * Holds the name under which messages are logged and derives child loggers from it. Copies share
 * one constant string, so copying is cheap, and the constructors that set a name are private,
 * which leaves get_logger(), get_child() and NodeBase to create loggers.
 */
#ifndef RCLCPP__LOGGER_HPP_
#define RCLCPP__LOGGER_HPP_

#include <memory>
#include <string>

#include "rcutils/logging.h"

namespace rclcpp
{

class Logger;

/// A logger with the given name; an empty name gives the root logger.
Logger get_logger(const std::string & name);

namespace node_interfaces
{
class NodeBase;
}  // namespace node_interfaces

class Logger
{
public:
  enum class Level
  {
    Unset = RCUTILS_LOG_SEVERITY_UNSET,
    Debug = RCUTILS_LOG_SEVERITY_DEBUG,
    Info = RCUTILS_LOG_SEVERITY_INFO,
    Warn = RCUTILS_LOG_SEVERITY_WARN,
    Error = RCUTILS_LOG_SEVERITY_ERROR,
    Fatal = RCUTILS_LOG_SEVERITY_FATAL,
  };

private:
  friend Logger rclcpp::get_logger(const std::string & name);
  friend class ::rclcpp::node_interfaces::NodeBase;

  Logger()
  : name_(nullptr) {}

  explicit Logger(const std::string & name)
  : name_(new std::string(name)) {}

  std::shared_ptr<const std::string> name_;

public:
  Logger(const Logger &) = default;
  Logger & operator=(const Logger &) = default;

  // The pointer is valid only while some logger still holds the string; it is null for a logger
  // without a name.
  const char * get_name() const
  {
    if (!name_) {
      return nullptr;
    }
    return name_->c_str();
  }

  // For example, "arm" with suffix "left" gives "arm.left"; a logger without a name gives another
  // one without a name.
  Logger get_child(const std::string & suffix)
  {
    if (!name_) {
      return Logger();
    }
    return Logger(*name_ + "." + suffix);
  }

  void set_level(Level level);
};

}  // namespace rclcpp

#endif  // RCLCPP__LOGGER_HPP_
