/*
 * Holds one sample that is valid at whatever time is asked for. insertData overwrites it, so there
 * is no history, and getData cannot fail.
 */
#include <string>

#include "tf2/time_cache.h"

namespace tf2
{

bool StaticCache::getData(TimePoint time, TransformStorage & data_out, std::string *)
{
  data_out = storage_;
  // The answer carries the requested time, not the stamp it was inserted with.
  data_out.stamp_ = time;
  return true;
}

bool StaticCache::insertData(const TransformStorage & new_data)
{
  storage_ = new_data;
  return true;
}

// Does nothing, so the link survives a clear.
void StaticCache::clearList() {}

unsigned int StaticCache::getListLength() {return 1;}

CompactFrameID StaticCache::getParent(TimePoint, std::string *) {return storage_.frame_id_;}

P_TimeAndFrameID StaticCache::getLatestTimeAndParent()
{
  return std::make_pair(TimePoint(), storage_.frame_id_);
}

TimePoint StaticCache::getLatestTimestamp() {return TimePoint();}

TimePoint StaticCache::getOldestTimestamp() {return TimePoint();}

}  // namespace tf2
