// How the vision classes log without the ROS client library: each holds a VisionLog that hands
// its finished lines to a sink. The node supplies a sink over its rclcpp logger; a class built
// without one writes through rcutils logging under the node's logger name.
#pragma once

#include <functional>
#include <string>

namespace korvane_control
{

/// The vision node's logger name, under which every vision line is logged.
inline constexpr const char * kVisionLoggerName = "frame_inspector_node";

enum class VisionLogLevel { Info, Warn };
using VisionLogSink = std::function<void(VisionLogLevel, const std::string &)>;

/// Writes each line through rcutils logging, under kVisionLoggerName at the line's severity.
VisionLogSink rcutilsVisionLogSink();

/// printf-style lines to one sink.
class VisionLog
{
public:
  /// Through rcutilsVisionLogSink().
  VisionLog();
  explicit VisionLog(VisionLogSink sink);

  void info(const char * format, ...) const __attribute__((format(printf, 2, 3)));
  void warn(const char * format, ...) const __attribute__((format(printf, 2, 3)));

private:
  VisionLogSink sink_;
};

}  // namespace korvane_control
