/*
 * Holds the type-erased half of publishers and subscriptions and the checks on intra-process QoS.
 * A publisher joins the context's graph in its constructor and passes messages to it; a
 * subscription fills in its endpoint first and joins in a separate step, giving the graph a
 * pointer to itself. Delivered messages are numbered and queued under a mutex up to the history
 * depth, then taken out one at a time as functions for the caller to run.
 */
#include <memory>
#include <stdexcept>
#include <string>

#include "rclcpp/detail/intra_process_qos.hpp"
#include "rclcpp/node_interfaces/node_base.hpp"
#include "rclcpp/detail/standin_access.hpp"
#include "rclcpp/publisher_base.hpp"
#include "rclcpp/subscription_base.hpp"

namespace rclcpp
{

namespace
{
node_interfaces::NodeBase & as_node_base(node_interfaces::NodeBaseInterface * node_base)
{
  auto * base = dynamic_cast<node_interfaces::NodeBase *>(node_base);
  if (base == nullptr) {
    throw std::invalid_argument("node base interface is not an rclcpp node");
  }
  return *base;
}
}  // namespace

// ---- intra-process QoS -----------------------------------------------------------------------

namespace detail
{

bool resolve_use_intra_process(
  IntraProcessSetting setting, const node_interfaces::NodeBaseInterface & node_base)
{
  switch (setting) {
    case IntraProcessSetting::Enable:
      return true;
    case IntraProcessSetting::Disable:
      return false;
    case IntraProcessSetting::NodeDefault:
      return node_base.get_use_intra_process_default();
  }
  // Reached only by a value outside the three enumerators, for example one made by a cast.
  throw std::runtime_error("Unrecognized IntraProcessSetting value");
}

// Returns the same reference it was given, so it can wrap an argument in a call or initializer
// list; nothing is copied, and the argument must outlive the use of the result.
const rclcpp::QoS & intra_process_checked(
  const rclcpp::QoS & qos, IntraProcessSetting setting,
  const node_interfaces::NodeBaseInterface & node_base, IntraProcessEntity entity)
{
  if (!resolve_use_intra_process(setting, node_base)) {
    return qos;
  }
  // The order decides the message: keep-all history with depth 0 reports the history, not the
  // depth.
  if (qos.history() != rclcpp::HistoryPolicy::KeepLast) {
    throw std::invalid_argument(
            "intraprocess communication allowed only with keep last history qos policy");
  }
  if (qos.depth() == 0) {
    throw std::invalid_argument(
            entity == IntraProcessEntity::Publisher ?
            "intraprocess communication is not allowed with a zero qos history depth value" :
            "intraprocess communication is not allowed with 0 depth qos policy");
  }
  if (qos.durability() != rclcpp::DurabilityPolicy::Volatile) {
    throw std::invalid_argument(
            "intraprocess communication allowed only with volatile durability");
  }
  return qos;
}

}  // namespace detail

// ---- PublisherBase ---------------------------------------------------------------------------

PublisherBase::PublisherBase(
  node_interfaces::NodeBaseInterface * node_base,
  const std::string & topic,
  const std::string & type_name,
  const rclcpp::QoS & qos)
: context_(node_base->get_context()), topic_(topic), qos_(qos)
{
  auto & base = as_node_base(node_base);
  generation_ = base.init_generation();
  detail::throw_if_context_invalid(
    *context_, generation_, RCL_RET_NODE_INVALID, "could not create publisher");
  detail::Graph::Endpoint endpoint{
    topic_, type_name, base.get_fully_qualified_name(), qos_.get_rmw_qos_profile(), generation_};
  // Registered right here, unlike a subscription, as the graph gets no pointer to this object. If
  // anything above throws, the destructor does not run, so it can remove the handle without a
  // test.
  handle_ = ::rclcpp::detail::StandinAccess::graph(*context_).add_publisher(endpoint);
}

PublisherBase::~PublisherBase()
{
  ::rclcpp::detail::StandinAccess::graph(*context_).remove_publisher(handle_);
}

const char * PublisherBase::get_topic_name() const {return topic_.c_str();}
size_t PublisherBase::get_queue_size() const {return qos_.depth();}

size_t PublisherBase::get_subscription_count() const
{
  // A publisher whose context has shut down counts no subscription, as rclcpp answers then.
  if (!context_->is_valid() ||
    ::rclcpp::detail::StandinAccess::init_generation(*context_) != generation_)
  {
    return 0;
  }
  return ::rclcpp::detail::StandinAccess::graph(*context_).matched_subscription_count(handle_);
}

rclcpp::QoS PublisherBase::get_actual_qos() const {return qos_;}

void PublisherBase::publish_erased(const std::shared_ptr<const void> & message)
{
  // After shutdown nothing goes out, and no error is raised, as in rclcpp.
  if (!context_->is_valid() || ::rclcpp::detail::StandinAccess::init_generation(*context_) != generation_) {
    // A valid context is not enough: one with another generation is not the one this publisher
    // joined, so its message is dropped too.
    return;
  }
  ::rclcpp::detail::StandinAccess::graph(*context_).publish(handle_, message);
}

// ---- SubscriptionBase ------------------------------------------------------------------------

SubscriptionBase::SubscriptionBase(
  node_interfaces::NodeBaseInterface * node_base,
  const std::string & topic_name,
  const std::string & type_name,
  const rclcpp::QoS & qos)
: detail::Executable(detail::Executable::Kind::Subscription),
  context_(node_base->get_context()),
  qos_(qos),
  depth_(detail::qos_history_depth(qos.get_rmw_qos_profile()))
{
  auto & base = as_node_base(node_base);
  detail::throw_if_context_invalid(
    *context_, base.init_generation(), RCL_RET_NODE_INVALID, "could not create subscription");
  endpoint_ = detail::Graph::Endpoint{
    topic_name, type_name, base.get_fully_qualified_name(), qos_.get_rmw_qos_profile(),
    base.init_generation()};
}

SubscriptionBase::~SubscriptionBase()
{
  // Still 0 if register_with_graph() was never called, so there is nothing to remove.
  if (handle_ != 0) {
    ::rclcpp::detail::StandinAccess::graph(*context_).remove_subscription(handle_);
  }
}

void SubscriptionBase::register_with_graph()
{
  handle_ = ::rclcpp::detail::StandinAccess::graph(*context_).add_subscription(endpoint_, this);
}

const char * SubscriptionBase::get_topic_name() const {return endpoint_.topic.c_str();}

size_t SubscriptionBase::get_publisher_count() const
{
  // rcl checks no context here: after shutdown the subscription still counts the publishers
  // it matches.
  return ::rclcpp::detail::StandinAccess::graph(*context_).matched_publisher_count(handle_);
}

rclcpp::QoS SubscriptionBase::get_actual_qos() const {return qos_;}

bool SubscriptionBase::is_work_ready()
{
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return !queue_.empty();
}

std::function<void()> SubscriptionBase::take_ready_work()
{
  std::pair<std::shared_ptr<const void>, rmw_message_info_t> entry;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Another thread may have taken the last message since is_work_ready() answered, so this is
    // tested again and an empty function means nothing to run.
    if (queue_.empty()) {
      return {};
    }
    entry = std::move(queue_.front());
    queue_.pop_front();
  }
  // The message moves into the function, and dispatch() runs when it is called, with the queue
  // unlocked. It keeps a plain this, so the subscription must still exist then.
  return [this, entry = std::move(entry)]() {
           dispatch(entry.first, rclcpp::MessageInfo(entry.second));
         };
}

void SubscriptionBase::deliver(
  const std::shared_ptr<const void> & message, const rmw_message_info_t & info)
{
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    rmw_message_info_t stamped = info;
    // Counted before the depth limit is applied, so a dropped message leaves a gap: with depth 2
    // and messages numbered 1, 2, 3 waiting, only 2 and 3 remain.
    stamped.reception_sequence_number = ++reception_sequence_;
    queue_.emplace_back(message, stamped);
    // A depth of 0 lifts the limit.
    while (depth_ != 0 && queue_.size() > depth_) {
      queue_.pop_front();
    }
  }
  ::rclcpp::detail::StandinAccess::wake_signal(*context_).notify();
}

}  // namespace rclcpp
