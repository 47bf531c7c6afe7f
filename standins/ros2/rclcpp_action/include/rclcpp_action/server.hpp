/*
 * Serves one action by turning service requests into goal records, asking the user's callbacks for
 * decisions and publishing status and feedback. A request enters through one of three services; an
 * accepted goal gets a shared record and a handle, and the user drives the goal through that
 * handle. The handle reports back through closures that reach the server by weak pointer: a
 * terminal state stores the result, answers the requests waiting for it and starts its time-out.
 * One mutex guards the goal tables, and the user's goal, cancel and accepted callbacks run with it
 * released. start() has to follow construction, because it needs a server already owned by a
 * shared pointer.
 */
#ifndef RCLCPP_ACTION__SERVER_HPP_
#define RCLCPP_ACTION__SERVER_HPP_

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "action_msgs/msg/goal_status.hpp"
#include "action_msgs/msg/goal_status_array.hpp"
#include "action_msgs/srv/cancel_goal.hpp"
#include "rcl/error_handling.h"
#include "rcl_action/action_server.h"
#include "rclcpp/callback_group.hpp"
#include "rclcpp/clock.hpp"
#include "rclcpp/create_service.hpp"
#include "rclcpp/detail/standin_access.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/logger.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/node_interfaces/node_clock_interface.hpp"
#include "rclcpp/node_interfaces/node_logging_interface.hpp"
#include "rclcpp/node_interfaces/node_services_interface.hpp"
#include "rclcpp/node_interfaces/node_topics_interface.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp_action/server_goal_handle.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action
{

/// The server's answer to a goal request.
enum class GoalResponse : int8_t
{
  /// The goal is refused and never executes.
  REJECT = 1,
  /// The goal is accepted and starts executing at once.
  ACCEPT_AND_EXECUTE = 2,
  /// The goal is accepted; the server calls execute() on its handle later.
  ACCEPT_AND_DEFER = 3,
};

/// The server's answer to a request to cancel a goal.
enum class CancelResponse : int8_t
{
  // The goal keeps its state and is left out of the list of goals being canceled.
  REJECT = 1,
  // Consent alone does not cancel: the goal is listed as canceling once try_cancel_goal() on its
  // handle succeeds too.
  ACCEPT = 2,
};

/// An action server made of the three services `<name>/_action/send_goal`, `cancel_goal` and
/// `get_result` and the two topics `<name>/_action/feedback` and `status`. Its callbacks run
/// in the callback group it was created with. A finished goal's result stays available for
/// the result time-out of its options, measured on the node's clock.
template<typename ActionT>
class Server : public std::enable_shared_from_this<Server<ActionT>>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(Server)

  using GoalCallback = std::function<GoalResponse(
        const GoalUUID &, std::shared_ptr<const typename ActionT::Goal>)>;
  using CancelCallback = std::function<CancelResponse(
        const std::shared_ptr<ServerGoalHandle<ActionT>>)>;
  using AcceptedCallback = std::function<void (const std::shared_ptr<ServerGoalHandle<ActionT>>)>;

  // Creates no services or publishers; those wait for start(). The initialisers read the members
  // node_base_ and not the parameter, which has been moved from by then, so node_base_ must stay
  // declared before action_name_ and generation_.
  Server(
    rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base,
    rclcpp::node_interfaces::NodeTopicsInterface::SharedPtr node_topics,
    rclcpp::node_interfaces::NodeServicesInterface::SharedPtr node_services,
    rclcpp::node_interfaces::NodeClockInterface::SharedPtr node_clock,
    rclcpp::node_interfaces::NodeLoggingInterface::SharedPtr node_logging,
    const std::string & name,
    const rcl_action_server_options_t & options,
    GoalCallback handle_goal,
    CancelCallback handle_cancel,
    AcceptedCallback handle_accepted)
  : node_base_(std::move(node_base)), node_topics_(std::move(node_topics)),
    node_services_(std::move(node_services)), clock_(node_clock->get_clock()),
    logger_(node_logging->get_logger().get_child("rclcpp_action")),
    action_name_(node_base_->resolve_topic_or_service_name(name, false)),
    options_(options), handle_goal_(std::move(handle_goal)),
    handle_cancel_(std::move(handle_cancel)), handle_accepted_(std::move(handle_accepted)),
    generation_(rclcpp::detail::StandinAccess::init_generation(*node_base_->get_context()))
  {}

  virtual ~Server() = default;


  /// Creates the services and topics; create_server calls it once the server is shared.
  void start(rclcpp::CallbackGroup::SharedPtr group)
  {
    // The server owns the services and they hold these lambdas, so capturing a shared pointer
    // would form a cycle that keeps the server alive for good. In the constructor weak_from_this()
    // would still be empty, and every request would be dropped.
    std::weak_ptr<Server> weak = this->weak_from_this();
    const std::string prefix = action_name_ + "/_action/";
    goal_service_ = rclcpp::create_service<SendGoalService>(
      node_base_, node_services_, prefix + "send_goal",
      [weak](std::shared_ptr<rmw_request_id_t> header,
      std::shared_ptr<typename SendGoalService::Request> request) {
        if (auto self = weak.lock()) {
          self->on_goal_request(std::move(header), std::move(request));
        }
      },
      options_.goal_service_qos, group);
    cancel_service_ = rclcpp::create_service<CancelGoalService>(
      node_base_, node_services_, prefix + "cancel_goal",
      [weak](std::shared_ptr<rmw_request_id_t> header,
      std::shared_ptr<typename CancelGoalService::Request> request) {
        if (auto self = weak.lock()) {
          self->on_cancel_request(std::move(header), std::move(request));
        }
      },
      options_.cancel_service_qos, group);
    result_service_ = rclcpp::create_service<GetResultService>(
      node_base_, node_services_, prefix + "get_result",
      [weak](std::shared_ptr<rmw_request_id_t> header,
      std::shared_ptr<typename GetResultService::Request> request) {
        if (auto self = weak.lock()) {
          self->on_result_request(std::move(header), std::move(request));
        }
      },
      options_.result_service_qos, group);
    feedback_publisher_ = make_publisher<FeedbackMessage>(
      prefix + "feedback", options_.feedback_topic_qos, group);
    status_publisher_ = make_publisher<GoalStatusMessage>(
      prefix + "status", options_.status_topic_qos, group);
  }

private:
  using SendGoalService = typename ActionT::Impl::SendGoalService;
  using CancelGoalService = typename ActionT::Impl::CancelGoalService;
  using GetResultService = typename ActionT::Impl::GetResultService;
  using FeedbackMessage = typename ActionT::Impl::FeedbackMessage;
  using GoalStatusMessage = typename ActionT::Impl::GoalStatusMessage;
  using ResultResponse = typename GetResultService::Response;
  using GoalHandle = ServerGoalHandle<ActionT>;
  using GoalStatus = action_msgs::msg::GoalStatus;

  // Creates a publisher and registers it with the node under the given callback group.
  template<typename MessageT>
  std::shared_ptr<rclcpp::Publisher<MessageT>> make_publisher(
    const std::string & topic, const rmw_qos_profile_t & profile,
    rclcpp::CallbackGroup::SharedPtr group)
  {
    // The profile is passed twice because from_rmw() takes over history and depth, while the
    // second argument supplies the remaining policies such as reliability and durability.
    rclcpp::QoS qos(rclcpp::QoSInitialization::from_rmw(profile), profile);
    auto publisher = std::make_shared<rclcpp::Publisher<MessageT>>(
      node_base_.get(), topic, qos, rclcpp::PublisherOptions());
    node_topics_->add_publisher(publisher, group);
    return publisher;
  }

  // The return code rcl_action gives a call on a server whose entities are no longer valid.
  static constexpr rcl_ret_t kActionServerInvalid = 2200;

  /// True once the node's context has shut down (or was initialised again) since the server
  /// was made: its publishers are then invalid, and rcl_action no longer finds its goals.
  bool context_shut_down() const
  {
    // Validity alone is not enough: a context that was shut down and initialised again is valid
    // once more, but its generation differs from the one saved in the constructor.
    auto context = node_base_->get_context();
    return !context->is_valid() ||
           rclcpp::detail::StandinAccess::init_generation(*context) != generation_;
  }

  void publish_feedback(const FeedbackMessage & feedback)
  {
    if (context_shut_down()) {
      // No rcl call has failed at this point, so the error state that RCLError reads is filled in
      // by hand. snprintf cuts the text to the buffer and terminates it.
      rcl_error_state_t error{};
      std::snprintf(error.message, sizeof(error.message), "%s", "feedback publisher is invalid");
      std::snprintf(error.file, sizeof(error.file), "%s", "rcl_action/action_server.c");
      throw rclcpp::exceptions::RCLError(
              kActionServerInvalid, &error, "Failed to publish feedback: ");
    }
    feedback_publisher_->publish(feedback);
  }

  static bool is_terminal(int8_t state)
  {
    return state == GoalStatus::STATUS_SUCCEEDED || state == GoalStatus::STATUS_CANCELED ||
           state == GoalStatus::STATUS_ABORTED;
  }

  // A goal that is already canceling is neither cancelable nor terminal, so on_cancel_request has
  // to allow for states outside both groups.
  static bool is_cancelable(int8_t state)
  {
    return state == GoalStatus::STATUS_ACCEPTED || state == GoalStatus::STATUS_EXECUTING;
  }

  static int64_t stamp_nanoseconds(const builtin_interfaces::msg::Time & stamp)
  {
    // Seconds are widened before the multiplication, since 3 s is already 3000000000 ns and
    // exceeds 32 bits. A stamp of 3 s and 5 ns gives 3000000005.
    return static_cast<int64_t>(stamp.sec) * 1000000000LL + static_cast<int64_t>(stamp.nanosec);
  }

  // Linear search by goal ID, returning null when there is no match. The caller holds mutex_.
  std::shared_ptr<GoalRecord> find_record_locked(const GoalUUID & uuid) const
  {
    for (const auto & record : goals_) {
      if (record->info().goal_id.uuid == uuid) {
        return record;
      }
    }
    return nullptr;
  }

  /// Forgets the goals whose result time-out has passed.
  void expire_goals_locked()
  {
    // There is no timer: expiry happens when a goal, cancel or result request arrives, so a
    // finished goal can stay in the status list past its time-out. The caller holds mutex_.
    const int64_t now = clock_->now().nanoseconds();
    for (auto it = ended_at_.begin(); it != ended_at_.end(); ) {
      // The limit is inclusive. With a time-out of 10 s, a goal that ended at 5 s is kept at 14.9
      // s and dropped at 15 s. Goals still active have no entry in ended_at_ and so cannot expire.
      if (now - it->second >= options_.result_timeout.nanoseconds) {
        const GoalUUID uuid = it->first;
        goals_.erase(
          std::remove_if(
            goals_.begin(), goals_.end(),
            [&uuid](const std::shared_ptr<GoalRecord> & record) {
              return record->info().goal_id.uuid == uuid;
            }),
          goals_.end());
        // Record, result and end time go together; a later result request then finds neither
        // result nor record and is answered with UNKNOWN.
        results_.erase(uuid);
        it = ended_at_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Sends the whole list, finished goals included until they expire. The caller holds mutex_.
  void publish_status_locked()
  {
    GoalStatusMessage message;
    for (const auto & record : goals_) {
      GoalStatus status;
      status.goal_info = record->info();
      status.status = record->state();
      message.status_list.push_back(status);
    }
    status_publisher_->publish(message);
  }

  // For callers that do not hold mutex_. The mutex is not recursive, so code already inside the
  // lock must use publish_status_locked().
  void publish_status()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    publish_status_locked();
  }

  void on_goal_request(
    std::shared_ptr<rmw_request_id_t> header,
    std::shared_ptr<typename SendGoalService::Request> request)
  {
    const GoalUUID uuid = request->goal_id.uuid;
    // Points at the goal inside the request but shares ownership of the request, so the goal stays
    // valid for as long as the user or the handle keeps it, without a copy.
    std::shared_ptr<const typename ActionT::Goal> goal(request, &request->goal);
    // Runs before the duplicate check and without the lock, so the user's callback also sees a
    // goal ID that is then refused below.
    const GoalResponse decision = handle_goal_(uuid, goal);
    const bool accepted =
      decision == GoalResponse::ACCEPT_AND_EXECUTE || decision == GoalResponse::ACCEPT_AND_DEFER;

    typename SendGoalService::Response response;
    response.accepted = accepted;
    std::shared_ptr<GoalRecord> record;
    if (accepted) {
      std::lock_guard<std::mutex> lock(mutex_);
      expire_goals_locked();
      // Expired goals were removed just above, so an ID can be used again once its old result has
      // timed out. For an ID still held, the throw leaves the existing record untouched and skips
      // the response.
      if (find_record_locked(uuid)) {
        rcl_error_state_t error{};
        std::snprintf(
          error.message, sizeof(error.message), "goal ID already exists: %s",
          to_string(uuid).c_str());
        std::snprintf(error.file, sizeof(error.file), "%s", "rcl_action/action_server.c");
        throw rclcpp::exceptions::RCLError(RCL_RET_ERROR, &error, "");
      }
      GoalInfo info;
      info.goal_id.uuid = uuid;
      info.stamp = clock_->now();
      // The client receives the same stamp that the record keeps, and cancel requests by time are
      // compared with it.
      response.stamp = info.stamp;
      record = std::make_shared<GoalRecord>(info, GoalStatus::STATUS_ACCEPTED);
      // The record is stored before the response goes out, so a client that asks for the result as
      // soon as it is accepted finds the goal known and is made to wait instead of getting
      // UNKNOWN.
      goals_.push_back(record);
    }
    goal_service_->send_response(*header, response);
    if (!accepted) {
      return;
    }
    // The state changes before the status is published, so an immediately executed goal first
    // appears as executing, while a deferred one appears as accepted.
    if (decision == GoalResponse::ACCEPT_AND_EXECUTE) {
      record->update(GoalEvent::EXECUTE);
    }
    publish_status();

    std::weak_ptr<Server> weak = this->weak_from_this();
    auto handle = std::shared_ptr<GoalHandle>(
      new GoalHandle(
        record, goal,
        [weak](const GoalUUID & goal_id, std::shared_ptr<void> result) {
          if (auto self = weak.lock()) {
            self->on_terminal_state(goal_id, std::static_pointer_cast<ResultResponse>(result));
          }
        },
        [weak](const GoalUUID &) {
          if (auto self = weak.lock()) {
            self->publish_status();
          }
        },
        [weak](std::shared_ptr<FeedbackMessage> feedback) {
          if (auto self = weak.lock()) {
            self->publish_feedback(*feedback);
          }
        }));
    {
      // The handle is registered before the user gets it, because handle_accepted_ may finish the
      // goal at once. Registering afterwards would put back an entry that on_terminal_state had
      // already erased.
      std::lock_guard<std::mutex> lock(mutex_);
      handles_[uuid] = handle;
    }
    handle_accepted_(std::move(handle));
  }

  void on_cancel_request(
    std::shared_ptr<rmw_request_id_t> header,
    std::shared_ptr<typename CancelGoalService::Request> request)
  {
    using Response = typename CancelGoalService::Response;
    const GoalUUID & uuid = request->goal_info.goal_id.uuid;
    // ID and stamp together select the goals. Both zero means every cancelable goal; a stamp alone
    // means those accepted up to that time; an ID alone means that goal; both mean the union. With
    // goals A, B and C accepted at 1, 2 and 3 s, C's ID with a stamp of 2 s selects C, A and B.
    const bool zero_id = std::all_of(uuid.begin(), uuid.end(), [](uint8_t b) {return b == 0u;});
    const int64_t before = stamp_nanoseconds(request->goal_info.stamp);
    const bool zero_stamp = before == 0;

    int8_t return_code = Response::ERROR_NONE;
    std::vector<std::pair<std::shared_ptr<GoalRecord>, std::weak_ptr<GoalHandle>>> candidates;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      expire_goals_locked();
      auto add = [this, &candidates](const std::shared_ptr<GoalRecord> & record) {
          // A goal can match both by ID and by stamp; without this check the user would be asked
          // about it twice.
          for (const auto & candidate : candidates) {
            if (candidate.first == record) {
              return;
            }
          }
          auto it = handles_.find(record->info().goal_id.uuid);
          // A goal whose handle is not registered yet is still a candidate, with an empty weak
          // pointer.
          candidates.emplace_back(
            record, it == handles_.end() ? std::weak_ptr<GoalHandle>() : it->second);
        };
      if (!zero_id) {
        auto record = find_record_locked(uuid);
        if (!record) {
          return_code = Response::ERROR_UNKNOWN_GOAL_ID;
        } else if (is_terminal(record->state())) {
          // A goal that is already canceling passes through all three branches: it is not added
          // again, and the answer is no error with an empty list, unless the stamp selects other
          // goals.
          return_code = Response::ERROR_GOAL_TERMINATED;
        } else if (is_cancelable(record->state())) {
          add(record);
        }
      }
      if (zero_id || !zero_stamp) {
        for (const auto & record : goals_) {
          if (is_cancelable(record->state()) &&
            (zero_stamp || stamp_nanoseconds(record->info().stamp) <= before))
          {
            add(record);
          }
        }
      }
    }

    Response response;
    for (const auto & candidate : candidates) {
      // The user's callback runs without the server's lock, so it may call into the handle.
      auto handle = candidate.second.lock();
      // The goal is skipped but still counts as matched, so if no other goal is canceled the
      // answer is ERROR_REJECTED.
      if (!handle) {
        continue;
      }
      // The lock was released after the candidates were collected, so a goal may have changed
      // state since; the result of try_cancel_goal() decides, not the earlier check.
      if (handle_cancel_(handle) == CancelResponse::ACCEPT && handle->try_cancel_goal()) {
        response.goals_canceling.push_back(candidate.first->info());
      }
    }
    // A request that matched goals, all of which the server refused, is rejected; one that
    // matched none is answered with no error and an empty list.
    if (!response.goals_canceling.empty()) {
      // Overrides an error found for the ID: an unknown ID with a stamp that cancels other goals
      // still counts as success.
      return_code = Response::ERROR_NONE;
    } else if (return_code == Response::ERROR_NONE && !candidates.empty()) {
      return_code = Response::ERROR_REJECTED;
    }
    response.return_code = return_code;
    cancel_service_->send_response(*header, response);
    if (!response.goals_canceling.empty()) {
      publish_status();
    }
  }

  void on_result_request(
    std::shared_ptr<rmw_request_id_t> header,
    std::shared_ptr<typename GetResultService::Request> request)
  {
    const GoalUUID uuid = request->goal_id.uuid;
    // Held from the lookup to the queueing. If the goal could finish in between, on_terminal_state
    // would have emptied the queue already and this request would never be answered.
    std::lock_guard<std::mutex> lock(mutex_);
    expire_goals_locked();
    auto result = results_.find(uuid);
    if (result != results_.end()) {
      result_service_->send_response(*header, *result->second);
      return;
    }
    if (find_record_locked(uuid)) {
      // The goal has no result yet, so just the request header is kept; on_terminal_state uses it
      // to address the reply.
      pending_results_[uuid].push_back(*header);
      return;
    }
    // An unknown or expired goal: its status is UNKNOWN and its result empty.
    ResultResponse unknown;
    unknown.status = GoalStatus::STATUS_UNKNOWN;
    result_service_->send_response(*header, unknown);
  }

  void on_terminal_state(const GoalUUID & uuid, std::shared_ptr<ResultResponse> result)
  {
    // After shutdown the goal has taken its terminal state, but its result can be neither
    // kept nor sent. A goal handle dropped while active then throws from its destructor, which
    // ends the process, as on the robot.
    if (context_shut_down()) {
      throw std::runtime_error("Asked to publish result for goal that does not exist");
    }
    // Called through the goal handle's closure, so the caller must not hold mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    results_[uuid] = result;
    // The result time-out counts from here, not from acceptance or from the first request for the
    // result.
    ended_at_[uuid] = clock_->now().nanoseconds();
    auto pending = pending_results_.find(uuid);
    if (pending != pending_results_.end()) {
      for (auto & header : pending->second) {
        result_service_->send_response(header, *result);
      }
      // Each waiting request is answered once; later ones are served from results_.
      pending_results_.erase(pending);
    }
    handles_.erase(uuid);
    publish_status_locked();
  }

  // Declared ahead of the services and publishers and therefore destroyed after them, which
  // matters because the publishers were created from its raw pointer.
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base_;
  rclcpp::node_interfaces::NodeTopicsInterface::SharedPtr node_topics_;
  rclcpp::node_interfaces::NodeServicesInterface::SharedPtr node_services_;
  rclcpp::Clock::SharedPtr clock_;
  rclcpp::Logger logger_;
  std::string action_name_;
  rcl_action_server_options_t options_;
  GoalCallback handle_goal_;
  CancelCallback handle_cancel_;
  AcceptedCallback handle_accepted_;
  // Context generation at construction; it is not refreshed, so a server does not become usable
  // again when its context is initialised anew.
  uint64_t generation_;

  typename rclcpp::Service<SendGoalService>::SharedPtr goal_service_;
  typename rclcpp::Service<CancelGoalService>::SharedPtr cancel_service_;
  typename rclcpp::Service<GetResultService>::SharedPtr result_service_;
  std::shared_ptr<rclcpp::Publisher<FeedbackMessage>> feedback_publisher_;
  std::shared_ptr<rclcpp::Publisher<GoalStatusMessage>> status_publisher_;

  // Guards the five containers below. Release it before calling user code, which may finish or
  // cancel a goal through its handle and so lock it again.
  std::mutex mutex_;
  // Goals in the order they were accepted, until their results expire.
  std::vector<std::shared_ptr<GoalRecord>> goals_;
  // Weak, so the server does not keep a handle alive once the user has dropped it.
  std::map<GoalUUID, std::weak_ptr<GoalHandle>> handles_;
  std::map<GoalUUID, std::shared_ptr<ResultResponse>> results_;
  // End time of each finished goal, in nanoseconds on clock_.
  std::map<GoalUUID, int64_t> ended_at_;
  // Headers of result requests that arrived before their goal finished, in order of arrival.
  std::map<GoalUUID, std::vector<rmw_request_id_t>> pending_results_;
};

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__SERVER_HPP_
