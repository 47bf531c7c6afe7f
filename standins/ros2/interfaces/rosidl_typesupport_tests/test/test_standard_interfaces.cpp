// The standard interface packages as a dependent package sees them: their
// type-support libraries link through ament_target_dependencies(), and the
// definitions keep the Humble values that client code relies on.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "rcutils/logging.h"
#include "rosidl_typesupport_cpp/action_type_support.hpp"
#include "rosidl_typesupport_cpp/message_type_support.hpp"
#include "rosidl_typesupport_cpp/service_type_support.hpp"
#include "rosidl_typesupport_introspection_c/identifier.h"
#include "rosidl_typesupport_introspection_c/message_introspection.h"
#include "rosidl_typesupport_introspection_cpp/identifier.hpp"
#include "rosidl_typesupport_introspection_cpp/message_introspection.hpp"

#include "action_msgs/msg/goal_status.hpp"
#include "action_msgs/msg/goal_status_array.hpp"
#include "action_msgs/srv/cancel_goal.hpp"
#include "builtin_interfaces/msg/duration.hpp"
#include "geometry_msgs/msg/pose_with_covariance_stamped.hpp"
#include "geometry_msgs/msg/transform_stamped.hpp"
#include "geometry_msgs/msg/twist.h"
#include "geometry_msgs/msg/twist.hpp"
#include "nav2_msgs/action/follow_waypoints.hpp"
#include "nav2_msgs/action/navigate_to_pose.hpp"
#include "nav2_msgs/action/spin.hpp"
#include "nav_msgs/msg/occupancy_grid.hpp"
#include "nav_msgs/msg/odometry.hpp"
#include "rcl_interfaces/msg/log.hpp"
#include "rcl_interfaces/msg/parameter_descriptor.hpp"
#include "rcl_interfaces/msg/parameter_type.hpp"
#include "rcl_interfaces/srv/set_parameters.hpp"
#include "sensor_msgs/image_encodings.hpp"
#include "sensor_msgs/msg/camera_info.hpp"
#include "sensor_msgs/msg/imu.hpp"
#include "sensor_msgs/msg/laser_scan.hpp"
#include "sensor_msgs/msg/point_field.hpp"
#include "sensor_msgs/msg/range.hpp"
#include "std_msgs/msg/empty.hpp"
#include "std_msgs/msg/string.hpp"
#include "unique_identifier_msgs/msg/uuid.hpp"

namespace
{

using rosidl_typesupport_cpp::get_action_type_support_handle;
using rosidl_typesupport_cpp::get_message_type_support_handle;
using rosidl_typesupport_cpp::get_service_type_support_handle;

// Turns a type-support handle into a name such as "std_msgs::msg::String" by asking it for its C++
// introspection data and reading the namespace and name stored there. The handle must not be null,
// so the caller asserts that first. A handle without introspection data gives a marker string,
// which matches no expected type and so appears in the failure text instead of ending in a null
// dereference.
std::string cpp_type(const rosidl_message_type_support_t * handle)
{
  const rosidl_message_type_support_t * introspection =
    get_message_typesupport_handle(
    handle, rosidl_typesupport_introspection_cpp::typesupport_identifier);
  if (introspection == nullptr) {
    return "<no introspection>";
  }
  // The data pointer is untyped, and its real type depends on the identifier that was asked for.
  // This cast is valid only because the lookup used the C++ introspection identifier; the C
  // identifier goes with a different struct.
  auto members =
    static_cast<const rosidl_typesupport_introspection_cpp::MessageMembers *>(introspection->data);
  // The stored namespace already has its own separators, so a single "::" is added:
  // "geometry_msgs::msg" and "Twist" give "geometry_msgs::msg::Twist".
  return std::string(members->message_namespace_) + "::" + members->message_name_;
}

// Resolves handles for plain messages, an action goal, an action's status message, a service and a
// C message. Comparing names as well as checking for null catches a handle that resolves to the
// wrong type.
TEST(StandardInterfaces, TypeSupportHandlesResolveAcrossPackages)
{
  struct Case
  {
    const rosidl_message_type_support_t * handle;
    const char * type;
  };
  // An action's Goal is an alias, so introspection reports the underlying struct name with an
  // underscore, NavigateToPose_Goal. The status entry starts from an action in nav2_msgs but must
  // lead to a message owned by action_msgs.
  const Case cases[] = {
    {get_message_type_support_handle<geometry_msgs::msg::Twist>(), "geometry_msgs::msg::Twist"},
    {get_message_type_support_handle<sensor_msgs::msg::LaserScan>(), "sensor_msgs::msg::LaserScan"},
    {get_message_type_support_handle<std_msgs::msg::String>(), "std_msgs::msg::String"},
    {get_message_type_support_handle<nav_msgs::msg::Odometry>(), "nav_msgs::msg::Odometry"},
    {get_message_type_support_handle<nav2_msgs::action::NavigateToPose::Goal>(),
      "nav2_msgs::action::NavigateToPose_Goal"},
    {get_action_type_support_handle<nav2_msgs::action::Spin>()->status_message_type_support,
      "action_msgs::msg::GoalStatusArray"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.type);
    // A fatal assertion leaves the whole test, so cpp_type() is not reached with a null handle,
    // and the remaining cases are skipped too.
    ASSERT_NE(c.handle, nullptr);
    EXPECT_EQ(cpp_type(c.handle), c.type);
  }
  EXPECT_NE(get_service_type_support_handle<rcl_interfaces::srv::SetParameters>(), nullptr);

  // The C macro pastes its arguments into a function name, so package, folder and type are bare
  // tokens, not strings or C++ names.
  const rosidl_message_type_support_t * c_twist =
    ROSIDL_GET_MSG_TYPE_SUPPORT(geometry_msgs, msg, Twist);
  ASSERT_NE(c_twist, nullptr);
  const rosidl_message_type_support_t * c_introspection =
    get_message_typesupport_handle(c_twist, rosidl_typesupport_introspection_c__identifier);
  ASSERT_NE(c_introspection, nullptr);
  // The stored name is a C string, so the text is compared rather than the pointers. It holds only
  // the type name, with no namespace.
  EXPECT_STREQ(
    static_cast<const rosidl_typesupport_introspection_c__MessageMembers *>(c_introspection->data)
    ->message_name_, "Twist");
}

// A default-constructed orientation is the identity, not the zero quaternion,
// wherever the quaternion is nested.
TEST(StandardInterfaces, OrientationsDefaultToTheIdentity)
{
  const geometry_msgs::msg::PoseWithCovarianceStamped pose;
  const geometry_msgs::msg::TransformStamped transform;
  const nav_msgs::msg::Odometry odometry;
  const sensor_msgs::msg::Imu imu;
  const nav2_msgs::action::NavigateToPose::Goal goal;
  // The paths differ in depth: an Imu holds its quaternion directly, while
  // PoseWithCovarianceStamped reaches it through two nested pose members. The pointers refer to
  // the locals above and are valid only within this test.
  const geometry_msgs::msg::Quaternion * cases[] = {
    &pose.pose.pose.orientation, &transform.transform.rotation, &odometry.pose.pose.orientation,
    &imu.orientation, &goal.pose.pose.orientation,
  };
  for (const auto * q : cases) {
    EXPECT_EQ(q->x, 0.0);
    EXPECT_EQ(q->y, 0.0);
    EXPECT_EQ(q->z, 0.0);
    // Exact comparison is fine here because the defaults are assigned constants, not computed
    // results.
    EXPECT_EQ(q->w, 1.0);
  }
}

TEST(StandardInterfaces, ActionStatusAndCancelCodesKeepTheirValues)
{
  using action_msgs::msg::GoalStatus;
  using CancelResponse = action_msgs::srv::CancelGoal::Response;
  // Goal states and cancel results are separate code sets that both start at 0, so a number means
  // something only together with its field. Holding them as int lets one table cover both.
  const std::pair<int, int> cases[] = {
    {GoalStatus::STATUS_UNKNOWN, 0}, {GoalStatus::STATUS_ACCEPTED, 1},
    {GoalStatus::STATUS_EXECUTING, 2}, {GoalStatus::STATUS_CANCELING, 3},
    {GoalStatus::STATUS_SUCCEEDED, 4}, {GoalStatus::STATUS_CANCELED, 5},
    {GoalStatus::STATUS_ABORTED, 6},
    {CancelResponse::ERROR_NONE, 0}, {CancelResponse::ERROR_REJECTED, 1},
    {CancelResponse::ERROR_UNKNOWN_GOAL_ID, 2}, {CancelResponse::ERROR_GOAL_TERMINATED, 3},
  };
  for (const auto & [value, expected] : cases) {
    EXPECT_EQ(value, expected);
  }
  static_assert(std::is_same_v<decltype(GoalStatus::status), int8_t>);
  static_assert(std::is_same_v<decltype(CancelResponse::return_code), int8_t>);
}

TEST(StandardInterfaces, ParameterAndLogConstantsMatchTheClientLibrary)
{
  using rcl_interfaces::msg::Log;
  using rcl_interfaces::msg::ParameterType;
  // Log levels are compared with the rcutils macros rather than literals, so the test fails if the
  // two definitions drift apart. Parameter types are pinned to literal numbers.
  const std::pair<int, int> cases[] = {
    {Log::DEBUG, RCUTILS_LOG_SEVERITY_DEBUG}, {Log::INFO, RCUTILS_LOG_SEVERITY_INFO},
    {Log::WARN, RCUTILS_LOG_SEVERITY_WARN}, {Log::ERROR, RCUTILS_LOG_SEVERITY_ERROR},
    {Log::FATAL, RCUTILS_LOG_SEVERITY_FATAL},
    {ParameterType::PARAMETER_NOT_SET, 0}, {ParameterType::PARAMETER_BOOL, 1},
    {ParameterType::PARAMETER_INTEGER, 2}, {ParameterType::PARAMETER_DOUBLE, 3},
    {ParameterType::PARAMETER_STRING, 4}, {ParameterType::PARAMETER_BYTE_ARRAY, 5},
    {ParameterType::PARAMETER_BOOL_ARRAY, 6}, {ParameterType::PARAMETER_INTEGER_ARRAY, 7},
    {ParameterType::PARAMETER_DOUBLE_ARRAY, 8}, {ParameterType::PARAMETER_STRING_ARRAY, 9},
  };
  for (const auto & [value, expected] : cases) {
    EXPECT_EQ(value, expected);
  }
}

TEST(StandardInterfaces, ParameterDescriptorDefaultsAndRangeBound)
{
  rcl_interfaces::msg::ParameterDescriptor descriptor;
  EXPECT_FALSE(descriptor.read_only);
  EXPECT_FALSE(descriptor.dynamic_typing);
  // One entry is the upper bound and must be accepted. This also creates the element that the
  // push_back check below reads through index 0.
  descriptor.floating_point_range.resize(1);
  descriptor.integer_range.resize(1);
  // Each range holds at most one entry.
  EXPECT_THROW(descriptor.floating_point_range.resize(2), std::length_error);
  // The sequence already holds one entry, so adding another would make two and must throw instead
  // of growing.
  EXPECT_THROW(descriptor.integer_range.push_back(descriptor.integer_range[0]), std::length_error);
  static_assert(std::is_same_v<decltype(descriptor.integer_range[0].step), uint64_t>);
}

TEST(StandardInterfaces, SensorConstantsKeepTheirValues)
{
  using sensor_msgs::msg::PointField;
  using sensor_msgs::msg::Range;
  const std::pair<int, int> cases[] = {
    {PointField::INT8, 1}, {PointField::UINT8, 2}, {PointField::INT16, 3},
    {PointField::UINT16, 4}, {PointField::INT32, 5}, {PointField::UINT32, 6},
    {PointField::FLOAT32, 7}, {PointField::FLOAT64, 8},
    {Range::ULTRASOUND, 0}, {Range::INFRARED, 1},
  };
  for (const auto & [value, expected] : cases) {
    EXPECT_EQ(value, expected);
  }
}

// Field types that fix how client code fills these messages.
using nav2_msgs::action::FollowWaypoints;
using nav2_msgs::action::NavigateToPose;
using nav2_msgs::action::Spin;
// These checks run at compile time, so a changed field type stops the build instead of failing a
// test. Naming a member through its class inside decltype needs no object.
static_assert(std::is_same_v<decltype(NavigateToPose::Result::result), std_msgs::msg::Empty>);
static_assert(std::is_same_v<decltype(NavigateToPose::Goal::behavior_tree), std::string>);
static_assert(std::is_same_v<decltype(NavigateToPose::Feedback::number_of_recoveries), int16_t>);
static_assert(
  std::is_same_v<decltype(FollowWaypoints::Result::missed_waypoints), std::vector<int32_t>>);
// The current waypoint is unsigned while the missed waypoints are signed, so code that compares
// the two mixes signedness.
static_assert(std::is_same_v<decltype(FollowWaypoints::Feedback::current_waypoint), uint32_t>);
static_assert(std::is_same_v<decltype(Spin::Goal::target_yaw), float>);
static_assert(
  std::is_same_v<decltype(Spin::Goal::time_allowance), builtin_interfaces::msg::Duration>);
// Cancel and status use the shared action_msgs types, whereas the goal, result and feedback
// wrappers below embed this action's own types.
static_assert(
  std::is_same_v<NavigateToPose::Impl::CancelGoalService, action_msgs::srv::CancelGoal>);
static_assert(
  std::is_same_v<NavigateToPose::Impl::GoalStatusMessage, action_msgs::msg::GoalStatusArray>);
static_assert(std::is_same_v<
    decltype(NavigateToPose::Impl::SendGoalService::Request::goal), NavigateToPose::Goal>);
static_assert(std::is_same_v<
    decltype(NavigateToPose::Impl::GetResultService::Response::result), NavigateToPose::Result>);
static_assert(std::is_same_v<
    decltype(NavigateToPose::Impl::FeedbackMessage::feedback), NavigateToPose::Feedback>);

static_assert(std::is_same_v<decltype(sensor_msgs::msg::Imu::orientation_covariance),
  std::array<double, 9>>);
// The 36 entries form a 6 by 6 matrix over position and rotation, flattened into one array; the
// Imu orientation covariance above is 3 by 3.
static_assert(std::is_same_v<decltype(geometry_msgs::msg::PoseWithCovariance::covariance),
  std::array<double, 36>>);
// Distortion coefficients vary in number with the camera model, hence a vector, while k (3 by 3)
// and p (3 by 4) have fixed sizes.
static_assert(std::is_same_v<decltype(sensor_msgs::msg::CameraInfo::d), std::vector<double>>);
static_assert(std::is_same_v<decltype(sensor_msgs::msg::CameraInfo::k), std::array<double, 9>>);
static_assert(std::is_same_v<decltype(sensor_msgs::msg::CameraInfo::p), std::array<double, 12>>);
// Cells are signed so that -1 can mark unknown space.
static_assert(std::is_same_v<decltype(nav_msgs::msg::OccupancyGrid::data), std::vector<int8_t>>);
static_assert(std::is_same_v<decltype(unique_identifier_msgs::msg::UUID::uuid),
  std::array<uint8_t, 16>>);

}  // namespace

TEST(ImageEncodings, ChannelsDepthAndKinds)
{
  namespace enc = sensor_msgs::image_encodings;
  // Depth is bits per channel, not per pixel: BGRA16 has four channels and a depth of 16. The
  // flags are independent, so BGRA16 sets both color and alpha, while YUV422 and the generic TYPE_
  // encodings set none.
  const struct
  {
    const char * encoding;
    int channels;
    int depth;
    bool color, mono, bayer, alpha;
  } cases[] = {
    {enc::RGB8, 3, 8, true, false, false, false},
    {enc::BGRA16, 4, 16, true, false, false, true},
    {enc::MONO16, 1, 16, false, true, false, false},
    {enc::BAYER_GRBG8, 1, 8, false, false, true, false},
    {enc::YUV422, 2, 8, false, false, false, false},
    {enc::TYPE_32FC1, 1, 32, false, false, false, false},
    {enc::TYPE_16SC3, 3, 16, false, false, false, false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.encoding);
    EXPECT_EQ(enc::numChannels(c.encoding), c.channels);
    EXPECT_EQ(enc::bitDepth(c.encoding), c.depth);
    EXPECT_EQ(enc::isColor(c.encoding), c.color);
    EXPECT_EQ(enc::isMono(c.encoding), c.mono);
    EXPECT_EQ(enc::isBayer(c.encoding), c.bayer);
    EXPECT_EQ(enc::hasAlpha(c.encoding), c.alpha);
  }
  // Two of these are near misses of the generic form: "8XC1" has an invalid type letter and "8UC"
  // lacks the channel count. Both functions must throw rather than return a guess.
  for (const char * unknown : {"jpeg", "8XC1", "8UC", "rgb"}) {
    SCOPED_TRACE(unknown);
    EXPECT_THROW(enc::numChannels(unknown), std::runtime_error);
    EXPECT_THROW(enc::bitDepth(unknown), std::runtime_error);
  }
}
