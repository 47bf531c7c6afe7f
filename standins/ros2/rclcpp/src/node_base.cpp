/*
 * Gives a node its identity: it checks the context, applies name and namespace remaps, derives the
 * full name and logger, and registers the node in the context's graph until destruction. It also
 * keeps the node's callback groups, as weak references guarded by a mutex, and wakes the context's
 * executors when a group is added. Entities are matched to a group through group_for_entity(), and
 * topic and service names are resolved with the identity and arguments fixed at construction.
 */
#include "rclcpp/node_interfaces/node_base.hpp"
#include "rclcpp/detail/standin_access.hpp"

#include <algorithm>
#include <string>

#include "rclcpp/detail/graph.hpp"
#include "rclcpp/detail/names.hpp"
#include "rclcpp/detail/ros_arguments.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/logging.hpp"
#include "rcl/error_handling.h"
#include "rcl/types.h"

namespace rclcpp
{
namespace node_interfaces
{

namespace
{
// Slashes become dots and leading dots are then stripped. The root namespace "/" shrinks to
// nothing, so its node is plain "node" with no dot in front.
std::string logger_name_for(const std::string & ns, const std::string & name)
{
  // "/a/b" + "node" -> "a.b.node", as rcl names node loggers.
  std::string result;
  for (char c : ns) {
    result.push_back(c == '/' ? '.' : c);
  }
  while (!result.empty() && result.front() == '.') {
    result.erase(result.begin());
  }
  if (!result.empty()) {
    result.push_back('.');
  }
  return result + name;
}
}  // namespace

NodeBase::NodeBase(
  const std::string & node_name,
  const std::string & namespace_,
  const rclcpp::NodeOptions & options)
: context_(options.context()),
  options_(options)
{
  // The null test must come first. Throwing here, before the node enters the graph, leaves nothing
  // to undo; the message set below is the text the exception carries.
  if (!context_ || !context_->is_valid()) {
    rcutils_reset_error();
    RCUTILS_SET_ERROR_MSG(
      "the given context is not valid, either rcl_init() was not called or rcl_shutdown() "
      "was called.");
    rclcpp::exceptions::throw_from_rcl_error(RCL_RET_NOT_INIT, "failed to initialize rcl node");
  }
  // Remembered so that later graph queries can tell whether the context was initialised again
  // since.
  init_generation_ = ::rclcpp::detail::StandinAccess::init_generation(*context_);
  // With global arguments turned off the pointer is null, and just the local rules apply below.
  global_arguments_ = options.use_global_arguments() ? ::rclcpp::detail::StandinAccess::global_arguments(*context_) : nullptr;
  local_arguments_ = std::make_shared<const ::rclcpp::detail::RosArguments>(
    ::rclcpp::detail::RosArguments::parse(options.arguments()));

  // Node name and namespace remaps: local arguments first, then global ones; the namespace
  // rule is looked up for the node's name after its own remap.
  ::rclcpp::detail::validate_node_name(node_name);
  ::rclcpp::detail::normalize_namespace(namespace_);
  // The name as given was validated above even if a remap replaces it, so a remap cannot hide a
  // bad name. The remapped result is validated again below.
  std::string name = ::rclcpp::detail::remapped_node_name(
    node_name, local_arguments_.get(), global_arguments_.get()).value_or(node_name);
  std::string ns = ::rclcpp::detail::remapped_namespace(
    name, local_arguments_.get(), global_arguments_.get()).value_or(namespace_);
  ::rclcpp::detail::validate_node_name(name);
  ns = ::rclcpp::detail::normalize_namespace(ns);
  name_ = name;
  this->namespace_ = ns;
  // The root is a special case: "/" and "node" give "/node" instead of "//node", while "/a" gives
  // "/a/node".
  fully_qualified_name_ = (this->namespace_ == "/" ? "/" : this->namespace_ + "/") + name_;
  logger_ = rclcpp::Logger(logger_name_for(this->namespace_, name_));

  // Held strongly here, while the list below holds it weakly, so the default group lasts as long
  // as the node.
  default_callback_group_ = std::make_shared<rclcpp::CallbackGroup>(
    rclcpp::CallbackGroupType::MutuallyExclusive, true);
  callback_groups_.push_back(default_callback_group_);
  auto & graph = ::rclcpp::detail::StandinAccess::graph(*context_);
  // This must run before add_node(), or the node would find its own entry. A duplicate name brings
  // a warning and is not refused.
  const auto existing = graph.node_names(init_generation_);
  if (std::find(existing.begin(), existing.end(), fully_qualified_name_) != existing.end()) {
    // What rcl says when a second node registers the same logger for /rosout.
    RCLCPP_WARN(
      rclcpp::get_logger("rcl.logging_rosout"),
      "Publisher already registered for provided node name. If this is due to multiple nodes "
      "with the same name then all logs for that logger name will go out over the existing "
      "publisher. As soon as any node with that name is destructed it will unregister the "
      "publisher, preventing any further logs for that name from being published on the "
      "rosout topic.");
  }
  // The entry is later removed by this handle, not by name, so a node with the same name keeps its
  // own entry.
  graph_handle_ = graph.add_node(fully_qualified_name_, init_generation_);
}

NodeBase::~NodeBase()
{
  ::rclcpp::detail::StandinAccess::graph(*context_).remove_node(graph_handle_);
}

const char * NodeBase::get_name() const {return name_.c_str();}
const char * NodeBase::get_namespace() const {return namespace_.c_str();}
const char * NodeBase::get_fully_qualified_name() const {return fully_qualified_name_.c_str();}
rclcpp::Context::SharedPtr NodeBase::get_context() {return context_;}

rclcpp::CallbackGroup::SharedPtr NodeBase::create_callback_group(
  rclcpp::CallbackGroupType group_type, bool automatically_add_to_executor_with_node)
{
  auto group = std::make_shared<rclcpp::CallbackGroup>(
    group_type, automatically_add_to_executor_with_node);
  {
    // The lock covers just the list; the executors are notified after it is released.
    std::lock_guard<std::mutex> lock(callback_groups_mutex_);
    callback_groups_.push_back(group);
  }
  notify_executors();
  return group;
}

rclcpp::CallbackGroup::SharedPtr NodeBase::get_default_callback_group()
{
  return default_callback_group_;
}

// The group must not be null: an expired entry also locks to null and would compare equal.
// group_for_entity() deals with null before calling this.
bool NodeBase::callback_group_in_node(rclcpp::CallbackGroup::SharedPtr group)
{
  std::lock_guard<std::mutex> lock(callback_groups_mutex_);
  for (const auto & weak : callback_groups_) {
    if (weak.lock() == group) {
      return true;
    }
  }
  return false;
}

void NodeBase::for_each_callback_group(const CallbackGroupFunction & func)
{
  // Live groups are copied out first and func runs without the mutex, which is not recursive. func
  // may therefore create a group or call callback_group_in_node() without deadlock, and the copies
  // keep the groups alive meanwhile.
  std::vector<rclcpp::CallbackGroup::SharedPtr> groups;
  {
    std::lock_guard<std::mutex> lock(callback_groups_mutex_);
    for (const auto & weak : callback_groups_) {
      if (auto group = weak.lock()) {
        groups.push_back(group);
      }
    }
  }
  for (const auto & group : groups) {
    func(group);
  }
}

std::atomic_bool & NodeBase::get_associated_with_executor_atomic()
{
  return associated_with_executor_;
}

bool NodeBase::get_use_intra_process_default() const {return options_.use_intra_process_comms();}

bool NodeBase::get_enable_topic_statistics_default() const
{
  return options_.enable_topic_statistics();
}

std::string NodeBase::resolve_topic_or_service_name(
  const std::string & name, bool is_service, bool only_expand) const
{
  // Expansion alone takes no arguments object, so remap rules have no say; full resolution passes
  // both the local and the global ones.
  if (only_expand) {
    return ::rclcpp::detail::expand_topic_or_service_name(name, name_, namespace_, is_service);
  }
  return ::rclcpp::detail::resolve_name(
    name, name_, namespace_, local_arguments_.get(), global_arguments_.get(), is_service);
}

// The signal belongs to the context, so it is not limited to the executor that spins this node.
void NodeBase::notify_executors()
{
  ::rclcpp::detail::StandinAccess::wake_signal(*context_).notify();
}

// Null stands for the default group. entity_kind just completes the message, as in "Cannot create
// timer, group not in node."
rclcpp::CallbackGroup::SharedPtr NodeBase::group_for_entity(
  const rclcpp::CallbackGroup::SharedPtr & group, const char * entity_kind)
{
  if (!group) {
    return default_callback_group_;
  }
  if (!callback_group_in_node(group)) {
    throw std::runtime_error(std::string("Cannot create ") + entity_kind + ", group not in node.");
  }
  return group;
}

}  // namespace node_interfaces
}  // namespace rclcpp
