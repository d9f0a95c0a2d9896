# GCC's libbacktrace, the tests' second opinion on stack traces, comes with the compiler
# (libgcc-12-dev): a static library, and its header in GCC's own include directory. The target
# libbacktrace stands for both; the header is copied into a directory of its own, since GCC's directory
# would put GCC's versions of the standard headers in front of any compiler's own.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libbacktrace.a
                OUTPUT_VARIABLE libbacktrace_archive OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${libbacktrace_archive}")
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} finds no libbacktrace.a (GCC's, from libgcc-12-dev)")
endif()
get_filename_component(libbacktrace_dir ${libbacktrace_archive} DIRECTORY)
configure_file(${libbacktrace_dir}/include/backtrace.h ${CMAKE_BINARY_DIR}/libbacktrace/backtrace.h COPYONLY)
add_library(libbacktrace STATIC IMPORTED GLOBAL)
set_target_properties(libbacktrace PROPERTIES
  IMPORTED_LOCATION ${libbacktrace_archive}
  INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/libbacktrace)
