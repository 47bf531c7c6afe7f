# Distance sensor, colour sensor and IMU components. Included at the end of this folder's
# CMakeLists.txt, in its scope.
find_package(qrxpi_hal REQUIRED)
find_package(rclcpp_components REQUIRED)
find_package(std_msgs REQUIRED)
find_package(sensor_msgs REQUIRED)
find_package(geometry_msgs REQUIRED)

set(_sensor_component_sources
  kestro_component src/kestro.cpp
  vantel_component src/vantel.cpp
  attitude_component src/attitude_component.cpp)
set(_sensor_component_classes
  kestro_component korvane_control::Kestro
  vantel_component korvane_control::Vantel
  attitude_component korvane_control::Imu)

foreach(_lib kestro_component vantel_component attitude_component)
  list(FIND _sensor_component_sources ${_lib} _at)
  math(EXPR _at "${_at} + 1")
  list(GET _sensor_component_sources ${_at} _source)
  list(FIND _sensor_component_classes ${_lib} _at)
  math(EXPR _at "${_at} + 1")
  list(GET _sensor_component_classes ${_at} _class)
  if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${_source}")
    continue()
  endif()
  add_library(${_lib} SHARED ${_source})
  target_include_directories(${_lib} PUBLIC
    "$<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>"
    "$<INSTALL_INTERFACE:include/${PROJECT_NAME}>")
  target_link_libraries(${_lib} PUBLIC
    korvane_drivers
    qrxpi_hal::qrxpi_hal_cpp
    "${cpp_typesupport_target}"
    rclcpp::rclcpp
    rclcpp_components::component
    ${std_msgs_TARGETS}
    ${sensor_msgs_TARGETS}
    ${geometry_msgs_TARGETS})
  rclcpp_components_register_nodes(${_lib} "${_class}")
  install(TARGETS ${_lib} LIBRARY DESTINATION lib ARCHIVE DESTINATION lib RUNTIME DESTINATION bin)
endforeach()

# The registrations are written by ament_package() in the package's top directory: hand the
# lists, now holding these libraries too, up to it again.
foreach(_var
    AMENT_EXTENSIONS_ament_package
    rclcpp_components_DIR
    _RCLCPP_COMPONENTS_PACKAGE_RESOURCE_INDICES
    _RCLCPP_COMPONENTS_rclcpp_components__NODES)
  set(${_var} "${${_var}}" PARENT_SCOPE)
endforeach()

if(BUILD_TESTING)
  include(CheckIncludeFileCXX)
  get_target_property(_hal_includes qrxpi_hal::qrxpi_hal_cpp INTERFACE_INCLUDE_DIRECTORIES)
  set(CMAKE_REQUIRED_INCLUDES ${_hal_includes})
  check_include_file_cxx("qrxpi_hal/sim/sim_board.hpp" KORVANE_SENSOR_COMPONENTS_HAVE_SIM_BOARD)
  unset(CMAKE_REQUIRED_INCLUDES)
  if(KORVANE_SENSOR_COMPONENTS_HAVE_SIM_BOARD)
    set(_driver_tests "${CMAKE_CURRENT_SOURCE_DIR}/../drivers/test")
    foreach(_lib kestro vantel attitude)
      if(NOT TARGET ${_lib}_component)
        continue()
      endif()
      file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/test/test_${_lib}*.cpp")
      foreach(_test_source ${_tests})
        get_filename_component(_test_name "${_test_source}" NAME_WE)
        ament_add_gtest(${_test_name} "${_test_source}" TIMEOUT 120)
        target_link_libraries(${_test_name} ${_lib}_component)
        target_include_directories(${_test_name} PRIVATE
          "${CMAKE_CURRENT_SOURCE_DIR}/test" "${_driver_tests}")
        target_compile_definitions(${_test_name} PRIVATE
          "KORVANE_COMPONENT_FIXTURES=\"${CMAKE_CURRENT_SOURCE_DIR}/test/fixtures\""
          "SENSOR_COMPONENT_LIBRARY=\"$<TARGET_FILE:${_lib}_component>\"")
      endforeach()
    endforeach()
    if(TARGET kestro_component AND TARGET vantel_component AND TARGET attitude_component)
      ament_add_gtest(test_sensor_components_host test/test_sensor_components_host.cpp TIMEOUT 60)
      target_compile_definitions(test_sensor_components_host PRIVATE
        "KESTRO_COMPONENT_LIBRARY=\"$<TARGET_FILE:kestro_component>\""
        "VANTEL_COMPONENT_LIBRARY=\"$<TARGET_FILE:vantel_component>\""
        "ATTITUDE_COMPONENT_LIBRARY=\"$<TARGET_FILE:attitude_component>\""
        "COMPONENT_HOST=\"${rclcpp_components_DIR}/../../../lib/rclcpp_components/component_host\"")
      add_dependencies(test_sensor_components_host kestro_component vantel_component attitude_component)
    endif()
  endif()
endif()
