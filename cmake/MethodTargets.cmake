# SPDX-License-Identifier: BSD-2-Clause
# The decoders of the library's method table (methods/table.hpp), as the
# fuzz build names its targets:
#
#   velquist_method_targets(<variable>)
#
# sets <variable> to the names fuzz/method_names.hpp gives them
# ("zip_0;zip_8;..."). A small program (fuzz/list_methods.cpp) is compiled
# with the sources of methods/ and run while configuring: the table itself
# says which decoders there are, and a change of it configures again.
include_guard(GLOBAL)

function(velquist_method_targets variable)
  get_target_property(sources taloris SOURCES)
  get_target_property(source_dir taloris SOURCE_DIR)
  set(absolute_sources "${source_dir}/fuzz/list_methods.cpp")
  foreach(source IN LISTS sources)
    if(source MATCHES "^methods/.*\\.cpp$")
      list(APPEND absolute_sources "${source_dir}/${source}")
    endif()
  endforeach()
  # The decoders' libraries by name: a try_run project knows no imported
  # targets.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LHASA REQUIRED liblhasa)
  try_run(run_result compile_result
    SOURCES ${absolute_sources}
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${source_dir};${source_dir}/include;${LHASA_INCLUDE_DIRS}"
    LINK_LIBRARIES z bz2 lzma ${LHASA_LIBRARIES}
    CXX_STANDARD 20
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF
    COMPILE_OUTPUT_VARIABLE compile_output
    RUN_OUTPUT_VARIABLE run_output)
  if(NOT compile_result OR NOT run_result EQUAL 0 OR run_output STREQUAL "")
    message(FATAL_ERROR "Cannot list the method table (fuzz/list_methods.cpp):\n${compile_output}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source_dir}/methods/table.cpp")
  set(${variable} "${run_output}" PARENT_SCOPE)
endfunction()
