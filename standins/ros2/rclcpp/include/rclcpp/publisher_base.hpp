/*
 * Non-template part of every publisher: it keeps the topic, the QoS and the handle for the graph,
 * and offers typed publishers one protected, type-erased way to send. Several queries answer with
 * constants: no intra-process subscriptions, liveliness asserted, no loaned messages.
 */
#ifndef RCLCPP__PUBLISHER_BASE_HPP_
#define RCLCPP__PUBLISHER_BASE_HPP_

#include <memory>
#include <string>

#include "rclcpp/detail/graph.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp
{
namespace node_interfaces
{
class NodeBaseInterface;
}  // namespace node_interfaces

class PublisherBase : public std::enable_shared_from_this<PublisherBase>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(PublisherBase)

  PublisherBase(
    rclcpp::node_interfaces::NodeBaseInterface * node_base,
    const std::string & topic,
    const std::string & type_name,
    const rclcpp::QoS & qos);
  virtual ~PublisherBase();

  const char * get_topic_name() const;
  size_t get_queue_size() const;
  size_t get_subscription_count() const;
  size_t get_intra_process_subscription_count() const {return 0;}
  rclcpp::QoS get_actual_qos() const;
  bool assert_liveliness() const {return true;}
  bool can_loan_messages() const {return false;}

  // Deleted so that comparing a publisher with a gid fails to compile.
  bool operator==(const rmw_gid_t & gid) const = delete;

protected:
  /// Hands a message to the graph, or drops it silently when the context is shut down.
  void publish_erased(const std::shared_ptr<const void> & message);

private:
  // A copy would hold the same graph handle as the original, leaving two objects with one
  // registration.
  RCLCPP_DISABLE_COPY(PublisherBase)

  rclcpp::Context::SharedPtr context_;
  std::string topic_;
  rclcpp::QoS qos_;
  uint64_t generation_;
  detail::Graph::Handle handle_;
};

}  // namespace rclcpp

#endif  // RCLCPP__PUBLISHER_BASE_HPP_
