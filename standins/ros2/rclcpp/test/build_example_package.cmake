# Configures and builds the example package under test/example_package, as a Humble user
# would: its CMakeLists sets no language standard. The compiler's default is held at C++14, so
# the build only succeeds when rclcpp's exported cxx_std_17 compile feature reaches the
# package's target through ament_target_dependencies.
#
# Run with cmake -P and: SOURCE_DIR, BINARY_DIR, PREFIX_PATH (rclcpp's install prefix; its
# dependencies come from the CMAKE_PREFIX_PATH of the environment), CXX_COMPILER, CXX_FLAGS,
# LINKER_FLAGS, LAUNCHER, PYTHON.
file(REMOVE_RECURSE "${BINARY_DIR}")

execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BINARY_DIR}"
    "-DCMAKE_PREFIX_PATH=${PREFIX_PATH}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_CXX_FLAGS=-std=c++14 ${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
    "-DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}"
    "-DPython3_EXECUTABLE=${PYTHON}"
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
  RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the example package did not configure")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BINARY_DIR}" RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the example package did not build")
endif()

# The standard came from the exported feature, after the C++14 default.
file(READ "${BINARY_DIR}/compile_commands.json" commands)
if(NOT commands MATCHES "-std=c\\+\\+14[^\n]*-std=(gnu|c)\\+\\+17")
  message(FATAL_ERROR "no C++17 flag after the C++14 default: ${commands}")
endif()
message(STATUS "the example package built as C++17")
