/*
 * Adds the message type to a publisher: each publish() turns its message into a shared, immutable
 * object and passes it, with the type erased, to PublisherBase. The constructor runs the QoS and
 * the intra-process setting through a check before the base is built, and it dereferences
 * node_base there, so that pointer must not be null.
 */
#ifndef RCLCPP__PUBLISHER_HPP_
#define RCLCPP__PUBLISHER_HPP_

#include <memory>
#include <string>

#include "rclcpp/detail/intra_process_qos.hpp"
#include "rclcpp/detail/type_name.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/publisher_base.hpp"
#include "rclcpp/publisher_options.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp
{

template<typename MessageT, typename AllocatorT = std::allocator<void>>
class Publisher : public PublisherBase
{
public:
  using ROSMessageType = MessageT;
  using PublishedType = MessageT;
  using MessageAllocatorTraits = std::allocator_traits<std::allocator<MessageT>>;
  using MessageAllocator = std::allocator<MessageT>;
  using MessageDeleter = std::default_delete<MessageT>;
  using MessageUniquePtr = std::unique_ptr<MessageT, MessageDeleter>;
  using MessageSharedPtr = std::shared_ptr<const MessageT>;

  RCLCPP_SMART_PTR_DEFINITIONS(Publisher<MessageT, AllocatorT>)

  Publisher(
    rclcpp::node_interfaces::NodeBaseInterface * node_base,
    const std::string & topic,
    const rclcpp::QoS & qos,
    const rclcpp::PublisherOptionsWithAllocator<AllocatorT> & options)
  : PublisherBase(
      node_base, topic, detail::interface_type_name<MessageT>(),
      detail::intra_process_checked(
        qos, options.use_intra_process_comm, *node_base, detail::IntraProcessEntity::Publisher)),
    options_(options)
  {}

  ~Publisher() override = default;

  void publish(std::unique_ptr<MessageT, MessageDeleter> msg)
  {
    // Checked before the hand-over, so a null message never reaches the graph.
    if (!msg) {
      throw std::runtime_error("cannot publish msg which is a null pointer");
    }
    // Ownership moves into the shared pointer without copying the message; the caller's pointer is
    // empty afterwards.
    publish_erased(std::shared_ptr<const MessageT>(std::move(msg)));
  }

  void publish(const MessageT & msg)
  {
    // The copy lets the caller change or destroy its message as soon as this returns.
    publish_erased(std::make_shared<const MessageT>(msg));
  }

private:
  // This copy shares ownership of the callback group and allocator, if set, for as long as the
  // publisher lives.
  rclcpp::PublisherOptionsWithAllocator<AllocatorT> options_;
};

}  // namespace rclcpp

#endif  // RCLCPP__PUBLISHER_HPP_
