/*
 * Holds the type-erased half of services and clients, which meet in a graph reached through the
 * context. Construction checks the node and context and fills in an endpoint; a separate
 * registration step then enters the object in the graph and stores the handle that sending and
 * removal use. Incoming requests and responses land in a queue guarded by a mutex and bounded by
 * the history depth, and each delivery notifies the context's wake signal. Sending does nothing
 * once the context is invalid or its generation differs from the one recorded at construction.
 */
#include <algorithm>
#include <memory>
#include <string>

#include "rclcpp/client.hpp"
#include "rclcpp/detail/standin_access.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/node_interfaces/node_base.hpp"
#include "rclcpp/service.hpp"
#include "rclcpp/utilities.hpp"

namespace rclcpp
{

namespace
{
node_interfaces::NodeBase & as_node_base(node_interfaces::NodeBaseInterface * node_base)
{
  // The constructors work on the concrete class, so another implementation of the interface ends
  // in std::invalid_argument.
  auto * base = dynamic_cast<node_interfaces::NodeBase *>(node_base);
  if (base == nullptr) {
    throw std::invalid_argument("node base interface is not an rclcpp node");
  }
  return *base;
}

rclcpp::QoS qos_of(const rmw_qos_profile_t & profile)
{
  return rclcpp::QoS(rclcpp::QoSInitialization::from_rmw(profile), profile);
}
}  // namespace

// ---- ServiceBase -----------------------------------------------------------------------------

ServiceBase::ServiceBase(
  node_interfaces::NodeBaseInterface * node_base,
  const std::string & service_name,
  const std::string & type_name,
  const rmw_qos_profile_t & qos_profile)
: detail::Executable(detail::Executable::Kind::Service),
  context_(node_base->get_context()),
  depth_(detail::qos_history_depth(qos_profile))
{
  auto & base = as_node_base(node_base);
  detail::throw_if_context_invalid(
    *context_, base.init_generation(), RCL_RET_NODE_INVALID, "could not create service");
  endpoint_ = detail::Graph::Endpoint{
    service_name, type_name, base.get_fully_qualified_name(), qos_profile, base.init_generation()};
}

ServiceBase::~ServiceBase()
{
  // A handle of 0 means the object was never registered, so there is no entry to remove.
  if (handle_ != 0) {
    ::rclcpp::detail::StandinAccess::graph(*context_).remove_service(handle_);
  }
}

void ServiceBase::register_with_graph()
{
  // Hands the graph a raw pointer to this object, so the entry must not outlive it; the destructor
  // removes it by the handle stored here.
  handle_ = ::rclcpp::detail::StandinAccess::graph(*context_).add_service(endpoint_, this);
}

const char * ServiceBase::get_service_name() {return endpoint_.topic.c_str();}

rclcpp::QoS ServiceBase::get_request_subscription_actual_qos() const {return qos_of(endpoint_.qos);}
rclcpp::QoS ServiceBase::get_response_publisher_actual_qos() const {return qos_of(endpoint_.qos);}

bool ServiceBase::is_work_ready()
{
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return !queue_.empty();
}

// Takes the oldest request. On an empty queue it returns false and leaves both arguments
// untouched, which can happen even after is_work_ready() said true if another thread took the
// entry in between.
bool ServiceBase::take_erased_request(
  std::shared_ptr<const void> & request, rmw_request_id_t & header)
{
  std::lock_guard<std::mutex> lock(queue_mutex_);
  if (queue_.empty()) {
    return false;
  }
  request = std::move(queue_.front().first);
  header = queue_.front().second;
  queue_.pop_front();
  return true;
}

void ServiceBase::deliver_request(
  const std::shared_ptr<const void> & request, const rmw_request_id_t & header)
{
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_.emplace_back(request, header);
    // Depth 0 means no limit. Otherwise the oldest entries go first: with depth 2 and requests A,
    // B, C waiting, A is dropped and B and C stay.
    while (depth_ != 0 && queue_.size() > depth_) {
      queue_.pop_front();
    }
  }
  ::rclcpp::detail::StandinAccess::wake_signal(*context_).notify();
}

void ServiceBase::send_erased_response(
  const rmw_request_id_t & header, const std::shared_ptr<const void> & response)
{
  // After shutdown nothing goes out, and no error is raised.
  if (!context_->is_valid() || ::rclcpp::detail::StandinAccess::init_generation(*context_) != endpoint_.generation) {
    return;
  }
  ::rclcpp::detail::StandinAccess::graph(*context_).send_response(handle_, header, response);
}

// ---- ClientBase ------------------------------------------------------------------------------

ClientBase::ClientBase(
  node_interfaces::NodeBaseInterface * node_base,
  node_interfaces::NodeGraphInterface::SharedPtr node_graph,
  const std::string & service_name,
  const std::string & type_name,
  const rmw_qos_profile_t & qos_profile)
: detail::Executable(detail::Executable::Kind::Client),
  node_graph_(node_graph),
  context_(node_base->get_context()),
  depth_(detail::qos_history_depth(qos_profile))
{
  auto & base = as_node_base(node_base);
  // Kept as a member because service_is_ready() and send_erased_request() compare it with the
  // context's current generation.
  generation_ = base.init_generation();
  detail::throw_if_context_invalid(
    *context_, generation_, RCL_RET_NODE_INVALID, "could not create client");
  endpoint_ = detail::Graph::Endpoint{
    service_name, type_name, base.get_fully_qualified_name(), qos_profile, generation_};
}

ClientBase::~ClientBase()
{
  if (handle_ != 0) {
    ::rclcpp::detail::StandinAccess::graph(*context_).remove_client(handle_);
  }
}

void ClientBase::register_with_graph()
{
  handle_ = ::rclcpp::detail::StandinAccess::graph(*context_).add_client(endpoint_, this);
}

const char * ClientBase::get_service_name() const {return endpoint_.topic.c_str();}

rclcpp::QoS ClientBase::get_request_publisher_actual_qos() const {return qos_of(endpoint_.qos);}
rclcpp::QoS ClientBase::get_response_subscription_actual_qos() const {return qos_of(endpoint_.qos);}

bool ClientBase::service_is_ready() const
{
  if (!context_->is_valid() || ::rclcpp::detail::StandinAccess::init_generation(*context_) != generation_) {
    return false;
  }
  return ::rclcpp::detail::StandinAccess::graph(*context_).service_is_available(handle_);
}

// Zero checks once, a positive timeout is a limit, and a negative one waits until the service
// appears or the context shuts down.
bool ClientBase::wait_for_service_nanoseconds(std::chrono::nanoseconds timeout)
{
  if (node_graph_.expired()) {
    throw rclcpp::exceptions::InvalidNodeError();
  }
  if (service_is_ready()) {
    return true;
  }
  if (timeout == std::chrono::nanoseconds(0)) {
    return false;
  }
  auto & graph = ::rclcpp::detail::StandinAccess::graph(*context_);
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    // Read before the checks below: a change that comes after them makes the count differ from
    // this one, so the wait does not miss it.
    uint64_t seen = graph.change_count();
    if (!rclcpp::ok(context_)) {
      return false;
    }
    if (service_is_ready()) {
      return true;
    }
    auto now = std::chrono::steady_clock::now();
    // Without a limit, wake now and then anyway; a graph change or shutdown wakes at once.
    auto wait_until = now + std::chrono::seconds(1);
    if (timeout > std::chrono::nanoseconds::zero()) {
      if (now - start >= timeout) {
        return false;
      }
      // Cuts the last wait to the time left: a timeout of 2.5 s gives waits of about 1 s, 1 s and
      // 0.5 s when nothing changes.
      wait_until = std::min(wait_until, start + timeout);
    }
    graph.wait_for_change(seen, wait_until);
  }
}

int64_t ClientBase::send_erased_request(const std::shared_ptr<const void> & request)
{
  // The number advances even when the context is gone and nothing is sent; the caller then holds a
  // number for which no request went out.
  int64_t sequence_number = ++sequence_number_;
  if (context_->is_valid() && ::rclcpp::detail::StandinAccess::init_generation(*context_) == generation_) {
    ::rclcpp::detail::StandinAccess::graph(*context_).send_request(handle_, request, sequence_number);
  }
  return sequence_number;
}

bool ClientBase::is_work_ready()
{
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return !queue_.empty();
}

std::function<void()> ClientBase::take_ready_work()
{
  std::pair<std::shared_ptr<const void>, rmw_request_id_t> entry;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (queue_.empty()) {
      return {};
    }
    // Taken out under the lock but handled later by the returned function, so handle_response()
    // runs without the queue locked and new responses can arrive meanwhile.
    entry = std::move(queue_.front());
    queue_.pop_front();
  }
  // The function holds a plain this, so the client must still exist when it runs.
  return [this, entry = std::move(entry)]() {
           // A response is made for exactly one client, so this one may own it outright.
           handle_response(
             std::make_shared<rmw_request_id_t>(entry.second),
             std::const_pointer_cast<void>(entry.first));
         };
}

void ClientBase::deliver_response(
  const std::shared_ptr<const void> & response, const rmw_request_id_t & header)
{
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_.emplace_back(response, header);
    while (depth_ != 0 && queue_.size() > depth_) {
      queue_.pop_front();
    }
  }
  ::rclcpp::detail::StandinAccess::wake_signal(*context_).notify();
}

}  // namespace rclcpp
