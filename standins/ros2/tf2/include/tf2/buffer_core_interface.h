/*
 * Declares the abstract contract through which callers query a transform buffer without knowing
 * its implementation. Queries are const and come in two forms, one with a single time and one with
 * a time per end joined by a fixed frame; only clearing may modify the buffer.
 */
#ifndef TF2__BUFFER_CORE_INTERFACE_H_
#define TF2__BUFFER_CORE_INTERFACE_H_

#include <string>
#include <vector>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "tf2/time.h"

namespace tf2
{

/// The lookups every transform buffer offers.
class BufferCoreInterface
{
public:
  // Virtual so that deleting through a pointer to this interface runs the implementation's
  // destructor.
  virtual ~BufferCoreInterface() = default;

  virtual void clear() = 0;

  virtual geometry_msgs::msg::TransformStamped lookupTransform(
    const std::string & target_frame, const std::string & source_frame,
    const tf2::TimePoint & time) const = 0;

  virtual geometry_msgs::msg::TransformStamped lookupTransform(
    const std::string & target_frame, const tf2::TimePoint & target_time,
    const std::string & source_frame, const tf2::TimePoint & source_time,
    const std::string & fixed_frame) const = 0;

  // error_msg has no default here, so calls through the interface must pass it.
  virtual bool canTransform(
    const std::string & target_frame, const std::string & source_frame,
    const tf2::TimePoint & time, std::string * error_msg) const = 0;

  virtual bool canTransform(
    const std::string & target_frame, const tf2::TimePoint & target_time,
    const std::string & source_frame, const tf2::TimePoint & source_time,
    const std::string & fixed_frame, std::string * error_msg) const = 0;

  virtual std::vector<std::string> getAllFrameNames() const = 0;
};

}  // namespace tf2

#endif  // TF2__BUFFER_CORE_INTERFACE_H_
