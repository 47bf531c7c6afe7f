/*
 * Writes goal ids as text and copies them between the plain array and the GoalInfo message.
 */
#include "rclcpp_action/types.hpp"

#include <algorithm>
#include <sstream>

namespace rclcpp_action
{

std::string to_string(const GoalUUID & goal_id)
{
  std::ostringstream stream;
  stream << std::hex;
  for (const auto byte : goal_id) {
    // The cast makes the stream print a number, not a character; 0x0a becomes "a".
    stream << static_cast<int>(byte);
  }
  return stream.str();
}

void convert(const GoalUUID & goal_id, GoalInfo * info)
{
  std::copy(goal_id.begin(), goal_id.end(), info->goal_id.uuid.begin());
}

void convert(const GoalInfo & info, GoalUUID * goal_id)
{
  std::copy(info.goal_id.uuid.begin(), info.goal_id.uuid.end(), goal_id->begin());
}

}  // namespace rclcpp_action
