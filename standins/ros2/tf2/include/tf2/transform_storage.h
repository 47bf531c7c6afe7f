/*
 * Plain value record for one timed parent-child link, filled by setTransformImpl, kept by the
 * caches and copied out by getData during a lookup.
 */
#ifndef TF2__TRANSFORM_STORAGE_H_
#define TF2__TRANSFORM_STORAGE_H_

#include <cstdint>

#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Vector3.h"
#include "tf2/time.h"

namespace tf2
{

using CompactFrameID = uint32_t;

/// One stored link: the child frame's pose in its parent at one time.
class TransformStorage
{
public:
  // Starts as the identity with both ids 0, the number BufferCore reserves for no frame.
  TransformStorage()
  : rotation_(0.0, 0.0, 0.0, 1.0), translation_(0.0, 0.0, 0.0), frame_id_(0), child_frame_id_(0) {}
  TransformStorage(
    const TimePoint & stamp, const Quaternion & q, const Vector3 & t, CompactFrameID frame_id,
    CompactFrameID child_frame_id)
  : stamp_(stamp), rotation_(q), translation_(t), frame_id_(frame_id),
    child_frame_id_(child_frame_id) {}

  TimePoint stamp_;
  Quaternion rotation_;
  Vector3 translation_;
  CompactFrameID frame_id_;
  CompactFrameID child_frame_id_;
};

}  // namespace tf2

#endif  // TF2__TRANSFORM_STORAGE_H_
