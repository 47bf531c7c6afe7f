/*
 * Formats printf-style messages into strings and hands each one, with its level, to a replaceable
 * sink. The default sink forwards to rcutils logging; the other constructor takes a sink from the
 * caller.
 */
#include "korvane_vision/vision_log.hpp"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "rcutils/logging_macros.h"

namespace korvane_control
{
namespace
{

// The printf text of `format` and `args`, of any length.
std::string formatted(const char * format, va_list args)
{
  va_list measure;
  // The measuring pass uses up the list it is given, so it runs on a copy and leaves `args` for
  // the second pass.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) {
    return std::string();
  }
  // The extra byte is for the terminator vsnprintf writes: "abc" has length 3, needs 4, and is cut
  // back to 3.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

VisionLogSink rcutilsVisionLogSink()
{
  return [](VisionLogLevel level, const std::string & text) {
           if (level == VisionLogLevel::Info) {
             RCUTILS_LOG_INFO_NAMED(kVisionLoggerName, "%s", text.c_str());
           } else {
             RCUTILS_LOG_WARN_NAMED(kVisionLoggerName, "%s", text.c_str());
           }
         };
}

VisionLog::VisionLog()
: sink_(rcutilsVisionLogSink())
{
}

VisionLog::VisionLog(VisionLogSink sink)
: sink_(std::move(sink))
{
}

void VisionLog::info(const char * format, ...) const
{
  va_list args;
  va_start(args, format);
  sink_(VisionLogLevel::Info, formatted(format, args));
  va_end(args);
}

void VisionLog::warn(const char * format, ...) const
{
  va_list args;
  va_start(args, format);
  sink_(VisionLogLevel::Warn, formatted(format, args));
  va_end(args);
}

}  // namespace korvane_control
