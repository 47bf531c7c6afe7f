/*
 * Stores a service callback in whichever accepted form it has and runs it for a request. The form
 * is chosen at compile time when the callback is set and recorded as the active alternative of a
 * variant, which dispatch inspects at run time. Immediate forms fill a response that dispatch
 * returns; deferred forms yield null, telling the caller to send nothing yet. A callback must be
 * set before the first dispatch.
 */
#ifndef RCLCPP__ANY_SERVICE_CALLBACK_HPP_
#define RCLCPP__ANY_SERVICE_CALLBACK_HPP_

#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "rmw/types.h"

namespace rclcpp
{

// A declaration is enough, since the service is handled here only through shared_ptr.
template<typename ServiceT>
class Service;

/// A service callback in one of the four forms a server accepts: (request, response),
/// (header, request, response), and the deferred (header, request) and (service, header,
/// request), which answer later through Service::send_response. A callable that fits more
/// than one form is refused at compile time.
template<typename ServiceT>
class AnyServiceCallback
{
public:
  using Request = typename ServiceT::Request;
  using Response = typename ServiceT::Response;
  using SharedPtrCallback = std::function<void (std::shared_ptr<Request>, std::shared_ptr<Response>)>;
  using SharedPtrWithRequestHeaderCallback = std::function<
    void (std::shared_ptr<rmw_request_id_t>, std::shared_ptr<Request>, std::shared_ptr<Response>)>;
  using SharedPtrDeferResponseCallback =
    std::function<void (std::shared_ptr<rmw_request_id_t>, std::shared_ptr<Request>)>;
  using SharedPtrDeferResponseCallbackWithServiceHandle = std::function<
    void (std::shared_ptr<rclcpp::Service<ServiceT>>, std::shared_ptr<rmw_request_id_t>,
    std::shared_ptr<Request>)>;

  AnyServiceCallback() = default;

  template<typename CallbackT>
  void set(CallbackT && callback)
  {
    using F = std::decay_t<CallbackT>;
    // Counts the matching forms, testing F & because the stored callable is invoked as an lvalue.
    // An empty lambda taking (auto, auto) fits both (request, response) and (header, request), so
    // it counts as 2 and is refused.
    constexpr int forms =
      int(std::is_invocable_v<F &, std::shared_ptr<Request>, std::shared_ptr<Response>>) +
      int(std::is_invocable_v<F &, std::shared_ptr<rmw_request_id_t>, std::shared_ptr<Request>,
      std::shared_ptr<Response>>) +
      int(std::is_invocable_v<F &, std::shared_ptr<rmw_request_id_t>, std::shared_ptr<Request>>) +
      int(std::is_invocable_v<F &, std::shared_ptr<rclcpp::Service<ServiceT>>,
      std::shared_ptr<rmw_request_id_t>, std::shared_ptr<Request>>);
    static_assert(forms == 1, "service callback must fit exactly one of the service callback forms");
    // With exactly one form guaranteed, the order of these branches does not affect the choice,
    // and the final else can only be the service-handle form. Each emplace replaces a callback set
    // earlier.
    if constexpr (std::is_invocable_v<F &, std::shared_ptr<Request>, std::shared_ptr<Response>>) {
      callback_.template emplace<SharedPtrCallback>(std::forward<CallbackT>(callback));
    } else if constexpr (std::is_invocable_v<F &, std::shared_ptr<rmw_request_id_t>,
      std::shared_ptr<Request>, std::shared_ptr<Response>>)
    {
      callback_.template emplace<SharedPtrWithRequestHeaderCallback>(
        std::forward<CallbackT>(callback));
    } else if constexpr (std::is_invocable_v<F &, std::shared_ptr<rmw_request_id_t>,
      std::shared_ptr<Request>>)
    {
      callback_.template emplace<SharedPtrDeferResponseCallback>(std::forward<CallbackT>(callback));
    } else {
      callback_.template emplace<SharedPtrDeferResponseCallbackWithServiceHandle>(
        std::forward<CallbackT>(callback));
    }
  }

  /// Runs the callback; returns the response to send, or null for the deferred forms.
  std::shared_ptr<Response> dispatch(
    const std::shared_ptr<rclcpp::Service<ServiceT>> & service_handle,
    const std::shared_ptr<rmw_request_id_t> & request_header,
    std::shared_ptr<Request> request)
  {
    // The monostate alternative means that set has not been called.
    if (std::holds_alternative<std::monostate>(callback_)) {
      throw std::runtime_error{"unexpected request without any callback set"};
    }
    if (auto * deferred = std::get_if<SharedPtrDeferResponseCallback>(&callback_)) {
      (*deferred)(request_header, std::move(request));
      return nullptr;
    }
    if (auto * with_handle = std::get_if<SharedPtrDeferResponseCallbackWithServiceHandle>(&callback_)) {
      (*with_handle)(service_handle, request_header, std::move(request));
      return nullptr;
    }
    // Allocated only for the immediate forms. The callback shares ownership and fills the object
    // in place, so the pointer is passed by copy and still valid to return.
    auto response = std::make_shared<Response>();
    if (auto * plain = std::get_if<SharedPtrCallback>(&callback_)) {
      (*plain)(std::move(request), response);
    } else {
      std::get<SharedPtrWithRequestHeaderCallback>(callback_)(
        request_header, std::move(request), response);
    }
    return response;
  }

private:
  // monostate comes first so that a default-constructed object starts out without a callback.
  std::variant<std::monostate, SharedPtrCallback, SharedPtrWithRequestHeaderCallback,
    SharedPtrDeferResponseCallback, SharedPtrDeferResponseCallbackWithServiceHandle> callback_;
};

}  // namespace rclcpp

#endif  // RCLCPP__ANY_SERVICE_CALLBACK_HPP_
