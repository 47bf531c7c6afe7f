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
