#ifndef RCLCPP__DETAIL__GRAPH_HPP_
#define RCLCPP__DETAIL__GRAPH_HPP_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rmw/types.h"

namespace rclcpp
{
namespace detail
{

/// A subscription as the graph sees it: it receives type-erased messages.
class SubscriptionEndpoint
{
public:
  virtual ~SubscriptionEndpoint() = default;
  virtual void deliver(const std::shared_ptr<const void> & message, const rmw_message_info_t & info) = 0;
};

/// The in-process topic graph of one context. Publishers and subscriptions register by
/// resolved topic name, type name, QoS and the context's init generation; a message reaches
/// every subscription of the same name, type and generation whose QoS is compatible with the
/// publisher's. Transient-local publishers keep their last `depth` messages for late joiners.
class Graph
{
public:
  struct Endpoint
  {
    std::string topic;
    std::string type;
    std::string node_fqn;
    rmw_qos_profile_t qos;
    uint64_t generation;
  };

  using Handle = uint64_t;

  Handle add_publisher(const Endpoint & endpoint);
  void remove_publisher(Handle handle);

  Handle add_subscription(const Endpoint & endpoint, SubscriptionEndpoint * subscription);
  void remove_subscription(Handle handle);

  /// Sends a message from a publisher to every matching subscription.
  void publish(Handle publisher, const std::shared_ptr<const void> & message);

  /// Subscriptions (publishers) that match a publisher (subscription): same type, compatible QoS.
  size_t matched_subscription_count(Handle publisher) const;
  size_t matched_publisher_count(Handle subscription) const;

  /// Endpoints on a topic name regardless of type and QoS, as the ROS graph counts them.
  size_t count_publishers(const std::string & topic) const;
  size_t count_subscribers(const std::string & topic) const;

  std::map<std::string, std::vector<std::string>> topic_names_and_types() const;

private:
  struct PublisherRecord
  {
    Endpoint endpoint;
    uint64_t sequence{0};
    rmw_gid_t gid{};
    std::deque<std::shared_ptr<const void>> history;  // transient local only
  };
  struct SubscriptionRecord
  {
    Endpoint endpoint;
    SubscriptionEndpoint * subscription;
  };

  static bool matches(const Endpoint & publisher, const Endpoint & subscription);

  mutable std::mutex mutex_;
  Handle next_handle_{1};
  std::map<Handle, PublisherRecord> publishers_;
  std::map<Handle, SubscriptionRecord> subscriptions_;
};

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__GRAPH_HPP_
