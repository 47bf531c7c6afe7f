#ifndef RCLCPP__NODE_INTERFACES__NODE_BASE_HPP_
#define RCLCPP__NODE_INTERFACES__NODE_BASE_HPP_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rclcpp/logger.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/node_options.hpp"

namespace rclcpp
{
namespace detail
{
class RosArguments;
}  // namespace detail

namespace node_interfaces
{

/// The node's identity and callback groups. Node names and namespaces are validated and
/// remapped (local arguments before global ones) as rcl does.
class NodeBase : public NodeBaseInterface, public std::enable_shared_from_this<NodeBase>
{
public:
  RCLCPP_SMART_PTR_ALIASES_ONLY(NodeBase)

  NodeBase(
    const std::string & node_name,
    const std::string & namespace_,
    const rclcpp::NodeOptions & options);
  ~NodeBase() override;

  const char * get_name() const override;
  const char * get_namespace() const override;
  const char * get_fully_qualified_name() const override;
  rclcpp::Context::SharedPtr get_context() override;

  rclcpp::CallbackGroup::SharedPtr create_callback_group(
    rclcpp::CallbackGroupType group_type,
    bool automatically_add_to_executor_with_node = true) override;
  rclcpp::CallbackGroup::SharedPtr get_default_callback_group() override;
  bool callback_group_in_node(rclcpp::CallbackGroup::SharedPtr group) override;
  void for_each_callback_group(const CallbackGroupFunction & func) override;

  std::atomic_bool & get_associated_with_executor_atomic() override;

  bool get_use_intra_process_default() const override;
  bool get_enable_topic_statistics_default() const override;

  std::string resolve_topic_or_service_name(
    const std::string & name, bool is_service, bool only_expand = false) const override;

  // Stand-in internals.
  rclcpp::Logger get_logger() const {return logger_;}
  const rclcpp::NodeOptions & get_options() const {return options_;}
  std::shared_ptr<const ::rclcpp::detail::RosArguments> local_arguments() const {return local_arguments_;}
  std::shared_ptr<const ::rclcpp::detail::RosArguments> global_arguments() const {return global_arguments_;}
  uint64_t init_generation() const {return init_generation_;}
  /// Wakes the context's executors so they see new or changed entities.
  void notify_executors();
  /// Group for an entity: the given one (which must belong to this node) or the default.
  rclcpp::CallbackGroup::SharedPtr group_for_entity(
    const rclcpp::CallbackGroup::SharedPtr & group, const char * entity_kind);

private:
  rclcpp::Context::SharedPtr context_;
  rclcpp::NodeOptions options_;
  std::shared_ptr<const ::rclcpp::detail::RosArguments> local_arguments_;
  std::shared_ptr<const ::rclcpp::detail::RosArguments> global_arguments_;
  uint64_t init_generation_{0};
  uint64_t graph_handle_{0};
  std::string name_;
  std::string namespace_;
  std::string fully_qualified_name_;
  rclcpp::Logger logger_;

  mutable std::mutex callback_groups_mutex_;
  rclcpp::CallbackGroup::SharedPtr default_callback_group_;
  std::vector<rclcpp::CallbackGroup::WeakPtr> callback_groups_;
  std::atomic_bool associated_with_executor_{false};
};

}  // namespace node_interfaces
}  // namespace rclcpp

#endif  // RCLCPP__NODE_INTERFACES__NODE_BASE_HPP_
