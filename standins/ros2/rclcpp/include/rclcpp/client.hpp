#ifndef RCLCPP__CLIENT_HPP_
#define RCLCPP__CLIENT_HPP_

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "rclcpp/context.hpp"
#include "rclcpp/detail/executable.hpp"
#include "rclcpp/detail/graph.hpp"
#include "rclcpp/detail/type_name.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_graph_interface.hpp"
#include "rclcpp/qos.hpp"
#include "rmw/types.h"

namespace rclcpp
{
namespace node_interfaces
{
class NodeBaseInterface;
}  // namespace node_interfaces

namespace detail
{

/// A future with the sequence number of the request it belongs to.
template<typename FutureT>
struct FutureAndRequestId
{
  FutureT future;
  int64_t request_id;

  FutureAndRequestId(FutureT impl, int64_t req_id)
  : future(std::move(impl)), request_id(req_id)
  {}

  /// Allows implicit conversion to the future by reference.
  operator FutureT &() {return this->future;}

  auto get() {return this->future.get();}
  bool valid() const noexcept {return this->future.valid();}
  void wait() const {return this->future.wait();}
  template<class Rep, class Period>
  std::future_status wait_for(const std::chrono::duration<Rep, Period> & timeout_duration) const
  {
    return this->future.wait_for(timeout_duration);
  }
  template<class Clock, class Duration>
  std::future_status wait_until(const std::chrono::time_point<Clock, Duration> & timeout_time) const
  {
    return this->future.wait_until(timeout_time);
  }

  FutureAndRequestId(FutureAndRequestId && other) noexcept = default;
  FutureAndRequestId(const FutureAndRequestId & other) = default;
  FutureAndRequestId & operator=(FutureAndRequestId && other) noexcept = default;
  FutureAndRequestId & operator=(const FutureAndRequestId & other) = default;
  ~FutureAndRequestId() = default;
};

}  // namespace detail

/// A service client's response queue and graph registration; the typed pending requests
/// live in Client. Responses are handed to the client's callback group, so they complete on
/// the thread of the executor that spins the client: a callback of that group that blocks on
/// such a future never sees it complete.
class ClientBase : public detail::Executable, public detail::ClientEndpoint
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(ClientBase)

  ClientBase(
    rclcpp::node_interfaces::NodeBaseInterface * node_base,
    rclcpp::node_interfaces::NodeGraphInterface::SharedPtr node_graph,
    const std::string & service_name,
    const std::string & type_name,
    const rmw_qos_profile_t & qos_profile);
  ~ClientBase() override;

  /// The fully qualified, remapped service name.
  const char * get_service_name() const;

  /// True when a matching server exists now; false once the context has shut down.
  bool service_is_ready() const;

  /// Waits until a matching server exists or the time-out passes (a negative time-out waits
  /// without limit). False on time-out or when the context shuts down.
  template<typename RepT = int64_t, typename RatioT = std::milli>
  bool wait_for_service(
    std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1))
  {
    return wait_for_service_nanoseconds(
      std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
  }

  rclcpp::QoS get_request_publisher_actual_qos() const;
  rclcpp::QoS get_response_subscription_actual_qos() const;

  virtual std::shared_ptr<void> create_response() = 0;
  virtual std::shared_ptr<rmw_request_id_t> create_request_header() = 0;
  virtual void handle_response(
    std::shared_ptr<rmw_request_id_t> request_header, std::shared_ptr<void> response) = 0;

  // detail::Executable
  bool is_work_ready() override;
  std::function<void()> take_ready_work() override;

  // detail::ClientEndpoint
  void deliver_response(
    const std::shared_ptr<const void> & response, const rmw_request_id_t & header) override;

protected:
  bool wait_for_service_nanoseconds(std::chrono::nanoseconds timeout);
  /// Registers with the graph once the typed client is fully built.
  void register_with_graph();
  /// Sends a request to every matching server and returns its sequence number. After
  /// shutdown the request goes nowhere and its future never completes.
  int64_t send_erased_request(const std::shared_ptr<const void> & request);

  rclcpp::node_interfaces::NodeGraphInterface::WeakPtr node_graph_;
  rclcpp::Context::SharedPtr context_;

private:
  RCLCPP_DISABLE_COPY(ClientBase)

  detail::Graph::Endpoint endpoint_;
  size_t depth_;
  uint64_t generation_;
  detail::Graph::Handle handle_{0};
  int64_t sequence_number_{0};

  std::mutex queue_mutex_;
  std::deque<std::pair<std::shared_ptr<const void>, rmw_request_id_t>> queue_;
};

template<typename ServiceT>
class Client : public ClientBase
{
public:
  using Request = typename ServiceT::Request;
  using Response = typename ServiceT::Response;

  using SharedRequest = typename ServiceT::Request::SharedPtr;
  using SharedResponse = typename ServiceT::Response::SharedPtr;

  using Promise = std::promise<SharedResponse>;
  using PromiseWithRequest = std::promise<std::pair<SharedRequest, SharedResponse>>;

  using SharedPromise = std::shared_ptr<Promise>;
  using SharedPromiseWithRequest = std::shared_ptr<PromiseWithRequest>;

  using Future = std::future<SharedResponse>;
  using SharedFuture = std::shared_future<SharedResponse>;
  using SharedFutureWithRequest = std::shared_future<std::pair<SharedRequest, SharedResponse>>;

  using CallbackType = std::function<void (SharedFuture)>;
  using CallbackWithRequestType = std::function<void (SharedFutureWithRequest)>;

  RCLCPP_SMART_PTR_DEFINITIONS(Client)

  /// A future and the request id it answers.
  struct FutureAndRequestId : detail::FutureAndRequestId<std::future<SharedResponse>>
  {
    using detail::FutureAndRequestId<std::future<SharedResponse>>::FutureAndRequestId;

    [[deprecated("use the future member's share() instead")]]
    SharedFuture share() noexcept {return this->future.share();}
  };

  struct SharedFutureAndRequestId
    : detail::FutureAndRequestId<std::shared_future<SharedResponse>>
  {
    using detail::FutureAndRequestId<std::shared_future<SharedResponse>>::FutureAndRequestId;
  };

  struct SharedFutureWithRequestAndRequestId
    : detail::FutureAndRequestId<std::shared_future<std::pair<SharedRequest, SharedResponse>>>
  {
    using detail::FutureAndRequestId<
      std::shared_future<std::pair<SharedRequest, SharedResponse>>
    >::FutureAndRequestId;
  };

  Client(
    rclcpp::node_interfaces::NodeBaseInterface * node_base,
    rclcpp::node_interfaces::NodeGraphInterface::SharedPtr node_graph,
    const std::string & service_name,
    const rmw_qos_profile_t & qos_profile)
  : ClientBase(
      node_base, std::move(node_graph), service_name,
      detail::interface_type_name<ServiceT>(), qos_profile)
  {
    register_with_graph();
  }

  ~Client() override = default;

  std::shared_ptr<void> create_response() override
  {
    return std::make_shared<typename ServiceT::Response>();
  }

  std::shared_ptr<rmw_request_id_t> create_request_header() override
  {
    return std::make_shared<rmw_request_id_t>();
  }

  void handle_response(
    std::shared_ptr<rmw_request_id_t> request_header, std::shared_ptr<void> response) override
  {
    std::optional<CallbackInfoVariant> pending;
    {
      std::lock_guard<std::mutex> lock(pending_requests_mutex_);
      auto it = pending_requests_.find(request_header->sequence_number);
      if (it == pending_requests_.end()) {
        return;  // unknown, pruned or already answered by another server: ignored
      }
      pending = std::move(it->second.second);
      pending_requests_.erase(it);
    }
    auto typed_response = std::static_pointer_cast<typename ServiceT::Response>(std::move(response));
    auto & value = *pending;
    if (auto * promise = std::get_if<Promise>(&value)) {
      promise->set_value(std::move(typed_response));
    } else if (auto * inner = std::get_if<CallbackTypeValueVariant>(&value)) {
      auto & callback = std::get<CallbackType>(*inner);
      auto & shared_future = std::get<SharedFuture>(*inner);
      std::get<Promise>(*inner).set_value(std::move(typed_response));
      callback(std::move(shared_future));
    } else if (auto * inner = std::get_if<CallbackWithRequestTypeValueVariant>(&value)) {
      auto & callback = std::get<CallbackWithRequestType>(*inner);
      auto & shared_future = std::get<SharedFutureWithRequest>(*inner);
      auto & request = std::get<SharedRequest>(*inner);
      std::get<PromiseWithRequest>(*inner).set_value(
        std::make_pair(std::move(request), std::move(typed_response)));
      callback(std::move(shared_future));
    }
  }

  /// Sends a request; the returned future completes when the client's executor handles the
  /// response.
  FutureAndRequestId async_send_request(SharedRequest request)
  {
    Promise promise;
    auto future = promise.get_future();
    auto req_id = async_send_request_impl(*request, std::move(promise));
    return FutureAndRequestId(std::move(future), req_id);
  }

  /// Sends a request; the callback runs with the completed future on the client's executor.
  template<
    typename CallbackT,
    typename std::enable_if<std::is_invocable_v<std::decay_t<CallbackT> &, SharedFuture>>::type * =
    nullptr>
  SharedFutureAndRequestId async_send_request(SharedRequest request, CallbackT && cb)
  {
    Promise promise;
    auto shared_future = promise.get_future().share();
    auto req_id = async_send_request_impl(
      *request,
      std::make_tuple(
        CallbackType{std::forward<CallbackT>(cb)}, shared_future, std::move(promise)));
    return SharedFutureAndRequestId{std::move(shared_future), req_id};
  }

  /// Sends a request; the callback gets a future of the request and the response.
  template<
    typename CallbackT,
    typename std::enable_if<
      !std::is_invocable_v<std::decay_t<CallbackT> &, SharedFuture> &&
      std::is_invocable_v<std::decay_t<CallbackT> &, SharedFutureWithRequest>>::type * = nullptr>
  SharedFutureWithRequestAndRequestId async_send_request(SharedRequest request, CallbackT && cb)
  {
    PromiseWithRequest promise;
    auto shared_future = promise.get_future().share();
    auto req_id = async_send_request_impl(
      *request,
      std::make_tuple(
        CallbackWithRequestType{std::forward<CallbackT>(cb)}, request, shared_future,
        std::move(promise)));
    return SharedFutureWithRequestAndRequestId{std::move(shared_future), req_id};
  }

  /// Forgets a pending request: its response, if one comes, is ignored, and its future is
  /// left broken. True when it was pending.
  bool remove_pending_request(int64_t request_id)
  {
    std::lock_guard<std::mutex> lock(pending_requests_mutex_);
    return pending_requests_.erase(request_id) != 0u;
  }

  bool remove_pending_request(const FutureAndRequestId & future)
  {
    return remove_pending_request(future.request_id);
  }

  bool remove_pending_request(const SharedFutureAndRequestId & future)
  {
    return remove_pending_request(future.request_id);
  }

  bool remove_pending_request(const SharedFutureWithRequestAndRequestId & future)
  {
    return remove_pending_request(future.request_id);
  }

  /// Forgets every pending request; returns how many there were.
  size_t prune_pending_requests()
  {
    std::lock_guard<std::mutex> lock(pending_requests_mutex_);
    auto ret = pending_requests_.size();
    pending_requests_.clear();
    return ret;
  }

  /// Forgets the requests sent before `time_point`; their ids go to `pruned_requests`.
  template<typename AllocatorT = std::allocator<int64_t>>
  size_t prune_requests_older_than(
    std::chrono::time_point<std::chrono::system_clock> time_point,
    std::vector<int64_t, AllocatorT> * pruned_requests = nullptr)
  {
    std::lock_guard<std::mutex> lock(pending_requests_mutex_);
    size_t count = 0;
    for (auto it = pending_requests_.begin(); it != pending_requests_.end(); ) {
      if (it->second.first < time_point) {
        if (pruned_requests) {
          pruned_requests->push_back(it->first);
        }
        it = pending_requests_.erase(it);
        ++count;
      } else {
        ++it;
      }
    }
    return count;
  }

protected:
  using CallbackTypeValueVariant = std::tuple<CallbackType, SharedFuture, Promise>;
  using CallbackWithRequestTypeValueVariant = std::tuple<
    CallbackWithRequestType, SharedRequest, SharedFutureWithRequest, PromiseWithRequest>;
  using CallbackInfoVariant = std::variant<
    std::promise<SharedResponse>, CallbackTypeValueVariant, CallbackWithRequestTypeValueVariant>;

  int64_t async_send_request_impl(const Request & request, CallbackInfoVariant value)
  {
    // The pending entry is made under the same lock as the send, so a response handled at
    // once on another executor thread always finds it. The request is copied, as it would be
    // serialised: changing it afterwards changes nothing that was sent.
    std::lock_guard<std::mutex> lock(pending_requests_mutex_);
    int64_t sequence_number = send_erased_request(std::make_shared<const Request>(request));
    pending_requests_.try_emplace(
      sequence_number, std::make_pair(std::chrono::system_clock::now(), std::move(value)));
    return sequence_number;
  }

private:
  RCLCPP_DISABLE_COPY(Client)

  std::map<int64_t, std::pair<std::chrono::time_point<std::chrono::system_clock>, CallbackInfoVariant>>
  pending_requests_;
  std::mutex pending_requests_mutex_;
};

}  // namespace rclcpp

#endif  // RCLCPP__CLIENT_HPP_
