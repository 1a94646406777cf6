# SPDX-License-Identifier: BSD-2-Clause
# The readers of the library's reader table (library/reader_table.hpp), as
# the fuzz build names its targets:
#
#   velquist_reader_targets(<variable>)
#
# sets <variable> to the lower-case kind names in detection order
# ("zip;lha;..."). A small program (fuzz/list_readers.cpp) is compiled with
# the library's sources of the layers below the table (platform/, archive/,
# formats/) and run while configuring: the table itself says which readers
# there are, and a change of it configures again.
include_guard(GLOBAL)

function(velquist_reader_targets variable)
  get_target_property(sources taloris SOURCES)
  get_target_property(source_dir taloris SOURCE_DIR)
  set(absolute_sources "${source_dir}/fuzz/list_readers.cpp")
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" OUTPUT_VARIABLE absolute)
    cmake_path(RELATIVE_PATH absolute BASE_DIRECTORY "${source_dir}" OUTPUT_VARIABLE relative)
    if(relative MATCHES "^(platform|archive|formats)/.*\\.cpp$")
      list(APPEND absolute_sources "${absolute}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES absolute_sources)
  # The library's own link libraries given by name, without targets: a
  # try_run project knows neither this tree's targets nor imported ones
  # (ZLIB::ZLIB, Threads::Threads), and the layers below the table need
  # none of them.
  get_target_property(links taloris LINK_LIBRARIES)
  set(external_links "")
  foreach(link IN LISTS links)
    if(link AND NOT link MATCHES "^\\$<" AND NOT link MATCHES "::" AND NOT TARGET ${link})
      list(APPEND external_links "${link}")
    elseif(link MATCHES "::" AND TARGET ${link})
      # An imported library by its file (a reader may need one: libarchive).
      get_target_property(location ${link} IMPORTED_LOCATION)
      if(location)
        list(APPEND external_links "${location}")
      endif()
    endif()
  endforeach()
  try_run(run_result compile_result
    SOURCES ${absolute_sources}
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${source_dir};${source_dir}/include"
    LINK_LIBRARIES ${external_links}
    CXX_STANDARD 20
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF
    COMPILE_OUTPUT_VARIABLE compile_output
    RUN_OUTPUT_VARIABLE run_output)
  if(NOT compile_result OR NOT run_result EQUAL 0 OR run_output STREQUAL "")
    message(FATAL_ERROR "Cannot list the reader table (fuzz/list_readers.cpp):\n${compile_output}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source_dir}/library/reader_table.hpp")
  set(${variable} "${run_output}" PARENT_SCOPE)
endfunction()
