# rclcpp_components_register_node(<target> PLUGIN <class name> EXECUTABLE <name>
#   [EXECUTOR <executor class>] [RESOURCE_INDEX <index>])
#
# Registers one component class of a shared library (as rclcpp_components_register_nodes())
# and builds the program <name>, installed in lib/<package>, that loads the library by file
# name, makes that one node from default node options and spins it on
# rclcpp::executors::<executor class> (default SingleThreadedExecutor) until ROS shuts down.
macro(rclcpp_components_register_node target)
  cmake_parse_arguments(_ARGS "" "PLUGIN;EXECUTABLE;EXECUTOR;RESOURCE_INDEX" "" ${ARGN})
  if(_ARGS_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR
      "rclcpp_components_register_node() called with unused arguments: ${_ARGS_UNPARSED_ARGUMENTS}")
  endif()
  if("${_ARGS_PLUGIN}" STREQUAL "")
    message(FATAL_ERROR "rclcpp_components_register_node macro requires a PLUGIN argument for target ${target}")
  endif()
  if("${_ARGS_EXECUTABLE}" STREQUAL "")
    message(FATAL_ERROR "rclcpp_components_register_node macro requires a EXECUTABLE argument for target ${target}")
  endif()
  set(executor "SingleThreadedExecutor")
  if(NOT "${_ARGS_EXECUTOR}" STREQUAL "")
    set(executor ${_ARGS_EXECUTOR})
  endif()
  set(_register_index "rclcpp_components")
  if(NOT "${_ARGS_RESOURCE_INDEX}" STREQUAL "")
    set(_register_index ${_ARGS_RESOURCE_INDEX})
  endif()
  rclcpp_components_register_nodes(${target} "${_ARGS_PLUGIN}" RESOURCE_INDEX ${_register_index})

  set(component ${_ARGS_PLUGIN})
  set(node ${_ARGS_EXECUTABLE})
  set(library_name "$<TARGET_FILE_NAME:${target}>")
  configure_file(${rclcpp_components_NODE_TEMPLATE}
    ${PROJECT_BINARY_DIR}/rclcpp_components/node_main_configured_${node}.cpp.in)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/rclcpp_components/node_main_${node}.cpp
    INPUT ${PROJECT_BINARY_DIR}/rclcpp_components/node_main_configured_${node}.cpp.in)
  add_executable(${node} ${PROJECT_BINARY_DIR}/rclcpp_components/node_main_${node}.cpp)
  target_link_libraries(${node} rclcpp::rclcpp class_loader::class_loader rclcpp_components::component)
  add_dependencies(${node} ${target})
  install(TARGETS ${node} DESTINATION lib/${PROJECT_NAME})
endmacro()
