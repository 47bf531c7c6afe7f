/*
 * Keeps the time-stamped samples of one dynamic link in storage_, sorted from newest at the front
 * to oldest at the back, and answers lookups from them. insertData puts a sample in its place in
 * that order and then calls pruneList to drop what has fallen out of the time window. getData and
 * getParent both go through findClosest, which relies on the order to pick one sample or a
 * neighbouring pair; getData then copies or interpolates.
 */
#include <string>

#include "tf2/time_cache.h"

namespace tf2
{

namespace
{
std::string extrapolation_single(TimePoint requested, TimePoint only)
{
  return "Lookup would require extrapolation at time " + displayTimePoint(requested) +
         ", but only time " + displayTimePoint(only) + " is in the buffer";
}

// The whole text, double space included, is compared in test_buffer_core.cpp, so a change of
// wording breaks tests there.
std::string extrapolation_future(TimePoint requested, TimePoint latest)
{
  return "Lookup would require extrapolation into the future.  Requested time " +
         displayTimePoint(requested) + " but the latest data is at time " +
         displayTimePoint(latest);
}

std::string extrapolation_past(TimePoint requested, TimePoint earliest)
{
  return "Lookup would require extrapolation into the past.  Requested time " +
         displayTimePoint(requested) + " but the earliest data is at time " +
         displayTimePoint(earliest);
}

// Exact comparison without a tolerance: a value that differs in its last bit counts as a new
// sample.
bool same_sample(const TransformStorage & a, const TransformStorage & b)
{
  return a.stamp_ == b.stamp_ && a.frame_id_ == b.frame_id_ &&
         a.child_frame_id_ == b.child_frame_id_ && a.rotation_ == b.rotation_ &&
         a.translation_ == b.translation_;
}

void interpolate(
  const TransformStorage & one, const TransformStorage & two, TimePoint time,
  TransformStorage & output)
{
  // Equal stamps would make the divisor below zero.
  if (two.stamp_ == one.stamp_) {
    output = two;
    return;
  }
  // Share of the way from one to two: samples at 10 s and 12 s with time 10.5 s give 0.5 / 2 =
  // 0.25.
  const double ratio = durationToSec(time - one.stamp_) / durationToSec(two.stamp_ - one.stamp_);
  output.translation_.setInterpolate3(one.translation_, two.translation_, ratio);
  output.rotation_ = slerp(one.rotation_, two.rotation_, ratio);
  output.stamp_ = time;
  // Taking the parent from one is enough, since getData calls this just for samples with equal
  // parents.
  output.frame_id_ = one.frame_id_;
  output.child_frame_id_ = one.child_frame_id_;
}
}  // namespace

TimeCache::TimeCache(tf2::Duration max_storage_time)
: max_storage_time_(max_storage_time) {}

// Finds the stored samples around target_time: 1 with `one` set for an exact match (or the
// newest for time zero), 2 with `one` older and `two` newer, 0 when the time is outside the
// data (error_str says how).
uint8_t TimeCache::findClosest(
  TransformStorage * & one, TransformStorage * & two, TimePoint target_time,
  std::string * error_str)
{
  // error_str is left untouched here, so a caller can get 0 without a text.
  if (storage_.empty()) {
    return 0;
  }
  if (target_time == TimePointZero) {
    one = &storage_.front();
    return 1;
  }
  // With a single sample there is no range to be before or after, hence the separate message.
  if (++storage_.begin() == storage_.end()) {
    TransformStorage & only = storage_.front();
    if (only.stamp_ == target_time) {
      one = &only;
      return 1;
    }
    if (error_str) {
      *error_str = extrapolation_single(target_time, only.stamp_);
    }
    return 0;
  }
  const TimePoint latest = storage_.front().stamp_;
  const TimePoint earliest = storage_.back().stamp_;
  if (target_time == latest) {
    one = &storage_.front();
    return 1;
  }
  if (target_time == earliest) {
    // The newest of the samples at the earliest stamp.
    auto it = storage_.begin();
    while (it->stamp_ != earliest) {
      ++it;
    }
    one = &*it;
    return 1;
  }
  if (target_time > latest) {
    if (error_str) {
      *error_str = extrapolation_future(target_time, latest);
    }
    return 0;
  }
  if (target_time < earliest) {
    if (error_str) {
      *error_str = extrapolation_past(target_time, earliest);
    }
    return 0;
  }
  // The time now lies strictly between earliest and latest, so the walk stops past the front and
  // before the end, and stepping back below is valid. With 12, 11, 10 and target 10.5 it stops at
  // 10: one is 10, two is 11.
  auto it = storage_.begin();
  while (it != storage_.end() && it->stamp_ > target_time) {
    ++it;
  }
  one = &*it;
  two = &*(--it);
  return 2;
}

bool TimeCache::getData(TimePoint time, TransformStorage & data_out, std::string * error_str)
{
  TransformStorage * one = nullptr;
  TransformStorage * two = nullptr;
  const uint8_t found = findClosest(one, two, time, error_str);
  // data_out keeps its old content on failure.
  if (found == 0) {
    return false;
  }
  if (found == 1) {
    data_out = *one;
  } else if (one->frame_id_ == two->frame_id_) {
    interpolate(*one, *two, time, data_out);
  } else {
    // The parent changed between the two samples: no interpolation across a re-parenting.
    data_out = *one;
  }
  return true;
}

CompactFrameID TimeCache::getParent(TimePoint time, std::string * error_str)
{
  TransformStorage * one = nullptr;
  TransformStorage * two = nullptr;
  if (findClosest(one, two, time, error_str) == 0) {
    // 0 stands for no parent at this time. Between two samples the older one's parent is returned,
    // the same choice getData makes.
    return 0;
  }
  return one->frame_id_;
}

bool TimeCache::insertData(const TransformStorage & new_data)
{
  auto it = storage_.begin();
  // Same limit as in pruneList: with a 5 s window and newest 20, a sample at 14 is refused and one
  // at 15 is kept.
  if (it != storage_.end() && it->stamp_ > new_data.stamp_ + max_storage_time_) {
    return false;
  }
  while (it != storage_.end() && it->stamp_ > new_data.stamp_) {
    ++it;
  }
  // A second sample at a stamp already held goes in front of it, so lookups at that stamp see
  // the newer one; only an exact repeat is left out.
  for (auto same = it; same != storage_.end() && same->stamp_ == new_data.stamp_; ++same) {
    if (same_sample(*same, new_data)) {
      return true;
    }
  }
  storage_.insert(it, new_data);
  // A new front sample moves the window forward, so older ones may expire now.
  pruneList();
  return true;
}

void TimeCache::clearList() {storage_.clear();}

unsigned int TimeCache::getListLength() {return static_cast<unsigned int>(storage_.size());}

P_TimeAndFrameID TimeCache::getLatestTimeAndParent()
{
  if (storage_.empty()) {
    // An empty cache gives the default time and frame 0.
    return std::make_pair(TimePoint(), 0);
  }
  const TransformStorage & ts = storage_.front();
  return std::make_pair(ts.stamp_, ts.frame_id_);
}

TimePoint TimeCache::getLatestTimestamp()
{
  return storage_.empty() ? TimePoint() : storage_.front().stamp_;
}

TimePoint TimeCache::getOldestTimestamp()
{
  return storage_.empty() ? TimePoint() : storage_.back().stamp_;
}

void TimeCache::pruneList()
{
  // Needs a non-empty list, which the insert just before the call guarantees.
  const TimePoint latest = storage_.front().stamp_;
  while (!storage_.empty() && storage_.back().stamp_ + max_storage_time_ < latest) {
    storage_.pop_back();
  }
}

}  // namespace tf2
