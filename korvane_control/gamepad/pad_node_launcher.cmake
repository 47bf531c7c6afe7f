# pad_node_launcher: runs the outside gamepad component's node in a process of its own.
find_package(rcutils REQUIRED)
find_package(padlink REQUIRED)

add_executable(pad_node_launcher "${CMAKE_CURRENT_SOURCE_DIR}/src/pad_node_launcher.cpp")
# The board HAL is linked as on the robot, though the launcher calls nothing of it.
target_link_libraries(pad_node_launcher korvane_node_program
  padlink::padlink_component rclcpp::rclcpp rcutils::rcutils qrxpi_hal::qrxpi_hal_cpp)
install(TARGETS pad_node_launcher RUNTIME DESTINATION lib/${PROJECT_NAME})

if(BUILD_TESTING)
  # The launcher writes nothing of its own once it is up: the tests that signal it wait for the
  # line the gamepad stand-in's node logs, and a build against the real component library
  # leaves them out.
  include(CheckIncludeFileCXX)
  get_target_property(padlink_includes padlink::padlink_component INTERFACE_INCLUDE_DIRECTORIES)
  set(CMAKE_REQUIRED_INCLUDES ${padlink_includes})
  check_include_file_cxx("padlink/testing/standin.hpp" KORVANE_HAVE_PADLINK_STANDIN)
  unset(CMAKE_REQUIRED_INCLUDES)
  set(launcher_tests test_pad_node_launcher)
  if(KORVANE_HAVE_PADLINK_STANDIN)
    list(APPEND launcher_tests test_pad_node_launcher_signals)
  else()
    message(STATUS "gamepad_test_pad_node_launcher_signals: no gamepad stand-in, left out")
  endif()
  foreach(test_name IN LISTS launcher_tests)
    ament_add_gtest(gamepad_${test_name}
      "${CMAKE_CURRENT_SOURCE_DIR}/test/${test_name}.cpp" TIMEOUT 120)
    target_compile_definitions(gamepad_${test_name} PRIVATE
      "PAD_NODE_LAUNCHER=\"$<TARGET_FILE:pad_node_launcher>\"")
    add_dependencies(gamepad_${test_name} pad_node_launcher)
    target_include_directories(gamepad_${test_name} PRIVATE
      "${CMAKE_CURRENT_SOURCE_DIR}/../test_support" ${padlink_includes})
  endforeach()
endif()
