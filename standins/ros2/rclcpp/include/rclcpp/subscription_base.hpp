#ifndef RCLCPP__SUBSCRIPTION_BASE_HPP_
#define RCLCPP__SUBSCRIPTION_BASE_HPP_

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "rclcpp/context.hpp"
#include "rclcpp/detail/executable.hpp"
#include "rclcpp/detail/graph.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/message_info.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp
{
namespace node_interfaces
{
class NodeBaseInterface;
}  // namespace node_interfaces

/// A subscription's queue and graph registration; the typed callback lives in Subscription.
/// The queue keeps the last `depth` messages (all of them for keep-all), as a reader's
/// history does.
class SubscriptionBase : public detail::Executable, public detail::SubscriptionEndpoint,
  public std::enable_shared_from_this<SubscriptionBase>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(SubscriptionBase)

  SubscriptionBase(
    rclcpp::node_interfaces::NodeBaseInterface * node_base,
    const std::string & topic_name,
    const std::string & type_name,
    const rclcpp::QoS & qos);
  ~SubscriptionBase() override;

  const char * get_topic_name() const;
  size_t get_publisher_count() const;
  rclcpp::QoS get_actual_qos() const;
  bool is_serialized() const {return false;}

  // detail::Executable
  bool is_work_ready() override;
  std::function<void()> take_ready_work() override;

  // detail::SubscriptionEndpoint
  void deliver(const std::shared_ptr<const void> & message, const rmw_message_info_t & info) override;

protected:
  /// Registers with the graph; called by the typed subscription once it is fully built, so
  /// a transient-local replay never reaches a half-constructed object.
  void register_with_graph();
  virtual void dispatch(const std::shared_ptr<const void> & message, const rclcpp::MessageInfo & info) = 0;

private:
  RCLCPP_DISABLE_COPY(SubscriptionBase)

  rclcpp::Context::SharedPtr context_;
  detail::Graph::Endpoint endpoint_;
  rclcpp::QoS qos_;
  size_t depth_;
  detail::Graph::Handle handle_{0};

  std::mutex queue_mutex_;
  std::deque<std::pair<std::shared_ptr<const void>, rmw_message_info_t>> queue_;
  uint64_t reception_sequence_{0};
};

}  // namespace rclcpp

#endif  // RCLCPP__SUBSCRIPTION_BASE_HPP_
