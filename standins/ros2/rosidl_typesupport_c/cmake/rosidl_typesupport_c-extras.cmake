# Extensions of rosidl_generate_interfaces() run in the order they were
# registered, and this one links what the C generator and the C introspection
# type support produce: find them first so that they register before us.
find_package(rosidl_generator_c QUIET REQUIRED)
find_package(rosidl_typesupport_introspection_c QUIET REQUIRED)

find_package(ament_cmake_core QUIET REQUIRED)
ament_register_extension(
  "rosidl_generate_idl_interfaces"
  "rosidl_typesupport_c"
  "rosidl_typesupport_c_generate_interfaces.cmake")

# Lists the types one .idl file of an interface package defines, split by kind.
# The files are the ones rosidl_adapter makes from .msg, .srv and .action
# files, which hold exactly the interface their name says: a message, a service
# with its request and response, or an action with the services and messages
# rosidl derives from it.
#   _rosidl_typesupport_interface_types(<abs idl file> <kind var>
#     <messages var> <services var> <actions var>)
function(_rosidl_typesupport_interface_types idl_file kind_var msgs_var srvs_var actions_var)
  get_filename_component(_kind "${idl_file}" DIRECTORY)
  get_filename_component(_kind "${_kind}" NAME)
  get_filename_component(_name "${idl_file}" NAME_WE)
  set(_msgs "")
  set(_srvs "")
  set(_actions "")
  if(_kind STREQUAL "msg")
    set(_msgs "${_name}")
  elseif(_kind STREQUAL "srv")
    set(_msgs "${_name}_Request" "${_name}_Response")
    set(_srvs "${_name}")
  elseif(_kind STREQUAL "action")
    set(_msgs
      "${_name}_Goal" "${_name}_Result" "${_name}_Feedback" "${_name}_FeedbackMessage"
      "${_name}_SendGoal_Request" "${_name}_SendGoal_Response"
      "${_name}_GetResult_Request" "${_name}_GetResult_Response")
    set(_srvs "${_name}_SendGoal" "${_name}_GetResult")
    set(_actions "${_name}")
  else()
    message(FATAL_ERROR
      "Interface file '${idl_file}' is not in a msg, srv or action folder")
  endif()
  set(${kind_var} "${_kind}" PARENT_SCOPE)
  set(${msgs_var} "${_msgs}" PARENT_SCOPE)
  set(${srvs_var} "${_srvs}" PARENT_SCOPE)
  set(${actions_var} "${_actions}" PARENT_SCOPE)
endfunction()

# The lookup helpers both type-support libraries generate into their source: a
# handle answers for its own identifier and for its language's introspection
# type support. Only a package with services gets the service helper, so that
# no unused function is left to warn about.
#   _rosidl_typesupport_dispatch_helpers(<out var> <has services>)
function(_rosidl_typesupport_dispatch_helpers out_var has_services)
  # string(CONCAT/APPEND) keep the semicolons of the C++ text; a list would not.
  string(CONCAT _text
    "struct MessageLink\n{\n  const rosidl_message_type_support_t * (*introspection)();\n};\n\n"
    "const rosidl_message_type_support_t *\n"
    "dispatch_message(const rosidl_message_type_support_t * handle, const char * identifier)\n"
    "{\n"
    "  if (std::strcmp(identifier, handle->typesupport_identifier) == 0) {\n    return handle;\n  }\n"
    "  if (std::strcmp(identifier, kIntrospectionIdentifier) == 0) {\n"
    "    return static_cast<const MessageLink *>(handle->data)->introspection();\n  }\n"
    "  return nullptr;\n"
    "}\n\n")
  if(has_services)
    string(APPEND _text
      "struct ServiceLink\n{\n  const rosidl_service_type_support_t * (*introspection)();\n};\n\n"
      "const rosidl_service_type_support_t *\n"
      "dispatch_service(const rosidl_service_type_support_t * handle, const char * identifier)\n"
      "{\n"
      "  if (std::strcmp(identifier, handle->typesupport_identifier) == 0) {\n    return handle;\n  }\n"
      "  if (std::strcmp(identifier, kIntrospectionIdentifier) == 0) {\n"
      "    return static_cast<const ServiceLink *>(handle->data)->introspection();\n  }\n"
      "  return nullptr;\n"
      "}\n\n")
  endif()
  set(${out_var} "${_text}" PARENT_SCOPE)
endfunction()

# Builds, installs and exports one type-support library of the interface package
# being generated. PUBLIC links: a target linking this library gets the
# generated headers, as on Humble, where linking the
# rosidl_get_typesupport_target() result is the way a package uses the
# interfaces it generates. A macro, because the ament exports must land in the
# caller's scope.
#   _rosidl_typesupport_add_library(<target> <suffix> <source>
#     <generator target> <introspection target>)
macro(_rosidl_typesupport_add_library _ts_lib _ts_suffix _ts_source _ts_generator _ts_introspection)
  add_library(${_ts_lib} SHARED "${_ts_source}")
  add_library(${PROJECT_NAME}::${_ts_lib} ALIAS ${_ts_lib})
  if(rosidl_generate_interfaces_LIBRARY_NAME)
    set_target_properties(${_ts_lib}
      PROPERTIES OUTPUT_NAME "${rosidl_generate_interfaces_LIBRARY_NAME}${_ts_suffix}")
  endif()
  set_target_properties(${_ts_lib} PROPERTIES
    CXX_STANDARD 17
    COMPILE_OPTIONS "-Wall;-Wextra;-Wpedantic")
  target_link_libraries(${_ts_lib} PUBLIC ${_ts_generator} ${_ts_introspection})
  foreach(_ts_pkg_name ${rosidl_generate_interfaces_DEPENDENCY_PACKAGE_NAMES})
    target_link_libraries(${_ts_lib} PUBLIC ${${_ts_pkg_name}_TARGETS${_ts_suffix}})
  endforeach()
  add_dependencies(${rosidl_generate_interfaces_TARGET} ${_ts_lib})

  if(NOT rosidl_generate_interfaces_SKIP_INSTALL)
    install(
      TARGETS ${_ts_lib}
      EXPORT export_${_ts_lib}
      ARCHIVE DESTINATION lib
      LIBRARY DESTINATION lib
      RUNTIME DESTINATION bin)
    ament_export_libraries(${_ts_lib})
    ament_export_targets(export_${_ts_lib})
    rosidl_export_typesupport_targets(${_ts_suffix} ${_ts_lib})
  endif()
endmacro()
