/*
 * Runs the ready callbacks of the nodes and callback groups added to an executor. collect_ready()
 * asks the owned groups for work and fills pending_, take_from_pending() claims an entry together
 * with its group, and execute_any_executable() runs it and releases the group.
 * get_next_executable() adds a timed wait that the context's wake signal can end early.
 * wait_mutex_ covers collecting, taking and waiting but is not held while a callback runs;
 * nodes_mutex_ guards the lists of nodes and groups. The single-threaded and multi-threaded
 * executors and the free spin functions build on these steps.
 */
#include "rclcpp/executor.hpp"
#include "rclcpp/detail/standin_access.hpp"

#include <algorithm>
#include <thread>

#include "rclcpp/executors.hpp"
#include "rclcpp/executors/multi_threaded_executor.hpp"
#include "rclcpp/executors/single_threaded_executor.hpp"

namespace rclcpp
{

Executor::Executor(const rclcpp::ExecutorOptions & options)
: spinning(false), context_(options.context)
{
  if (!context_) {
    throw std::invalid_argument("context cannot be null");
  }
}

// Releases what is still associated, so that the nodes and groups can be added to another
// executor. Those already destroyed are skipped.
Executor::~Executor()
{
  std::lock_guard<std::mutex> lock(nodes_mutex_);
  for (auto & weak : weak_nodes_) {
    if (auto node = weak.lock()) {
      node->for_each_callback_group(
        [this](const rclcpp::CallbackGroup::SharedPtr & group) {
          // Set anew for each group, because a failed compare_exchange_strong() overwrites it with
          // the actual owner. The exchange leaves groups of other executors alone.
          const void * self = this;
          if (group->owning_executor().compare_exchange_strong(self, nullptr)) {
            group->get_associated_with_executor_atomic().store(false);
          }
        });
      node->get_associated_with_executor_atomic().store(false);
    }
  }
  for (auto & weak : manual_groups_) {
    if (auto group = weak.lock()) {
      const void * self = this;
      if (group->owning_executor().compare_exchange_strong(self, nullptr)) {
        group->get_associated_with_executor_atomic().store(false);
      }
    }
  }
}

void Executor::add_callback_group(
  rclcpp::CallbackGroup::SharedPtr group_ptr,
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr /*node_ptr*/,
  bool notify)
{
  // Test and set in one atomic step, so of two executors adding the same group at once only one
  // succeeds and the other throws.
  if (group_ptr->get_associated_with_executor_atomic().exchange(true)) {
    throw std::runtime_error("Callback group has already been added to an executor.");
  }
  group_ptr->owning_executor().store(this);
  {
    std::lock_guard<std::mutex> lock(nodes_mutex_);
    manual_groups_.push_back(group_ptr);
  }
  // Wakes a waiting executor, which then collects again with the new group included.
  if (notify) {
    ::rclcpp::detail::StandinAccess::wake_signal(*context_).notify();
  }
}

std::vector<rclcpp::CallbackGroup::WeakPtr> Executor::get_all_callback_groups()
{
  std::vector<rclcpp::CallbackGroup::WeakPtr> groups;
  for (const auto & group : owned_groups()) {
    groups.push_back(group);
  }
  return groups;
}

std::vector<rclcpp::CallbackGroup::WeakPtr> Executor::get_manually_added_callback_groups()
{
  std::lock_guard<std::mutex> lock(nodes_mutex_);
  return manual_groups_;
}

std::vector<rclcpp::CallbackGroup::WeakPtr>
Executor::get_automatically_added_callback_groups_from_nodes()
{
  std::vector<rclcpp::CallbackGroup::WeakPtr> groups;
  for (const auto & node : live_nodes()) {
    node->for_each_callback_group(
      [&](const rclcpp::CallbackGroup::SharedPtr & group) {
        // Both tests are needed: a node can also have groups that belong to another executor, or
        // that are meant to be added by hand.
        if (group->owning_executor().load() == this &&
        group->automatically_add_to_executor_with_node())
        {
          groups.push_back(group);
        }
      });
  }
  return groups;
}

// Works only for groups added by add_callback_group(); one that came with its node is not in
// manual_groups_, and removing it here throws.
void Executor::remove_callback_group(rclcpp::CallbackGroup::SharedPtr group_ptr, bool notify)
{
  {
    std::lock_guard<std::mutex> lock(nodes_mutex_);
    auto it = std::find_if(
      manual_groups_.begin(), manual_groups_.end(),
      [&](const rclcpp::CallbackGroup::WeakPtr & w) {return w.lock() == group_ptr;});
    if (it == manual_groups_.end()) {
      throw std::runtime_error("Callback group needs to be associated with executor.");
    }
    manual_groups_.erase(it);
  }
  group_ptr->owning_executor().store(nullptr);
  group_ptr->get_associated_with_executor_atomic().store(false);
  if (notify) {
    ::rclcpp::detail::StandinAccess::wake_signal(*context_).notify();
  }
}

// May be repeated for the same node: groups that already have an executor are left as they are,
// and only new ones are claimed.
void Executor::associate_node_groups(
  const rclcpp::node_interfaces::NodeBaseInterface::SharedPtr & node)
{
  node->for_each_callback_group(
    [this](const rclcpp::CallbackGroup::SharedPtr & group) {
      if (!group->automatically_add_to_executor_with_node()) {
        return;
      }
      if (!group->get_associated_with_executor_atomic().exchange(true)) {
        group->owning_executor().store(this);
      }
    });
}

// Throws if the node already belongs to an executor, this one included. The groups are claimed
// before the node is listed.
void Executor::add_node(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify)
{
  if (node_ptr->get_associated_with_executor_atomic().exchange(true)) {
    throw std::runtime_error(
            std::string("Node '") + node_ptr->get_fully_qualified_name() +
            "' has already been added to an executor.");
  }
  associate_node_groups(node_ptr);
  {
    std::lock_guard<std::mutex> lock(nodes_mutex_);
    weak_nodes_.push_back(node_ptr);
  }
  if (notify) {
    ::rclcpp::detail::StandinAccess::wake_signal(*context_).notify();
  }
}

void Executor::add_node(std::shared_ptr<rclcpp::Node> node_ptr, bool notify)
{
  add_node(node_ptr->get_node_base_interface(), notify);
}

void Executor::remove_node(
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify)
{
  {
    std::lock_guard<std::mutex> lock(nodes_mutex_);
    auto it = std::find_if(
      weak_nodes_.begin(), weak_nodes_.end(),
      [&](const rclcpp::node_interfaces::NodeBaseInterface::WeakPtr & w) {
        return w.lock() == node_ptr;
      });
    if (it == weak_nodes_.end()) {
      throw std::runtime_error("Node needs to be associated with an executor.");
    }
    weak_nodes_.erase(it);
  }
  node_ptr->for_each_callback_group(
    [this](const rclcpp::CallbackGroup::SharedPtr & group) {
      // Groups that are not added with the node keep their association when the node is removed.
      if (!group->automatically_add_to_executor_with_node()) {
        return;
      }
      const void * self = this;
      if (group->owning_executor().compare_exchange_strong(self, nullptr)) {
        group->get_associated_with_executor_atomic().store(false);
      }
    });
  node_ptr->get_associated_with_executor_atomic().store(false);
  if (notify) {
    ::rclcpp::detail::StandinAccess::wake_signal(*context_).notify();
  }
}

void Executor::remove_node(std::shared_ptr<rclcpp::Node> node_ptr, bool notify)
{
  remove_node(node_ptr->get_node_base_interface(), notify);
}

// Returns strong pointers, so the nodes stay alive while the caller goes through them without
// holding nodes_mutex_.
std::vector<rclcpp::node_interfaces::NodeBaseInterface::SharedPtr> Executor::live_nodes()
{
  std::vector<rclcpp::node_interfaces::NodeBaseInterface::SharedPtr> nodes;
  std::lock_guard<std::mutex> lock(nodes_mutex_);
  for (const auto & weak : weak_nodes_) {
    if (auto node = weak.lock()) {
      nodes.push_back(node);
    }
  }
  return nodes;
}

// The helpers called here lock nodes_mutex_, which is not recursive, so the caller must not hold
// it.
std::vector<rclcpp::CallbackGroup::SharedPtr> Executor::owned_groups()
{
  // Groups created after their node was added join this executor now.
  for (const auto & node : live_nodes()) {
    associate_node_groups(node);
  }
  std::vector<rclcpp::CallbackGroup::SharedPtr> groups;
  for (const auto & listing :
    {get_manually_added_callback_groups(), get_automatically_added_callback_groups_from_nodes()})
  {
    for (const auto & weak : listing) {
      if (auto group = weak.lock()) {
        groups.push_back(group);
      }
    }
  }
  return groups;
}

// Replaces pending_ with the entities that have work now, and returns the earliest time at which
// one of the examined entities becomes ready, or nothing if none has such a time. With timers due
// in 30 ms and 10 ms it returns the latter. The callers hold wait_mutex_.
std::optional<std::chrono::steady_clock::time_point> Executor::collect_ready()
{
  std::optional<std::chrono::steady_clock::time_point> earliest;
  std::vector<std::pair<std::shared_ptr<detail::Executable>, rclcpp::CallbackGroup::SharedPtr>> ready;
  for (const auto & group : owned_groups()) {
    std::vector<std::shared_ptr<detail::Executable>> executables;
    group->collect_executables(executables);
    // A busy mutually exclusive group is looked at again when it is released (which wakes
    // the executor); its timers must not make the wait spin meanwhile.
    if (!group->can_be_taken_from().load()) {
      continue;
    }
    for (const auto & executable : executables) {
      if (auto when = executable->next_ready_time()) {
        if (!earliest || *when < *earliest) {
          earliest = when;
        }
      }
      if (executable->is_work_ready()) {
        ready.emplace_back(executable, group);
      }
    }
  }
  // Orders by kind across all groups; being stable, the sort keeps the order of collection within
  // a kind.
  std::stable_sort(
    ready.begin(), ready.end(),
    [](const auto & a, const auto & b) {
      return a.first->executable_kind() < b.first->executable_kind();
    });
  pending_.clear();
  for (auto & entry : ready) {
    pending_.push_back(Pending{entry.first, entry.second});
  }
  return earliest;
}

// Takes entries from the front until one yields work. On success a mutually exclusive group stays
// claimed, so the caller must pass the result to execute_any_executable(), which releases the
// group; otherwise none of its callbacks would run again.
bool Executor::take_from_pending(AnyExecutable & any_executable)
{
  while (!pending_.empty()) {
    Pending entry = pending_.front();
    pending_.pop_front();
    auto executable = entry.executable.lock();
    auto group = entry.callback_group.lock();
    // pending_ holds weak pointers, so an entity or group destroyed since the collection is
    // dropped here.
    if (!executable || !group) {
      continue;
    }
    if (group->type() == rclcpp::CallbackGroupType::MutuallyExclusive) {
      bool expected = true;
      // The group is claimed before the work is taken, so an entity of a busy group keeps its work
      // for a later collection.
      if (!group->can_be_taken_from().compare_exchange_strong(expected, false)) {
        continue;  // another thread runs a callback of this group; it is collected again later
      }
      auto work = executable->take_ready_work();
      // The work may be gone since the collection. The claim must then be undone, or the group
      // would stay blocked.
      if (!work) {
        group->can_be_taken_from().store(true);
        continue;
      }
      any_executable = AnyExecutable{executable, group, std::move(work)};
      return true;
    }
    auto work = executable->take_ready_work();
    if (work) {
      any_executable = AnyExecutable{executable, group, std::move(work)};
      return true;
    }
  }
  return false;
}

bool Executor::get_next_ready_executable(AnyExecutable & any_executable)
{
  return take_from_pending(any_executable);
}

// A negative timeout waits without limit, and a timeout of 0 looks once without waiting. Returns
// false on timeout, cancel or shutdown. wait_mutex_ is held during the wait too, so with several
// threads one waits and the others queue for the mutex.
bool Executor::get_next_executable(AnyExecutable & any_executable, std::chrono::nanoseconds timeout)
{
  std::unique_lock<std::mutex> lock(wait_mutex_);
  const bool forever = timeout < std::chrono::nanoseconds::zero();
  const auto deadline = forever ? std::chrono::steady_clock::time_point::max() :
    std::chrono::steady_clock::now() + timeout;
  while (rclcpp::ok(context_) && spinning.load()) {
    if (take_from_pending(any_executable)) {
      return true;
    }
    auto & wake = ::rclcpp::detail::StandinAccess::wake_signal(*context_);
    // Read before collecting, so work that arrives during the collection gives a newer generation
    // than the one handed to the wait below.
    uint64_t seen = wake.generation();
    // A cancel() or shutdown that landed before `seen` was read has already notified:
    // look again, or the wait below would sleep through it.
    if (!rclcpp::ok(context_) || !spinning.load()) {
      break;
    }
    auto next_timer = collect_ready();
    if (!pending_.empty()) {
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    // Checked after the collection, so that even a timeout of 0 finds work that is ready now.
    if (now >= deadline) {
      return false;
    }
    auto wait_until = deadline;
    // Sleeps until the deadline or the next timer, whichever is first: with 100 ms left and a
    // timer due in 40 ms, it wakes after 40 ms and collects again.
    if (next_timer && *next_timer < wait_until) {
      wait_until = *next_timer;
    }
    wake.wait_until(seen, wait_until);
  }
  return false;
}

// Runs the work without wait_mutex_, so other threads can fetch and run callbacks meanwhile.
void Executor::execute_any_executable(AnyExecutable & any_executable)
{
  struct Release
  {
    AnyExecutable & exec;
    rclcpp::Context::SharedPtr & context;
    // As a destructor this also runs when the callback throws. The group is released before the
    // notification, so that the woken executor finds it free.
    ~Release()
    {
      if (exec.callback_group &&
        exec.callback_group->type() == rclcpp::CallbackGroupType::MutuallyExclusive)
      {
        exec.callback_group->can_be_taken_from().store(true);
      }
      ::rclcpp::detail::StandinAccess::wake_signal(*context).notify();
    }
  } release{any_executable, context_};
  any_executable.work();
}

void Executor::spin_node_once_nanoseconds(
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node, std::chrono::nanoseconds timeout)
{
  // No notification is needed, since this same thread does the spinning next.
  this->add_node(node, false);
  try {
    spin_once(timeout);
  } catch (...) {
    // Without this the node would stay marked as associated after an exception, and the next
    // add_node() for it would throw.
    this->remove_node(node, false);
    throw;
  }
  this->remove_node(node, false);
}

void Executor::spin_node_some(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node)
{
  this->add_node(node, false);
  try {
    spin_some();
  } catch (...) {
    this->remove_node(node, false);
    throw;
  }
  this->remove_node(node, false);
}

void Executor::spin_node_some(std::shared_ptr<rclcpp::Node> node)
{
  spin_node_some(node->get_node_base_interface());
}

void Executor::spin_some(std::chrono::nanoseconds max_duration)
{
  spin_some_impl(max_duration, false);
}

// Unlike spin_some(), which takes 0 as no time limit, this needs a positive duration, because
// collecting until nothing is ready might not end.
void Executor::spin_all(std::chrono::nanoseconds max_duration)
{
  if (max_duration <= std::chrono::nanoseconds::zero()) {
    throw std::invalid_argument("max_duration must be positive");
  }
  spin_some_impl(max_duration, true);
}

void Executor::spin_some_impl(std::chrono::nanoseconds max_duration, bool exhaustive)
{
  auto start = std::chrono::steady_clock::now();
  // Tested between callbacks only, so a running one is not cut short. With a limit of 10 ms and
  // callbacks of 4 ms, they start at 0, 4 and 8 ms and the loop ends at 12 ms.
  auto max_duration_not_elapsed = [max_duration, start]() {
      if (std::chrono::nanoseconds(0) == max_duration) {
        return true;
      }
      return std::chrono::steady_clock::now() - start < max_duration;
    };
  SpinningGuard guard(spinning, "spin_some()");

  // One collection of what is ready now; each entity in it gets one turn. When exhaustive,
  // collect again until nothing is ready.
  bool collected = false;
  while (rclcpp::ok(context_) && spinning.load() && max_duration_not_elapsed()) {
    AnyExecutable any_exec;
    bool got = false;
    {
      std::lock_guard<std::mutex> lock(wait_mutex_);
      // The first pass always collects afresh, which also discards entries left in pending_ by an
      // earlier spin.
      if (!collected) {
        collect_ready();
        collected = true;
      }
      got = get_next_ready_executable(any_exec);
    }
    if (got) {
      execute_any_executable(any_exec);
      continue;
    }
    // The single collection is used up, so work that became ready in the meantime is left for the
    // next call.
    if (!exhaustive) {
      break;
    }
    std::lock_guard<std::mutex> lock(wait_mutex_);
    collect_ready();
    if (pending_.empty()) {
      break;
    }
  }
}

// Runs at most one callback, or none if the timeout passes first.
void Executor::spin_once_impl(std::chrono::nanoseconds timeout)
{
  AnyExecutable any_exec;
  if (get_next_executable(any_exec, timeout)) {
    execute_any_executable(any_exec);
  }
}

void Executor::spin_once(std::chrono::nanoseconds timeout)
{
  SpinningGuard guard(spinning, "spin_once()");
  spin_once_impl(timeout);
}

// The flag is cleared before the notification, so a woken thread sees it and leaves its loop. A
// callback that is already running finishes first.
void Executor::cancel()
{
  spinning.store(false);
  ::rclcpp::detail::StandinAccess::wake_signal(*context_).notify();
}

namespace executors
{

SingleThreadedExecutor::SingleThreadedExecutor(const rclcpp::ExecutorOptions & options)
: rclcpp::Executor(options) {}

SingleThreadedExecutor::~SingleThreadedExecutor() = default;

void SingleThreadedExecutor::spin()
{
  SpinningGuard guard(spinning, "spin()");
  while (rclcpp::ok(this->context_) && spinning.load()) {
    AnyExecutable any_executable;
    // The negative timeout waits until there is work; false then means cancel or shutdown, which
    // the loop condition picks up.
    if (get_next_executable(any_executable, std::chrono::nanoseconds(-1))) {
      execute_any_executable(any_executable);
    }
  }
}

MultiThreadedExecutor::MultiThreadedExecutor(
  const rclcpp::ExecutorOptions & options,
  size_t number_of_threads,
  bool yield_before_execute,
  std::chrono::nanoseconds next_exec_timeout)
: rclcpp::Executor(options),
  yield_before_execute_(yield_before_execute),
  next_exec_timeout_(next_exec_timeout)
{
  // hardware_concurrency() may return 0, so the automatic choice is at least 2. An explicit count
  // of 1 is kept.
  number_of_threads_ = number_of_threads > 0 ?
    number_of_threads : std::max(std::thread::hardware_concurrency(), 2U);
}

MultiThreadedExecutor::~MultiThreadedExecutor() = default;

void MultiThreadedExecutor::spin()
{
  SpinningGuard guard(spinning, "spin()");
  std::vector<std::thread> threads;
  // The calling thread is one of the workers: for a count of 4, three threads are started with
  // numbers 0 to 2 and the caller runs as number 3.
  for (size_t i = 0; i + 1 < number_of_threads_; ++i) {
    threads.emplace_back([this, i] {run(i);});
  }
  try {
    run(number_of_threads_ - 1);
  } catch (...) {
    // The other workers must be told to stop and be joined before the exception goes on, because
    // destroying a joinable std::thread terminates the program.
    spinning.store(false);
    ::rclcpp::detail::StandinAccess::wake_signal(*context_).notify();
    for (auto & thread : threads) {
      thread.join();
    }
    throw;
  }
  for (auto & thread : threads) {
    thread.join();
  }
}

size_t MultiThreadedExecutor::get_number_of_threads() {return number_of_threads_;}

void MultiThreadedExecutor::run(size_t /*this_thread_number*/)
{
  while (rclcpp::ok(this->context_) && spinning.load()) {
    AnyExecutable any_exec;
    if (!get_next_executable(any_exec, next_exec_timeout_)) {
      // A timeout is no reason to stop; the loop condition decides whether to try again.
      continue;
    }
    if (yield_before_execute_) {
      std::this_thread::yield();
    }
    execute_any_executable(any_exec);
  }
}

}  // namespace executors

void spin_some(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr)
{
  rclcpp::ExecutorOptions options;
  // The executor must use the node's own context, since its loops check that context for shutdown
  // and wait on its wake signal.
  options.context = node_ptr->get_context();
  rclcpp::executors::SingleThreadedExecutor exec(options);
  exec.spin_node_some(node_ptr);
}

void spin_some(rclcpp::Node::SharedPtr node_ptr)
{
  rclcpp::spin_some(node_ptr->get_node_base_interface());
}

// Blocks until the node's context is shut down. If a callback throws, remove_node() is skipped and
// the executor's destructor releases the node.
void spin(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr)
{
  rclcpp::ExecutorOptions options;
  options.context = node_ptr->get_context();
  rclcpp::executors::SingleThreadedExecutor exec(options);
  exec.add_node(node_ptr);
  exec.spin();
  exec.remove_node(node_ptr);
}

void spin(rclcpp::Node::SharedPtr node_ptr)
{
  rclcpp::spin(node_ptr->get_node_base_interface());
}

}  // namespace rclcpp
