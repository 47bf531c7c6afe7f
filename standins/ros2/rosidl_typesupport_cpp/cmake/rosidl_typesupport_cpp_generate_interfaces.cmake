# Builds lib<target>__rosidl_typesupport_cpp for the interfaces that
# rosidl_generate_interfaces() is generating. Like Humble's, each handle that
# rosidl_typesupport_cpp::get_*_type_support_handle<T>() returns carries the
# identifier "rosidl_typesupport_cpp" and hands out, through
# get_message_typesupport_handle() / get_service_typesupport_handle(), the
# type supports it knows: here only the C++ introspection one. An action's
# handle bundles the handles of its services and messages.

set(_target_suffix "__rosidl_typesupport_cpp")
set(_ts_target "${rosidl_generate_interfaces_TARGET}${_target_suffix}")
set(_introspection_target
  "${rosidl_generate_interfaces_TARGET}__rosidl_typesupport_introspection_cpp")
foreach(_required
    "${rosidl_generate_interfaces_TARGET}__rosidl_generator_cpp" "${_introspection_target}")
  if(NOT TARGET ${_required})
    message(FATAL_ERROR "The 'rosidl_typesupport_cpp' extension needs target "
      "'${_required}': the C++ generator and the C++ introspection type support must run first.")
  endif()
endforeach()

set(_includes "")
set(_declarations "")
set(_definitions "")
set(_has_services FALSE)
foreach(_abs_idl_file ${rosidl_generate_interfaces_ABS_IDL_FILES})
  _rosidl_typesupport_interface_types("${_abs_idl_file}" _kind _msgs _srvs _actions)
  get_filename_component(_name "${_abs_idl_file}" NAME_WE)
  string_camel_case_to_lower_case_underscore("${_name}" _header)
  string(APPEND _includes "#include \"${PROJECT_NAME}/${_kind}/detail/${_header}__struct.hpp\"\n")
  set(_prefix "${PROJECT_NAME}__${_kind}__")
  set(_ns "${PROJECT_NAME}::${_kind}::")
  foreach(_msg ${_msgs})
    set(_from "rosidl_typesupport_introspection_cpp__get_message_type_support_handle__${_prefix}${_msg}")
    string(APPEND _declarations "const rosidl_message_type_support_t * ${_from}();\n")
    string(APPEND _definitions
      "template<>\n"
      "const rosidl_message_type_support_t *\n"
      "rosidl_typesupport_cpp::get_message_type_support_handle<${_ns}${_msg}>()\n"
      "{\n"
      "  static const MessageLink link{&${_from}};\n"
      "  static const rosidl_message_type_support_t handle{\n"
      "    kIdentifier, &link, &dispatch_message};\n"
      "  return &handle;\n"
      "}\n\n"
      "extern \"C\" const rosidl_message_type_support_t *\n"
      "rosidl_typesupport_cpp__get_message_type_support_handle__${_prefix}${_msg}()\n"
      "{\n  return rosidl_typesupport_cpp::get_message_type_support_handle<${_ns}${_msg}>();\n}\n\n")
  endforeach()
  foreach(_srv ${_srvs})
    set(_has_services TRUE)
    set(_from "rosidl_typesupport_introspection_cpp__get_service_type_support_handle__${_prefix}${_srv}")
    string(APPEND _declarations "const rosidl_service_type_support_t * ${_from}();\n")
    string(APPEND _definitions
      "template<>\n"
      "const rosidl_service_type_support_t *\n"
      "rosidl_typesupport_cpp::get_service_type_support_handle<${_ns}${_srv}>()\n"
      "{\n"
      "  static const ServiceLink link{&${_from}};\n"
      "  static const rosidl_service_type_support_t handle{\n"
      "    kIdentifier, &link, &dispatch_service};\n"
      "  return &handle;\n"
      "}\n\n"
      "extern \"C\" const rosidl_service_type_support_t *\n"
      "rosidl_typesupport_cpp__get_service_type_support_handle__${_prefix}${_srv}()\n"
      "{\n  return rosidl_typesupport_cpp::get_service_type_support_handle<${_ns}${_srv}>();\n}\n\n")
  endforeach()
  foreach(_action ${_actions})
    string(APPEND _definitions
      "template<>\n"
      "const rosidl_action_type_support_t *\n"
      "rosidl_typesupport_cpp::get_action_type_support_handle<${_ns}${_action}>()\n"
      "{\n"
      "  using rosidl_typesupport_cpp::get_message_type_support_handle;\n"
      "  using rosidl_typesupport_cpp::get_service_type_support_handle;\n"
      "  static const rosidl_action_type_support_t handle = {\n"
      "    get_service_type_support_handle<${_ns}${_action}_SendGoal>(),\n"
      "    get_service_type_support_handle<${_ns}${_action}_GetResult>(),\n"
      "    get_service_type_support_handle<action_msgs::srv::CancelGoal>(),\n"
      "    get_message_type_support_handle<${_ns}${_action}_FeedbackMessage>(),\n"
      "    get_message_type_support_handle<action_msgs::msg::GoalStatusArray>(),\n"
      "  };\n"
      "  return &handle;\n"
      "}\n\n"
      "extern \"C\" const rosidl_action_type_support_t *\n"
      "rosidl_typesupport_cpp__get_action_type_support_handle__${_prefix}${_action}()\n"
      "{\n"
      "  return rosidl_typesupport_cpp::get_action_type_support_handle<${_ns}${_action}>();\n"
      "}\n\n")
  endforeach()
endforeach()

# Only a package with services gets the service helpers, so that no unused
# function is left to warn about.
set(_service_helpers "")
if(_has_services)
  string(APPEND _service_helpers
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

set(_source "${CMAKE_CURRENT_BINARY_DIR}/rosidl_typesupport_cpp/${PROJECT_NAME}/type_support.cpp")
file(WRITE "${_source}.in"
  "// generated by rosidl_typesupport_cpp for package ${PROJECT_NAME}\n"
  "#include <cstring>\n\n"
  "#include <rosidl_runtime_c/action_type_support_struct.h>\n"
  "#include <rosidl_runtime_c/message_type_support_struct.h>\n"
  "#include <rosidl_runtime_c/service_type_support_struct.h>\n"
  "#include <rosidl_typesupport_cpp/action_type_support.hpp>\n"
  "#include <rosidl_typesupport_cpp/message_type_support.hpp>\n"
  "#include <rosidl_typesupport_cpp/service_type_support.hpp>\n\n"
  "${_includes}\n"
  "extern \"C\"\n{\n${_declarations}}  // extern \"C\"\n\n"
  "namespace\n{\n\n"
  "const char kIdentifier[] = \"rosidl_typesupport_cpp\";\n"
  "const char kIntrospectionIdentifier[] = \"rosidl_typesupport_introspection_cpp\";\n\n"
  "struct MessageLink\n{\n  const rosidl_message_type_support_t * (*introspection)();\n};\n\n"
  "const rosidl_message_type_support_t *\n"
  "dispatch_message(const rosidl_message_type_support_t * handle, const char * identifier)\n"
  "{\n"
  "  if (std::strcmp(identifier, handle->typesupport_identifier) == 0) {\n    return handle;\n  }\n"
  "  if (std::strcmp(identifier, kIntrospectionIdentifier) == 0) {\n"
  "    return static_cast<const MessageLink *>(handle->data)->introspection();\n  }\n"
  "  return nullptr;\n"
  "}\n\n"
  "${_service_helpers}"
  "}  // namespace\n\n"
  "${_definitions}")
# Copying only on change keeps the source's time stamp, so a re-configure
# does not rebuild the library.
configure_file("${_source}.in" "${_source}" COPYONLY)

add_library(${_ts_target} SHARED "${_source}")
add_library(${PROJECT_NAME}::${_ts_target} ALIAS ${_ts_target})
if(rosidl_generate_interfaces_LIBRARY_NAME)
  set_target_properties(${_ts_target}
    PROPERTIES OUTPUT_NAME "${rosidl_generate_interfaces_LIBRARY_NAME}${_target_suffix}")
endif()
set_target_properties(${_ts_target} PROPERTIES
  CXX_STANDARD 17
  COMPILE_OPTIONS "-Wall;-Wextra;-Wpedantic")
# PUBLIC: a target linking this library gets the generated headers, as on
# Humble, where linking the rosidl_get_typesupport_target() result is the way
# a package uses the interfaces it generates.
target_link_libraries(${_ts_target} PUBLIC
  ${rosidl_generate_interfaces_TARGET}__rosidl_generator_cpp
  ${_introspection_target})
foreach(_pkg_name ${rosidl_generate_interfaces_DEPENDENCY_PACKAGE_NAMES})
  target_link_libraries(${_ts_target} PUBLIC ${${_pkg_name}_TARGETS${_target_suffix}})
endforeach()
add_dependencies(${rosidl_generate_interfaces_TARGET} ${_ts_target})

if(NOT rosidl_generate_interfaces_SKIP_INSTALL)
  install(
    TARGETS ${_ts_target}
    EXPORT export_${_ts_target}
    ARCHIVE DESTINATION lib
    LIBRARY DESTINATION lib
    RUNTIME DESTINATION bin)
  ament_export_libraries(${_ts_target})
  ament_export_targets(export_${_ts_target})
  rosidl_export_typesupport_targets(${_target_suffix} ${_ts_target})
endif()
