#ifndef RCLCPP__CONTEXT_HPP_
#define RCLCPP__CONTEXT_HPP_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "rclcpp/detail/wake_signal.hpp"
#include "rclcpp/init_options.hpp"
#include "rclcpp/macros.hpp"

namespace rclcpp
{

namespace detail
{
class Graph;
class RosArguments;
struct StandinAccess;
}  // namespace detail

class ContextAlreadyInitialized : public std::runtime_error
{
public:
  ContextAlreadyInitialized()
  : std::runtime_error("context is already initialized") {}
};

class Context;

struct OnShutdownCallbackHandle
{
  friend class Context;

public:
  using OnShutdownCallbackType = std::function<void ()>;

private:
  std::weak_ptr<OnShutdownCallbackType> callback;
};

struct PreShutdownCallbackHandle
{
  friend class Context;

public:
  using PreShutdownCallbackType = std::function<void ()>;

private:
  std::weak_ptr<PreShutdownCallbackType> callback;
};

class Context : public std::enable_shared_from_this<Context>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(Context)

  Context();
  virtual ~Context();

  virtual void init(
    int argc,
    char const * const * argv,
    const rclcpp::InitOptions & init_options = rclcpp::InitOptions());

  bool is_valid() const;

  const rclcpp::InitOptions & get_init_options() const;
  rclcpp::InitOptions get_init_options();

  size_t get_domain_id() const;

  std::string shutdown_reason() const;

  virtual bool shutdown(const std::string & reason);

  using OnShutdownCallback = OnShutdownCallbackHandle::OnShutdownCallbackType;

  virtual OnShutdownCallback on_shutdown(OnShutdownCallback callback);
  virtual OnShutdownCallbackHandle add_on_shutdown_callback(OnShutdownCallback callback);
  virtual bool remove_on_shutdown_callback(const OnShutdownCallbackHandle & callback_handle);
  std::vector<OnShutdownCallback> get_on_shutdown_callbacks() const;

  using PreShutdownCallback = PreShutdownCallbackHandle::PreShutdownCallbackType;

  virtual PreShutdownCallbackHandle add_pre_shutdown_callback(PreShutdownCallback callback);
  virtual bool remove_pre_shutdown_callback(const PreShutdownCallbackHandle & callback_handle);
  std::vector<PreShutdownCallback> get_pre_shutdown_callbacks() const;

  /// Sleeps for the given time, or less when the context shuts down. False if interrupted.
  bool sleep_for(const std::chrono::nanoseconds & nanoseconds);
  void interrupt_all_sleep_for();

private:
  RCLCPP_DISABLE_COPY(Context)

  // Stand-in internals, reached only through detail::StandinAccess: the in-process graph, the
  // wake signal shared by the context's executors, the global ROS arguments parsed by init(),
  // and the init generation (a new one after every shutdown and re-init, so entities of an
  // earlier session never match).
  friend struct detail::StandinAccess;
  detail::Graph & graph();
  detail::WakeSignal & wake_signal();
  std::shared_ptr<const detail::RosArguments> global_arguments() const;
  uint64_t init_generation() const;

  mutable std::recursive_mutex init_mutex_;
  std::atomic_bool valid_{false};
  rclcpp::InitOptions init_options_;
  std::string shutdown_reason_;
  std::shared_ptr<const detail::RosArguments> global_arguments_;
  std::atomic<uint64_t> init_generation_{0};
  // Whether this context's init configured logging; its shutdown then gives it back.
  bool configured_logging_{false};

  mutable std::mutex on_shutdown_callbacks_mutex_;
  std::vector<std::shared_ptr<OnShutdownCallback>> on_shutdown_callbacks_;
  mutable std::mutex pre_shutdown_callbacks_mutex_;
  std::vector<std::shared_ptr<PreShutdownCallback>> pre_shutdown_callbacks_;

  std::mutex interrupt_mutex_;
  std::condition_variable interrupt_condition_variable_;
  uint64_t interrupt_generation_{0};

  std::unique_ptr<detail::Graph> graph_;
  detail::WakeSignal wake_signal_;
};

std::vector<Context::SharedPtr> get_contexts();

}  // namespace rclcpp

#endif  // RCLCPP__CONTEXT_HPP_
