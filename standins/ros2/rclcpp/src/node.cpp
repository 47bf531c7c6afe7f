/*
 * Assembles a node from one NodeBase, a facets object that serves the other node interfaces over
 * it, a parameter store and a time source. Node itself mostly forwards: a timer, subscription,
 * client or service goes through the facets into a callback group, after which the executors are
 * woken. Graph queries first check that the context is still the one the node was made under. The
 * use_sim_time parameter drives the time source through a hook that the parameter store calls
 * after a successful set. The constructor relies on a fixed order: base, facets, parameters, time
 * source, then the hook.
 */
#include "rclcpp/node.hpp"
#include "rclcpp/detail/standin_access.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rclcpp/detail/graph.hpp"
#include "rclcpp/detail/ros_arguments.hpp"
#include "rclcpp/executors/single_threaded_executor.hpp"
#include "rclcpp/node_interfaces/node_parameters.hpp"
#include "rcutils/error_handling.h"
#include "rosgraph_msgs/msg/clock.hpp"

namespace rclcpp
{
namespace detail
{

/// The node's clock, graph, logging, timers, topics, services and waitables faces, all over one
/// NodeBase. The action servers and clients made from node interfaces reach the topics and
/// services of the node through its waitables face (see rclcpp_action/create_server.hpp).
class NodeFacets : public node_interfaces::NodeClockInterface,
  public node_interfaces::NodeGraphInterface,
  public node_interfaces::NodeLoggingInterface,
  public node_interfaces::NodeTimersInterface,
  public node_interfaces::NodeTopicsInterface,
  public node_interfaces::NodeServicesInterface,
  public node_interfaces::NodeWaitablesInterface
{
public:
  // The body reads base_ rather than base, because the argument has been moved from by then. base_
  // is declared ahead of clock_, so it is ready first.
  explicit NodeFacets(std::shared_ptr<node_interfaces::NodeBase> base)
  : base_(std::move(base)), clock_(std::make_shared<rclcpp::Clock>(RCL_ROS_TIME))
  {
    ::rclcpp::detail::StandinAccess::add_wake_context(*clock_, base_->get_context());
  }

  // Clock
  rclcpp::Clock::SharedPtr get_clock() override {return clock_;}
  // This is the same clock object the time source steps, so a holder of the pointer sees simulated
  // time switch on and off.
  rclcpp::Clock::ConstSharedPtr get_clock() const override {return clock_;}

  // Graph
  std::map<std::string, std::vector<std::string>>
  get_topic_names_and_types(bool /*no_demangle*/) const override
  {
    // The check comes first, so a node with a dead context throws before the graph is read. The
    // text passed in becomes the start of the exception message.
    check_graph_query("failed to get topic names and types: ");
    return ::rclcpp::detail::StandinAccess::graph(*base_->get_context()).topic_names_and_types();
  }
  std::map<std::string, std::vector<std::string>> get_service_names_and_types() const override
  {
    check_graph_query("failed to get service names and types: ");
    return ::rclcpp::detail::StandinAccess::graph(*base_->get_context()).service_names_and_types();
  }
  std::vector<std::string> get_node_names() const override
  {
    check_graph_query("failed to get node names: ");
    // The generation limits the answer to nodes of one initialisation of the context. After the
    // check above it equals the context's current generation.
    return ::rclcpp::detail::StandinAccess::graph(*base_->get_context()).node_names(base_->init_generation());
  }
  size_t count_publishers(const std::string & topic_name) const override
  {
    check_graph_query("could not count publishers: ");
    // The name is resolved against this node's name, namespace and remap arguments first, so the
    // count is taken for the name the node would really use.
    return ::rclcpp::detail::StandinAccess::graph(*base_->get_context()).count_publishers(
      base_->resolve_topic_or_service_name(topic_name, false));
  }
  size_t count_subscribers(const std::string & topic_name) const override
  {
    check_graph_query("could not count subscribers: ");
    return ::rclcpp::detail::StandinAccess::graph(*base_->get_context()).count_subscribers(
      base_->resolve_topic_or_service_name(topic_name, false));
  }

  // Logging
  rclcpp::Logger get_logger() const override {return base_->get_logger();}
  // The pointer leads into a member string, not into the temporary Logger that get_logger()
  // returns, so it stays valid as long as this object lives.
  const char * get_logger_name() const override {return logger_name_storage().c_str();}

  // Timers
  void add_timer(
    rclcpp::TimerBase::SharedPtr timer, rclcpp::CallbackGroup::SharedPtr callback_group) override
  {
    // group_for_entity swaps a null group for the node's default one and throws for a group of
    // another node, so nothing is added on failure. The wake-up comes after the add, so an
    // executor that looks again finds the timer.
    base_->group_for_entity(callback_group, "timer")->add_executable(timer);
    base_->notify_executors();
  }

  // Topics
  void add_publisher(
    rclcpp::PublisherBase::SharedPtr /*publisher*/,
    rclcpp::CallbackGroup::SharedPtr callback_group) override
  {
    // A publisher has no callback to execute here, so it joins no group. The call is made just for
    // its exception when the group does not belong to the node; a null group needs no check.
    if (callback_group) {
      base_->group_for_entity(callback_group, "publisher");
    }
  }
  void add_subscription(
    rclcpp::SubscriptionBase::SharedPtr subscription,
    rclcpp::CallbackGroup::SharedPtr callback_group) override
  {
    // Same order as for timers: check the group, add the entity, then wake the executors. An
    // executor woken before the add could go back to waiting without seeing the subscription.
    base_->group_for_entity(callback_group, "subscription")->add_executable(subscription);
    base_->notify_executors();
  }
  node_interfaces::NodeBaseInterface * get_node_base_interface() const override
  {
    // The pointer is not owned by the caller. It is good as long as this object, or another holder
    // of the NodeBase, is alive.
    return base_.get();
  }
  node_interfaces::NodeTimersInterface * get_node_timers_interface() const override
  {
    // The getter is const but hands out a mutable interface, hence the cast. The result points at
    // this same object.
    return const_cast<NodeFacets *>(this);
  }
  std::string resolve_topic_name(const std::string & name, bool only_expand) const override
  {
    // The false marks a topic name; services pass true, so each kind is resolved by its own rules.
    return base_->resolve_topic_or_service_name(name, false, only_expand);
  }

  // Services
  void add_client(
    rclcpp::ClientBase::SharedPtr client, rclcpp::CallbackGroup::SharedPtr callback_group) override
  {
    base_->group_for_entity(callback_group, "client")->add_executable(client);
    base_->notify_executors();
  }
  void add_service(
    rclcpp::ServiceBase::SharedPtr service, rclcpp::CallbackGroup::SharedPtr callback_group) override
  {
    base_->group_for_entity(callback_group, "service")->add_executable(service);
    base_->notify_executors();
  }
  std::string resolve_service_name(const std::string & name, bool only_expand) const override
  {
    return base_->resolve_topic_or_service_name(name, true, only_expand);
  }

private:
  // rcl refuses a graph query on a node whose context has shut down (or was initialised again
  // since the node was made), and rclcpp throws std::runtime_error with its own prefix and
  // rcl's error text.
  void check_graph_query(const char * failure) const
  {
    // Validity alone is not enough. A node made under generation 1 is refused once the context
    // reports generation 2, although is_valid() is true again by then.
    Context & context = *base_->get_context();
    if (context.is_valid() &&
      ::rclcpp::detail::StandinAccess::init_generation(context) == base_->init_generation())
    {
      return;
    }
    // Any older error text is cleared before the new one is set. The text is copied into a
    // std::string before the second reset wipes it, and that reset leaves no stale error for the
    // next rcl call on this thread.
    rcutils_reset_error();
    RCUTILS_SET_ERROR_MSG("rcl node's context is invalid");
    std::string text = std::string(failure) + rcutils_get_error_string().str;
    rcutils_reset_error();
    throw std::runtime_error(text);
  }

  // Fills the cached name on first use. call_once lets several threads ask at once through const
  // methods, and since the string does not change afterwards, pointers from c_str() stay valid. A
  // null logger name is stored as an empty string.
  const std::string & logger_name_storage() const
  {
    std::call_once(
      logger_name_once_, [this] {
        const char * name = base_->get_logger().get_name();
        logger_name_ = name ? name : "";
      });
    return logger_name_;
  }

  // Shared ownership: an interface pointer handed out by the node keeps the facets, and through
  // them the NodeBase, alive.
  std::shared_ptr<node_interfaces::NodeBase> base_;
  rclcpp::Clock::SharedPtr clock_;
  // Mutable, because the name is filled in from const getters.
  mutable std::once_flag logger_name_once_;
  mutable std::string logger_name_;
};

/// Drives the node's ROS clock from /clock while `use_sim_time` is true. Like rclcpp's clock
/// thread, it spins its own executor, so simulated time advances whatever the node's executor
/// is doing.
class NodeTimeSource
{
public:
  // topics is kept as a plain pointer, so its owner must outlive any call to enable(). Nothing
  // starts here: the clock is untouched until enable().
  NodeTimeSource(
    std::shared_ptr<node_interfaces::NodeBase> base,
    rclcpp::Clock::SharedPtr clock,
    node_interfaces::NodeTopicsInterface * topics)
  : base_(std::move(base)), clock_(std::move(clock)), topics_(topics) {}

  // A joinable std::thread must not be destroyed, so the thread is stopped and joined first. This
  // does no harm when the source was not enabled.
  ~NodeTimeSource() {disable();}

  // Switches the clock to simulated time, then builds the group, subscription, executor and thread
  // in that order, each needing the one before. A second call while enabled does nothing, so
  // setting use_sim_time to true twice starts one thread.
  void enable()
  {
    if (subscription_) {
      return;
    }
    // Simulated time starts at 0 until the first /clock; enabled again, it resumes at the
    // last /clock received. As in rclcpp, the switch happens at the ROS time left by the last
    // switch off (0), and the clock then steps to the resumed time.
    ::rclcpp::detail::StandinAccess::set_ros_time_override_active(*clock_, true);
    ::rclcpp::detail::StandinAccess::set_ros_time_override(*clock_, last_clock_ns_->load());
    // The false keeps the group out of the node's own executor. It is added by hand to the private
    // executor below, which is what lets time advance while the node's executor is busy or not
    // spinning.
    group_ = base_->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive, false);
    rclcpp::AnySubscriptionCallback<rosgraph_msgs::msg::Clock> callback;
    // The callback captures shared pointers instead of this, so it does not depend on the lifetime
    // of the time source.
    auto clock = clock_;
    auto last_clock_ns = last_clock_ns_;
    callback.set(
      [clock, last_clock_ns](std::shared_ptr<const rosgraph_msgs::msg::Clock> msg) {
        // Seconds and nanoseconds are joined into one count: 5 s and 250000000 ns give 5250000000.
        // It is remembered before the clock is set, so that a later enable() can resume from it.
        const int64_t ns = rclcpp::Time(msg->clock).nanoseconds();
        last_clock_ns->store(ns);
        ::rclcpp::detail::StandinAccess::set_ros_time_override(*clock, ns);
      });
    rclcpp::SubscriptionOptions options;
    options.callback_group = group_;
    subscription_ = std::make_shared<rclcpp::Subscription<rosgraph_msgs::msg::Clock>>(
      base_.get(), "/clock", rclcpp::ClockQoS(), std::move(callback), options);
    // The facets accept this group because create_callback_group() above registered it with the
    // same NodeBase.
    topics_->add_subscription(subscription_, group_);
    rclcpp::ExecutorOptions executor_options;
    // The executor has to share the node's context; left alone, the options would name the default
    // context, which may be a different one.
    executor_options.context = base_->get_context();
    executor_ = std::make_shared<rclcpp::executors::SingleThreadedExecutor>(executor_options);
    executor_->add_callback_group(group_, base_);
    // Spun in short turns: a cancel() that lands before a spin() starts would be lost.
    stop_ = false;
    // stop_ is already false at this point; left true by an earlier disable(), it would end the
    // new thread at once. The lambda holds its own reference to the executor but reads stop_
    // through this, so the thread must be joined before the object goes away.
    thread_ = std::thread(
      [executor = executor_, this] {
        // The flag is read between turns. With no message to handle, a turn lasts at most about 20
        // ms, so a stop request is noticed soon even if the cancel() is lost.
        while (!stop_.load()) {
          executor->spin_once(std::chrono::milliseconds(20));
        }
      });
  }

  void disable()
  {
    // The flag is set before cancel(), so that a thread woken by cancel() leaves the loop instead
    // of starting another turn. The join comes before the resets, so the thread is no longer
    // spinning when its executor and subscription are released.
    stop_ = true;
    if (executor_) {
      executor_->cancel();
    }
    // False when enable() has not run or the thread was joined already, which makes repeated calls
    // harmless.
    if (thread_.joinable()) {
      thread_.join();
    }
    executor_.reset();
    // An empty subscription_ is also what lets enable() start everything again.
    subscription_.reset();
    // NodeBase keeps its groups as weak references, so once nothing else holds this one, it drops
    // out of the node's list of live groups.
    group_.reset();
    // Switched off, the clock's ROS time is set back to 0, as rclcpp does.
    if (clock_->ros_time_is_active()) {
      ::rclcpp::detail::StandinAccess::set_ros_time_override_active(*clock_, false);
      ::rclcpp::detail::StandinAccess::set_ros_time_override(*clock_, 0);
    }
  }

private:
  std::shared_ptr<node_interfaces::NodeBase> base_;
  rclcpp::Clock::SharedPtr clock_;
  // Not owned. Node passes its own topics interface and releases the time source before its other
  // members are destroyed.
  node_interfaces::NodeTopicsInterface * topics_;
  rclcpp::CallbackGroup::SharedPtr group_;
  // Doubles as the "enabled" mark that enable() tests.
  rclcpp::SubscriptionBase::SharedPtr subscription_;
  std::shared_ptr<rclcpp::executors::SingleThreadedExecutor> executor_;
  std::thread thread_;
  // The last /clock received; the subscription's callback keeps it alive on its own thread.
  std::shared_ptr<std::atomic<int64_t>> last_clock_ns_ = std::make_shared<std::atomic<int64_t>>(0);
  // Written by the thread that calls enable() or disable() and read by the clock thread, hence
  // atomic.
  std::atomic<bool> stop_{false};
};

}  // namespace detail

Node::Node(const std::string & node_name, const NodeOptions & options)
: Node(node_name, "", options) {}

// The facets need the finished NodeBase, and the interface pointers need the facets, so these
// members must be declared in that order. Each interface pointer shares ownership of facets_ while
// pointing at one of its base classes. A caller who keeps just one of them therefore keeps the
// whole facets object alive.
Node::Node(const std::string & node_name, const std::string & namespace_, const NodeOptions & options)
: node_base_(std::make_shared<node_interfaces::NodeBase>(node_name, namespace_, options)),
  facets_(std::make_shared<detail::NodeFacets>(node_base_)),
  node_clock_(facets_, static_cast<node_interfaces::NodeClockInterface *>(facets_.get())),
  node_graph_(facets_, static_cast<node_interfaces::NodeGraphInterface *>(facets_.get())),
  node_logging_(facets_, static_cast<node_interfaces::NodeLoggingInterface *>(facets_.get())),
  node_timers_(facets_, static_cast<node_interfaces::NodeTimersInterface *>(facets_.get())),
  node_topics_(facets_, static_cast<node_interfaces::NodeTopicsInterface *>(facets_.get())),
  node_services_(facets_, static_cast<node_interfaces::NodeServicesInterface *>(facets_.get())),
  node_waitables_(facets_, static_cast<node_interfaces::NodeWaitablesInterface *>(facets_.get())),
  node_options_(options)
{
  const std::string fqn = node_base_->get_fully_qualified_name();
  // The overrides are looked up under the fully qualified name after remapping. The global
  // arguments are null when the options turn them off.
  auto overrides = detail::resolve_parameter_overrides(
    fqn, options.parameter_overrides(), node_base_->local_arguments().get(),
    node_base_->global_arguments().get());
  // With automatic declaration on, this constructor already declares the overrides, use_sim_time
  // among them if it was given. That is why its presence is tested before it is declared below.
  node_parameters_ = std::make_shared<node_interfaces::NodeParameters>(
    fqn, overrides, options.allow_undeclared_parameters(),
    options.automatically_declare_parameters_from_overrides());

  time_source_ = std::make_shared<detail::NodeTimeSource>(
    node_base_, node_clock_->get_clock(), node_topics_.get());
  const std::string use_sim_time_name = "use_sim_time";
  if (!node_parameters_->has_parameter(use_sim_time_name)) {
    // false is just the default; an override with this name takes its place while the parameter is
    // declared.
    node_parameters_->declare_parameter(use_sim_time_name, rclcpp::ParameterValue(false));
  }
  // The initial value is acted on here by hand, since declaring a parameter does not call the
  // change hook.
  if (node_parameters_->get_parameter(use_sim_time_name).as_bool()) {
    time_source_->enable();
  }
  // The clock follows the parameter both ways for the node's whole life.
  auto * parameters = static_cast<node_interfaces::NodeParameters *>(node_parameters_.get());
  // The parameter store can outlive the node through get_node_parameters_interface(). A strong
  // reference in the hook would then keep the time source and its thread going; with a weak one,
  // changes made after the node is gone are ignored.
  std::weak_ptr<detail::NodeTimeSource> weak_source = time_source_;
  // The store calls this once the new values are in place and while it holds its mutex, so
  // switches asked for by different threads are applied one after another.
  parameters->on_parameters_changed_ =
    [weak_source, use_sim_time_name](const std::vector<rclcpp::Parameter> & changed) {
      auto source = weak_source.lock();
      for (const auto & parameter : changed) {
        // A value that is not a bool, such as "not set", leaves the clock as it is. If the name
        // occurs twice in one set, both are applied in order and the last one decides.
        if (source && parameter.get_name() == use_sim_time_name &&
          parameter.get_type() == rclcpp::PARAMETER_BOOL)
        {
          if (parameter.as_bool()) {
            source->enable();
          } else {
            source->disable();
          }
        }
      }
    };
}

Node::~Node()
{
  // Dropping the time source first stops and joins the clock thread while the topics interface and
  // the NodeBase it uses are still there.
  time_source_.reset();
}

// The pointer leads into a string of the NodeBase and lives as long as that object does.
const char * Node::get_name() const {return node_base_->get_name();}
const char * Node::get_namespace() const {return node_base_->get_namespace();}
const char * Node::get_fully_qualified_name() const {return node_base_->get_fully_qualified_name();}
rclcpp::Logger Node::get_logger() const {return node_base_->get_logger();}

// The caller must keep the returned pointer: the node remembers the group weakly, and a group
// nobody holds disappears from it. With false as the second argument, the group has to be added to
// an executor by hand.
rclcpp::CallbackGroup::SharedPtr Node::create_callback_group(
  rclcpp::CallbackGroupType group_type, bool automatically_add_to_executor_with_node)
{
  return node_base_->create_callback_group(group_type, automatically_add_to_executor_with_node);
}

void Node::for_each_callback_group(
  const node_interfaces::NodeBaseInterface::CallbackGroupFunction & func)
{
  node_base_->for_each_callback_group(func);
}

// The reference leads into the parameter store's map. It follows later changes of the value and is
// good until the parameter is undeclared.
const rclcpp::ParameterValue & Node::declare_parameter(
  const std::string & name, const rclcpp::ParameterValue & default_value,
  const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor, bool ignore_override)
{
  return node_parameters_->declare_parameter(
    name, default_value, parameter_descriptor, ignore_override);
}

// Declares a type without a default. Unless an override supplies a value, the parameter stays
// uninitialized and get_parameter(name) throws for it when undeclared parameters are not allowed.
const rclcpp::ParameterValue & Node::declare_parameter(
  const std::string & name, rclcpp::ParameterType type,
  const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor, bool ignore_override)
{
  return node_parameters_->declare_parameter(name, type, parameter_descriptor, ignore_override);
}

void Node::undeclare_parameter(const std::string & name)
{
  node_parameters_->undeclare_parameter(name);
}

bool Node::has_parameter(const std::string & name) const
{
  return node_parameters_->has_parameter(name);
}

// Runs as an atomic set of one, so there is a single result and the same checks and callbacks
// apply.
rcl_interfaces::msg::SetParametersResult Node::set_parameter(const rclcpp::Parameter & parameter)
{
  return set_parameters_atomically({parameter});
}

// Each parameter is set separately: if the second of three is refused, the first and third can
// still take effect. Use set_parameters_atomically() when they must change together.
std::vector<rcl_interfaces::msg::SetParametersResult>
Node::set_parameters(const std::vector<rclcpp::Parameter> & parameters)
{
  return node_parameters_->set_parameters(parameters);
}

rcl_interfaces::msg::SetParametersResult
Node::set_parameters_atomically(const std::vector<rclcpp::Parameter> & parameters)
{
  return node_parameters_->set_parameters_atomically(parameters);
}

// Throws when there is no value to give, unless undeclared parameters are allowed; the overload
// below reports that case by returning false and leaves its output alone.
rclcpp::Parameter Node::get_parameter(const std::string & name) const
{
  return node_parameters_->get_parameter(name);
}

bool Node::get_parameter(const std::string & name, rclcpp::Parameter & parameter) const
{
  return node_parameters_->get_parameter(name, parameter);
}

std::vector<rclcpp::Parameter> Node::get_parameters(const std::vector<std::string> & names) const
{
  return node_parameters_->get_parameters(names);
}

rcl_interfaces::msg::ParameterDescriptor Node::describe_parameter(const std::string & name) const
{
  // One name gives one descriptor, or an exception for an undeclared name, so the two size checks
  // guard that promise before front() is used.
  auto result = node_parameters_->describe_parameters({name});
  if (result.empty()) {
    throw rclcpp::exceptions::ParameterNotDeclaredException(name);
  }
  if (result.size() > 1) {
    throw std::runtime_error("number of described parameters unexpectedly more than one");
  }
  return result.front();
}

std::vector<rcl_interfaces::msg::ParameterDescriptor>
Node::describe_parameters(const std::vector<std::string> & names) const
{
  return node_parameters_->describe_parameters(names);
}

std::vector<uint8_t> Node::get_parameter_types(const std::vector<std::string> & names) const
{
  return node_parameters_->get_parameter_types(names);
}

rcl_interfaces::msg::ListParametersResult
Node::list_parameters(const std::vector<std::string> & prefixes, uint64_t depth) const
{
  return node_parameters_->list_parameters(prefixes, depth);
}

// The store keeps a weak reference, so the caller must hold on to the handle. Letting it go
// removes the callback.
Node::OnSetParametersCallbackHandle::SharedPtr
Node::add_on_set_parameters_callback(OnParametersSetCallbackType callback)
{
  return node_parameters_->add_on_set_parameters_callback(callback);
}

void Node::remove_on_set_parameters_callback(const OnSetParametersCallbackHandle * const handler)
{
  node_parameters_->remove_on_set_parameters_callback(handler);
}

// Like the other graph queries below, this throws std::runtime_error once the node's context has
// been shut down.
std::vector<std::string> Node::get_node_names() const {return node_graph_->get_node_names();}

std::map<std::string, std::vector<std::string>> Node::get_topic_names_and_types() const
{
  return node_graph_->get_topic_names_and_types(false);
}

std::map<std::string, std::vector<std::string>> Node::get_service_names_and_types() const
{
  return node_graph_->get_service_names_and_types();
}

size_t Node::count_publishers(const std::string & topic_name) const
{
  return node_graph_->count_publishers(topic_name);
}

size_t Node::count_subscribers(const std::string & topic_name) const
{
  return node_graph_->count_subscribers(topic_name);
}

rclcpp::Clock::SharedPtr Node::get_clock() {return node_clock_->get_clock();}
rclcpp::Clock::ConstSharedPtr Node::get_clock() const {return node_clock_->get_clock();}
// Reads the shared clock, so the result is simulated time while use_sim_time is on.
Time Node::now() const {return node_clock_->get_clock()->now();}

// Whoever keeps this pointer also keeps the node's entry in the graph, because the entry is
// removed by NodeBase's destructor and not by Node's.
node_interfaces::NodeBaseInterface::SharedPtr Node::get_node_base_interface() {return node_base_;}
node_interfaces::NodeClockInterface::SharedPtr Node::get_node_clock_interface() {return node_clock_;}
node_interfaces::NodeGraphInterface::SharedPtr Node::get_node_graph_interface() {return node_graph_;}
node_interfaces::NodeLoggingInterface::SharedPtr Node::get_node_logging_interface()
{
  return node_logging_;
}
node_interfaces::NodeTimersInterface::SharedPtr Node::get_node_timers_interface()
{
  return node_timers_;
}
node_interfaces::NodeTopicsInterface::SharedPtr Node::get_node_topics_interface()
{
  return node_topics_;
}
node_interfaces::NodeParametersInterface::SharedPtr Node::get_node_parameters_interface()
{
  return node_parameters_;
}

node_interfaces::NodeServicesInterface::SharedPtr Node::get_node_services_interface()
{
  return node_services_;
}
node_interfaces::NodeWaitablesInterface::SharedPtr Node::get_node_waitables_interface()
{
  return node_waitables_;
}

// These are the options as passed in; remapped names and overrides taken from the arguments are
// not written back into them.
const rclcpp::NodeOptions & Node::get_node_options() const {return node_options_;}

}  // namespace rclcpp
