/*
 * Settings passed when a publisher is created, split into a plain base and a template that adds
 * the allocator.
 */
#ifndef RCLCPP__PUBLISHER_OPTIONS_HPP_
#define RCLCPP__PUBLISHER_OPTIONS_HPP_

#include <memory>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/intra_process_setting.hpp"

namespace rclcpp
{

struct PublisherOptionsBase
{
  bool use_default_callbacks = true;
  rclcpp::IntraProcessSetting use_intra_process_comm = rclcpp::IntraProcessSetting::NodeDefault;
  // Null unless the caller chooses a group.
  rclcpp::CallbackGroup::SharedPtr callback_group;
};

template<typename Allocator>
struct PublisherOptionsWithAllocator : public PublisherOptionsBase
{
  std::shared_ptr<Allocator> allocator = nullptr;

  PublisherOptionsWithAllocator() = default;
  // Takes over the allocator-independent settings only; allocator stays null. Being explicit, it
  // needs a visible conversion from the base options.
  explicit PublisherOptionsWithAllocator(const PublisherOptionsBase & base)
  : PublisherOptionsBase(base) {}
};

using PublisherOptions = PublisherOptionsWithAllocator<std::allocator<void>>;

}  // namespace rclcpp

#endif  // RCLCPP__PUBLISHER_OPTIONS_HPP_
