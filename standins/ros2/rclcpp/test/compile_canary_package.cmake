# Configures and builds a small package whose default targets must compile and whose
# REJECTED targets (left out of the default build) must not: each of those is built on its own
# and has to fail with a compiler message matching REJECTED_PATTERN, so that a failure for an
# unrelated reason (a missing header, a typo) does not pass for the rejection.
#
# Run with cmake -P and: SOURCE_DIR, BINARY_DIR, PREFIX_PATH (the stand-ins' install prefix;
# further dependencies come from the CMAKE_PREFIX_PATH of the environment), CXX_COMPILER,
# LAUNCHER, PYTHON, REJECTED (targets separated by "|"), REJECTED_PATTERN. Only compiling
# matters here, so no sanitizer or other flags of the calling build are passed on.
file(REMOVE_RECURSE "${BINARY_DIR}")

execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BINARY_DIR}"
    "-DCMAKE_PREFIX_PATH=${PREFIX_PATH}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}"
    "-DPython3_EXECUTABLE=${PYTHON}"
  RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the canary package did not configure")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BINARY_DIR}" RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the forms that must compile did not")
endif()

string(REPLACE "|" ";" rejected_targets "${REJECTED}")
foreach(target ${rejected_targets})
  execute_process(
    COMMAND "${CMAKE_COMMAND}" --build "${BINARY_DIR}" --target "${target}"
    RESULT_VARIABLE built OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(built EQUAL 0)
    message(FATAL_ERROR "${target} compiled, but it must not")
  endif()
  if(NOT output MATCHES "${REJECTED_PATTERN}")
    message(FATAL_ERROR "${target} failed, but not with the expected error:\n${output}")
  endif()
  message(STATUS "${target} is rejected at compile time")
endforeach()
