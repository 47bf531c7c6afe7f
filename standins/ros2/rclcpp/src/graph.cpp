#include "rclcpp/detail/graph.hpp"

#include <chrono>
#include <set>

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
}  // namespace

bool Graph::matches(const Endpoint & publisher, const Endpoint & subscription)
{
  return publisher.topic == subscription.topic && publisher.type == subscription.type &&
         publisher.generation == subscription.generation &&
         qos_compatible(publisher.qos, subscription.qos);
}

Graph::Handle Graph::add_publisher(const Endpoint & endpoint)
{
  std::lock_guard<std::mutex> lock(mutex_);
  Handle handle = next_handle_++;
  PublisherRecord record;
  record.endpoint = endpoint;
  record.gid.implementation_identifier = "rclcpp_in_process";
  for (size_t i = 0; i < sizeof(handle); ++i) {
    record.gid.data[i] = static_cast<uint8_t>((handle >> (8 * i)) & 0xff);
  }
  publishers_.emplace(handle, std::move(record));
  return handle;
}

void Graph::remove_publisher(Handle handle)
{
  std::lock_guard<std::mutex> lock(mutex_);
  publishers_.erase(handle);
}

Graph::Handle Graph::add_subscription(const Endpoint & endpoint, SubscriptionEndpoint * subscription)
{
  std::lock_guard<std::mutex> lock(mutex_);
  Handle handle = next_handle_++;
  subscriptions_.emplace(handle, SubscriptionRecord{endpoint, subscription});
  // A late transient-local subscription gets what each matching transient-local publisher
  // still keeps, oldest first.
  if (endpoint.qos.durability == RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL) {
    for (auto & entry : publishers_) {
      auto & record = entry.second;
      if (!matches(record.endpoint, endpoint)) {
        continue;
      }
      for (const auto & message : record.history) {
        rmw_message_info_t info{};
        info.source_timestamp = system_now_ns();
        info.received_timestamp = info.source_timestamp;
        info.publisher_gid = record.gid;
        subscription->deliver(message, info);
      }
    }
  }
  return handle;
}

void Graph::remove_subscription(Handle handle)
{
  std::lock_guard<std::mutex> lock(mutex_);
  subscriptions_.erase(handle);
}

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

}  // namespace detail
}  // namespace rclcpp
