# Benchmark programs: the headers they share (the report lines, the processor clock, the heap
# policy), their install rule, and the test that each installed one starts without a sourced
# workspace. Included from the package's CMakeLists before the subsystems, whose benchmarks
# call korvane_install_benchmark().
set(KORVANE_BENCH_SUPPORT_DIR "${CMAKE_CURRENT_LIST_DIR}")

# korvane_install_benchmark(<target>)
# Gives a benchmark program the shared headers and installs it into lib/<package>. It
# starts from there with no environment at all: the package's own libraries are found beside
# the program ($ORIGIN/..), those of other packages (the stand-ins here, /opt/ros/<distro> on
# the robot) in the folders they were linked from. The path is written as RPATH, not RUNPATH:
# the loader searches a program's RUNPATH only for the libraries the program itself names, and
# the linker drops those it does not call (libtf2, which only libtf2_ros calls), while RPATH
# also serves the libraries that the program's libraries load and that carry no path of their
# own, as ROS's do not.
function(korvane_install_benchmark target)
  target_include_directories(${target} PRIVATE "${KORVANE_BENCH_SUPPORT_DIR}")
  set_target_properties(${target} PROPERTIES
    INSTALL_RPATH "$ORIGIN/.."
    INSTALL_RPATH_USE_LINK_PATH TRUE)
  target_link_options(${target} PRIVATE "LINKER:--disable-new-dtags")
  install(TARGETS ${target} RUNTIME DESTINATION lib/${PROJECT_NAME})
  set_property(GLOBAL APPEND PROPERTY KORVANE_BENCHMARKS ${target})
endfunction()

# The test of every benchmark installed through korvane_install_benchmark(); called once all
# subsystems are added.
function(korvane_add_installed_benchmarks_test)
  if(NOT BUILD_TESTING)
    return()
  endif()
  get_property(benchmarks GLOBAL PROPERTY KORVANE_BENCHMARKS)
  string(REPLACE ";" " " benchmark_names "${benchmarks}")
  ament_add_gtest(bench_support_test_installed_benchmarks
    "${KORVANE_BENCH_SUPPORT_DIR}/test/test_installed_benchmarks.cpp" TIMEOUT 300)
  target_include_directories(bench_support_test_installed_benchmarks PRIVATE
    "${KORVANE_BENCH_SUPPORT_DIR}/../test_support")
  target_compile_definitions(bench_support_test_installed_benchmarks PRIVATE
    "KORVANE_INSTALLED_PROGRAMS=\"${CMAKE_INSTALL_PREFIX}/lib/${PROJECT_NAME}\""
    "KORVANE_BENCHMARKS=\"${benchmark_names}\"")
endfunction()
