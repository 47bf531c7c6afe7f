#ifndef RCLCPP__SERVICE_HPP_
#define RCLCPP__SERVICE_HPP_

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "rclcpp/any_service_callback.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/detail/executable.hpp"
#include "rclcpp/detail/graph.hpp"
#include "rclcpp/detail/type_name.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/qos.hpp"
#include "rmw/types.h"

namespace rclcpp
{
namespace node_interfaces
{
class NodeBaseInterface;
}  // namespace node_interfaces

/// A service server's request queue and graph registration; the typed callback lives in
/// Service. The queue keeps the last `depth` requests of the profile (all for keep-all).
class ServiceBase : public detail::Executable, public detail::ServiceEndpoint,
  public std::enable_shared_from_this<ServiceBase>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(ServiceBase)

  ServiceBase(
    rclcpp::node_interfaces::NodeBaseInterface * node_base,
    const std::string & service_name,
    const std::string & type_name,
    const rmw_qos_profile_t & qos_profile);
  ~ServiceBase() override;

  /// The fully qualified, remapped service name.
  const char * get_service_name();

  rclcpp::QoS get_request_subscription_actual_qos() const;
  rclcpp::QoS get_response_publisher_actual_qos() const;

  virtual std::shared_ptr<void> create_request() = 0;
  virtual std::shared_ptr<rmw_request_id_t> create_request_header() = 0;
  virtual void handle_request(
    std::shared_ptr<rmw_request_id_t> request_header,
    std::shared_ptr<void> request) = 0;

  // detail::Executable (the typed service takes the work)
  bool is_work_ready() override;

  // detail::ServiceEndpoint
  void deliver_request(
    const std::shared_ptr<const void> & request, const rmw_request_id_t & header) override;

protected:
  /// Registers with the graph once the typed service is fully built.
  void register_with_graph();
  /// Takes the oldest queued request; false when there is none.
  bool take_erased_request(std::shared_ptr<const void> & request, rmw_request_id_t & header);
  void send_erased_response(
    const rmw_request_id_t & header, const std::shared_ptr<const void> & response);

private:
  RCLCPP_DISABLE_COPY(ServiceBase)

  rclcpp::Context::SharedPtr context_;
  detail::Graph::Endpoint endpoint_;
  size_t depth_;
  detail::Graph::Handle handle_{0};

  std::mutex queue_mutex_;
  std::deque<std::pair<std::shared_ptr<const void>, rmw_request_id_t>> queue_;
};

template<typename ServiceT>
class Service : public ServiceBase
{
public:
  using CallbackType = std::function<
    void (const std::shared_ptr<typename ServiceT::Request>,
    std::shared_ptr<typename ServiceT::Response>)>;
  using CallbackWithHeaderType = std::function<
    void (const std::shared_ptr<rmw_request_id_t>,
    const std::shared_ptr<typename ServiceT::Request>,
    std::shared_ptr<typename ServiceT::Response>)>;

  RCLCPP_SMART_PTR_DEFINITIONS(Service)

  Service(
    rclcpp::node_interfaces::NodeBaseInterface * node_base,
    const std::string & service_name,
    AnyServiceCallback<ServiceT> any_callback,
    const rmw_qos_profile_t & qos_profile)
  : ServiceBase(node_base, service_name, detail::interface_type_name<ServiceT>(), qos_profile),
    any_callback_(std::move(any_callback))
  {
    register_with_graph();
  }

  ~Service() override = default;

  /// Takes the next request without the executor; false when none is queued.
  bool take_request(typename ServiceT::Request & request_out, rmw_request_id_t & request_id_out)
  {
    std::shared_ptr<const void> erased;
    if (!take_erased_request(erased, request_id_out)) {
      return false;
    }
    request_out = *std::static_pointer_cast<const typename ServiceT::Request>(erased);
    return true;
  }

  std::shared_ptr<void> create_request() override
  {
    return std::make_shared<typename ServiceT::Request>();
  }

  std::shared_ptr<rmw_request_id_t> create_request_header() override
  {
    return std::make_shared<rmw_request_id_t>();
  }

  void handle_request(
    std::shared_ptr<rmw_request_id_t> request_header,
    std::shared_ptr<void> request) override
  {
    auto typed_request = std::static_pointer_cast<typename ServiceT::Request>(request);
    auto self = std::static_pointer_cast<Service<ServiceT>>(shared_from_this());
    auto response = any_callback_.dispatch(self, request_header, std::move(typed_request));
    if (response) {
      send_response(*request_header, *response);
    }
  }

  /// Sends the answer to the request with this id. The response is copied, as it would be
  /// serialised; an answer for a client that has gone is lost without an error.
  void send_response(rmw_request_id_t & req_id, typename ServiceT::Response & response)
  {
    send_erased_response(req_id, std::make_shared<const typename ServiceT::Response>(response));
  }

protected:
  std::function<void()> take_ready_work() override
  {
    std::shared_ptr<const void> erased;
    rmw_request_id_t header{};
    if (!take_erased_request(erased, header)) {
      return {};
    }
    return [this, erased = std::move(erased), header]() {
             // Each server works on its own copy, as if the request had been deserialised.
             auto request = std::make_shared<typename ServiceT::Request>(
               *std::static_pointer_cast<const typename ServiceT::Request>(erased));
             handle_request(std::make_shared<rmw_request_id_t>(header), request);
           };
  }

private:
  RCLCPP_DISABLE_COPY(Service)

  AnyServiceCallback<ServiceT> any_callback_;
};

}  // namespace rclcpp

#endif  // RCLCPP__SERVICE_HPP_
