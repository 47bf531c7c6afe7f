/*
 * Declares the node, the object through which a program creates publishers, subscriptions, timers,
 * services and clients and handles its parameters. Publishers and subscriptions are built here
 * with their resolved topic name and then registered with node_topics_; timers, services and
 * clients go to free functions that receive the node's interface objects. The typed parameter
 * templates wrap a value in a ParameterValue or Parameter, call the untyped overload, and convert
 * the result back to the caller's type. The interface objects are held by shared pointers for the
 * node's lifetime and can be handed out.
 */
#ifndef RCLCPP__NODE_HPP_
#define RCLCPP__NODE_HPP_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rcl_interfaces/msg/list_parameters_result.hpp"
#include "rcl_interfaces/msg/parameter_descriptor.hpp"
#include "rcl_interfaces/msg/set_parameters_result.hpp"
#include "rclcpp/callback_group.hpp"
#include "rclcpp/client.hpp"
#include "rclcpp/clock.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/create_client.hpp"
#include "rclcpp/create_service.hpp"
#include "rclcpp/create_timer.hpp"
#include "rclcpp/logger.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_base.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/node_interfaces/node_clock_interface.hpp"
#include "rclcpp/node_interfaces/node_graph_interface.hpp"
#include "rclcpp/node_interfaces/node_logging_interface.hpp"
#include "rclcpp/node_interfaces/node_parameters_interface.hpp"
#include "rclcpp/node_interfaces/node_services_interface.hpp"
#include "rclcpp/node_interfaces/node_timers_interface.hpp"
#include "rclcpp/node_interfaces/node_topics_interface.hpp"
#include "rclcpp/node_interfaces/node_waitables_interface.hpp"
#include "rclcpp/node_options.hpp"
#include "rclcpp/parameter.hpp"
#include "rclcpp/parameter_value.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/publisher_options.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/service.hpp"
#include "rclcpp/subscription.hpp"
#include "rclcpp/subscription_options.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp/timer.hpp"
#include "rmw/qos_profiles.h"

namespace rclcpp
{

namespace detail
{
// Declared only by name, because the node holds these two through std::shared_ptr, which accepts
// an incomplete type as a member.
class NodeTimeSource;
class NodeFacets;
}  // namespace detail

// shared_from_this() works only once a std::shared_ptr owns the node, so it cannot be used in a
// constructor, including that of a derived class.
class Node : public std::enable_shared_from_this<Node>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(Node)

  explicit Node(const std::string & node_name, const NodeOptions & options = NodeOptions());
  explicit Node(
    const std::string & node_name,
    const std::string & namespace_,
    const NodeOptions & options = NodeOptions());
  virtual ~Node();

  const char * get_name() const;
  const char * get_namespace() const;
  const char * get_fully_qualified_name() const;
  rclcpp::Logger get_logger() const;

  // With false for the second argument, an executor that is given the node does not take this
  // group along; the group has to be added to an executor separately.
  rclcpp::CallbackGroup::SharedPtr create_callback_group(
    rclcpp::CallbackGroupType group_type,
    bool automatically_add_to_executor_with_node = true);
  void for_each_callback_group(
    const node_interfaces::NodeBaseInterface::CallbackGroupFunction & func);

  // The allocator and publisher types have defaults, so callers normally name only the message
  // type. PublisherT must have a constructor taking the node base, the resolved name, the QoS and
  // the options.
  template<
    typename MessageT,
    typename AllocatorT = std::allocator<void>,
    typename PublisherT = rclcpp::Publisher<MessageT, AllocatorT>>
  std::shared_ptr<PublisherT>
  create_publisher(
    const std::string & topic_name,
    const rclcpp::QoS & qos,
    const PublisherOptionsWithAllocator<AllocatorT> & options =
    PublisherOptionsWithAllocator<AllocatorT>())
  {
    // The false selects the rules for topics rather than services. In a node with namespace
    // /robot, "chatter" becomes "/robot/chatter". The publisher receives a plain pointer to the
    // node base, not a shared one.
    auto publisher = std::make_shared<PublisherT>(
      node_base_.get(), node_base_->resolve_topic_or_service_name(topic_name, false), qos, options);
    // Registration needs the finished object, so it follows construction; if the constructor
    // throws, nothing has been registered.
    node_topics_->add_publisher(publisher, options.callback_group);
    return publisher;
  }

  // CallbackT is deduced from the argument, so a lambda, function or function object can be passed
  // without naming its type.
  template<
    typename MessageT,
    typename CallbackT,
    typename AllocatorT = std::allocator<void>,
    typename SubscriptionT = rclcpp::Subscription<MessageT, AllocatorT>>
  std::shared_ptr<SubscriptionT>
  create_subscription(
    const std::string & topic_name,
    const rclcpp::QoS & qos,
    CallbackT && callback,
    const SubscriptionOptionsWithAllocator<AllocatorT> & options =
    SubscriptionOptionsWithAllocator<AllocatorT>())
  {
    // The wrapper gives the callback one type whatever its signature, so SubscriptionT does not
    // depend on CallbackT.
    AnySubscriptionCallback<MessageT, AllocatorT> any_callback;
    any_callback.set(std::forward<CallbackT>(callback));
    // any_callback is moved from here and must not be used afterwards.
    auto subscription = std::make_shared<SubscriptionT>(
      node_base_.get(), node_base_->resolve_topic_or_service_name(topic_name, false), qos,
      std::move(any_callback), options);
    node_topics_->add_subscription(subscription, options.callback_group);
    return subscription;
  }

  // The period's type is deduced from the argument, so std::chrono::milliseconds(500) and
  // std::chrono::seconds(1) both work without a cast. The timer's type contains CallbackT, so two
  // different lambdas give two different timer types.
  template<typename DurationRepT = int64_t, typename DurationT = std::milli, typename CallbackT>
  typename rclcpp::WallTimer<CallbackT>::SharedPtr
  create_wall_timer(
    std::chrono::duration<DurationRepT, DurationT> period,
    CallbackT callback,
    rclcpp::CallbackGroup::SharedPtr group = nullptr)
  {
    // The callback was taken by value, so it can be moved on. The timer function gets plain
    // pointers to the interfaces, while services and clients get shared ones.
    return rclcpp::create_wall_timer(
      period, std::move(callback), group, node_base_.get(), node_timers_.get());
  }

  /// A service server; the callback takes (request, response), (header, request, response),
  /// or (header, request) to answer later with send_response().
  template<typename ServiceT, typename CallbackT>
  typename rclcpp::Service<ServiceT>::SharedPtr
  create_service(
    const std::string & service_name,
    CallbackT && callback,
    const rmw_qos_profile_t & qos_profile = rmw_qos_profile_services_default,
    rclcpp::CallbackGroup::SharedPtr group = nullptr)
  {
    // The service name is passed on as given, unlike topic names, which are resolved in this
    // class. Naming CallbackT explicitly keeps whether the callback came as an lvalue or a
    // temporary.
    return rclcpp::create_service<ServiceT, CallbackT>(
      node_base_, node_services_, service_name, std::forward<CallbackT>(callback), qos_profile,
      group);
  }

  // The service type cannot be deduced and has to be named, as in create_client<ServiceT>(name).
  template<typename ServiceT>
  typename rclcpp::Client<ServiceT>::SharedPtr
  create_client(
    const std::string & service_name,
    const rmw_qos_profile_t & qos_profile = rmw_qos_profile_services_default,
    rclcpp::CallbackGroup::SharedPtr group = nullptr)
  {
    // A client also needs the graph interface, which is what lets it find out whether a server is
    // available.
    return rclcpp::create_client<ServiceT>(
      node_base_, node_graph_, node_services_, service_name, qos_profile, group);
  }

  // Parameters.
  const rclcpp::ParameterValue & declare_parameter(
    const std::string & name,
    const rclcpp::ParameterValue & default_value,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor(),
    bool ignore_override = false);

  // Takes a type in place of a default, so the value has to come from an override. The template
  // that is given only a type ends up here.
  const rclcpp::ParameterValue & declare_parameter(
    const std::string & name,
    rclcpp::ParameterType type,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor{},
    bool ignore_override = false);

  // Returns the value in effect, which can be an override instead of default_value unless
  // ignore_override is true. The auto return type drops a reference, so the caller gets its own
  // copy.
  template<typename ParameterT>
  auto declare_parameter(
    const std::string & name,
    const ParameterT & default_value,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor(),
    bool ignore_override = false)
  {
    try {
      // The argument is already a ParameterValue, so the non-template overload is the better match
      // and the template does not call itself.
      return this->declare_parameter(
        name, rclcpp::ParameterValue(default_value), parameter_descriptor, ignore_override
      ).get<ParameterT>();
    } catch (const ParameterTypeException & ex) {
      // The exception from the conversion does not carry the parameter's name, so it is replaced
      // by one that does.
      throw exceptions::InvalidParameterTypeException(name, ex.what());
    }
  }

  template<typename ParameterT>
  auto declare_parameter(
    const std::string & name,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor(),
    bool ignore_override = false)
  {
    // Only a statically typed parameter can be declared from a type alone.
    rclcpp::ParameterValue value{ParameterT{}};
    // The value built above serves only to get the type: for double it holds 0.0, of which only
    // the double type is passed on. The 0.0 does not become a default.
    try {
      return this->declare_parameter(
        name, value.get_type(), parameter_descriptor, ignore_override
      ).get<ParameterT>();
    } catch (const ParameterTypeException &) {
      // Without an override there is no value to convert, and the type error from get() is
      // reported as a parameter left uninitialized.
      throw exceptions::UninitializedStaticallyTypedParameterException(name);
    }
  }

  // Results come in the key order of the map, not in the order of insertion. If one declaration
  // throws, the ones before it stay declared.
  template<typename ParameterT>
  std::vector<ParameterT>
  declare_parameters(
    const std::string & namespace_,
    const std::map<std::string, ParameterT> & parameters,
    bool ignore_overrides = false)
  {
    std::vector<ParameterT> result;
    // Namespace "motor" and key "kp" give "motor.kp"; an empty namespace leaves "kp" without a
    // leading dot.
    std::string normalized_namespace = namespace_.empty() ? "" : (namespace_ + ".");
    for (const auto & element : parameters) {
      result.push_back(
        static_cast<ParameterT>(
          this->declare_parameter(
            normalized_namespace + element.first, element.second,
            rcl_interfaces::msg::ParameterDescriptor(), ignore_overrides)));
    }
    return result;
  }

  // Chosen over the overload above for a map of pairs, because its parameter type is more
  // specialized. Each entry brings its own descriptor as the second half of the pair.
  template<typename ParameterT>
  std::vector<ParameterT>
  declare_parameters(
    const std::string & namespace_,
    const std::map<
      std::string,
      std::pair<ParameterT, rcl_interfaces::msg::ParameterDescriptor>
    > & parameters,
    bool ignore_overrides = false)
  {
    std::vector<ParameterT> result;
    std::string normalized_namespace = namespace_.empty() ? "" : (namespace_ + ".");
    for (const auto & element : parameters) {
      // first.first would be part of the key; the default is element.second.first and the
      // descriptor element.second.second.
      result.push_back(
        static_cast<ParameterT>(
          this->declare_parameter(
            normalized_namespace + element.first, element.second.first,
            element.second.second, ignore_overrides)));
    }
    return result;
  }

  void undeclare_parameter(const std::string & name);
  bool has_parameter(const std::string & name) const;
  rcl_interfaces::msg::SetParametersResult set_parameter(const rclcpp::Parameter & parameter);
  // Gives one result per parameter, and some may be accepted while others are rejected.
  // set_parameters_atomically() applies the whole list or none of it and gives a single result.
  std::vector<rcl_interfaces::msg::SetParametersResult>
  set_parameters(const std::vector<rclcpp::Parameter> & parameters);
  rcl_interfaces::msg::SetParametersResult
  set_parameters_atomically(const std::vector<rclcpp::Parameter> & parameters);

  rclcpp::Parameter get_parameter(const std::string & name) const;
  bool get_parameter(const std::string & name, rclcpp::Parameter & parameter) const;

  // Returns false and leaves parameter untouched when there is no value. A value of another type
  // is not reported as false: get_value() throws.
  template<typename ParameterT>
  bool get_parameter(const std::string & name, ParameterT & parameter) const
  {
    rclcpp::Parameter parameter_variant;
    // Passing an rclcpp::Parameter selects the non-template overload, which does the lookup.
    bool result = get_parameter(name, parameter_variant);
    if (result) {
      parameter = static_cast<ParameterT>(parameter_variant.get_value<ParameterT>());
    }
    return result;
  }

  // The output is set in both cases; false means that it holds alternative_value.
  template<typename ParameterT>
  bool get_parameter_or(
    const std::string & name, ParameterT & parameter, const ParameterT & alternative_value) const
  {
    bool got_parameter = get_parameter(name, parameter);
    if (!got_parameter) {
      parameter = alternative_value;
    }
    return got_parameter;
  }

  // Needs a default-constructible ParameterT. The caller cannot tell a stored value from the
  // alternative: with 10 as the alternative, 10 may mean either.
  template<typename ParameterT>
  ParameterT get_parameter_or(const std::string & name, const ParameterT & alternative_value) const
  {
    ParameterT parameter;
    get_parameter_or(name, parameter, alternative_value);
    return parameter;
  }

  std::vector<rclcpp::Parameter> get_parameters(const std::vector<std::string> & names) const;

  // Entries already in values stay unless a found parameter has the same key, which overwrites
  // them. With prefix "motor", the parameter "motor.kp" is stored under "kp".
  template<typename ParameterT>
  bool get_parameters(const std::string & prefix, std::map<std::string, ParameterT> & values) const
  {
    std::map<std::string, rclcpp::Parameter> params;
    bool result = node_parameters_->get_parameters_by_prefix(prefix, params);
    if (result) {
      for (const auto & param : params) {
        // Everything under the prefix has to convert to ParameterT. A mismatch throws, with the
        // entries before it already stored.
        values[param.first] = static_cast<ParameterT>(param.second.get_value<ParameterT>());
      }
    }
    return result;
  }

  rcl_interfaces::msg::ParameterDescriptor describe_parameter(const std::string & name) const;
  std::vector<rcl_interfaces::msg::ParameterDescriptor>
  describe_parameters(const std::vector<std::string> & names) const;
  std::vector<uint8_t> get_parameter_types(const std::vector<std::string> & names) const;
  rcl_interfaces::msg::ListParametersResult
  list_parameters(const std::vector<std::string> & prefixes, uint64_t depth) const;

  using OnSetParametersCallbackHandle =
    rclcpp::node_interfaces::OnSetParametersCallbackHandle;
  using OnParametersSetCallbackType =
    rclcpp::node_interfaces::NodeParametersInterface::OnParametersSetCallbackType;

  // Keep the returned handle for as long as the callback is wanted, since the callback lasts only
  // while its handle does.
  OnSetParametersCallbackHandle::SharedPtr
  add_on_set_parameters_callback(OnParametersSetCallbackType callback);
  void remove_on_set_parameters_callback(const OnSetParametersCallbackHandle * const handler);

  // Graph.
  std::vector<std::string> get_node_names() const;
  std::map<std::string, std::vector<std::string>> get_topic_names_and_types() const;
  std::map<std::string, std::vector<std::string>> get_service_names_and_types() const;
  size_t count_publishers(const std::string & topic_name) const;
  size_t count_subscribers(const std::string & topic_name) const;

  // Time.
  rclcpp::Clock::SharedPtr get_clock();
  // On a const node the clock comes back as pointer to const, which allows reading the time but
  // not changing the clock.
  rclcpp::Clock::ConstSharedPtr get_clock() const;
  Time now() const;

  // Interfaces.
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr get_node_base_interface();
  // The returned pointers share ownership, so an interface object can outlive the node that handed
  // it out.
  rclcpp::node_interfaces::NodeClockInterface::SharedPtr get_node_clock_interface();
  rclcpp::node_interfaces::NodeGraphInterface::SharedPtr get_node_graph_interface();
  rclcpp::node_interfaces::NodeLoggingInterface::SharedPtr get_node_logging_interface();
  rclcpp::node_interfaces::NodeTimersInterface::SharedPtr get_node_timers_interface();
  rclcpp::node_interfaces::NodeTopicsInterface::SharedPtr get_node_topics_interface();
  rclcpp::node_interfaces::NodeParametersInterface::SharedPtr get_node_parameters_interface();
  rclcpp::node_interfaces::NodeServicesInterface::SharedPtr get_node_services_interface();
  rclcpp::node_interfaces::NodeWaitablesInterface::SharedPtr get_node_waitables_interface();

  // The reference points into the node and must not be kept longer than the node.
  const rclcpp::NodeOptions & get_node_options() const;

private:
  // Entities are built with plain pointers to this node's interfaces, so a copy could not take
  // them over.
  RCLCPP_DISABLE_COPY(Node)

  std::shared_ptr<rclcpp::node_interfaces::NodeBase> node_base_;
  std::shared_ptr<detail::NodeFacets> facets_;
  // Members are released in reverse order of declaration. node_base_ comes first in the list and
  // is therefore let go last, after the interfaces declared below it.
  rclcpp::node_interfaces::NodeClockInterface::SharedPtr node_clock_;
  rclcpp::node_interfaces::NodeGraphInterface::SharedPtr node_graph_;
  rclcpp::node_interfaces::NodeLoggingInterface::SharedPtr node_logging_;
  rclcpp::node_interfaces::NodeTimersInterface::SharedPtr node_timers_;
  rclcpp::node_interfaces::NodeTopicsInterface::SharedPtr node_topics_;
  rclcpp::node_interfaces::NodeParametersInterface::SharedPtr node_parameters_;
  rclcpp::node_interfaces::NodeServicesInterface::SharedPtr node_services_;
  rclcpp::node_interfaces::NodeWaitablesInterface::SharedPtr node_waitables_;
  // Declared after the interfaces, so the node releases it before them; keep that order when
  // adding members.
  std::shared_ptr<detail::NodeTimeSource> time_source_;
  rclcpp::NodeOptions node_options_;
};

}  // namespace rclcpp

#endif  // RCLCPP__NODE_HPP_
