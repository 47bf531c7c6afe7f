# Tests of the rclcpp stand-in; included from CMakeLists.txt when BUILD_TESTING is on.
set(_rclcpp_test_timeout 120)

function(rclcpp_standin_test name)
  cmake_parse_arguments(ARG "NO_MAIN" "" "" ${ARGN})
  if(ARG_NO_MAIN)
    ament_add_gtest(${name} test/${name}.cpp TIMEOUT ${_rclcpp_test_timeout} SKIP_LINKING_MAIN_LIBRARIES)
    target_link_libraries(${name} gtest)
  else()
    ament_add_gtest(${name} test/${name}.cpp TIMEOUT ${_rclcpp_test_timeout})
  endif()
  target_link_libraries(${name} ${PROJECT_NAME} ${std_msgs_TARGETS} yaml-cpp)
endfunction()

rclcpp_standin_test(test_topics)
rclcpp_standin_test(test_executor)
rclcpp_standin_test(test_node_names)
rclcpp_standin_test(test_logging NO_MAIN)
rclcpp_standin_test(test_compile_canary)
target_link_libraries(test_compile_canary ${std_srvs_TARGETS} ${action_msgs_TARGETS})
target_compile_definitions(test_compile_canary PRIVATE
  "PRODUCT_SOURCE_DIR=\"${CMAKE_CURRENT_SOURCE_DIR}/../../../korvane_control\"")
rclcpp_standin_test(test_names)
rclcpp_standin_test(test_parameters)
rclcpp_standin_test(test_ros_arguments)
rclcpp_standin_test(test_services)
rclcpp_standin_test(test_time)
target_link_libraries(test_time ${rosgraph_msgs_TARGETS})
target_link_libraries(test_services ${std_srvs_TARGETS} ${action_msgs_TARGETS})

# A program interrupted at a random moment of its start-up.
add_executable(signal_fixture test/signal_fixture.cpp)
target_link_libraries(signal_fixture ${PROJECT_NAME})
ament_add_gtest(test_startup_interrupt test/test_startup_interrupt.cpp TIMEOUT 300)
add_dependencies(test_startup_interrupt signal_fixture)
target_compile_definitions(test_startup_interrupt PRIVATE
  "SIGNAL_FIXTURE=\"$<TARGET_FILE:signal_fixture>\"")

# A package written as Humble's examples are (no language standard of its own) builds here.
ament_add_test(example_package_builds
  COMMAND "${CMAKE_COMMAND}"
    "-DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/test/example_package"
    "-DBINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}/example_package"
    "-DPREFIX_PATH=${CMAKE_INSTALL_PREFIX}"
    "-DCXX_COMPILER=${CMAKE_CXX_COMPILER}"
    "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}"
    "-DLINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
    "-DLAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}"
    "-DPYTHON=${Python3_EXECUTABLE}"
    -P "${CMAKE_CURRENT_SOURCE_DIR}/test/build_example_package.cmake"
  GENERATE_RESULT_FOR_RETURN_CODE_ZERO
  TIMEOUT 300)

# A log format must be a string literal: a std::string or a char pointer does not compile.
# The log_format_forms package is configured once per rule, in a folder of its own.
ament_add_test(log_formats_are_literals
  COMMAND "${CMAKE_COMMAND}"
    "-DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/test/log_format_forms"
    "-DBINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}/log_formats_are_literals"
    "-DPREFIX_PATH=${CMAKE_INSTALL_PREFIX}"
    "-DCXX_COMPILER=${CMAKE_CXX_COMPILER}"
    "-DLAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}"
    "-DPYTHON=${Python3_EXECUTABLE}"
    "-DREJECTED=log_string_format|log_pointer_format"
    "-DREJECTED_PATTERN=log_formats.cpp:[0-9]+:[0-9]+: error: expected [^ ]*\\)[^ ]* before"
    -P "${CMAKE_CURRENT_SOURCE_DIR}/test/compile_canary_package.cmake"
  GENERATE_RESULT_FOR_RETURN_CODE_ZERO
  TIMEOUT 300)

# The arguments are checked against the literal: under -Werror=format a mismatch does not
# compile.
ament_add_test(log_arguments_match_formats
  COMMAND "${CMAKE_COMMAND}"
    "-DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/test/log_format_forms"
    "-DBINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}/log_arguments_match_formats"
    "-DPREFIX_PATH=${CMAKE_INSTALL_PREFIX}"
    "-DCXX_COMPILER=${CMAKE_CXX_COMPILER}"
    "-DLAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}"
    "-DPYTHON=${Python3_EXECUTABLE}"
    "-DREJECTED=log_mismatched_argument"
    "-DREJECTED_PATTERN=error: format [^ ]*%d[^ ]* expects argument of type [^ ]*int[^ ]*, but argument [0-9]+ has type [^ ]*double[^ ]* .-Werror=format"
    -P "${CMAKE_CURRENT_SOURCE_DIR}/test/compile_canary_package.cmake"
  GENERATE_RESULT_FOR_RETURN_CODE_ZERO
  TIMEOUT 300)
