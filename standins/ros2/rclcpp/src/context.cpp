/*
 * Keeps the life cycle of a context: init() parses the arguments, sets up logging and marks the
 * context valid, and shutdown() runs the callbacks, clears that mark and wakes the threads that
 * sleep or wait. A registry of weak pointers lets the signal waiter thread find the contexts it
 * has to shut down. The free functions near the end work on the given context or, for null, on the
 * global default one, whose shutdown also removes the signal handlers. A context can be
 * initialised again after a shutdown, and its init generation tells the rounds apart.
 */
#include "rclcpp/context.hpp"

#include <semaphore.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "rclcpp/contexts/default_context.hpp"
#include "rclcpp/detail/graph.hpp"
#include "rclcpp/detail/standin_access.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/logging.hpp"
#include "rcutils/error_handling.h"
#include "rclcpp/detail/ros_arguments.hpp"
#include "rclcpp/utilities.hpp"
#include "rcutils/logging.h"

namespace rclcpp
{

namespace
{
// Guards g_contexts, whose weak pointers list a context without keeping it alive.
std::mutex g_contexts_mutex;
std::vector<std::weak_ptr<Context>> g_contexts;

// Logging is configured once for all contexts that ask for it: the first init installs the
// client library's output handler in rcutils (replacing whatever handler was set before), the
// shutdown of the last of them puts the console handler back.
std::recursive_mutex & logging_mutex()
{
  // Recursive because init() logs a warning while it holds this mutex, and the message comes back
  // through output_handler() on the same thread, which would deadlock on a plain mutex.
  static std::recursive_mutex mutex;
  return mutex;
}
// Number of contexts whose configured_logging_ is set, guarded by logging_mutex(). Two such
// contexts take it to 1 and 2, and their shutdowns back to 1 and 0.
size_t g_logging_users = 0;

void output_handler(
  const rcutils_log_location_t * location, int severity, const char * name,
  rcutils_time_point_value_t timestamp, const char * format, va_list * args)
{
  std::lock_guard<std::recursive_mutex> lock(logging_mutex());
  rcutils_logging_console_output_handler(location, severity, name, timestamp, format, args);
}

void throw_logging_error(rcutils_ret_t ret)
{
  rclcpp::exceptions::throw_from_rcl_error(ret, "failed to configure logging");
}

// The caller holds logging_mutex(). The levels are applied first, so a level that fails throws
// before output_handler() is installed.
void configure_logging(const detail::RosArguments & arguments)
{
  rcutils_ret_t ret = rcutils_logging_initialize();
  if (ret != RCUTILS_RET_OK) {
    throw_logging_error(ret);
  }
  for (const auto & level : arguments.log_levels()) {
    // An empty name sets the default level instead of the level of one logger.
    if (level.first.empty()) {
      rcutils_logging_set_default_logger_level(level.second);
      continue;
    }
    ret = rcutils_logging_set_logger_level(level.first.c_str(), level.second);
    if (ret != RCUTILS_RET_OK) {
      throw_logging_error(ret);
    }
  }
  rcutils_logging_set_output_handler(&output_handler);
}

// Runs at each init. It drops the entries of destroyed contexts so the list does not keep growing,
// and a context that is initialised again is still listed and not added twice.
void register_context(const std::shared_ptr<Context> & context)
{
  std::lock_guard<std::mutex> lock(g_contexts_mutex);
  g_contexts.erase(
    std::remove_if(
      g_contexts.begin(), g_contexts.end(),
      [](const std::weak_ptr<Context> & w) {return w.expired();}),
    g_contexts.end());
  for (const auto & weak : g_contexts) {
    if (weak.lock() == context) {
      return;
    }
  }
  g_contexts.push_back(context);
}
}  // namespace

Context::Context()
: graph_(std::make_unique<detail::Graph>())
{}

Context::~Context()
{
  if (valid_.load()) {
    shutdown("context destructor was called while still not shutdown");
  }
}

// Throws if the context is already valid, but may be called again after a shutdown. The context
// must be owned by a shared_ptr, because shared_from_this() supplies the registry entry. Parsing
// and logging setup come before valid_ is set, so if they throw, the context stays invalid.
void Context::init(int argc, char const * const * argv, const rclcpp::InitOptions & init_options)
{
  std::lock_guard<std::recursive_mutex> lock(init_mutex_);
  if (valid_.load()) {
    throw rclcpp::ContextAlreadyInitialized();
  }
  std::vector<std::string> args;
  // A null argv counts as an empty argument list, whatever argc says.
  for (int i = 0; i < argc && argv != nullptr; ++i) {
    args.emplace_back(argv[i]);
  }
  auto parsed = std::make_shared<detail::RosArguments>(detail::RosArguments::parse(args, "failed to initialize rcl"));

  // The log levels of the arguments take effect with the logging configuration, so only the
  // first context that configures logging applies them.
  if (init_options.auto_initialize_logging()) {
    std::lock_guard<std::recursive_mutex> logging_lock(logging_mutex());
    if (g_logging_users == 0) {
      configure_logging(*parsed);
    } else {
      RCLCPP_WARN(rclcpp::get_logger("rclcpp"), "logging was initialized more than once");
    }
    ++g_logging_users;
    // Remembered so that shutdown() gives back the one use counted here, and a context that never
    // asked for logging gives back none.
    configured_logging_ = true;
  }

  global_arguments_ = parsed;
  init_options_ = init_options;
  shutdown_reason_.clear();
  // Raised before valid_ is set, so a thread that sees the context valid again also sees the new
  // generation.
  init_generation_.fetch_add(1);
  valid_.store(true);
  register_context(shared_from_this());
}

bool Context::is_valid() const {return valid_.load();}

const rclcpp::InitOptions & Context::get_init_options() const {return init_options_;}
rclcpp::InitOptions Context::get_init_options() {return init_options_;}
size_t Context::get_domain_id() const {return init_options_.get_domain_id();}

std::string Context::shutdown_reason() const
{
  std::lock_guard<std::recursive_mutex> lock(init_mutex_);
  return shutdown_reason_;
}

// Returns false without running callbacks if the context is not valid. The reason is stored before
// the on-shutdown callbacks run, so they can read it with shutdown_reason(); init_mutex_ is
// recursive, which lets them do so on this thread.
bool Context::shutdown(const std::string & reason)
{
  std::lock_guard<std::recursive_mutex> lock(init_mutex_);
  if (!valid_.load()) {
    return false;
  }
  // Pre-shutdown callbacks run while the context is still valid, so they can still publish
  // (a last stop command, say); everything published afterwards is dropped.
  for (const auto & callback : get_pre_shutdown_callbacks()) {
    callback();
  }
  valid_.store(false);
  shutdown_reason_ = reason;
  for (const auto & callback : get_on_shutdown_callbacks()) {
    callback();
  }
  // The wake-ups come after valid_ is cleared, so a woken thread that checks the context finds it
  // shut down and does not go back to waiting.
  interrupt_all_sleep_for();
  wake_signal_.notify();
  graph_->notify_change();  // ends waits for a service
  if (configured_logging_) {
    std::lock_guard<std::recursive_mutex> logging_lock(logging_mutex());
    configured_logging_ = false;
    if (--g_logging_users == 0) {
      rcutils_logging_set_output_handler(&rcutils_logging_console_output_handler);
    }
  }
  return true;
}

Context::OnShutdownCallback Context::on_shutdown(OnShutdownCallback callback)
{
  add_on_shutdown_callback(callback);
  return callback;
}

// The list owns the callback and the handle refers to it weakly, so a handle keeps nothing alive
// and expires once its callback is removed.
OnShutdownCallbackHandle Context::add_on_shutdown_callback(OnShutdownCallback callback)
{
  auto shared = std::make_shared<OnShutdownCallback>(std::move(callback));
  std::lock_guard<std::mutex> lock(on_shutdown_callbacks_mutex_);
  on_shutdown_callbacks_.push_back(shared);
  OnShutdownCallbackHandle handle;
  handle.callback = shared;
  return handle;
}

// Looks for the stored object and not for an equal function, so a function registered twice has
// two entries that are removed separately. An empty handle, or one whose callback is already gone,
// gives false.
bool Context::remove_on_shutdown_callback(const OnShutdownCallbackHandle & callback_handle)
{
  auto target = callback_handle.callback.lock();
  std::lock_guard<std::mutex> lock(on_shutdown_callbacks_mutex_);
  auto it = std::find(on_shutdown_callbacks_.begin(), on_shutdown_callbacks_.end(), target);
  if (!target || it == on_shutdown_callbacks_.end()) {
    return false;
  }
  on_shutdown_callbacks_.erase(it);
  return true;
}

// Returns copies so that shutdown() can run them without holding the list mutex. A callback may
// therefore add or remove callbacks without a deadlock, but the change does not affect the copies
// already taken.
std::vector<Context::OnShutdownCallback> Context::get_on_shutdown_callbacks() const
{
  std::lock_guard<std::mutex> lock(on_shutdown_callbacks_mutex_);
  std::vector<OnShutdownCallback> callbacks;
  for (const auto & callback : on_shutdown_callbacks_) {
    callbacks.push_back(*callback);
  }
  return callbacks;
}

// Same scheme as the on-shutdown callbacks, with a list and mutex of its own.
PreShutdownCallbackHandle Context::add_pre_shutdown_callback(PreShutdownCallback callback)
{
  auto shared = std::make_shared<PreShutdownCallback>(std::move(callback));
  std::lock_guard<std::mutex> lock(pre_shutdown_callbacks_mutex_);
  pre_shutdown_callbacks_.push_back(shared);
  PreShutdownCallbackHandle handle;
  handle.callback = shared;
  return handle;
}

bool Context::remove_pre_shutdown_callback(const PreShutdownCallbackHandle & callback_handle)
{
  auto target = callback_handle.callback.lock();
  std::lock_guard<std::mutex> lock(pre_shutdown_callbacks_mutex_);
  auto it = std::find(pre_shutdown_callbacks_.begin(), pre_shutdown_callbacks_.end(), target);
  if (!target || it == pre_shutdown_callbacks_.end()) {
    return false;
  }
  pre_shutdown_callbacks_.erase(it);
  return true;
}

std::vector<Context::PreShutdownCallback> Context::get_pre_shutdown_callbacks() const
{
  std::lock_guard<std::mutex> lock(pre_shutdown_callbacks_mutex_);
  std::vector<PreShutdownCallback> callbacks;
  for (const auto & callback : pre_shutdown_callbacks_) {
    callbacks.push_back(*callback);
  }
  return callbacks;
}

// Returns whether the context is still valid after the sleep. An interrupt alone does not shorten
// it: woken 4 s into a sleep of 10 s with the context still valid, the method calls itself for the
// remaining 6 s. A zero or negative time does not sleep.
bool Context::sleep_for(const std::chrono::nanoseconds & nanoseconds)
{
  std::chrono::nanoseconds time_left = nanoseconds;
  {
    std::unique_lock<std::mutex> lock(interrupt_mutex_);
    auto start = std::chrono::steady_clock::now();
    // Read under the lock and compared in the predicate, so a spurious wake-up does not end the
    // wait, while a later interrupt does.
    uint64_t seen = interrupt_generation_;
    interrupt_condition_variable_.wait_for(
      lock, nanoseconds, [&] {return interrupt_generation_ != seen || !valid_.load();});
    time_left -= std::chrono::steady_clock::now() - start;
  }
  if (time_left > std::chrono::nanoseconds::zero() && this->is_valid()) {
    return sleep_for(time_left);
  }
  return this->is_valid();
}

// The counter changes under the mutex, so a sleeper cannot miss the notification between testing
// its predicate and starting to wait.
void Context::interrupt_all_sleep_for()
{
  {
    std::lock_guard<std::mutex> lock(interrupt_mutex_);
    ++interrupt_generation_;
  }
  interrupt_condition_variable_.notify_all();
}

detail::Graph & Context::graph() {return *graph_;}
detail::WakeSignal & Context::wake_signal() {return wake_signal_;}

// Handing out a shared pointer lets a caller go on using these arguments after a later init() has
// replaced them.
std::shared_ptr<const detail::RosArguments> Context::global_arguments() const
{
  std::lock_guard<std::recursive_mutex> lock(init_mutex_);
  return global_arguments_;
}

uint64_t Context::init_generation() const {return init_generation_.load();}

namespace detail
{
// Throws unless the context is valid and still in the given init round. Something created in
// generation 1 is refused once the context has been shut down and initialised again as generation
// 2. A generation of 0 skips that comparison and tests validity only.
void throw_if_context_invalid(
  Context & context, uint64_t generation, rcl_ret_t ret, const std::string & prefix)
{
  if (context.is_valid() && (generation == 0 || StandinAccess::init_generation(context) == generation)) {
    return;
  }
  rcutils_reset_error();
  RCUTILS_SET_ERROR_MSG("rcl node's context is invalid");
  rclcpp::exceptions::throw_from_rcl_error(ret, prefix);
}
}  // namespace detail

// Gives out strong pointers taken under the lock, so the caller can work on the contexts after
// g_contexts_mutex is released and none of them is destroyed meanwhile.
std::vector<Context::SharedPtr> get_contexts()
{
  std::lock_guard<std::mutex> lock(g_contexts_mutex);
  std::vector<Context::SharedPtr> contexts;
  for (const auto & weak : g_contexts) {
    if (auto context = weak.lock()) {
      contexts.push_back(context);
    }
  }
  return contexts;
}

namespace contexts
{
DefaultContext::SharedPtr get_global_default_context()
{
  // Created at the first call; initialising a function-local static is thread-safe, so concurrent
  // first calls get the same context.
  static DefaultContext::SharedPtr default_context = DefaultContext::make_shared();
  return default_context;
}
}  // namespace contexts

// ---------------------------------------------------------------------------------------------
// Signal handling: the handler only posts a semaphore; a waiter thread then shuts down every
// context initialised with shutdown_on_signal, as rclcpp does. A repeated signal is harmless.

namespace
{
sem_t g_signal_semaphore;
std::atomic_bool g_signal_handlers_installed{false};
std::atomic_bool g_signal_thread_stop{false};
std::thread g_signal_thread;
SignalHandlerOptions g_signal_handler_options = SignalHandlerOptions::None;
// The dispositions found at install time, filled in only for the signals taken over. chain() calls
// them and uninstall_signal_handlers() puts them back.
struct sigaction g_old_sigint;
struct sigaction g_old_sigterm;
std::mutex g_signal_mutex;

// Calls the previously installed handler in the form its flags ask for. SIG_DFL and SIG_IGN are
// not callable and are passed over, so a SIGINT that would end the process by default only wakes
// the waiter thread.
void chain(struct sigaction & old, int signum, siginfo_t * info, void * context)
{
  if (old.sa_flags & SA_SIGINFO) {
    if (old.sa_sigaction != nullptr) {
      old.sa_sigaction(signum, info, context);
    }
  } else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN && old.sa_handler != nullptr) {
    old.sa_handler(signum);
  }
}

void signal_handler(int signum, siginfo_t * info, void * context)
{
  if (signum == SIGINT) {
    chain(g_old_sigint, signum, info, context);
  } else if (signum == SIGTERM) {
    chain(g_old_sigterm, signum, info, context);
  }
  // sem_post() is allowed inside a signal handler, whereas locking mutexes and running shutdown
  // callbacks is not; that work is left to the waiter thread.
  sem_post(&g_signal_semaphore);
}

void signal_waiter()
{
  while (true) {
    // A wait broken off by a signal is started again; another error ends the thread.
    if (sem_wait(&g_signal_semaphore) != 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    // uninstall_signal_handlers() posts the same semaphore, so the flag decides whether a wake-up
    // means stop or a signal.
    if (g_signal_thread_stop.load()) {
      return;
    }
    for (const auto & context : get_contexts()) {
      if (context->get_init_options().shutdown_on_signal) {
        context->shutdown("signal handler");
      }
    }
  }
}
}  // namespace

// Returns false if handlers are already installed or None is asked for. The semaphore and the
// waiter thread are set up before sigaction(), because a signal may arrive as soon as the handler
// is in place.
bool install_signal_handlers(SignalHandlerOptions signal_handler_options)
{
  std::lock_guard<std::mutex> lock(g_signal_mutex);
  if (g_signal_handlers_installed.load() || signal_handler_options == SignalHandlerOptions::None) {
    return false;
  }
  sem_init(&g_signal_semaphore, 0, 0);
  g_signal_thread_stop.store(false);
  g_signal_thread = std::thread(signal_waiter);
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_sigaction = signal_handler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (signal_handler_options == SignalHandlerOptions::All ||
    signal_handler_options == SignalHandlerOptions::SigInt)
  {
    sigaction(SIGINT, &action, &g_old_sigint);
  }
  if (signal_handler_options == SignalHandlerOptions::All ||
    signal_handler_options == SignalHandlerOptions::SigTerm)
  {
    sigaction(SIGTERM, &action, &g_old_sigterm);
  }
  g_signal_handler_options = signal_handler_options;
  g_signal_handlers_installed.store(true);
  return true;
}

bool signal_handlers_installed() {return g_signal_handlers_installed.load();}

SignalHandlerOptions get_current_signal_handler_options()
{
  std::lock_guard<std::mutex> lock(g_signal_mutex);
  return g_signal_handler_options;
}

// Returns false if nothing is installed. The option stored at install time selects which signals
// get their old disposition back, since the other saved one was not filled in by that install.
bool uninstall_signal_handlers()
{
  std::lock_guard<std::mutex> lock(g_signal_mutex);
  if (!g_signal_handlers_installed.load()) {
    return false;
  }
  if (g_signal_handler_options == SignalHandlerOptions::All ||
    g_signal_handler_options == SignalHandlerOptions::SigInt)
  {
    sigaction(SIGINT, &g_old_sigint, nullptr);
  }
  if (g_signal_handler_options == SignalHandlerOptions::All ||
    g_signal_handler_options == SignalHandlerOptions::SigTerm)
  {
    sigaction(SIGTERM, &g_old_sigterm, nullptr);
  }
  // Set before the post, so that the waiter thread sees it when it wakes.
  g_signal_thread_stop.store(true);
  sem_post(&g_signal_semaphore);
  if (g_signal_thread.joinable()) {
    if (g_signal_thread.get_id() == std::this_thread::get_id()) {
      g_signal_thread.detach();
    } else {
      g_signal_thread.join();
    }
  }
  sem_destroy(&g_signal_semaphore);
  g_signal_handler_options = SignalHandlerOptions::None;
  g_signal_handlers_installed.store(false);
  return true;
}

namespace
{
// Joins the waiter thread at exit when the program never called rclcpp::shutdown().
struct SignalHandlerCleanup
{
  // This object is defined after g_signal_thread and so is destroyed before it. Destroying a
  // std::thread that is still joinable would terminate the program.
  ~SignalHandlerCleanup() {uninstall_signal_handlers();}
} g_signal_handler_cleanup;
}  // namespace

// ---------------------------------------------------------------------------------------------

void init(
  int argc, char const * const * argv, const InitOptions & init_options,
  SignalHandlerOptions signal_handler_options)
{
  // Comes first, so no signal handlers are installed if the context cannot be initialised.
  contexts::get_global_default_context()->init(argc, argv, init_options);
  install_signal_handlers(signal_handler_options);
}

std::vector<std::string> remove_ros_arguments(int argc, char const * const * argv)
{
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return detail::RosArguments::parse(args).non_ros_arguments();
}

std::vector<std::string> init_and_remove_ros_arguments(
  int argc, char const * const * argv, const InitOptions & init_options)
{
  init(argc, argv, init_options);
  return remove_ros_arguments(argc, argv);
}

bool ok(Context::SharedPtr context)
{
  if (context == nullptr) {
    context = contexts::get_global_default_context();
  }
  return context->is_valid();
}

bool shutdown(Context::SharedPtr context, const std::string & reason)
{
  auto default_context = contexts::get_global_default_context();
  if (context == nullptr) {
    context = default_context;
  }
  bool ret = context->shutdown(reason);
  // The handlers are removed even if shutdown() returned false, as when a signal has already shut
  // the default context down. Shutting down another context leaves them installed.
  if (context == default_context) {
    uninstall_signal_handlers();
  }
  return ret;
}

void on_shutdown(std::function<void()> callback, Context::SharedPtr context)
{
  if (context == nullptr) {
    context = contexts::get_global_default_context();
  }
  context->on_shutdown(callback);
}

bool sleep_for(const std::chrono::nanoseconds & nanoseconds, Context::SharedPtr context)
{
  if (context == nullptr) {
    context = contexts::get_global_default_context();
  }
  return context->sleep_for(nanoseconds);
}

}  // namespace rclcpp
