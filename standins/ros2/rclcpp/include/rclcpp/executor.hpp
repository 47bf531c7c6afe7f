#ifndef RCLCPP__EXECUTOR_HPP_
#define RCLCPP__EXECUTOR_HPP_

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/executor_options.hpp"
#include "rclcpp/future_return_code.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/utilities.hpp"

namespace rclcpp
{

/// Runs the callbacks of the nodes and callback groups added to it. Each wait collects what is
/// ready (timers, then subscriptions, services, clients, waitables), and each ready entity gets
/// one turn per collection, so an always-ready timer cannot starve a subscription. At most one
/// callback of a mutually exclusive group runs at a time.
class Executor
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(Executor)

  explicit Executor(const rclcpp::ExecutorOptions & options = rclcpp::ExecutorOptions());
  virtual ~Executor();

  virtual void spin() = 0;

  virtual void add_callback_group(
    rclcpp::CallbackGroup::SharedPtr group_ptr,
    rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr,
    bool notify = true);
  virtual std::vector<rclcpp::CallbackGroup::WeakPtr> get_all_callback_groups();
  virtual std::vector<rclcpp::CallbackGroup::WeakPtr> get_manually_added_callback_groups();
  virtual std::vector<rclcpp::CallbackGroup::WeakPtr> get_automatically_added_callback_groups_from_nodes();
  virtual void remove_callback_group(rclcpp::CallbackGroup::SharedPtr group_ptr, bool notify = true);

  virtual void add_node(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify = true);
  virtual void add_node(std::shared_ptr<rclcpp::Node> node_ptr, bool notify = true);
  virtual void remove_node(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify = true);
  virtual void remove_node(std::shared_ptr<rclcpp::Node> node_ptr, bool notify = true);

  template<typename RepT = int64_t, typename T = std::milli>
  void spin_node_once(
    rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node,
    std::chrono::duration<RepT, T> timeout = std::chrono::duration<RepT, T>(-1))
  {
    return spin_node_once_nanoseconds(
      node, std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
  }

  template<typename NodeT = rclcpp::Node, typename RepT = int64_t, typename T = std::milli>
  void spin_node_once(
    std::shared_ptr<NodeT> node,
    std::chrono::duration<RepT, T> timeout = std::chrono::duration<RepT, T>(-1))
  {
    return spin_node_once_nanoseconds(
      node->get_node_base_interface(),
      std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
  }

  void spin_node_some(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node);
  void spin_node_some(std::shared_ptr<rclcpp::Node> node);

  virtual void spin_some(std::chrono::nanoseconds max_duration = std::chrono::nanoseconds(0));
  virtual void spin_all(std::chrono::nanoseconds max_duration);
  virtual void spin_once(std::chrono::nanoseconds timeout = std::chrono::nanoseconds(-1));

  template<typename FutureT, typename TimeRepT = int64_t, typename TimeT = std::milli>
  FutureReturnCode
  spin_until_future_complete(
    const FutureT & future,
    std::chrono::duration<TimeRepT, TimeT> timeout = std::chrono::duration<TimeRepT, TimeT>(-1))
  {
    std::future_status status = future.wait_for(std::chrono::seconds(0));
    if (status == std::future_status::ready) {
      return FutureReturnCode::SUCCESS;
    }
    auto end_time = std::chrono::steady_clock::now();
    std::chrono::nanoseconds timeout_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      timeout);
    if (timeout_ns > std::chrono::nanoseconds::zero()) {
      end_time += timeout_ns;
    }
    std::chrono::nanoseconds timeout_left = timeout_ns;

    SpinningGuard guard(spinning, "spin_until_future_complete()");
    while (rclcpp::ok(this->context_) && spinning.load()) {
      spin_once_impl(timeout_left);
      status = future.wait_for(std::chrono::seconds(0));
      if (status == std::future_status::ready) {
        return FutureReturnCode::SUCCESS;
      }
      if (timeout_ns < std::chrono::nanoseconds::zero()) {
        continue;
      }
      auto now = std::chrono::steady_clock::now();
      if (now >= end_time) {
        return FutureReturnCode::TIMEOUT;
      }
      timeout_left = end_time - now;
    }
    return FutureReturnCode::INTERRUPTED;
  }

  void cancel();

  bool is_spinning() {return spinning.load();}

protected:
  /// Marks the executor as spinning for a scope; throws when it already is.
  class SpinningGuard
  {
public:
    SpinningGuard(std::atomic_bool & spinning, const char * what)
    : spinning_(spinning)
    {
      if (spinning_.exchange(true)) {
        throw std::runtime_error(std::string(what) + " called while already spinning");
      }
    }
    ~SpinningGuard() {spinning_.store(false);}
    SpinningGuard(const SpinningGuard &) = delete;
    SpinningGuard & operator=(const SpinningGuard &) = delete;

private:
    std::atomic_bool & spinning_;
  };

  /// One unit of ready work with the group it runs in.
  struct AnyExecutable
  {
    std::shared_ptr<detail::Executable> executable;
    rclcpp::CallbackGroup::SharedPtr callback_group;
    std::function<void()> work;
  };

  void spin_node_once_nanoseconds(
    rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node,
    std::chrono::nanoseconds timeout);
  void spin_some_impl(std::chrono::nanoseconds max_duration, bool exhaustive);
  void spin_once_impl(std::chrono::nanoseconds timeout);

  /// Takes the next ready unit of work, waiting up to `timeout` (negative: without limit) for
  /// one. False when none came, the executor was cancelled or the context shut down.
  bool get_next_executable(AnyExecutable & any_executable, std::chrono::nanoseconds timeout);
  /// Takes the next unit from the current collection only, without waiting.
  bool get_next_ready_executable(AnyExecutable & any_executable);
  /// Runs a unit and releases its group.
  void execute_any_executable(AnyExecutable & any_executable);

  /// Collects the ready entities of every group this executor owns into the pending list and
  /// returns the earliest steady-clock time a timer will become ready.
  std::optional<std::chrono::steady_clock::time_point> collect_ready();

  std::atomic_bool spinning;
  rclcpp::Context::SharedPtr context_;
  std::mutex wait_mutex_;

private:
  RCLCPP_DISABLE_COPY(Executor)

  struct Pending
  {
    std::weak_ptr<detail::Executable> executable;
    rclcpp::CallbackGroup::WeakPtr callback_group;
  };

  bool take_from_pending(AnyExecutable & any_executable);
  std::vector<rclcpp::CallbackGroup::SharedPtr> owned_groups();
  std::vector<rclcpp::node_interfaces::NodeBaseInterface::SharedPtr> live_nodes();
  void associate_node_groups(
    const rclcpp::node_interfaces::NodeBaseInterface::SharedPtr & node);

  std::mutex nodes_mutex_;
  std::vector<rclcpp::node_interfaces::NodeBaseInterface::WeakPtr> weak_nodes_;
  std::vector<rclcpp::CallbackGroup::WeakPtr> manual_groups_;
  std::deque<Pending> pending_;
};

}  // namespace rclcpp

#endif  // RCLCPP__EXECUTOR_HPP_
