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
