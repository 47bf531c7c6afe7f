# rclcpp_components_register_nodes(<target> <class name>... [RESOURCE_INDEX <index>])
#
# Lists the component classes of a shared library in the ament resource index (default index
# "rclcpp_components"), one line "<class name>;lib/<library file>" per class, written when the
# package calls ament_package(). The lists and the hook's guard are variables of the calling
# scope: a caller that registers from inside a CMake function passes
# _RCLCPP_COMPONENTS_PACKAGE_HOOK_REGISTERED, AMENT_EXTENSIONS_ament_package,
# _RCLCPP_COMPONENTS_PACKAGE_RESOURCE_INDICES and _RCLCPP_COMPONENTS_<index>__NODES up to
# the scope of ament_package().
macro(rclcpp_components_register_nodes target)
  cmake_parse_arguments(_ARGS "" "RESOURCE_INDEX" "" ${ARGN})
  set(_resource_index "rclcpp_components")
  if(_ARGS_RESOURCE_INDEX)
    set(_resource_index ${_ARGS_RESOURCE_INDEX})
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "rclcpp_components_register_nodes() first argument '${target}' is not a target")
  endif()
  get_target_property(_target_type ${target} TYPE)
  if(NOT _target_type STREQUAL "SHARED_LIBRARY")
    message(FATAL_ERROR
      "rclcpp_components_register_nodes() first argument '${target}' is not a shared library target")
  endif()
  if(NOT _ARGS_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "rclcpp_components_register_nodes() called without any class name")
  endif()
  _rclcpp_components_register_package_hook()
  set(_unique_names)
  foreach(_arg ${_ARGS_UNPARSED_ARGUMENTS})
    if(_arg IN_LIST _unique_names)
      message(FATAL_ERROR
        "rclcpp_components_register_nodes() the argument '${_arg}' has been passed multiple times")
    endif()
    list(APPEND _unique_names "${_arg}")
    set(_RCLCPP_COMPONENTS_${_resource_index}__NODES
      "${_RCLCPP_COMPONENTS_${_resource_index}__NODES}${_arg};lib/$<TARGET_FILE_NAME:${target}>\n")
  endforeach()
  list(APPEND _RCLCPP_COMPONENTS_PACKAGE_RESOURCE_INDICES ${_resource_index})
endmacro()
