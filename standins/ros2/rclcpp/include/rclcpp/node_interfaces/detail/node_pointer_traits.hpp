/*
 * Compile-time test that separates raw, shared and unique pointers from other types, which lets
 * get_node_waitables_interface choose between the arrow and the dot.
 */
#ifndef RCLCPP__NODE_INTERFACES__DETAIL__NODE_POINTER_TRAITS_HPP_
#define RCLCPP__NODE_INTERFACES__DETAIL__NODE_POINTER_TRAITS_HPP_

#include <memory>
#include <type_traits>

namespace rclcpp
{
namespace node_interfaces
{
namespace detail
{

// Strip const and references before asking: const std::shared_ptr<T> matches no specialization
// below and yields false.
template<typename T>
struct is_pointer_like : std::is_pointer<T> {};
template<typename T>
struct is_pointer_like<std::shared_ptr<T>>: std::true_type {};
template<typename T, typename D>
struct is_pointer_like<std::unique_ptr<T, D>>: std::true_type {};

template<typename T>
constexpr bool is_pointer_like_v = is_pointer_like<T>::value;

}  // namespace detail
}  // namespace node_interfaces
}  // namespace rclcpp

#endif  // RCLCPP__NODE_INTERFACES__DETAIL__NODE_POINTER_TRAITS_HPP_
