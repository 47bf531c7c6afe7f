# Tests of the component stand-in; included from CMakeLists.txt when BUILD_TESTING is on.
add_library(echo_component SHARED test/echo_component.cpp)
target_link_libraries(echo_component component ${std_srvs_TARGETS})
# A separate index name keeps the fixture out of the package's own component listing.
rclcpp_components_register_node(echo_component
  PLUGIN "test_fixture::Echo" EXECUTABLE echo_fixture_node RESOURCE_INDEX rclcpp_components_test)

ament_add_gtest(test_components test/test_components.cpp TIMEOUT 120)
target_link_libraries(test_components component ${std_srvs_TARGETS})
add_dependencies(test_components echo_component echo_fixture_node component_host)
target_compile_definitions(test_components PRIVATE
  "ECHO_LIBRARY=\"$<TARGET_FILE:echo_component>\""
  "ECHO_LIBRARY_DIR=\"$<TARGET_FILE_DIR:echo_component>\""
  "COMPONENT_HOST=\"$<TARGET_FILE:component_host>\""
  "ECHO_FIXTURE_NODE=\"$<TARGET_FILE:echo_fixture_node>\""
  "INDEX_ENTRY=\"${CMAKE_BINARY_DIR}/ament_cmake_index/share/ament_index/resource_index/rclcpp_components_test/${PROJECT_NAME}\"")

# Components registered from inside a CMake function: the packaging hook's guard must be
# handed up with the lists, or configuring fails, as with Humble's CMake code.
ament_add_test(registration_from_a_function
  COMMAND "${CMAKE_COMMAND}"
    "-DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/test/registration_package"
    "-DBINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}/registration_package"
    "-DPREFIX_PATH=${CMAKE_INSTALL_PREFIX}"
    "-DCXX_COMPILER=${CMAKE_CXX_COMPILER}"
    "-DPYTHON=${Python3_EXECUTABLE}"
    -P "${CMAKE_CURRENT_SOURCE_DIR}/test/configure_registration_package.cmake"
  GENERATE_RESULT_FOR_RETURN_CODE_ZERO
  TIMEOUT 300)
