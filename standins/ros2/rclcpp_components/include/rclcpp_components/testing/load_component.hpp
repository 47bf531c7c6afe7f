#ifndef RCLCPP_COMPONENTS__TESTING__LOAD_COMPONENT_HPP__
#define RCLCPP_COMPONENTS__TESTING__LOAD_COMPONENT_HPP__

#include <memory>
#include <stdexcept>
#include <string>

#include "class_loader/class_loader.hpp"
#include "rclcpp/node_options.hpp"
#include "rclcpp_components/node_factory.hpp"
#include "rclcpp_components/node_instance_wrapper.hpp"

namespace rclcpp_components
{
namespace testing
{

/// The class-loader name under which RCLCPP_COMPONENTS_REGISTER_NODE registers `class_name`.
inline std::string factory_name(const std::string & class_name)
{
  return "rclcpp_components::NodeFactoryTemplate<" + class_name + ">";
}

/// Loads a component library (a path, or a file name the dynamic loader finds), makes one node
/// of the registered class `class_name` (e.g. "my_pkg::MyNode") from `options`, and returns it.
/// The returned wrapper keeps the library loaded for as long as the node lives, and the node
/// goes before the library. Throws class_loader::LibraryLoadException when the library cannot
/// be loaded and std::runtime_error when it registers no such class.
inline NodeInstanceWrapper load_component(
  const std::string & library, const std::string & class_name,
  const rclcpp::NodeOptions & options = rclcpp::NodeOptions())
{
  struct Loaded
  {
    std::shared_ptr<class_loader::ClassLoader> loader;
    std::shared_ptr<NodeFactory> factory;
    NodeInstanceWrapper node;
    ~Loaded()
    {
      node = NodeInstanceWrapper();
      factory.reset();
    }
  };
  auto loaded = std::make_shared<Loaded>();
  loaded->loader = std::make_shared<class_loader::ClassLoader>(library);
  const std::string wanted = factory_name(class_name);
  if (!loaded->loader->isClassAvailable<NodeFactory>(wanted)) {
    throw std::runtime_error("component '" + class_name + "' is not registered in " + library);
  }
  loaded->factory = loaded->loader->createInstance<NodeFactory>(wanted);
  loaded->node = loaded->factory->create_node_instance(options);
  // The instance pointer still points at the node, but owns the whole bundle.
  std::shared_ptr<void> instance(loaded, loaded->node.get_node_instance().get());
  Loaded * raw = loaded.get();
  return NodeInstanceWrapper(
    instance, [raw](const std::shared_ptr<void> &) {return raw->node.get_node_base_interface();});
}

}  // namespace testing
}  // namespace rclcpp_components

#endif  // RCLCPP_COMPONENTS__TESTING__LOAD_COMPONENT_HPP__
