# cmake -DLIBRARY=<static library> -DPROGRAM=<program linked with it alone> -P links_no_rclcpp.cmake
# Fails when the library's objects name any rclcpp symbol, or when the program, linked with
# the library's whole link interface, needs an rclcpp shared library.
foreach(_input LIBRARY PROGRAM)
  if(NOT EXISTS "${${_input}}")
    message(FATAL_ERROR "${_input} '${${_input}}' does not exist")
  endif()
endforeach()

execute_process(COMMAND nm -C "${LIBRARY}" OUTPUT_VARIABLE _symbols RESULT_VARIABLE _nm_status
  ERROR_VARIABLE _nm_error)
if(NOT _nm_status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}: ${_nm_error}")
endif()
string(REGEX MATCHALL "[^\n]*rclcpp[^\n]*" _ros_symbols "${_symbols}")
if(_ros_symbols)
  list(LENGTH _ros_symbols _count)
  list(GET _ros_symbols 0 _first)
  message(FATAL_ERROR "${LIBRARY} names ${_count} rclcpp symbols, the first: ${_first}")
endif()

execute_process(COMMAND readelf -d "${PROGRAM}" OUTPUT_VARIABLE _dynamic
  RESULT_VARIABLE _readelf_status ERROR_VARIABLE _readelf_error)
if(NOT _readelf_status EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${PROGRAM}: ${_readelf_error}")
endif()
string(REGEX MATCHALL "NEEDED[^\n]*\\[[^]\n]*rclcpp[^]\n]*\\]" _ros_needed "${_dynamic}")
if(_ros_needed)
  message(FATAL_ERROR "${PROGRAM} needs ${_ros_needed}")
endif()
if(NOT _dynamic MATCHES "NEEDED")
  message(FATAL_ERROR "${PROGRAM} lists no shared libraries; is it a dynamic program?")
endif()
message(STATUS "${LIBRARY}: no rclcpp")
