/*
 * Keeps an in-process registry of publishers, subscriptions, services, clients and nodes, and
 * passes data directly between them. Adding one returns a handle from a shared counter, and later
 * calls use it to find the record. Messages and requests go to each matching entry of the opposite
 * table, while a response finds its client through the handle carried in the header. One
 * non-recursive mutex guards the tables and stays held during delivery, so an endpoint must not
 * call back into the same graph while receiving. Additions and removals raise a change count that
 * other threads can wait on.
 */
#include "rclcpp/detail/graph.hpp"

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "rclcpp/logger.hpp"
#include "rclcpp/logging.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp
{
namespace detail
{

namespace
{
int64_t system_now_ns()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
    std::chrono::system_clock::now().time_since_epoch()).count();
}
// The policy that keeps a publisher and a subscription apart (the last one found, as DDS
// reports it), or nullptr when their QoS is compatible.
const char * incompatible_policy(const rmw_qos_profile_t & pub, const rmw_qos_profile_t & sub)
{
  // A later match overwrites an earlier one: a best-effort volatile publisher against a reliable
  // transient-local subscription fails both tests and is reported as DURABILITY_QOS_POLICY.
  const char * policy = nullptr;
  if (sub.reliability == RMW_QOS_POLICY_RELIABILITY_RELIABLE &&
    pub.reliability == RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT)
  {
    policy = "RELIABILITY_QOS_POLICY";
  }
  if (sub.durability == RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL &&
    pub.durability != RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL)
  {
    policy = "DURABILITY_QOS_POLICY";
  }
  if (policy == nullptr && !qos_compatible(pub, sub)) {
    policy = "RELIABILITY_QOS_POLICY";
  }
  return policy;
}

// "/ns/name" -> "ns.name", the node's logger.
std::string logger_of(const std::string & fully_qualified_node_name)
{
  // Expects a non-empty name with a leading '/', since the first character is dropped unseen and
  // substr throws on an empty string.
  std::string name = fully_qualified_node_name.substr(1);
  for (auto & c : name) {
    if (c == '/') {
      c = '.';
    }
  }
  return name;
}

struct QosWarning
{
  std::string logger;
  std::string text;
};

// The warnings rclcpp's default QoS event handlers print on both sides of a new pair of
// endpoints on one topic whose QoS does not match.
void add_qos_warnings(
  const Graph::Endpoint & publisher, const Graph::Endpoint & subscription,
  std::vector<QosWarning> & out)
{
  if (publisher.topic != subscription.topic || publisher.type != subscription.type ||
    publisher.generation != subscription.generation)
  {
    return;
  }
  const char * policy = incompatible_policy(publisher.qos, subscription.qos);
  if (policy == nullptr) {
    return;
  }
  out.push_back(
    {logger_of(publisher.node_fqn), "New subscription discovered on topic '" + publisher.topic +
      "', requesting incompatible QoS. No messages will be sent to it. "
      "Last incompatible policy: " + policy});
  out.push_back(
    {logger_of(subscription.node_fqn), "New publisher discovered on topic '" + subscription.topic +
      "', offering incompatible QoS. No messages will be sent to it. "
      "Last incompatible policy: " + policy});
}

// Runs after the graph mutex is released, so log output that leads back into the graph doesn't
// block on it. The "%s" keeps a percent sign in the text from being read as a format directive.
void print(const std::vector<QosWarning> & warnings)
{
  for (const auto & warning : warnings) {
    RCLCPP_WARN(rclcpp::get_logger(warning.logger), "%s", warning.text.c_str());
  }
}
}  // namespace

bool Graph::matches(const Endpoint & publisher, const Endpoint & subscription)
{
  return publisher.topic == subscription.topic && publisher.type == subscription.type &&
         publisher.generation == subscription.generation &&
         qos_compatible(publisher.qos, subscription.qos);
}

Graph::Handle Graph::add_publisher(const Endpoint & endpoint)
{
  std::vector<QosWarning> warnings;
  std::unique_lock<std::mutex> lock(mutex_);
  for (const auto & entry : subscriptions_) {
    add_qos_warnings(endpoint, entry.second.endpoint, warnings);
  }
  Handle handle = next_handle_++;
  PublisherRecord record;
  record.endpoint = endpoint;
  record.gid.implementation_identifier = "rclcpp_in_process";
  // Spells the handle into the gid lowest byte first, so handle 0x0102 gives data[0] = 2 and
  // data[1] = 1. The shared counter makes the gid distinct per publisher in this graph.
  for (size_t i = 0; i < sizeof(handle); ++i) {
    record.gid.data[i] = static_cast<uint8_t>((handle >> (8 * i)) & 0xff);
  }
  publishers_.emplace(handle, std::move(record));
  bump_change_locked();
  lock.unlock();
  print(warnings);
  return handle;
}

// Erasing an unknown handle leaves the table as it is, but the change count still rises. The
// publisher's kept history goes with its record, so later subscriptions get no replay from it.
void Graph::remove_publisher(Handle handle)
{
  std::lock_guard<std::mutex> lock(mutex_);
  publishers_.erase(handle);
  bump_change_locked();
}

Graph::Handle Graph::add_subscription(const Endpoint & endpoint, SubscriptionEndpoint * subscription)
{
  std::vector<QosWarning> warnings;
  std::unique_lock<std::mutex> lock(mutex_);
  for (const auto & entry : publishers_) {
    add_qos_warnings(entry.second.endpoint, endpoint, warnings);
  }
  Handle handle = next_handle_++;
  // The record holds the raw pointer without owning it, so the subscription must stay alive until
  // remove_subscription has returned.
  subscriptions_.emplace(handle, SubscriptionRecord{endpoint, subscription});
  // A late transient-local subscription gets what each matching transient-local publisher
  // still keeps, oldest first.
  if (endpoint.qos.durability == RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL) {
    // Replay happens under the same lock as registration, so a concurrent publish falls either
    // before it and is seen through the history, or after it and is delivered live, but not both.
    for (auto & entry : publishers_) {
      auto & record = entry.second;
      if (!matches(record.endpoint, endpoint)) {
        continue;
      }
      for (const auto & message : record.history) {
        rmw_message_info_t info{};
        // Both stamps are the time of replay, since the history holds only the messages.
        info.source_timestamp = system_now_ns();
        info.received_timestamp = info.source_timestamp;
        info.publisher_gid = record.gid;
        subscription->deliver(message, info);
      }
    }
  }
  bump_change_locked();
  lock.unlock();
  print(warnings);
  return handle;
}

// Deliveries run with the mutex held, so this waits for one in progress; after it returns the
// graph no longer uses the subscription pointer.
void Graph::remove_subscription(Handle handle)
{
  std::lock_guard<std::mutex> lock(mutex_);
  subscriptions_.erase(handle);
  bump_change_locked();
}

// Hands the same shared, const message to each matching subscription on the calling thread. A
// handle that is not registered, such as one already removed, makes the call do nothing.
void Graph::publish(Handle publisher, const std::shared_ptr<const void> & message)
{
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = publishers_.find(publisher);
  if (it == publishers_.end()) {
    return;
  }
  auto & record = it->second;
  rmw_message_info_t info{};
  info.source_timestamp = system_now_ns();
  info.received_timestamp = info.source_timestamp;
  info.publication_sequence_number = ++record.sequence;
  info.publisher_gid = record.gid;
  info.from_intra_process = false;
  if (record.endpoint.qos.durability == RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL) {
    record.history.push_back(message);
    size_t depth = qos_history_depth(record.endpoint.qos);
    // A depth of 0 means no limit. With depth 2, the third message makes the size 3, so the oldest
    // is dropped and the two newest remain.
    while (depth != 0 && record.history.size() > depth) {
      record.history.pop_front();
    }
  }
  for (auto & entry : subscriptions_) {
    if (matches(record.endpoint, entry.second.endpoint)) {
      entry.second.subscription->deliver(message, info);
    }
  }
}

// Counts with the same test publish uses, so the result is how many subscriptions a message sent
// at this moment would reach; 0 also stands for an unknown handle.
size_t Graph::matched_subscription_count(Handle publisher) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = publishers_.find(publisher);
  if (it == publishers_.end()) {
    return 0;
  }
  size_t count = 0;
  for (const auto & entry : subscriptions_) {
    if (matches(it->second.endpoint, entry.second.endpoint)) {
      ++count;
    }
  }
  return count;
}

size_t Graph::matched_publisher_count(Handle subscription) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = subscriptions_.find(subscription);
  if (it == subscriptions_.end()) {
    return 0;
  }
  size_t count = 0;
  for (const auto & entry : publishers_) {
    if (matches(entry.second.endpoint, it->second.endpoint)) {
      ++count;
    }
  }
  return count;
}

// Compares the topic name alone: publishers of another type, generation or incompatible QoS count
// too, so this can exceed matched_publisher_count.
size_t Graph::count_publishers(const std::string & topic) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  for (const auto & entry : publishers_) {
    count += entry.second.endpoint.topic == topic ? 1 : 0;
  }
  return count;
}

size_t Graph::count_subscribers(const std::string & topic) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  for (const auto & entry : subscriptions_) {
    count += entry.second.endpoint.topic == topic ? 1 : 0;
  }
  return count;
}

std::map<std::string, std::vector<std::string>> Graph::topic_names_and_types() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  // The sets merge endpoints that share a topic and type, and leave the type names sorted. Two
  // publishers and one subscription of the same type yield one entry.
  std::map<std::string, std::set<std::string>> found;
  for (const auto & entry : publishers_) {
    found[entry.second.endpoint.topic].insert(entry.second.endpoint.type);
  }
  for (const auto & entry : subscriptions_) {
    found[entry.second.endpoint.topic].insert(entry.second.endpoint.type);
  }
  std::map<std::string, std::vector<std::string>> result;
  for (const auto & entry : found) {
    result[entry.first] = std::vector<std::string>(entry.second.begin(), entry.second.end());
  }
  return result;
}

// ---- services -------------------------------------------------------------------------------

namespace
{
// The client's handle is its writer id in request headers, so a response finds its way back.
void encode_client(Graph::Handle handle, rmw_request_id_t & header)
{
  for (size_t i = 0; i < sizeof(header.writer_guid); ++i) {
    header.writer_guid[i] = 0;
  }
  for (size_t i = 0; i < sizeof(handle); ++i) {
    header.writer_guid[i] = static_cast<int8_t>((handle >> (8 * i)) & 0xff);
  }
}

Graph::Handle decode_client(const rmw_request_id_t & header)
{
  Graph::Handle handle = 0;
  for (size_t i = 0; i < sizeof(handle); ++i) {
    // The guid bytes are signed, so the uint8_t step prevents sign extension: a byte 0xc8 is
    // stored as -56 and must come back as 200, not as a value with all higher bits set.
    handle |= static_cast<Graph::Handle>(static_cast<uint8_t>(header.writer_guid[i])) << (8 * i);
  }
  return handle;
}
}  // namespace

// QoS is tested in both directions because requests travel from client to service and responses
// travel back.
bool Graph::service_matches(const Endpoint & client, const Endpoint & service)
{
  return client.topic == service.topic && client.type == service.type &&
         client.generation == service.generation &&
         qos_compatible(client.qos, service.qos) && qos_compatible(service.qos, client.qos);
}

// The caller must hold mutex_. wait_for_change tests changes_ under the same mutex, so a waiter
// cannot miss an increment between its test and its sleep.
void Graph::bump_change_locked()
{
  ++changes_;
  change_cv_.notify_all();
}

Graph::Handle Graph::add_service(const Endpoint & endpoint, ServiceEndpoint * service)
{
  std::lock_guard<std::mutex> lock(mutex_);
  Handle handle = next_handle_++;
  services_.emplace(handle, ServiceRecord{endpoint, service});
  bump_change_locked();
  return handle;
}

void Graph::remove_service(Handle handle)
{
  std::lock_guard<std::mutex> lock(mutex_);
  services_.erase(handle);
  bump_change_locked();
}

Graph::Handle Graph::add_client(const Endpoint & endpoint, ClientEndpoint * client)
{
  std::lock_guard<std::mutex> lock(mutex_);
  Handle handle = next_handle_++;
  clients_.emplace(handle, ClientRecord{endpoint, client});
  bump_change_locked();
  return handle;
}

// Responses sent to this client afterwards are dropped, as send_response no longer finds its
// handle.
void Graph::remove_client(Handle handle)
{
  std::lock_guard<std::mutex> lock(mutex_);
  clients_.erase(handle);
  bump_change_locked();
}

bool Graph::service_is_available(Handle client) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = clients_.find(client);
  if (it == clients_.end()) {
    return false;
  }
  for (const auto & entry : services_) {
    if (service_matches(it->second.endpoint, entry.second.endpoint)) {
      return true;
    }
  }
  return false;
}

// Delivers the request to every matching service, not just the first, so a client may receive
// several responses to one sequence number. The return value is the number reached; 0 means no
// match or an unknown client.
size_t Graph::send_request(
  Handle client, const std::shared_ptr<const void> & request, int64_t sequence_number)
{
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = clients_.find(client);
  if (it == clients_.end()) {
    return 0;
  }
  rmw_request_id_t header{};
  encode_client(client, header);
  header.sequence_number = sequence_number;
  size_t reached = 0;
  for (auto & entry : services_) {
    if (service_matches(it->second.endpoint, entry.second.endpoint)) {
      entry.second.service->deliver_request(request, header);
      ++reached;
    }
  }
  return reached;
}

void Graph::send_response(
  Handle service, const rmw_request_id_t & header, const std::shared_ptr<const void> & response)
{
  std::lock_guard<std::mutex> lock(mutex_);
  auto service_it = services_.find(service);
  auto client_it = clients_.find(decode_client(header));
  if (service_it == services_.end() || client_it == clients_.end()) {
    return;  // the client is gone: the response is lost, as on the wire
  }
  if (service_matches(client_it->second.endpoint, service_it->second.endpoint)) {
    client_it->second.client->deliver_response(response, header);
  }
}

// Clients are included, so a name that is only requested and has no service yet still appears.
std::map<std::string, std::vector<std::string>> Graph::service_names_and_types() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<std::string, std::set<std::string>> found;
  for (const auto & entry : services_) {
    found[entry.second.endpoint.topic].insert(entry.second.endpoint.type);
  }
  for (const auto & entry : clients_) {
    found[entry.second.endpoint.topic].insert(entry.second.endpoint.type);
  }
  std::map<std::string, std::vector<std::string>> result;
  for (const auto & entry : found) {
    result[entry.first] = std::vector<std::string>(entry.second.begin(), entry.second.end());
  }
  return result;
}

// ---- nodes and changes ----------------------------------------------------------------------

Graph::Handle Graph::add_node(const std::string & fully_qualified_name, uint64_t generation)
{
  std::lock_guard<std::mutex> lock(mutex_);
  Handle handle = next_handle_++;
  nodes_.emplace(handle, NodeRecord{fully_qualified_name, generation});
  bump_change_locked();
  return handle;
}

void Graph::remove_node(Handle handle)
{
  std::lock_guard<std::mutex> lock(mutex_);
  nodes_.erase(handle);
  bump_change_locked();
}

std::vector<std::string> Graph::node_names(uint64_t generation) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const auto & entry : nodes_) {  // handles grow, so this is creation order
    if (entry.second.generation == generation) {
      names.push_back(entry.second.name);
    }
  }
  return names;
}

uint64_t Graph::change_count() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return changes_;
}

// Returns at once if the count already differs from seen, so read change_count before inspecting
// the graph: a change during the inspection then ends the wait. The caller isn't told whether a
// change or the deadline ended it.
void Graph::wait_for_change(uint64_t seen, std::chrono::steady_clock::time_point deadline) const
{
  std::unique_lock<std::mutex> lock(mutex_);
  change_cv_.wait_until(lock, deadline, [&] {return changes_ != seen;});
}

// Wakes waiters without altering a table, by raising the count; a bare notify would leave their
// predicate false and they would sleep on.
void Graph::notify_change()
{
  std::lock_guard<std::mutex> lock(mutex_);
  bump_change_locked();
}

}  // namespace detail
}  // namespace rclcpp
