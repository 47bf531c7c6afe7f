#ifndef RCLCPP__DETAIL__GRAPH_HPP_
#define RCLCPP__DETAIL__GRAPH_HPP_

#include <chrono>
#include <condition_variable>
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

/// A service server as the graph sees it: it receives type-erased requests.
class ServiceEndpoint
{
public:
  virtual ~ServiceEndpoint() = default;
  virtual void deliver_request(
    const std::shared_ptr<const void> & request, const rmw_request_id_t & header) = 0;
};

/// A service client as the graph sees it: it receives type-erased responses.
class ClientEndpoint
{
public:
  virtual ~ClientEndpoint() = default;
  virtual void deliver_response(
    const std::shared_ptr<const void> & response, const rmw_request_id_t & header) = 0;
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

  // Services. A client and a server match on service name, type and generation when the
  // request (client to server) and the response (server to client) directions both have
  // compatible QoS, as the two topics of a DDS service must.
  Handle add_service(const Endpoint & endpoint, ServiceEndpoint * service);
  void remove_service(Handle handle);
  Handle add_client(const Endpoint & endpoint, ClientEndpoint * client);
  void remove_client(Handle handle);

  /// True when at least one server matches the client.
  bool service_is_available(Handle client) const;
  /// Hands a request to every matching server (each answers, as with several servers of one
  /// name on DDS); the header names the client and the sequence number. Returns how many.
  size_t send_request(Handle client, const std::shared_ptr<const void> & request, int64_t sequence_number);
  /// Hands a response back to the client the header names, if it still exists and matches.
  void send_response(
    Handle service, const rmw_request_id_t & header, const std::shared_ptr<const void> & response);

  /// Service names with their types, from servers and clients alike.
  std::map<std::string, std::vector<std::string>> service_names_and_types() const;

  // Nodes.
  Handle add_node(const std::string & fully_qualified_name, uint64_t generation);
  void remove_node(Handle handle);
  /// Fully qualified names of the live nodes of one init generation, oldest first.
  std::vector<std::string> node_names(uint64_t generation) const;

  // Graph changes (an entity or node appearing or going, or the context shutting down).
  uint64_t change_count() const;
  /// Waits until the change count differs from `seen` or the deadline passes.
  void wait_for_change(uint64_t seen, std::chrono::steady_clock::time_point deadline) const;
  void notify_change();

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

  struct ServiceRecord
  {
    Endpoint endpoint;
    ServiceEndpoint * service;
  };
  struct ClientRecord
  {
    Endpoint endpoint;
    ClientEndpoint * client;
  };
  struct NodeRecord
  {
    std::string name;
    uint64_t generation;
  };

  static bool matches(const Endpoint & publisher, const Endpoint & subscription);
  static bool service_matches(const Endpoint & client, const Endpoint & service);
  void bump_change_locked();

  mutable std::mutex mutex_;
  Handle next_handle_{1};
  std::map<Handle, PublisherRecord> publishers_;
  std::map<Handle, SubscriptionRecord> subscriptions_;
  std::map<Handle, ServiceRecord> services_;
  std::map<Handle, ClientRecord> clients_;
  std::map<Handle, NodeRecord> nodes_;
  uint64_t changes_{0};
  mutable std::condition_variable change_cv_;
};

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__GRAPH_HPP_
