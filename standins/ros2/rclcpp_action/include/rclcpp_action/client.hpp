#ifndef RCLCPP_ACTION__CLIENT_HPP_
#define RCLCPP_ACTION__CLIENT_HPP_

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "action_msgs/msg/goal_status.hpp"
#include "action_msgs/msg/goal_status_array.hpp"
#include "action_msgs/srv/cancel_goal.hpp"
#include "rcl_action/action_client.h"
#include "rclcpp/any_subscription_callback.hpp"
#include "rclcpp/callback_group.hpp"
#include "rclcpp/create_client.hpp"
#include "rclcpp/logger.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/node_interfaces/node_graph_interface.hpp"
#include "rclcpp/node_interfaces/node_logging_interface.hpp"
#include "rclcpp/node_interfaces/node_services_interface.hpp"
#include "rclcpp/node_interfaces/node_topics_interface.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/subscription.hpp"
#include "rclcpp/subscription_options.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp_action/client_goal_handle.hpp"
#include "rclcpp_action/exceptions.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action
{

/// An action client over the services `<name>/_action/send_goal`, `cancel_goal` and
/// `get_result` and the topics `<name>/_action/feedback` and `status`. Every response,
/// feedback and status message is handled on the executor that spins the client's callback
/// group, so a callback of that group that blocks on one of the returned futures never sees
/// it complete.
template<typename ActionT>
class Client : public std::enable_shared_from_this<Client<ActionT>>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(Client)

  using Goal = typename ActionT::Goal;
  using Feedback = typename ActionT::Feedback;
  using GoalHandle = ClientGoalHandle<ActionT>;
  using WrappedResult = typename GoalHandle::WrappedResult;
  using GoalResponseCallback = std::function<void (typename GoalHandle::SharedPtr)>;
  using FeedbackCallback = typename GoalHandle::FeedbackCallback;
  using ResultCallback = typename GoalHandle::ResultCallback;
  using CancelRequest = typename ActionT::Impl::CancelGoalService::Request;
  using CancelResponse = typename ActionT::Impl::CancelGoalService::Response;
  using CancelCallback = std::function<void (typename CancelResponse::SharedPtr)>;

  /// Callbacks of one goal; each may be left empty.
  struct SendGoalOptions
  {
    SendGoalOptions()
    : goal_response_callback(nullptr), feedback_callback(nullptr), result_callback(nullptr)
    {}

    /// Called once the server answered: with the handle, or with null for a rejected goal.
    GoalResponseCallback goal_response_callback;
    /// Called for each feedback message of the goal.
    FeedbackCallback feedback_callback;
    /// Called with the goal's result; giving it makes the client ask for the result at once.
    ResultCallback result_callback;
  };

  Client(
    rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base,
    rclcpp::node_interfaces::NodeGraphInterface::SharedPtr node_graph,
    rclcpp::node_interfaces::NodeServicesInterface::SharedPtr node_services,
    rclcpp::node_interfaces::NodeTopicsInterface::SharedPtr node_topics,
    rclcpp::node_interfaces::NodeLoggingInterface::SharedPtr node_logging,
    const std::string & action_name,
    const rcl_action_client_options_t & client_options = rcl_action_client_get_default_options())
  : node_base_(std::move(node_base)), node_graph_(std::move(node_graph)),
    node_services_(std::move(node_services)), node_topics_(std::move(node_topics)),
    logger_(node_logging->get_logger().get_child("rclcpp_action")),
    action_name_(node_base_->resolve_topic_or_service_name(action_name, false)),
    options_(client_options), random_engine_(std::random_device{}())
  {}

  virtual ~Client()
  {
    std::lock_guard<std::mutex> lock(goal_handles_mutex_);
    for (auto & entry : goal_handles_) {
      if (auto handle = entry.second.lock()) {
        handle->invalidate(exceptions::UnawareGoalHandleError("Client destroyed"));
      }
    }
    goal_handles_.clear();
  }

  /// Creates the service clients and subscriptions; create_client calls it once the client is
  /// shared.
  void start(rclcpp::CallbackGroup::SharedPtr group)
  {
    const std::string prefix = action_name_ + "/_action/";
    goal_client_ = rclcpp::create_client<SendGoalService>(
      node_base_, node_graph_, node_services_, prefix + "send_goal", options_.goal_service_qos,
      group);
    result_client_ = rclcpp::create_client<GetResultService>(
      node_base_, node_graph_, node_services_, prefix + "get_result",
      options_.result_service_qos, group);
    cancel_client_ = rclcpp::create_client<CancelGoalService>(
      node_base_, node_graph_, node_services_, prefix + "cancel_goal",
      options_.cancel_service_qos, group);

    std::weak_ptr<Client> weak = this->weak_from_this();
    feedback_subscription_ = make_subscription<FeedbackMessage>(
      prefix + "feedback", options_.feedback_topic_qos, group,
      [weak](const FeedbackMessage & message) {
        if (auto self = weak.lock()) {
          self->handle_feedback_message(message);
        }
      });
    status_subscription_ = make_subscription<GoalStatusMessage>(
      prefix + "status", options_.status_topic_qos, group,
      [weak](const GoalStatusMessage & message) {
        if (auto self = weak.lock()) {
          self->handle_status_message(message);
        }
      });
  }

  /// True when a server offers all three services of the action now.
  bool action_server_is_ready() const
  {
    return goal_client_->service_is_ready() && result_client_->service_is_ready() &&
           cancel_client_->service_is_ready();
  }

  /// Waits until the action server is ready or the time-out passes; a negative time-out waits
  /// without limit. False on time-out or when the context shuts down.
  template<typename RepT = int64_t, typename RatioT = std::milli>
  bool wait_for_action_server(
    std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1))
  {
    using std::chrono::nanoseconds;
    const auto total = std::chrono::duration_cast<nanoseconds>(timeout);
    const auto start = std::chrono::steady_clock::now();
    auto remaining = [&]() -> nanoseconds {
        if (total < nanoseconds::zero()) {
          return nanoseconds(-1);
        }
        auto left = total - std::chrono::duration_cast<nanoseconds>(
          std::chrono::steady_clock::now() - start);
        return std::max(left, nanoseconds::zero());
      };
    if (!goal_client_->wait_for_service(remaining())) {
      return false;
    }
    if (!result_client_->wait_for_service(remaining())) {
      return false;
    }
    if (!cancel_client_->wait_for_service(remaining())) {
      return false;
    }
    return action_server_is_ready();
  }

  /// Sends a goal. The future yields the goal's handle once the server accepted it, or null
  /// when it was rejected.
  std::shared_future<typename GoalHandle::SharedPtr>
  async_send_goal(const Goal & goal, const SendGoalOptions & options = SendGoalOptions())
  {
    auto promise = std::make_shared<std::promise<typename GoalHandle::SharedPtr>>();
    std::shared_future<typename GoalHandle::SharedPtr> future(promise->get_future());
    auto request = std::make_shared<typename SendGoalService::Request>();
    request->goal_id.uuid = generate_goal_id();
    request->goal = goal;
    std::weak_ptr<Client> weak = this->weak_from_this();
    const GoalUUID goal_id = request->goal_id.uuid;
    goal_client_->async_send_request(
      request,
      [weak, goal_id, options, promise](
        typename rclcpp::Client<SendGoalService>::SharedFuture response_future) {
        auto response = response_future.get();
        if (!response->accepted) {
          promise->set_value(nullptr);
          if (options.goal_response_callback) {
            options.goal_response_callback(nullptr);
          }
          return;
        }
        auto self = weak.lock();
        if (!self) {
          return;
        }
        GoalInfo info;
        info.goal_id.uuid = goal_id;
        info.stamp = response->stamp;
        std::shared_ptr<GoalHandle> handle(
          new GoalHandle(info, options.feedback_callback, options.result_callback));
        {
          std::lock_guard<std::mutex> lock(self->goal_handles_mutex_);
          self->goal_handles_[goal_id] = handle;
        }
        promise->set_value(handle);
        if (options.goal_response_callback) {
          options.goal_response_callback(handle);
        }
        if (options.result_callback) {
          self->make_result_aware(handle);
        }
      });
    return future;
  }

  /// Asks for the goal's result; the callback, when given, replaces the one of the goal's
  /// options. Throws exceptions::UnknownGoalHandleError when the client no longer tracks the
  /// goal (it has seen the goal end without having asked for its result).
  std::shared_future<WrappedResult> async_get_result(
    typename GoalHandle::SharedPtr goal_handle, ResultCallback result_callback = nullptr)
  {
    {
      std::lock_guard<std::mutex> lock(goal_handles_mutex_);
      if (goal_handles_.count(goal_handle->get_goal_id()) == 0) {
        throw exceptions::UnknownGoalHandleError();
      }
    }
    if (result_callback) {
      goal_handle->set_result_callback(std::move(result_callback));
    }
    make_result_aware(goal_handle);
    return goal_handle->async_get_result();
  }

  /// Asks the server to cancel one goal; throws exceptions::UnknownGoalHandleError when the
  /// client no longer tracks it.
  std::shared_future<typename CancelResponse::SharedPtr> async_cancel_goal(
    typename GoalHandle::SharedPtr goal_handle, CancelCallback cancel_callback = nullptr)
  {
    {
      std::lock_guard<std::mutex> lock(goal_handles_mutex_);
      if (goal_handles_.count(goal_handle->get_goal_id()) == 0) {
        throw exceptions::UnknownGoalHandleError();
      }
    }
    auto request = std::make_shared<CancelRequest>();
    request->goal_info.goal_id.uuid = goal_handle->get_goal_id();
    return async_cancel(request, std::move(cancel_callback));
  }

  /// Asks the server to cancel every goal (a zero goal id and a zero stamp).
  std::shared_future<typename CancelResponse::SharedPtr> async_cancel_all_goals(
    CancelCallback cancel_callback = nullptr)
  {
    auto request = std::make_shared<CancelRequest>();
    return async_cancel(request, std::move(cancel_callback));
  }

  /// Asks the server to cancel every goal accepted at or before `stamp`.
  std::shared_future<typename CancelResponse::SharedPtr> async_cancel_goals_before(
    const rclcpp::Time & stamp, CancelCallback cancel_callback = nullptr)
  {
    auto request = std::make_shared<CancelRequest>();
    request->goal_info.stamp = stamp;
    return async_cancel(request, std::move(cancel_callback));
  }

  /// Drops the goal's feedback and result callbacks; its futures still complete.
  void stop_callbacks(typename GoalHandle::SharedPtr goal_handle)
  {
    goal_handle->set_feedback_callback(typename GoalHandle::FeedbackCallback());
    goal_handle->set_result_callback(typename GoalHandle::ResultCallback());
    std::lock_guard<std::mutex> lock(goal_handles_mutex_);
    goal_handles_.erase(goal_handle->get_goal_id());
  }

  /// Drops the callbacks of the goal with this id, if the client still tracks it.
  void stop_callbacks(const GoalUUID & goal_id)
  {
    typename GoalHandle::SharedPtr handle;
    {
      std::lock_guard<std::mutex> lock(goal_handles_mutex_);
      auto it = goal_handles_.find(goal_id);
      if (it == goal_handles_.end()) {
        return;
      }
      handle = it->second.lock();
    }
    if (handle) {
      stop_callbacks(handle);
    }
  }


private:
  using SendGoalService = typename ActionT::Impl::SendGoalService;
  using CancelGoalService = typename ActionT::Impl::CancelGoalService;
  using GetResultService = typename ActionT::Impl::GetResultService;
  using FeedbackMessage = typename ActionT::Impl::FeedbackMessage;
  using GoalStatusMessage = typename ActionT::Impl::GoalStatusMessage;
  using GoalStatus = action_msgs::msg::GoalStatus;

  template<typename MessageT, typename CallbackT>
  std::shared_ptr<rclcpp::Subscription<MessageT>> make_subscription(
    const std::string & topic, const rmw_qos_profile_t & profile,
    rclcpp::CallbackGroup::SharedPtr group, CallbackT && callback)
  {
    rclcpp::QoS qos(rclcpp::QoSInitialization::from_rmw(profile), profile);
    rclcpp::AnySubscriptionCallback<MessageT, std::allocator<void>> any_callback;
    any_callback.set(std::forward<CallbackT>(callback));
    auto subscription = std::make_shared<rclcpp::Subscription<MessageT>>(
      node_base_.get(), topic, qos, std::move(any_callback), rclcpp::SubscriptionOptions());
    node_topics_->add_subscription(subscription, group);
    return subscription;
  }

  GoalUUID generate_goal_id()
  {
    std::lock_guard<std::mutex> lock(goal_handles_mutex_);
    std::uniform_int_distribution<int> byte(0, 255);
    GoalUUID uuid;
    do {
      for (auto & element : uuid) {
        element = static_cast<uint8_t>(byte(random_engine_));
      }
    } while (goal_handles_.count(uuid) != 0u);
    return uuid;
  }

  std::shared_future<typename CancelResponse::SharedPtr> async_cancel(
    std::shared_ptr<CancelRequest> request, CancelCallback cancel_callback)
  {
    auto promise = std::make_shared<std::promise<typename CancelResponse::SharedPtr>>();
    std::shared_future<typename CancelResponse::SharedPtr> future(promise->get_future());
    cancel_client_->async_send_request(
      request,
      [promise, cancel_callback](
        typename rclcpp::Client<CancelGoalService>::SharedFuture response_future) {
        auto response = response_future.get();
        promise->set_value(response);
        if (cancel_callback) {
          cancel_callback(response);
        }
      });
    return future;
  }

  void make_result_aware(typename GoalHandle::SharedPtr goal_handle)
  {
    if (goal_handle->set_result_awareness(true)) {
      return;  // the result was asked for already
    }
    auto request = std::make_shared<typename GetResultService::Request>();
    request->goal_id.uuid = goal_handle->get_goal_id();
    std::weak_ptr<Client> weak = this->weak_from_this();
    // The pending request holds the handle, so the result arrives even if the caller let go.
    result_client_->async_send_request(
      request,
      [weak, goal_handle](typename rclcpp::Client<GetResultService>::SharedFuture response_future) {
        auto response = response_future.get();
        WrappedResult wrapped;
        wrapped.goal_id = goal_handle->get_goal_id();
        wrapped.code = static_cast<ResultCode>(response->status);
        wrapped.result = std::make_shared<typename ActionT::Result>(response->result);
        goal_handle->set_result(wrapped);
        if (auto self = weak.lock()) {
          std::lock_guard<std::mutex> lock(self->goal_handles_mutex_);
          self->goal_handles_.erase(goal_handle->get_goal_id());
        }
      });
  }

  void handle_feedback_message(const FeedbackMessage & message)
  {
    typename GoalHandle::SharedPtr handle;
    {
      std::lock_guard<std::mutex> lock(goal_handles_mutex_);
      auto it = goal_handles_.find(message.goal_id.uuid);
      if (it == goal_handles_.end()) {
        return;  // a goal of another client, or one this client has forgotten
      }
      handle = it->second.lock();
    }
    if (!handle || !handle->is_feedback_aware()) {
      return;
    }
    handle->call_feedback_callback(handle, std::make_shared<const Feedback>(message.feedback));
  }

  void handle_status_message(const GoalStatusMessage & message)
  {
    for (const auto & status : message.status_list) {
      typename GoalHandle::SharedPtr handle;
      {
        std::lock_guard<std::mutex> lock(goal_handles_mutex_);
        auto it = goal_handles_.find(status.goal_info.goal_id.uuid);
        if (it == goal_handles_.end()) {
          continue;
        }
        handle = it->second.lock();
        if (!handle) {
          goal_handles_.erase(it);
          continue;
        }
        // A goal seen ending is forgotten: asking for its result or cancelling it afterwards
        // fails with UnknownGoalHandleError.
        if (status.status == GoalStatus::STATUS_SUCCEEDED ||
          status.status == GoalStatus::STATUS_CANCELED ||
          status.status == GoalStatus::STATUS_ABORTED)
        {
          goal_handles_.erase(it);
        }
      }
      handle->set_status(status.status);
    }
  }

  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base_;
  rclcpp::node_interfaces::NodeGraphInterface::SharedPtr node_graph_;
  rclcpp::node_interfaces::NodeServicesInterface::SharedPtr node_services_;
  rclcpp::node_interfaces::NodeTopicsInterface::SharedPtr node_topics_;
  rclcpp::Logger logger_;
  std::string action_name_;
  rcl_action_client_options_t options_;

  typename rclcpp::Client<SendGoalService>::SharedPtr goal_client_;
  typename rclcpp::Client<GetResultService>::SharedPtr result_client_;
  typename rclcpp::Client<CancelGoalService>::SharedPtr cancel_client_;
  std::shared_ptr<rclcpp::Subscription<FeedbackMessage>> feedback_subscription_;
  std::shared_ptr<rclcpp::Subscription<GoalStatusMessage>> status_subscription_;

  std::mutex goal_handles_mutex_;
  std::map<GoalUUID, typename GoalHandle::WeakPtr> goal_handles_;
  std::mt19937 random_engine_;
};

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__CLIENT_HPP_
