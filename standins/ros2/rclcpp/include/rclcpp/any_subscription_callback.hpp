/*
 * Wraps a subscription callback of varying signature in one uniform function, so that dispatch
 * needs no knowledge of the original form. The adaptation is picked at compile time in set; each
 * delivery then makes one indirect call. Read-only forms see the shared message itself, while
 * mutable forms receive a fresh copy, leaving other holders unaffected.
 */
#ifndef RCLCPP__ANY_SUBSCRIPTION_CALLBACK_HPP_
#define RCLCPP__ANY_SUBSCRIPTION_CALLBACK_HPP_

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "rclcpp/message_info.hpp"

namespace rclcpp
{

/// Holds a subscription callback of any of the supported signatures: the message as
/// `const M &`, `std::shared_ptr<const M>`, `std::shared_ptr<M>` or `std::unique_ptr<M>`,
/// each optionally followed by `const rclcpp::MessageInfo &`. Mutable forms get their own copy.
template<typename MessageT, typename AllocatorT = std::allocator<void>>
class AnySubscriptionCallback
{
public:
  using ConstRef = const MessageT &;
  using ConstShared = std::shared_ptr<const MessageT>;
  using Shared = std::shared_ptr<MessageT>;
  using Unique = std::unique_ptr<MessageT>;
  using Info = const rclcpp::MessageInfo &;

  AnySubscriptionCallback() = default;

  template<typename CallbackT>
  AnySubscriptionCallback & set(CallbackT callback)
  {
    using F = std::decay_t<CallbackT>;
    // The first match wins, so order matters. A callback taking shared_ptr<const M> also accepts a
    // shared_ptr<M> or unique_ptr<M>; testing the const forms first spares it a copy.
    if constexpr (std::is_invocable_v<F &, ConstRef, Info>) {
      fn_ = [cb = F(std::move(callback))](const ConstShared & m, Info i) mutable {cb(*m, i);};
    } else if constexpr (std::is_invocable_v<F &, ConstRef>) {
      fn_ = [cb = F(std::move(callback))](const ConstShared & m, Info) mutable {cb(*m);};
    } else if constexpr (std::is_invocable_v<F &, const ConstShared &, Info>) {
      fn_ = [cb = F(std::move(callback))](const ConstShared & m, Info i) mutable {cb(m, i);};
    } else if constexpr (std::is_invocable_v<F &, const ConstShared &>) {
      fn_ = [cb = F(std::move(callback))](const ConstShared & m, Info) mutable {cb(m);};
    } else if constexpr (std::is_invocable_v<F &, Shared, Info>) {
      // The shared pointer types match, but the pointee is const, so a mutable message requires a
      // copy.
      fn_ = [cb = F(std::move(callback))](const ConstShared & m, Info i) mutable {
          cb(std::make_shared<MessageT>(*m), i);
        };
    } else if constexpr (std::is_invocable_v<F &, Shared>) {
      fn_ = [cb = F(std::move(callback))](const ConstShared & m, Info) mutable {
          cb(std::make_shared<MessageT>(*m));
        };
    } else if constexpr (std::is_invocable_v<F &, Unique, Info>) {
      fn_ = [cb = F(std::move(callback))](const ConstShared & m, Info i) mutable {
          cb(std::make_unique<MessageT>(*m), i);
        };
    } else if constexpr (std::is_invocable_v<F &, Unique>) {
      fn_ = [cb = F(std::move(callback))](const ConstShared & m, Info) mutable {
          cb(std::make_unique<MessageT>(*m));
        };
    } else {
      // Already known to be false here; depending on F delays the error until an unsupported
      // callback is actually used.
      static_assert(
        std::is_invocable_v<F &, ConstRef>,
        "subscription callback signature is not supported");
    }
    return *this;
  }

  // Before set has been called fn_ is empty, and calling it throws std::bad_function_call. The
  // message must not be null for forms that dereference or copy it.
  void dispatch(const std::shared_ptr<const MessageT> & message, const rclcpp::MessageInfo & info)
  {
    fn_(message, info);
  }

private:
  std::function<void(const ConstShared &, Info)> fn_;
};

}  // namespace rclcpp

#endif  // RCLCPP__ANY_SUBSCRIPTION_CALLBACK_HPP_
