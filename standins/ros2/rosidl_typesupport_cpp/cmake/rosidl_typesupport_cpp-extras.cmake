# Extensions of rosidl_generate_interfaces() run in the order they were
# registered, and this one links what the C++ generator and the C++
# introspection type support produce: find them first so that they register
# before us. rosidl_typesupport_c lists the types of each interface file.
find_package(rosidl_generator_cpp QUIET REQUIRED)
find_package(rosidl_typesupport_introspection_cpp QUIET REQUIRED)
find_package(rosidl_typesupport_c QUIET REQUIRED)

find_package(ament_cmake_core QUIET REQUIRED)
ament_register_extension(
  "rosidl_generate_idl_interfaces"
  "rosidl_typesupport_cpp"
  "rosidl_typesupport_cpp_generate_interfaces.cmake")
