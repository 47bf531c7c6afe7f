#ifndef RCLCPP_ACTION__SERVER_GOAL_HANDLE_HPP_
#define RCLCPP_ACTION__SERVER_GOAL_HANDLE_HPP_

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "action_msgs/msg/goal_status.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action
{

template<typename ActionT>
class Server;

/// What may happen to a goal; each event is legal only from some states.
enum class GoalEvent
{
  EXECUTE,
  CANCEL_GOAL,
  SUCCEED,
  ABORT,
  CANCELED
};

/// The server-side record of one goal: its id, acceptance stamp and state. The server's status
/// array and the goal's handle share it, so both see every transition. Transitions are
/// serialised by the record's own lock.
class GoalRecord
{
public:
  GoalRecord(const GoalInfo & info, int8_t initial_state);

  const GoalInfo & info() const {return info_;}
  int8_t state() const;

  /// Applies the event, or throws rclcpp::exceptions::RCLError naming the state and the event
  /// when the event is illegal from the current state.
  int8_t update(GoalEvent event);

  /// Applies the event when it is legal; false otherwise, with the state unchanged.
  bool try_update(GoalEvent event);

private:
  GoalInfo info_;
  mutable std::mutex mutex_;
  int8_t state_;
};

/// The state the event leads to from `state`, or STATUS_UNKNOWN when it is not allowed.
int8_t goal_state_after(int8_t state, GoalEvent event);

/// Text of a goal state and an event, as in the error of an illegal transition.
const char * goal_state_name(int8_t state);
const char * goal_event_name(GoalEvent event);

/// A goal accepted by an action server. Every call is thread-safe, so the goal may execute
/// on a thread of its own. The server keeps only a weak reference: when the last owner drops
/// a handle whose goal is still active, the goal ends CANCELED with an empty result.
template<typename ActionT>
class ServerGoalHandle
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(ServerGoalHandle)

  using ResultResponse = typename ActionT::Impl::GetResultService::Response;

  virtual ~ServerGoalHandle()
  {
    // Ends an abandoned goal the way a cancelled one ends, so that no client waits forever.
    bool ended = false;
    {
      std::lock_guard<std::mutex> lock(call_mutex_);
      if (is_active_state(record_->state())) {
        if (record_->state() != action_msgs::msg::GoalStatus::STATUS_CANCELING) {
          record_->try_update(GoalEvent::CANCEL_GOAL);
        }
        ended = record_->try_update(GoalEvent::CANCELED);
      }
    }
    if (ended && on_terminal_state_) {
      auto response = std::make_shared<ResultResponse>();
      response->status = action_msgs::msg::GoalStatus::STATUS_CANCELED;
      on_terminal_state_(get_goal_id(), response);
    }
  }

  /// True while a cancel request has been accepted and the goal has not ended.
  bool is_canceling() const
  {
    return record_->state() == action_msgs::msg::GoalStatus::STATUS_CANCELING;
  }

  /// True until the goal reaches a terminal state.
  bool is_active() const {return is_active_state(record_->state());}

  bool is_executing() const
  {
    return record_->state() == action_msgs::msg::GoalStatus::STATUS_EXECUTING;
  }

  /// Publishes feedback for this goal on the action's feedback topic.
  void publish_feedback(std::shared_ptr<typename ActionT::Feedback> feedback_msg)
  {
    auto message = std::make_shared<typename ActionT::Impl::FeedbackMessage>();
    message->goal_id.uuid = get_goal_id();
    message->feedback = *feedback_msg;
    if (publish_feedback_) {
      publish_feedback_(message);
    }
  }

  /// Ends the goal ABORTED with this result; legal only while executing or canceling.
  void abort(typename ActionT::Result::SharedPtr result_msg)
  {
    end_with(GoalEvent::ABORT, action_msgs::msg::GoalStatus::STATUS_ABORTED, result_msg);
  }

  /// Ends the goal SUCCEEDED with this result; legal only while executing or canceling.
  void succeed(typename ActionT::Result::SharedPtr result_msg)
  {
    end_with(GoalEvent::SUCCEED, action_msgs::msg::GoalStatus::STATUS_SUCCEEDED, result_msg);
  }

  /// Ends the goal CANCELED with this result; legal only after a cancel request was accepted.
  void canceled(typename ActionT::Result::SharedPtr result_msg)
  {
    end_with(GoalEvent::CANCELED, action_msgs::msg::GoalStatus::STATUS_CANCELED, result_msg);
  }

  /// Moves a deferred goal to executing; throws unless the goal is accepted.
  void execute()
  {
    {
      std::lock_guard<std::mutex> lock(call_mutex_);
      record_->update(GoalEvent::EXECUTE);
    }
    if (on_executing_) {
      on_executing_(get_goal_id());
    }
  }

  const std::shared_ptr<const typename ActionT::Goal> get_goal() const {return goal_;}

  const GoalUUID & get_goal_id() const {return record_->info().goal_id.uuid;}

protected:
  friend Server<ActionT>;

  ServerGoalHandle(
    std::shared_ptr<GoalRecord> record,
    std::shared_ptr<const typename ActionT::Goal> goal,
    std::function<void(const GoalUUID &, std::shared_ptr<void>)> on_terminal_state,
    std::function<void(const GoalUUID &)> on_executing,
    std::function<void(std::shared_ptr<typename ActionT::Impl::FeedbackMessage>)> publish_feedback)
  : record_(std::move(record)), goal_(std::move(goal)),
    on_terminal_state_(std::move(on_terminal_state)), on_executing_(std::move(on_executing)),
    publish_feedback_(std::move(publish_feedback))
  {}

  /// Accepts a cancel request for this goal; false when the goal can no longer be cancelled.
  bool try_cancel_goal()
  {
    bool moved = false;
    {
      std::lock_guard<std::mutex> lock(call_mutex_);
      moved = record_->try_update(GoalEvent::CANCEL_GOAL);
    }
    return moved;
  }

private:
  static bool is_active_state(int8_t state)
  {
    return state == action_msgs::msg::GoalStatus::STATUS_ACCEPTED ||
           state == action_msgs::msg::GoalStatus::STATUS_EXECUTING ||
           state == action_msgs::msg::GoalStatus::STATUS_CANCELING;
  }

  void end_with(GoalEvent event, int8_t status, typename ActionT::Result::SharedPtr result_msg)
  {
    // The result is copied now: changing the message afterwards changes nothing that is sent.
    auto response = std::make_shared<ResultResponse>();
    response->status = status;
    if (result_msg) {
      response->result = *result_msg;
    }
    {
      std::lock_guard<std::mutex> lock(call_mutex_);
      record_->update(event);
    }
    if (on_terminal_state_) {
      on_terminal_state_(get_goal_id(), response);
    }
  }

  std::shared_ptr<GoalRecord> record_;
  std::shared_ptr<const typename ActionT::Goal> goal_;
  std::function<void(const GoalUUID &, std::shared_ptr<void>)> on_terminal_state_;
  std::function<void(const GoalUUID &)> on_executing_;
  std::function<void(std::shared_ptr<typename ActionT::Impl::FeedbackMessage>)> publish_feedback_;
  std::mutex call_mutex_;
};

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__SERVER_GOAL_HANDLE_HPP_
