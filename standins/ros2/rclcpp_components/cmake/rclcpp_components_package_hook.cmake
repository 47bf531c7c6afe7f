# Writes the resource index entries collected by rclcpp_components_register_nodes().
if(DEFINED _RCLCPP_COMPONENTS_PACKAGE_RESOURCE_INDICES)
  list(REMOVE_DUPLICATES _RCLCPP_COMPONENTS_PACKAGE_RESOURCE_INDICES)
  foreach(_resource_index ${_RCLCPP_COMPONENTS_PACKAGE_RESOURCE_INDICES})
    ament_index_register_resource(
      ${_resource_index} CONTENT "${_RCLCPP_COMPONENTS_${_resource_index}__NODES}")
  endforeach()
endif()
