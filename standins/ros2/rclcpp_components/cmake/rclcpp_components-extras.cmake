# Component registration functions for packages that find rclcpp_components.
include("${rclcpp_components_DIR}/rclcpp_components_register_nodes.cmake")
include("${rclcpp_components_DIR}/rclcpp_components_register_node.cmake")
set(rclcpp_components_NODE_TEMPLATE "${rclcpp_components_DIR}/node_main.cpp.in")
ament_register_extension("ament_package" "rclcpp_components" "rclcpp_components_package_hook.cmake")
