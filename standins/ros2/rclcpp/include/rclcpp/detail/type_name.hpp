#ifndef RCLCPP__DETAIL__TYPE_NAME_HPP_
#define RCLCPP__DETAIL__TYPE_NAME_HPP_

#include <string>

#include "rosidl_runtime_cpp/traits.hpp"

namespace rclcpp
{
namespace detail
{

/// The interface type name ("pkg/msg/Type") that topics are matched on.
template<typename MessageT>
std::string interface_type_name()
{
  return rosidl_generator_traits::name<MessageT>();
}

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__TYPE_NAME_HPP_
