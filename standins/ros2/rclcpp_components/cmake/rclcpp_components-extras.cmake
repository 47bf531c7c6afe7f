# Component registration functions for packages that find rclcpp_components.

# Registers the ament_package() hook that writes the resource index entries, once per calling
# CMake scope: the guard is an ordinary variable, so a registration made inside a CMake
# function adds the hook again unless the function passes the guard up with its lists, and
# ament_package() then fails on the doubled index file, as it does with Humble's.
macro(_rclcpp_components_register_package_hook)
  if(NOT DEFINED _RCLCPP_COMPONENTS_PACKAGE_HOOK_REGISTERED)
    set(_RCLCPP_COMPONENTS_PACKAGE_HOOK_REGISTERED TRUE)
    find_package(ament_cmake_core QUIET REQUIRED)
    ament_register_extension("ament_package" "rclcpp_components"
      "rclcpp_components_package_hook.cmake")
  endif()
endmacro()

include("${rclcpp_components_DIR}/rclcpp_components_register_nodes.cmake")
include("${rclcpp_components_DIR}/rclcpp_components_register_node.cmake")
set(rclcpp_components_NODE_TEMPLATE "${rclcpp_components_DIR}/node_main.cpp.in")
