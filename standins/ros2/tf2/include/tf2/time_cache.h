#ifndef TF2__TIME_CACHE_H_
#define TF2__TIME_CACHE_H_

#include <list>
#include <memory>
#include <string>
#include <utility>

#include "tf2/time.h"
#include "tf2/transform_storage.h"

namespace tf2
{

using P_TimeAndFrameID = std::pair<TimePoint, CompactFrameID>;

/// The stored history of one child frame.
class TimeCacheInterface
{
public:
  virtual ~TimeCacheInterface() = default;
  /// The link at time (interpolated where possible); false with error_str set when the time
  /// is outside the stored data.
  virtual bool getData(
    TimePoint time, TransformStorage & data_out, std::string * error_str = nullptr) = 0;
  virtual bool insertData(const TransformStorage & new_data) = 0;
  virtual void clearList() = 0;
  virtual CompactFrameID getParent(TimePoint time, std::string * error_str) = 0;
  /// The newest stamp and its parent; (zero, 0) when empty.
  virtual P_TimeAndFrameID getLatestTimeAndParent() = 0;
  virtual unsigned int getListLength() = 0;
  virtual TimePoint getLatestTimestamp() = 0;
  virtual TimePoint getOldestTimestamp() = 0;
};

using TimeCacheInterfacePtr = std::shared_ptr<TimeCacheInterface>;

constexpr tf2::Duration TIMECACHE_DEFAULT_MAX_STORAGE_TIME = std::chrono::seconds(10);

/// History of a dynamic frame, newest first, trimmed to max_storage_time behind the newest.
class TimeCache : public TimeCacheInterface
{
public:
  explicit TimeCache(tf2::Duration max_storage_time = TIMECACHE_DEFAULT_MAX_STORAGE_TIME);

  bool getData(
    TimePoint time, TransformStorage & data_out, std::string * error_str = nullptr) override;
  /// False (nothing stored) when the data is older than the storage time behind the newest
  /// entry, or when an entry with the same stamp exists.
  bool insertData(const TransformStorage & new_data) override;
  void clearList() override;
  CompactFrameID getParent(TimePoint time, std::string * error_str) override;
  P_TimeAndFrameID getLatestTimeAndParent() override;
  unsigned int getListLength() override;
  TimePoint getLatestTimestamp() override;
  TimePoint getOldestTimestamp() override;

private:
  uint8_t findClosest(
    TransformStorage * & one, TransformStorage * & two, TimePoint target_time,
    std::string * error_str);
  void pruneList();

  std::list<TransformStorage> storage_;
  tf2::Duration max_storage_time_;
};

/// A static frame: one link valid at every time; a new one replaces it.
class StaticCache : public TimeCacheInterface
{
public:
  bool getData(
    TimePoint time, TransformStorage & data_out, std::string * error_str = nullptr) override;
  bool insertData(const TransformStorage & new_data) override;
  void clearList() override;
  CompactFrameID getParent(TimePoint time, std::string * error_str) override;
  P_TimeAndFrameID getLatestTimeAndParent() override;
  unsigned int getListLength() override;
  TimePoint getLatestTimestamp() override;
  TimePoint getOldestTimestamp() override;

private:
  TransformStorage storage_;
};

}  // namespace tf2

#endif  // TF2__TIME_CACHE_H_
