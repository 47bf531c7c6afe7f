# The launch libraries: Python modules that the maker's launch files import. Included from the
# package's CMakeLists rather than added as a subdirectory, because installing Python modules
# registers the PYTHONPATH hook, which only the package's own scope passes to ament_package().
find_package(ament_cmake_python REQUIRED)
ament_python_install_module(runspec_common.py)
# A second ament_python_install_module() into the same folder is refused by some ament_cmake
# releases, so the other module is installed beside the first one directly.
install(FILES "${CMAKE_CURRENT_LIST_DIR}/bringup_tools.py" DESTINATION "${PYTHON_INSTALL_DIR}")

if(BUILD_TESTING)
  find_package(ament_cmake_pytest REQUIRED)
  # Hypothesis keeps what it stores (the Unicode tables its text strategies read) in the build
  # folder rather than in the folder the test starts from.
  foreach(test_name runspec_common bringup_params bringup_lidars bringup_imu bringup_nav2
      reader_properties public_launch_api)
    ament_add_pytest_test(launch_libraries_test_${test_name}
      "${CMAKE_CURRENT_LIST_DIR}/test/test_${test_name}.py"
      APPEND_ENV PYTHONPATH=${CMAKE_CURRENT_LIST_DIR}
      ENV HYPOTHESIS_STORAGE_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}/hypothesis
      TIMEOUT 240)
  endforeach()
endif()
