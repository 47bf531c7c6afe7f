// Loads a registered component the way a component container does: class_loader opens the
// library and makes the rclcpp_components::NodeFactory registered for the class, which makes
// the node.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "class_loader/class_loader.hpp"
#include "rclcpp/node_options.hpp"
#include "rclcpp_components/node_factory.hpp"
#include "rclcpp_components/node_instance_wrapper.hpp"

namespace korvane_control {
namespace testing {

// Makes one node of `class_name` ("ns::Class", as registered with
// RCLCPP_COMPONENTS_REGISTER_NODE) from `library` (a path or a file name the dynamic loader
// finds). The node instance of the returned wrapper also owns the factory and the loader, so the
// library stays loaded for as long as anyone holds the node, and is unloaded after it.
// Throws class_loader::LibraryLoadException when the library cannot be opened and
// std::runtime_error when it registers no such class.
inline rclcpp_components::NodeInstanceWrapper load_component(
  const std::string & library, const std::string & class_name,
  const rclcpp::NodeOptions & options = rclcpp::NodeOptions())
{
  struct Owner {
    std::unique_ptr<class_loader::ClassLoader> loader;
    std::shared_ptr<rclcpp_components::NodeFactory> factory;
    rclcpp_components::NodeInstanceWrapper made;
    ~Owner() {
      made = rclcpp_components::NodeInstanceWrapper();  // the node first, the library last
      factory.reset();
    }
  };
  auto owner = std::make_shared<Owner>();
  owner->loader = std::make_unique<class_loader::ClassLoader>(library);
  const std::string registered = "rclcpp_components::NodeFactoryTemplate<" + class_name + ">";
  if (!owner->loader->isClassAvailable<rclcpp_components::NodeFactory>(registered)) {
    throw std::runtime_error("class " + class_name + " is not registered in " + library);
  }
  owner->factory = owner->loader->createInstance<rclcpp_components::NodeFactory>(registered);
  owner->made = owner->factory->create_node_instance(options);
  auto base = owner->made.get_node_base_interface();
  std::shared_ptr<void> node(owner, owner->made.get_node_instance().get());
  return rclcpp_components::NodeInstanceWrapper(
    node, [base](const std::shared_ptr<void> &) {return base;});
}

}  // namespace testing
}  // namespace korvane_control
