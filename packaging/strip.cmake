# SPDX-License-Identifier: BSD-2-Clause
# CPack pre-build script (CPACK_PRE_BUILD_SCRIPTS): strips the staged
# programs and static libraries with the options of Debian's dh_strip, so
# that no package carries debugging symbols or .comment and .note sections
# (the compilers' version strings).
#
#   programs:          strip --remove-section=.comment --remove-section=.note
#   static libraries:  strip --strip-debug --remove-section=.comment
#                      --remove-section=.note --enable-deterministic-archives
find_program(VELQUIST_STRIP NAMES strip REQUIRED)
set(staging "${CPACK_TEMPORARY_DIRECTORY}")
if(NOT IS_DIRECTORY "${staging}")
  message(FATAL_ERROR "strip.cmake: no staging folder '${staging}'")
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${staging}/*")
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 8 HEX)
  if(magic MATCHES "^7f454c46")  # ELF: a program (or shared object)
    set(options --remove-section=.comment --remove-section=.note)
  elseif(magic STREQUAL "213c617263683e0a" AND file MATCHES "\\.a$")  # "!<arch>\n"
    set(options --strip-debug --remove-section=.comment --remove-section=.note
                --enable-deterministic-archives)
  else()
    continue()
  endif()
  execute_process(COMMAND "${VELQUIST_STRIP}" ${options} "${file}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "strip.cmake: strip failed on ${file}")
  endif()
  file(RELATIVE_PATH shown "${staging}" "${file}")
  message(STATUS "stripped ${shown}")
endforeach()
