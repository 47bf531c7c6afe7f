# pad_node_launcher: runs the outside gamepad component's node in a process of its own.
find_package(rcutils REQUIRED)
find_package(padlink REQUIRED)

add_executable(pad_node_launcher "${CMAKE_CURRENT_SOURCE_DIR}/src/pad_node_launcher.cpp")
# The board HAL is linked as on the robot, though the launcher calls nothing of it.
target_link_libraries(pad_node_launcher korvane_node_program
  padlink::padlink_component rclcpp::rclcpp rcutils::rcutils qrxpi_hal::qrxpi_hal_cpp)
install(TARGETS pad_node_launcher RUNTIME DESTINATION lib/${PROJECT_NAME})

if(BUILD_TESTING)
  ament_add_gtest(gamepad_test_pad_node_launcher
    "${CMAKE_CURRENT_SOURCE_DIR}/test/test_pad_node_launcher.cpp" TIMEOUT 120)
  target_compile_definitions(gamepad_test_pad_node_launcher PRIVATE
    "PAD_NODE_LAUNCHER=\"$<TARGET_FILE:pad_node_launcher>\"")
  add_dependencies(gamepad_test_pad_node_launcher pad_node_launcher)
  target_include_directories(gamepad_test_pad_node_launcher PRIVATE
    "${CMAKE_CURRENT_SOURCE_DIR}/../test_support")
endif()
