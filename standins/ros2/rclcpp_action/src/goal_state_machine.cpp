/*
 * Decides which goal events are legal and applies them to a goal's record. One function without
 * state holds the transition table, and the record's two mutators look up the next state there
 * while holding the record's lock, so check and write form a single step. They differ in how they
 * report a refusal: one throws an error whose text names the state and the event, the other
 * returns false.
 */
#include <cstdio>
#include <cstring>

#include "action_msgs/msg/goal_status.hpp"
#include "rcl/error_handling.h"
#include "rclcpp/exceptions.hpp"
#include "rclcpp_action/server_goal_handle.hpp"

namespace rclcpp_action
{

namespace
{
using action_msgs::msg::GoalStatus;

// The return code rcl_action gives an illegal goal event.
constexpr rcl_ret_t kGoalEventInvalid = 2301;
}  // namespace

int8_t goal_state_after(int8_t state, GoalEvent event)
{
  switch (state) {
    case GoalStatus::STATUS_ACCEPTED:
      if (event == GoalEvent::EXECUTE) {
        return GoalStatus::STATUS_EXECUTING;
      }
      if (event == GoalEvent::CANCEL_GOAL) {
        return GoalStatus::STATUS_CANCELING;
      }
      break;
    case GoalStatus::STATUS_EXECUTING:
      if (event == GoalEvent::CANCEL_GOAL) {
        return GoalStatus::STATUS_CANCELING;
      }
      if (event == GoalEvent::SUCCEED) {
        return GoalStatus::STATUS_SUCCEEDED;
      }
      if (event == GoalEvent::ABORT) {
        return GoalStatus::STATUS_ABORTED;
      }
      break;
    // A goal asked to cancel may still succeed or abort, so a worker that finishes first keeps its
    // own outcome. A second CANCEL_GOAL matches nothing here and is refused.
    case GoalStatus::STATUS_CANCELING:
      if (event == GoalEvent::SUCCEED) {
        return GoalStatus::STATUS_SUCCEEDED;
      }
      if (event == GoalEvent::ABORT) {
        return GoalStatus::STATUS_ABORTED;
      }
      if (event == GoalEvent::CANCELED) {
        return GoalStatus::STATUS_CANCELED;
      }
      break;
    default:
      break;
  }
  // STATUS_UNKNOWN can double as the refusal because no legal transition leads to it. SUCCEEDED
  // with ABORT, for example, takes the default branch and ends here.
  return GoalStatus::STATUS_UNKNOWN;
}

const char * goal_state_name(int8_t state)
{
  switch (state) {
    case GoalStatus::STATUS_ACCEPTED: return "ACCEPTED";
    case GoalStatus::STATUS_EXECUTING: return "EXECUTING";
    case GoalStatus::STATUS_CANCELING: return "CANCELING";
    case GoalStatus::STATUS_SUCCEEDED: return "SUCCEEDED";
    case GoalStatus::STATUS_CANCELED: return "CANCELED";
    case GoalStatus::STATUS_ABORTED: return "ABORTED";
    default: return "UNKNOWN";
  }
}

const char * goal_event_name(GoalEvent event)
{
  switch (event) {
    case GoalEvent::EXECUTE: return "EXECUTE";
    case GoalEvent::CANCEL_GOAL: return "CANCEL_GOAL";
    case GoalEvent::SUCCEED: return "SUCCEED";
    case GoalEvent::ABORT: return "ABORT";
    case GoalEvent::CANCELED: return "CANCELED";
  }
  return "UNKNOWN";
}

GoalRecord::GoalRecord(const GoalInfo & info, int8_t initial_state)
: info_(info), state_(initial_state)
{}

int8_t GoalRecord::state() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

int8_t GoalRecord::update(GoalEvent event)
{
  std::lock_guard<std::mutex> lock(mutex_);
  // Reads state_ directly: state() would lock the same non-recursive mutex again.
  const int8_t next = goal_state_after(state_, event);
  if (next == GoalStatus::STATUS_UNKNOWN) {
    rcl_error_state_t error{};
    std::snprintf(
      error.message, sizeof(error.message),
      "goal_handle attempted invalid transition from state %s with event %s",
      goal_state_name(state_), goal_event_name(event));
    std::snprintf(error.file, sizeof(error.file), "%s", "rcl_action/goal_handle.c");
    error.line_number = 0;
    throw rclcpp::exceptions::RCLError(kGoalEventInvalid, &error, "");
  }
  state_ = next;
  return next;
}

bool GoalRecord::try_update(GoalEvent event)
{
  std::lock_guard<std::mutex> lock(mutex_);
  const int8_t next = goal_state_after(state_, event);
  if (next == GoalStatus::STATUS_UNKNOWN) {
    return false;
  }
  state_ = next;
  return true;
}

}  // namespace rclcpp_action
