#ifndef TF2__BUFFER_CORE_H_
#define TF2__BUFFER_CORE_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "tf2/LinearMath/Transform.h"
#include "tf2/buffer_core_interface.h"
#include "tf2/exceptions.h"
#include "tf2/time.h"
#include "tf2/time_cache.h"
#include "tf2/transform_storage.h"

namespace tf2
{

constexpr tf2::Duration BUFFER_CORE_DEFAULT_CACHE_TIME = std::chrono::seconds(10);

/// The transform tree: every frame's history of links to its parent, and lookups of the
/// transform between any two connected frames at a time (interpolated between stored samples;
/// time zero means the latest time every link of the chain shares). Safe for concurrent use.
class BufferCore : public BufferCoreInterface
{
public:
  static const uint32_t MAX_GRAPH_DEPTH = 1000UL;

  explicit BufferCore(tf2::Duration cache_time = BUFFER_CORE_DEFAULT_CACHE_TIME);
  ~BufferCore() override;

  /// Forgets every stored link (frame names stay known).
  void clear() override;

  /// Stores one link. Returns false, with a console error, for an invalid transform (same or
  /// empty frame names, NaN values), for data older than the cache time behind the newest, and
  /// for a repeated time stamp.
  bool setTransform(
    const geometry_msgs::msg::TransformStamped & transform, const std::string & authority,
    bool is_static = false);

  /// target_T_source at time. Throws LookupException, ConnectivityException,
  /// ExtrapolationException or InvalidArgumentException.
  geometry_msgs::msg::TransformStamped lookupTransform(
    const std::string & target_frame, const std::string & source_frame,
    const TimePoint & time) const override;

  /// The transform from source_frame at source_time to target_frame at target_time, through
  /// fixed_frame, which is taken not to move between the two times.
  geometry_msgs::msg::TransformStamped lookupTransform(
    const std::string & target_frame, const TimePoint & target_time,
    const std::string & source_frame, const TimePoint & source_time,
    const std::string & fixed_frame) const override;

  bool canTransform(
    const std::string & target_frame, const std::string & source_frame,
    const TimePoint & time, std::string * error_msg = nullptr) const override;

  bool canTransform(
    const std::string & target_frame, const TimePoint & target_time,
    const std::string & source_frame, const TimePoint & source_time,
    const std::string & fixed_frame, std::string * error_msg = nullptr) const override;

  std::vector<std::string> getAllFrameNames() const override;

  /// One line per frame with data: "Frame <child> exists with parent <parent>.".
  std::string allFramesAsString() const;

  /// Set by a listener that fills the buffer from a thread of its own; lets timed waits wait.
  void setUsingDedicatedThread(bool value) {using_dedicated_thread_ = value;}
  bool isUsingDedicatedThread() const {return using_dedicated_thread_;}

  bool _frameExists(const std::string & frame_id_str) const;
  bool _getParent(const std::string & frame_id, TimePoint time, std::string & parent) const;
  void _getFrameStrings(std::vector<std::string> & ids) const;

  tf2::Duration getCacheLength() {return cache_time_;}

private:
  struct Accum;

  bool setTransformImpl(
    const tf2::Transform & transform_in, const std::string frame_id,
    const std::string child_frame_id, const TimePoint stamp, const std::string & authority,
    bool is_static);
  void lookupTransformImpl(
    const std::string & target_frame, const std::string & source_frame,
    const TimePoint & time_in, tf2::Transform & transform, TimePoint & time_out) const;
  CompactFrameID validateFrameId(const char * function_name_arg, const std::string & frame_id) const;
  bool warnFrameId(const char * function_name_arg, const std::string & frame_id) const;
  CompactFrameID lookupFrameNumber(const std::string & frameid_str) const;
  CompactFrameID lookupOrInsertFrameNumber(const std::string & frameid_str);
  const std::string & lookupFrameString(CompactFrameID frame_id_num) const;
  TimeCacheInterfacePtr getFrame(CompactFrameID c_frame_id) const;
  bool canTransformNoLock(
    CompactFrameID target_id, CompactFrameID source_id, const TimePoint & time,
    std::string * error_msg) const;
  int getLatestCommonTime(
    CompactFrameID target_id, CompactFrameID source_id, TimePoint & time,
    std::string * error_string) const;
  int walkToTopParent(
    Accum & f, TimePoint time, CompactFrameID target_id, CompactFrameID source_id,
    std::string * error_string) const;
  std::string allFramesAsStringNoLock() const;
  void createConnectivityErrorString(
    CompactFrameID source_frame, CompactFrameID target_frame, std::string * out) const;

  std::vector<TimeCacheInterfacePtr> frames_;
  mutable std::mutex frame_mutex_;
  std::unordered_map<std::string, CompactFrameID> frameIDs_;
  std::vector<std::string> frameIDs_reverse_;
  std::map<CompactFrameID, std::string> frame_authority_;
  tf2::Duration cache_time_;
  std::atomic<bool> using_dedicated_thread_{false};
};

}  // namespace tf2

#endif  // TF2__BUFFER_CORE_H_
