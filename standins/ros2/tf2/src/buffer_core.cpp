/*
 * Stores timed parent links between coordinate frames and computes the pose of one frame in
 * another at a given time. Frame names map to integer ids, which index both the caches in frames_
 * and the names in frameIDs_reverse_. setTransform checks a message and puts the link into the
 * child's cache. A lookup turns names into ids, climbs parent links in walkToTopParent and lets
 * Accum combine them. frame_mutex_ guards the tables; the id-based helpers do not take it and rely
 * on their caller holding it.
 */
#include "tf2/buffer_core.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console_bridge/console.h"
#include "tf2_msgs/msg/tf2_error.hpp"

namespace tf2
{

namespace
{
using tf2_msgs::msg::TF2Error;

bool startsWithSlash(const std::string & frame_id)
{
  return !frame_id.empty() && frame_id[0] == '/';
}

// Applied to incoming data, so that "/map" and "map" name one frame. validateFrameId and
// warnFrameId reject a leading slash instead of removing it.
std::string stripSlash(const std::string & in)
{
  return startsWithSlash(in) ? in.substr(1) : in;
}

TimePoint fromStamp(const builtin_interfaces::msg::Time & stamp)
{
  return TimePoint(
    std::chrono::seconds(stamp.sec) + std::chrono::nanoseconds(stamp.nanosec));
}

// Splits the nanosecond count into whole seconds and the rest; 1500000000 ns gives sec 1 and
// nanosec 500000000.
builtin_interfaces::msg::Time toStamp(const TimePoint & t)
{
  const auto ns = t.time_since_epoch().count();
  builtin_interfaces::msg::Time stamp;
  stamp.sec = static_cast<int32_t>(ns / 1000000000LL);
  stamp.nanosec = static_cast<uint32_t>(ns % 1000000000LL);
  return stamp;
}

// The transform maps source coordinates into the target frame, so the target becomes the header
// frame and the source the child, the same layout setTransform takes in.
geometry_msgs::msg::TransformStamped toMessage(
  const tf2::Transform & transform, const TimePoint & time, const std::string & target_frame,
  const std::string & source_frame)
{
  geometry_msgs::msg::TransformStamped msg;
  msg.header.stamp = toStamp(time);
  msg.header.frame_id = target_frame;
  msg.child_frame_id = source_frame;
  const tf2::Quaternion q = transform.getRotation();
  msg.transform.translation.x = transform.getOrigin().x();
  msg.transform.translation.y = transform.getOrigin().y();
  msg.transform.translation.z = transform.getOrigin().z();
  msg.transform.rotation.x = q.x();
  msg.transform.rotation.y = q.y();
  msg.transform.rotation.z = q.z();
  msg.transform.rotation.w = q.w();
  return msg;
}

// Allowed deviation of the squared length from 1. 10e-3 is 0.01, so squared lengths strictly
// between 0.99 and 1.01 pass.
constexpr double QUATERNION_NORMALIZATION_TOLERANCE = 10e-3;
}  // namespace

// Accumulates the two half chains of a lookup: source up to the top frame and target up to it.
struct BufferCore::Accum
{
  // Tells finalize where the walk stopped. The two ParentOf endings also cover more distant
  // ancestors. An ancestor that is a root has no cache to read, so that walk ends as FullPath with
  // one half still the identity.
  enum WalkEnding {Identity, TargetParentOfSource, SourceParentOfTarget, FullPath};

  // Leaves the link in st for a following accum and returns the parent's id. After a return of 0
  // the cache had no data for this time, and st must not be accumulated.
  CompactFrameID gather(TimeCacheInterface * cache, TimePoint time, std::string * error_string)
  {
    if (!cache->getData(time, st, error_string)) {
      return 0;
    }
    return st.frame_id_;
  }

  // Puts the link in st in front of the chosen half chain, so links must arrive in order from the
  // bottom up. With no rotation, a link of x = 1 followed by one of x = 2 takes the vector from 0
  // to 1 to 3.
  void accum(bool source)
  {
    if (source) {
      source_to_top_vec = quatRotate(st.rotation_, source_to_top_vec) + st.translation_;
      source_to_top_quat = st.rotation_ * source_to_top_quat;
    } else {
      target_to_top_vec = quatRotate(st.rotation_, target_to_top_vec) + st.translation_;
      target_to_top_quat = st.rotation_ * target_to_top_quat;
    }
  }

  void finalize(WalkEnding end, TimePoint _time)
  {
    switch (end) {
      case Identity:
        // The result members already hold the identity from their initialisers.
        break;
      case TargetParentOfSource:
        result_vec = source_to_top_vec;
        result_quat = source_to_top_quat;
        break;
      case SourceParentOfTarget: {
          // Inverts the target's chain: the inverse of rotation R and translation t is R^-1 and
          // R^-1 * (-t). For t = (1, 0, 0) and a turn of +90 degrees about z, the result vector is
          // (0, 1, 0).
          const Quaternion inv_target_quat = target_to_top_quat.inverse();
          result_vec = quatRotate(inv_target_quat, -target_to_top_vec);
          result_quat = inv_target_quat;
          break;
        }
      case FullPath: {
          // Goes from the source up to the top and back down to the target. Without rotation, a
          // source at x = 3 and a target at x = 1 in the top frame give 3 - 1 = 2. Links that both
          // halves share above their common frame cancel out here.
          const Quaternion inv_target_quat = target_to_top_quat.inverse();
          const Vector3 inv_target_vec = quatRotate(inv_target_quat, -target_to_top_vec);
          result_vec = quatRotate(inv_target_quat, source_to_top_vec) + inv_target_vec;
          result_quat = inv_target_quat * source_to_top_quat;
          break;
        }
    }
    // Keeps the time the walk really used, so a request for the latest time can report the stamp
    // it was resolved to.
    time = _time;
  }

  // The link gather read last. accum works on it, so each accum needs its own successful gather
  // before it.
  TransformStorage st;
  TimePoint time;
  Quaternion source_to_top_quat{0.0, 0.0, 0.0, 1.0};
  Vector3 source_to_top_vec{0.0, 0.0, 0.0};
  Quaternion target_to_top_quat{0.0, 0.0, 0.0, 1.0};
  Vector3 target_to_top_vec{0.0, 0.0, 0.0};
  Quaternion result_quat{0.0, 0.0, 0.0, 1.0};
  Vector3 result_vec{0.0, 0.0, 0.0};
};

BufferCore::BufferCore(tf2::Duration cache_time)
: cache_time_(cache_time)
{
  // Id 0 is reserved to mean no frame and has a null cache. Real ids therefore start at 1, and the
  // callers can test for 0 as "unknown" or "no parent".
  frameIDs_["NO_PARENT"] = 0;
  frames_.push_back(TimeCacheInterfacePtr());
  frameIDs_reverse_.push_back("NO_PARENT");
}

BufferCore::~BufferCore() = default;

// Clears the histories but keeps names, ids and cache objects, so ids stay valid and _frameExists
// still finds the names. Frames known only as a parent have a null cache and are skipped.
void BufferCore::clear()
{
  std::unique_lock<std::mutex> lock(frame_mutex_);
  for (size_t i = 1; i < frames_.size(); ++i) {
    if (frames_[i]) {
      frames_[i]->clearList();
    }
  }
}

bool BufferCore::setTransform(
  const geometry_msgs::msg::TransformStamped & transform_in, const std::string & authority,
  bool is_static)
{
  // The message goes through tf2::Transform, whose rotation matrix normalises the quaternion.
  tf2::Transform transform(
    tf2::Quaternion(
      transform_in.transform.rotation.x, transform_in.transform.rotation.y,
      transform_in.transform.rotation.z, transform_in.transform.rotation.w),
    tf2::Vector3(
      transform_in.transform.translation.x, transform_in.transform.translation.y,
      transform_in.transform.translation.z));
  return setTransformImpl(
    transform, transform_in.header.frame_id, transform_in.child_frame_id,
    fromStamp(transform_in.header.stamp), authority, is_static);
}

bool BufferCore::setTransformImpl(
  const tf2::Transform & transform_in, const std::string frame_id,
  const std::string child_frame_id, const TimePoint stamp, const std::string & authority,
  bool is_static)
{
  const std::string parent = stripSlash(frame_id);
  const std::string child = stripSlash(child_frame_id);
  const tf2::Vector3 & origin = transform_in.getOrigin();
  const tf2::Quaternion rotation = transform_in.getRotation();

  // The checks set a flag instead of returning, so that one bad message logs all of its problems.
  // They run before any id is created, so a rejected message leaves no trace in the tables.
  bool error_exists = false;
  // Compared after stripping, so a link from "/a" to "a" is refused as well. It would be a loop of
  // one frame.
  if (child == parent) {
    CONSOLE_BRIDGE_logError(
      "TF_SELF_TRANSFORM: Ignoring transform from authority \"%s\" with frame_id and "
      "child_frame_id  \"%s\" because they are the same",
      authority.c_str(), child.c_str());
    error_exists = true;
  }
  if (child.empty()) {
    CONSOLE_BRIDGE_logError(
      "TF_NO_CHILD_FRAME_ID: Ignoring transform from authority \"%s\" because child_frame_id "
      "not set ", authority.c_str());
    error_exists = true;
  }
  if (parent.empty()) {
    CONSOLE_BRIDGE_logError(
      "TF_NO_FRAME_ID: Ignoring transform with child_frame_id \"%s\"  from authority \"%s\" "
      "because frame_id not set", child.c_str(), authority.c_str());
    error_exists = true;
  }
  if (std::isnan(origin.x()) || std::isnan(origin.y()) || std::isnan(origin.z()) ||
    std::isnan(rotation.x()) || std::isnan(rotation.y()) || std::isnan(rotation.z()) ||
    std::isnan(rotation.w()))
  {
    CONSOLE_BRIDGE_logError(
      "TF_NAN_INPUT: Ignoring transform for child_frame_id \"%s\" from authority \"%s\" "
      "because of a nan value in the transform (%f %f %f) (%f %f %f %f)",
      child.c_str(), authority.c_str(), origin.x(), origin.y(), origin.z(),
      rotation.x(), rotation.y(), rotation.z(), rotation.w());
    error_exists = true;
  }
  // A NaN in the rotation fails this test too, because comparisons with NaN are false; such a
  // message logs both errors.
  const bool valid = std::abs(rotation.length2() - 1.0) < QUATERNION_NORMALIZATION_TOLERANCE;
  if (!valid) {
    CONSOLE_BRIDGE_logError(
      "TF_DENORMALIZED_QUATERNION: Ignoring transform for child_frame_id \"%s\" from authority "
      "\"%s\" because of an invalid quaternion in the transform (%f %f %f %f)",
      child.c_str(), authority.c_str(), rotation.x(), rotation.y(), rotation.z(), rotation.w());
    error_exists = true;
  }
  if (error_exists) {
    return false;
  }

  std::unique_lock<std::mutex> lock(frame_mutex_);
  // The child and the parent both get an id here, but only the child gets a cache below. A frame
  // that has only been named as a parent keeps a null cache, which the walks take as the top of a
  // tree.
  const CompactFrameID child_id = lookupOrInsertFrameNumber(child);
  const CompactFrameID parent_id = lookupOrInsertFrameNumber(parent);
  TimeCacheInterfacePtr frame = frames_[child_id];
  // A frame sent as static after being dynamic (or the other way round) starts a new history.
  const bool was_static = frame && dynamic_cast<StaticCache *>(frame.get()) != nullptr;
  if (!frame || was_static != is_static) {
    if (is_static) {
      frame = std::make_shared<StaticCache>();
    } else {
      frame = std::make_shared<TimeCache>(cache_time_);
    }
    frames_[child_id] = frame;
  }

  // By now the ids and the cache exist, and they remain even if the cache refuses the data.
  if (!frame->insertData(TransformStorage(stamp, rotation, origin, parent_id, child_id))) {
    CONSOLE_BRIDGE_logWarn(
      "TF_OLD_DATA ignoring data from the past for frame %s at time %s according to authority "
      "%s\nPossible reasons are listed at http://wiki.ros.org/tf/Errors%%20explained",
      child.c_str(), displayTimePoint(stamp).c_str(), authority.c_str());
    return false;
  }
  // Recorded only for accepted data, so a refused message does not change the authority of the
  // frame.
  frame_authority_[child_id] = authority;
  return true;
}

// Returns 0 for an unknown name and never adds one, so queries do not grow the tables.
CompactFrameID BufferCore::lookupFrameNumber(const std::string & frameid_str) const
{
  auto it = frameIDs_.find(frameid_str);
  return it == frameIDs_.end() ? 0 : it->second;
}

// The new id is the size of frames_ before the push. frames_ and frameIDs_reverse_ must grow
// together, or an id would select the wrong name. The cache stays null until setTransformImpl
// stores a link for this frame as a child.
CompactFrameID BufferCore::lookupOrInsertFrameNumber(const std::string & frameid_str)
{
  auto it = frameIDs_.find(frameid_str);
  if (it != frameIDs_.end()) {
    return it->second;
  }
  const CompactFrameID id = static_cast<CompactFrameID>(frames_.size());
  frames_.push_back(TimeCacheInterfacePtr());
  frameIDs_[frameid_str] = id;
  frameIDs_reverse_.push_back(frameid_str);
  return id;
}

// The reference points into a table that grows when frames are added, so use or copy it while the
// lock is held.
const std::string & BufferCore::lookupFrameString(CompactFrameID frame_id_num) const
{
  if (frame_id_num >= frameIDs_reverse_.size()) {
    std::stringstream ss;
    ss << "Reverse lookup of frame id " << frame_id_num << " failed!";
    throw tf2::LookupException(ss.str());
  }
  return frameIDs_reverse_[frame_id_num];
}

// Null has several causes: an id out of range, the reserved id 0, or a frame that has never been a
// child. Callers must test the result.
TimeCacheInterfacePtr BufferCore::getFrame(CompactFrameID frame_id) const
{
  if (frame_id >= frames_.size()) {
    return TimeCacheInterfacePtr();
  }
  return frames_[frame_id];
}

// The throwing check for lookups: InvalidArgumentException for a malformed name, LookupException
// for an unknown one. A returned id is therefore never 0. It reads the name table, so the lock
// must be held.
CompactFrameID BufferCore::validateFrameId(
  const char * function_name_arg, const std::string & frame_id) const
{
  if (frame_id.empty()) {
    std::stringstream ss;
    ss << "Invalid argument passed to " << function_name_arg << " in tf2 frame_ids cannot be empty";
    throw tf2::InvalidArgumentException(ss.str());
  }
  if (startsWithSlash(frame_id)) {
    std::stringstream ss;
    ss << "Invalid argument \"" << frame_id << "\" passed to " << function_name_arg <<
      " in tf2 frame_ids cannot start with a '/' like: ";
    throw tf2::InvalidArgumentException(ss.str());
  }
  const CompactFrameID id = lookupFrameNumber(frame_id);
  if (id == 0) {
    std::stringstream ss;
    ss << "\"" << frame_id << "\" passed to " << function_name_arg << " does not exist. ";
    throw tf2::LookupException(ss.str());
  }
  return id;
}

// Returns true when the name is malformed, that is, when the caller should give up. It only logs,
// and it does not test whether the frame exists; as it touches no table, canTransform can call it
// before locking.
bool BufferCore::warnFrameId(const char * function_name_arg, const std::string & frame_id) const
{
  if (frame_id.empty()) {
    std::stringstream ss;
    ss << "Invalid argument passed to " << function_name_arg << " in tf2 frame_ids cannot be empty";
    CONSOLE_BRIDGE_logWarn("%s", ss.str().c_str());
    return true;
  }
  if (startsWithSlash(frame_id)) {
    std::stringstream ss;
    ss << "Invalid argument \"" << frame_id << "\" passed to " << function_name_arg <<
      " in tf2 frame_ids cannot start with a '/' like: ";
    CONSOLE_BRIDGE_logWarn("%s", ss.str().c_str());
    return true;
  }
  return false;
}

// Replaces the text in out, and does nothing when out is null. The source comes first in the
// arguments but second in the message.
void BufferCore::createConnectivityErrorString(
  CompactFrameID source_frame, CompactFrameID target_frame, std::string * out) const
{
  if (!out) {
    return;
  }
  *out = std::string(
    "Could not find a connection between '" + lookupFrameString(target_frame) + "' and '" +
    lookupFrameString(source_frame) + "' because they are not part of the same tree." +
    "Tf has two or more unconnected trees.");
}

// Finds the newest time at which the links between the two frames can all have data: the smallest
// of their newest stamps. With links a to b at 5 s, b to root at 2 s and c to b at 4 s, the common
// time of a and c is 4 s; the link above b does not count.
int BufferCore::getLatestCommonTime(
  CompactFrameID target_id, CompactFrameID source_id, TimePoint & time,
  std::string * error_string) const
{
  if (source_id == 0 || target_id == 0) {
    return TF2Error::LOOKUP_ERROR;
  }
  if (source_id == target_id) {
    TimeCacheInterfacePtr cache = getFrame(source_id);
    time = cache ? cache->getLatestTimestamp() : TimePointZero;
    return TF2Error::NO_ERROR;
  }

  auto loop_error = [this, error_string]() {
      if (error_string) {
        std::stringstream ss;
        ss << "The tf tree is invalid because it contains a loop." << std::endl <<
          allFramesAsStringNoLock() << std::endl;
        *error_string = ss.str();
      }
      return TF2Error::LOOKUP_ERROR;
    };
  // The newest stamp of a link; static links (stamp zero) do not limit the common time.
  auto limit = [](TimePoint & common, TimePoint stamp) {
      if (stamp != TimePointZero) {
        common = std::min(common, stamp);
      }
    };
  // A value still at max means that no link on the path had a non-zero stamp, as with purely
  // static links. The result is then the zero time.
  auto finish = [&time](TimePoint common) {
      time = common == TimePoint::max() ? TimePointZero : common;
      return TF2Error::NO_ERROR;
    };

  // Up from the source, remembering every link (newest stamp, parent).
  std::vector<P_TimeAndFrameID> source_links;
  TimePoint common = TimePoint::max();
  CompactFrameID frame = source_id;
  uint32_t depth = 0;
  while (frame != 0) {
    TimeCacheInterfacePtr cache = getFrame(frame);
    if (!cache) {
      break;
    }
    const P_TimeAndFrameID latest = cache->getLatestTimeAndParent();
    if (latest.second == 0) {
      break;
    }
    limit(common, latest.first);
    source_links.push_back(latest);
    frame = latest.second;
    // The target is an ancestor of the source, so the links seen so far are the whole path.
    if (frame == target_id) {
      return finish(common);
    }
    if (++depth > MAX_GRAPH_DEPTH) {
      return loop_error();
    }
  }

  // Up from the target until a frame of the source's chain.
  frame = target_id;
  depth = 0;
  // Starts afresh, because the source walk also counted links above the common frame. The stamps
  // that matter are added back after the common frame is known.
  common = TimePoint::max();
  CompactFrameID common_parent = 0;
  while (true) {
    TimeCacheInterfacePtr cache = getFrame(frame);
    if (!cache) {
      break;
    }
    const P_TimeAndFrameID latest = cache->getLatestTimeAndParent();
    if (latest.second == 0) {
      break;
    }
    limit(common, latest.first);
    // Compares parents, so the first match is the lowest frame above the target that the source's
    // chain also passes through.
    auto it = std::find_if(
      source_links.begin(), source_links.end(),
      [&latest](const P_TimeAndFrameID & link) {return link.second == latest.second;});
    if (it != source_links.end()) {
      common_parent = it->second;
      break;
    }
    frame = latest.second;
    if (frame == source_id) {
      return finish(common);
    }
    if (++depth > MAX_GRAPH_DEPTH) {
      return loop_error();
    }
  }

  if (common_parent == 0) {
    createConnectivityErrorString(source_id, target_id, error_string);
    return TF2Error::CONNECTIVITY_ERROR;
  }
  // Adds the source's links from the bottom up to and including the one that ends at the common
  // frame.
  for (const auto & link : source_links) {
    limit(common, link.first);
    if (link.second == common_parent) {
      break;
    }
  }
  return finish(common);
}

// Climbs from both ends and finalizes f on success, returning a TF2Error code otherwise. Both
// halves are read at one time; the caller must hold the lock, pass non-zero ids and supply a fresh
// Accum.
int BufferCore::walkToTopParent(
  Accum & f, TimePoint time, CompactFrameID target_id, CompactFrameID source_id,
  std::string * error_string) const
{
  if (source_id == target_id) {
    f.finalize(Accum::Identity, time);
    return TF2Error::NO_ERROR;
  }
  // time is a local copy, so the resolved value reaches the caller only through f.time.
  if (time == TimePointZero) {
    const int retval = getLatestCommonTime(target_id, source_id, time, error_string);
    if (retval != TF2Error::NO_ERROR) {
      return retval;
    }
  }

  auto loop_error = [this, error_string]() {
      if (error_string) {
        std::stringstream ss;
        ss << "The tf tree is invalid because it contains a loop." << std::endl <<
          allFramesAsStringNoLock() << std::endl;
        *error_string = ss.str();
      }
      return TF2Error::LOOKUP_ERROR;
    };

  // Walk from the source up to its top frame, or to the target if it lies on the way.
  CompactFrameID frame = source_id;
  CompactFrameID top_parent = frame;
  uint32_t depth = 0;
  std::string extrapolation_error_string;
  bool extrapolation_might_have_occurred = false;
  while (frame != 0) {
    TimeCacheInterfacePtr cache = getFrame(frame);
    if (!cache) {
      top_parent = frame;
      break;
    }
    const CompactFrameID parent = f.gather(cache.get(), time, &extrapolation_error_string);
    if (parent == 0) {
      // Not yet a failure. If the target's chain also reaches this frame, the missing link lies
      // above everything needed, so the error text is only kept for later.
      top_parent = frame;
      extrapolation_might_have_occurred = true;
      break;
    }
    // Tested between gather and accum: st now holds the target's own link to its parent, which
    // must not enter the result.
    if (frame == target_id) {
      f.finalize(Accum::TargetParentOfSource, time);
      return TF2Error::NO_ERROR;
    }
    f.accum(true);
    top_parent = frame;
    frame = parent;
    // A chain of more than MAX_GRAPH_DEPTH links is taken for a loop; without this limit a cycle
    // of parents would never end the walk.
    if (++depth > MAX_GRAPH_DEPTH) {
      return loop_error();
    }
  }
  // Walk from the target up to the source's top frame.
  frame = target_id;
  depth = 0;
  // Does not run when the target is itself the source's top frame; the target half then stays the
  // identity and FullPath still gives the right result.
  while (frame != top_parent) {
    TimeCacheInterfacePtr cache = getFrame(frame);
    if (!cache) {
      break;
    }
    // Here missing data ends the lookup at once, since the target's chain has met neither the
    // source nor its top frame yet.
    const CompactFrameID parent = f.gather(cache.get(), time, error_string);
    if (parent == 0) {
      if (error_string) {
        std::stringstream ss;
        ss << *error_string << ", when looking up transform from frame [" <<
          lookupFrameString(source_id) << "] to frame [" << lookupFrameString(target_id) << "]";
        *error_string = ss.str();
      }
      return TF2Error::EXTRAPOLATION_ERROR;
    }
    // As in the first walk, the source's own upward link is read but left out.
    if (frame == source_id) {
      f.finalize(Accum::SourceParentOfTarget, time);
      return TF2Error::NO_ERROR;
    }
    f.accum(false);
    frame = parent;
    if (++depth > MAX_GRAPH_DEPTH) {
      return loop_error();
    }
  }

  // The chains did not meet. If the source walk stopped for lack of data, that is reported as the
  // cause; otherwise the frames belong to separate trees.
  if (frame != top_parent) {
    if (extrapolation_might_have_occurred) {
      if (error_string) {
        std::stringstream ss;
        ss << extrapolation_error_string << ", when looking up transform from frame [" <<
          lookupFrameString(source_id) << "] to frame [" << lookupFrameString(target_id) << "]";
        *error_string = ss.str();
      }
      return TF2Error::EXTRAPOLATION_ERROR;
    }
    createConnectivityErrorString(source_id, target_id, error_string);
    return TF2Error::CONNECTIVITY_ERROR;
  }
  f.finalize(Accum::FullPath, time);
  return TF2Error::NO_ERROR;
}

// Takes the lock itself, so it must not be called with frame_mutex_ held. On an exception
// transform and time_out are left as they were.
void BufferCore::lookupTransformImpl(
  const std::string & target_frame, const std::string & source_frame, const TimePoint & time_in,
  tf2::Transform & transform, TimePoint & time_out) const
{
  std::unique_lock<std::mutex> lock(frame_mutex_);
  if (target_frame == source_frame) {
    // Same frame: the identity, even for a frame the buffer does not know.
    transform.setIdentity();
    // A request for the latest time reports the frame's newest stamp. A frame without a cache,
    // such as an unknown one, gives back the zero time.
    if (time_in == TimePointZero) {
      TimeCacheInterfacePtr cache = getFrame(lookupFrameNumber(target_frame));
      time_out = cache ? cache->getLatestTimestamp() : time_in;
    } else {
      time_out = time_in;
    }
    return;
  }
  const CompactFrameID target_id =
    validateFrameId("lookupTransform argument target_frame", target_frame);
  const CompactFrameID source_id =
    validateFrameId("lookupTransform argument source_frame", source_frame);

  std::string error_string;
  Accum accum;
  const int retval = walkToTopParent(accum, time_in, target_id, source_id, &error_string);
  // Turns the error code into the exception type callers can catch; codes not listed become a
  // LookupException.
  switch (retval) {
    case TF2Error::NO_ERROR:
      break;
    case TF2Error::CONNECTIVITY_ERROR:
      throw ConnectivityException(error_string);
    case TF2Error::EXTRAPOLATION_ERROR:
      throw ExtrapolationException(error_string);
    case TF2Error::LOOKUP_ERROR:
    default:
      throw LookupException(error_string);
  }
  transform.setOrigin(accum.result_vec);
  transform.setRotation(accum.result_quat);
  time_out = accum.time;
}

geometry_msgs::msg::TransformStamped BufferCore::lookupTransform(
  const std::string & target_frame, const std::string & source_frame,
  const TimePoint & time) const
{
  tf2::Transform transform;
  TimePoint time_out;
  lookupTransformImpl(target_frame, source_frame, time, transform, time_out);
  return toMessage(transform, time_out, target_frame, source_frame);
}

// Looks up the source at source_time and the target at target_time, joined through fixed_frame,
// which is taken as not moving between the two times.
geometry_msgs::msg::TransformStamped BufferCore::lookupTransform(
  const std::string & target_frame, const TimePoint & target_time,
  const std::string & source_frame, const TimePoint & source_time,
  const std::string & fixed_frame) const
{
  {
    // Names are checked up front because lookupTransformImpl accepts two equal names without
    // checking them. The block ends the lock before the calls below, which lock the same
    // non-recursive mutex.
    std::unique_lock<std::mutex> lock(frame_mutex_);
    validateFrameId("lookupTransform argument target_frame", target_frame);
    validateFrameId("lookupTransform argument source_frame", source_frame);
    validateFrameId("lookupTransform argument fixed_frame", fixed_frame);
  }
  tf2::Transform fixed_from_source, target_from_fixed;
  TimePoint time_out;
  lookupTransformImpl(fixed_frame, source_frame, source_time, fixed_from_source, time_out);
  // Runs second and overwrites time_out, so the message carries the target's time, not the
  // source's.
  lookupTransformImpl(target_frame, fixed_frame, target_time, target_from_fixed, time_out);
  // The right factor applies first: source to fixed, then fixed to target.
  return toMessage(target_from_fixed * fixed_from_source, time_out, target_frame, source_frame);
}

// Runs the same walk as a lookup and throws away the pose, so both agree on what can be
// transformed. Equal non-zero ids succeed without reading any cache.
bool BufferCore::canTransformNoLock(
  CompactFrameID target_id, CompactFrameID source_id, const TimePoint & time,
  std::string * error_msg) const
{
  if (target_id == 0 || source_id == 0) {
    return false;
  }
  if (target_id == source_id) {
    return true;
  }
  Accum accum;
  return walkToTopParent(accum, time, target_id, source_id, error_msg) == TF2Error::NO_ERROR;
}

// Equal names give true before any other check, even for an unknown frame, as in
// lookupTransformImpl. A malformed name is only logged and leaves error_msg untouched.
bool BufferCore::canTransform(
  const std::string & target_frame, const std::string & source_frame, const TimePoint & time,
  std::string * error_msg) const
{
  if (target_frame == source_frame) {
    return true;
  }
  if (warnFrameId("canTransform argument target_frame", target_frame)) {
    return false;
  }
  if (warnFrameId("canTransform argument source_frame", source_frame)) {
    return false;
  }
  std::unique_lock<std::mutex> lock(frame_mutex_);
  const CompactFrameID target_id = lookupFrameNumber(target_frame);
  const CompactFrameID source_id = lookupFrameNumber(source_frame);
  if (target_id == 0 || source_id == 0) {
    if (error_msg) {
      // Missing names are appended to error_msg, with a space between the parts when both are
      // unknown.
      if (target_id == 0) {
        *error_msg += std::string("canTransform: target_frame ") + target_frame +
          " does not exist.";
      }
      if (source_id == 0) {
        if (target_id == 0) {
          *error_msg += std::string(" ");
        }
        *error_msg += std::string("canTransform: source_frame ") + source_frame +
          " does not exist.";
      }
    }
    return false;
  }
  return canTransformNoLock(target_id, source_id, time, error_msg);
}

// Unlike the overload without a fixed frame, this one has no shortcut for equal names: all three
// frames must be known.
bool BufferCore::canTransform(
  const std::string & target_frame, const TimePoint & target_time,
  const std::string & source_frame, const TimePoint & source_time,
  const std::string & fixed_frame, std::string * error_msg) const
{
  if (warnFrameId("canTransform argument target_frame", target_frame)) {
    return false;
  }
  if (warnFrameId("canTransform argument source_frame", source_frame)) {
    return false;
  }
  if (warnFrameId("canTransform argument fixed_frame", fixed_frame)) {
    return false;
  }
  std::unique_lock<std::mutex> lock(frame_mutex_);
  const CompactFrameID target_id = lookupFrameNumber(target_frame);
  const CompactFrameID source_id = lookupFrameNumber(source_frame);
  const CompactFrameID fixed_id = lookupFrameNumber(fixed_frame);
  if (target_id == 0 || source_id == 0 || fixed_id == 0) {
    if (error_msg) {
      if (target_id == 0) {
        *error_msg += std::string("canTransform: target_frame ") + target_frame +
          " does not exist.";
      }
      if (source_id == 0) {
        if (target_id == 0) {
          *error_msg += std::string(" ");
        }
        *error_msg += std::string("canTransform: source_frame ") + source_frame +
          " does not exist.";
      }
      if (fixed_id == 0) {
        if (target_id == 0 || source_id == 0) {
          *error_msg += std::string(" ");
        }
        *error_msg += std::string("fixed_frame: ") + fixed_frame + "does not exist.";
      }
    }
    return false;
  }
  // Both legs are tested under one lock. The second is skipped if the first fails, so error_msg
  // then describes the leg from fixed to target.
  return canTransformNoLock(target_id, fixed_id, target_time, error_msg) &&
         canTransformNoLock(fixed_id, source_id, source_time, error_msg);
}

// Does not lock here, because _getFrameStrings does; locking twice in one thread would break the
// rules of std::mutex.
std::vector<std::string> BufferCore::getAllFrameNames() const
{
  std::vector<std::string> frames;
  _getFrameStrings(frames);
  return frames;
}

std::string BufferCore::allFramesAsString() const
{
  std::unique_lock<std::mutex> lock(frame_mutex_);
  return allFramesAsStringNoLock();
}

// Split from allFramesAsString so that the loop errors, which are built with the lock held, can
// list the frames.
std::string BufferCore::allFramesAsStringNoLock() const
{
  std::stringstream mstream;
  TransformStorage temp;
  for (size_t counter = 1; counter < frames_.size(); ++counter) {
    TimeCacheInterfacePtr frame_ptr = getFrame(static_cast<CompactFrameID>(counter));
    // Frames known only as a parent get no line of their own; they appear just as the parent of
    // others.
    if (!frame_ptr) {
      continue;
    }
    CompactFrameID frame_id_num = 0;
    // If the cache has no data, the id stays 0 and the line names NO_PARENT as the parent.
    if (frame_ptr->getData(TimePoint(), temp)) {
      frame_id_num = temp.frame_id_;
    }
    mstream << "Frame " << frameIDs_reverse_[counter] << " exists with parent " <<
      frameIDs_reverse_[frame_id_num] << "." << std::endl;
  }
  return mstream.str();
}

// Tests the name table, not the caches, so a frame seen only as a parent counts as existing.
bool BufferCore::_frameExists(const std::string & frame_id_str) const
{
  std::unique_lock<std::mutex> lock(frame_mutex_);
  return frameIDs_.count(frame_id_str) > 0;
}

// An unknown name becomes id 0, whose cache is null, so it returns false just as a root does.
// parent is written only on success.
bool BufferCore::_getParent(
  const std::string & frame_id, TimePoint time, std::string & parent) const
{
  std::unique_lock<std::mutex> lock(frame_mutex_);
  const CompactFrameID frame_number = lookupFrameNumber(frame_id);
  TimeCacheInterfacePtr frame = getFrame(frame_number);
  if (!frame) {
    return false;
  }
  const CompactFrameID parent_id = frame->getParent(time, nullptr);
  if (parent_id == 0) {
    return false;
  }
  parent = lookupFrameString(parent_id);
  return true;
}

void BufferCore::_getFrameStrings(std::vector<std::string> & vec) const
{
  vec.clear();
  std::unique_lock<std::mutex> lock(frame_mutex_);
  // Starts at 1 to leave out NO_PARENT. Names come in the order of their ids, that is, as they
  // were first added.
  for (size_t counter = 1; counter < frameIDs_reverse_.size(); ++counter) {
    vec.push_back(frameIDs_reverse_[counter]);
  }
}

}  // namespace tf2
