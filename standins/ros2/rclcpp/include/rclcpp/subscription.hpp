/*
 * Joins a typed message callback to the untyped queue and graph registration of SubscriptionBase.
 * The constructor hands the base the topic name, the interface name of MessageT and a checked QoS,
 * then keeps the callback and the options. Messages travel through the base as pointers to const
 * void, and dispatch() turns them back into MessageT for the callback.
 */
#ifndef RCLCPP__SUBSCRIPTION_HPP_
#define RCLCPP__SUBSCRIPTION_HPP_

#include <memory>
#include <string>
#include <utility>

#include "rclcpp/any_subscription_callback.hpp"
#include "rclcpp/detail/intra_process_qos.hpp"
#include "rclcpp/detail/type_name.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/subscription_base.hpp"
#include "rclcpp/subscription_options.hpp"

namespace rclcpp
{

template<typename MessageT, typename AllocatorT = std::allocator<void>>
class Subscription : public SubscriptionBase
{
public:
  using MessageDeleter = std::default_delete<MessageT>;
  using ConstMessageSharedPtr = std::shared_ptr<const MessageT>;
  using MessageUniquePtr = std::unique_ptr<MessageT, MessageDeleter>;

  RCLCPP_SMART_PTR_DEFINITIONS(Subscription)

  Subscription(
    rclcpp::node_interfaces::NodeBaseInterface * node_base,
    const std::string & topic_name,
    const rclcpp::QoS & qos,
    AnySubscriptionCallback<MessageT, AllocatorT> callback,
    const rclcpp::SubscriptionOptionsWithAllocator<AllocatorT> & options)
  : SubscriptionBase(
      node_base, topic_name, detail::interface_type_name<MessageT>(),
      detail::intra_process_checked(
        qos, options.use_intra_process_comm, *node_base,
        detail::IntraProcessEntity::Subscription)),
    callback_(std::move(callback)),
    options_(options)
  {
    // Must stay the last step: messages may arrive from here on, and they need callback_ in place.
    register_with_graph();
  }

  ~Subscription() override = default;

protected:
  void dispatch(const std::shared_ptr<const void> & message, const rclcpp::MessageInfo & info) override
  {
    // The cast is not checked at run time, so the message must really be a MessageT. It shares
    // ownership with the queue entry and copies nothing.
    callback_.dispatch(std::static_pointer_cast<const MessageT>(message), info);
  }

private:
  AnySubscriptionCallback<MessageT, AllocatorT> callback_;
  rclcpp::SubscriptionOptionsWithAllocator<AllocatorT> options_;
};

}  // namespace rclcpp

#endif  // RCLCPP__SUBSCRIPTION_HPP_
