/*
 * Groups executables so that an executor can gather the ones still alive. Entities are registered
 * through add_executable and held only weakly, so the group never extends their lifetime;
 * collect_executables turns the survivors into shared pointers for the caller. One mutex guards
 * the entity list, while the type and the add-with-node flag keep their constructor values. The
 * other state is atomic and handed out by reference, so callers change it without taking that
 * mutex.
 */
#ifndef RCLCPP__CALLBACK_GROUP_HPP_
#define RCLCPP__CALLBACK_GROUP_HPP_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "rclcpp/detail/executable.hpp"
#include "rclcpp/macros.hpp"

namespace rclcpp
{

enum class CallbackGroupType
{
  MutuallyExclusive,
  Reentrant
};

class CallbackGroup
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(CallbackGroup)

  explicit CallbackGroup(
    CallbackGroupType group_type,
    bool automatically_add_to_executor_with_node = true)
  : type_(group_type),
    automatically_add_to_executor_with_node_(automatically_add_to_executor_with_node),
    can_be_taken_from_(true),
    associated_with_executor_(false)
  {}

  CallbackGroupType type() const {return type_;}

  std::atomic_bool & can_be_taken_from() {return can_be_taken_from_;}

  std::atomic_bool & get_associated_with_executor_atomic() {return associated_with_executor_;}

  bool automatically_add_to_executor_with_node() const
  {
    return automatically_add_to_executor_with_node_;
  }

  size_t size() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    // Expired entries are skipped, not removed: with three registered and one destroyed since,
    // this returns 2 while the vector still holds 3.
    for (const auto & weak : entities_) {
      if (!weak.expired()) {
        ++n;
      }
    }
    return n;
  }

  /// Stand-in internals: registration and listing of the group's entities, in executor order
  /// (timers, subscriptions, services, clients, waitables).
  void add_executable(const std::shared_ptr<detail::Executable> & executable)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Dropping dead entries on each add stops the list growing as entities come and go.
    prune();
    entities_.push_back(executable);
  }

  void collect_executables(std::vector<std::shared_ptr<detail::Executable>> & out) const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto & weak : entities_) {
      // Locking tests and takes ownership in one step, so the entity cannot die before the push;
      // `out` is appended to, not cleared.
      if (auto strong = weak.lock()) {
        out.push_back(std::move(strong));
      }
    }
  }

  /// Which executor owns this group (null when none).
  std::atomic<const void *> & owning_executor() {return owner_;}

private:
  RCLCPP_DISABLE_COPY(CallbackGroup)

  void prune()
  {
    // The caller must already hold mutex_, which is not recursive. Survivors keep their relative
    // order.
    std::vector<std::weak_ptr<detail::Executable>> kept;
    kept.reserve(entities_.size());
    for (auto & weak : entities_) {
      if (!weak.expired()) {
        kept.push_back(std::move(weak));
      }
    }
    entities_.swap(kept);
  }

  CallbackGroupType type_;
  bool automatically_add_to_executor_with_node_;
  std::atomic_bool can_be_taken_from_;
  std::atomic_bool associated_with_executor_;
  std::atomic<const void *> owner_{nullptr};
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<detail::Executable>> entities_;
};

namespace callback_group
{
using CallbackGroupType = rclcpp::CallbackGroupType;
using CallbackGroup = rclcpp::CallbackGroup;
}  // namespace callback_group

}  // namespace rclcpp

#endif  // RCLCPP__CALLBACK_GROUP_HPP_
