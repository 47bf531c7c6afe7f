/*
 * Adapts a concrete node class to the NodeFactory interface, so a caller holding only the base
 * class can make the node.
 */
#ifndef RCLCPP_COMPONENTS__NODE_FACTORY_TEMPLATE_HPP__
#define RCLCPP_COMPONENTS__NODE_FACTORY_TEMPLATE_HPP__

#include <functional>
#include <memory>

#include "rclcpp_components/node_factory.hpp"

namespace rclcpp_components
{

/// The factory of a node class constructible from NodeOptions alone.
template<typename NodeT>
class NodeFactoryTemplate : public NodeFactory
{
public:
  NodeFactoryTemplate() = default;
  virtual ~NodeFactoryTemplate() = default;

  NodeInstanceWrapper create_node_instance(const rclcpp::NodeOptions & options) override
  {
    auto node = std::make_shared<NodeT>(options);
    // The bound getter holds its own shared pointer to the node, so it ignores the type-erased
    // pointer the wrapper passes in.
    return NodeInstanceWrapper(node, std::bind(&NodeT::get_node_base_interface, node));
  }
};

}  // namespace rclcpp_components

#endif  // RCLCPP_COMPONENTS__NODE_FACTORY_TEMPLATE_HPP__
