# SPDX-License-Identifier: BSD-2-Clause
# How every target of the tree is compiled: the warnings (per target, not
# for the whole directory, so that a project that adds this tree as a
# subdirectory keeps its own), the hardening flags a Debian package needs,
# and interprocedural optimisation of the executables.
#
#   velquist_target_defaults(<target>...)   warnings and hardening
#   velquist_executable_ipo(<executable> <internal library>...)
#
# Options:
#   VELQUIST_WARNINGS_AS_ERRORS  -Werror (CI turns it on)
#   VELQUIST_HARDENING           fortify, stack protector, PIE, relro, bindnow
#   VELQUIST_IPO                 interprocedural optimisation of the programs
include_guard(GLOBAL)

option(VELQUIST_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
option(VELQUIST_HARDENING "Build with the hardening flags of Debian's dpkg-buildflags" ON)
option(VELQUIST_IPO "Optimise the programs across files (Release builds, where supported)" ON)

# The warnings, as an interface target that each target links privately.
add_library(velquist_warnings INTERFACE)
target_compile_options(velquist_warnings INTERFACE
  -Wall -Wextra -Wpedantic
  $<$<BOOL:${VELQUIST_WARNINGS_AS_ERRORS}>:-Werror>)

# The hardening flags (dpkg-buildflags with hardening=+all): _FORTIFY_SOURCE
# needs an optimised build (glibc warns otherwise), so it is set only in the
# optimised configurations. Position-independent code everywhere, so that the
# programs are PIE and the installed library links into PIE programs.
add_library(velquist_hardening INTERFACE)
if(VELQUIST_HARDENING)
  include(CheckPIESupported)
  check_pie_supported(OUTPUT_VARIABLE velquist_pie_message LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  target_compile_options(velquist_hardening INTERFACE
    $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>
    -fstack-protector-strong
    -fstack-clash-protection)
  target_link_options(velquist_hardening INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:LINKER:-z,relro LINKER:-z,now>)
endif()

function(velquist_target_defaults)
  foreach(target IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE
      $<BUILD_INTERFACE:velquist_warnings> $<BUILD_INTERFACE:velquist_hardening>)
    if(VELQUIST_HARDENING)
      set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
  endforeach()
endfunction()

# Interprocedural optimisation is asked of CMake and used for the programs
# only: the installed libtaloris.a keeps ordinary objects that any compiler
# (and any version of it) links. So that the readers' many small calls into
# the file layer and the output are still inlined where they meet, a
# program is linked with IPO copies of the internal libraries it uses: the
# same sources, compiled once more with INTERPROCEDURAL_OPTIMIZATION, never
# installed. Sanitizer builds and unoptimised configurations skip it.
set(VELQUIST_IPO_ACTIVE OFF)
if(VELQUIST_IPO AND NOT VELQUIST_SANITIZE AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  include(CheckIPOSupported)
  check_ipo_supported(RESULT velquist_ipo_supported OUTPUT velquist_ipo_output LANGUAGES CXX)
  if(velquist_ipo_supported)
    set(VELQUIST_IPO_ACTIVE ON)
  else()
    message(STATUS "Interprocedural optimisation is not supported here: ${velquist_ipo_output}")
  endif()
endif()

# A twin of an internal static library: <library>_<suffix>, built from the
# same sources with the same usage requirements and link libraries (twins
# of those that have one), and the target property `property` set to ON.
# The IPO twins link the programs; the PIC twins go into the Python
# extension when the library itself is not position-independent.
function(velquist_library_twin library suffix property)
  if(TARGET ${library}_${suffix})
    return()
  endif()
  get_target_property(sources ${library} SOURCES)
  get_target_property(source_dir ${library} SOURCE_DIR)
  set(absolute_sources "")
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<")
      list(APPEND absolute_sources "${source}")
    else()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" OUTPUT_VARIABLE absolute)
      list(APPEND absolute_sources "${absolute}")
    endif()
  endforeach()
  add_library(${library}_${suffix} STATIC EXCLUDE_FROM_ALL ${absolute_sources})
  foreach(copied INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES
                 INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS
                 INTERFACE_COMPILE_OPTIONS INTERFACE_COMPILE_FEATURES)
    get_target_property(value ${library} ${copied})
    if(value)
      set_property(TARGET ${library}_${suffix} PROPERTY ${copied} "${value}")
    endif()
  endforeach()
  get_target_property(links ${library} LINK_LIBRARIES)
  set(twin_links "")
  foreach(link IN LISTS links)
    if(link AND TARGET ${link})
      get_target_property(type ${link} TYPE)
      get_target_property(imported ${link} IMPORTED)
      if(type STREQUAL "STATIC_LIBRARY" AND NOT imported)
        velquist_library_twin(${link} ${suffix} ${property})
        list(APPEND twin_links ${link}_${suffix})
        continue()
      endif()
    endif()
    if(link)
      list(APPEND twin_links "${link}")
    endif()
  endforeach()
  set_property(TARGET ${library}_${suffix} PROPERTY LINK_LIBRARIES "${twin_links}")
  set_property(TARGET ${library}_${suffix} PROPERTY INTERFACE_LINK_LIBRARIES "${twin_links}")
  get_target_property(dependencies ${library} MANUALLY_ADDED_DEPENDENCIES)
  if(dependencies)
    add_dependencies(${library}_${suffix} ${dependencies})
  endif()
  set_target_properties(${library}_${suffix} PROPERTIES ${property} ON)
endfunction()

function(velquist_ipo_twin library)
  velquist_library_twin(${library} ipo INTERPROCEDURAL_OPTIMIZATION)
endfunction()

# velquist_executable_ipo(<executable> <internal library>...): with IPO
# active, the executable is optimised across files and links the twins of
# the named libraries in their place.
function(velquist_executable_ipo executable)
  if(NOT VELQUIST_IPO_ACTIVE)
    return()
  endif()
  set_target_properties(${executable} PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)
  get_target_property(links ${executable} LINK_LIBRARIES)
  set(new_links "")
  foreach(link IN LISTS links)
    if(link IN_LIST ARGN)
      velquist_ipo_twin(${link})
      list(APPEND new_links ${link}_ipo)
    else()
      list(APPEND new_links "${link}")
    endif()
  endforeach()
  set_property(TARGET ${executable} PROPERTY LINK_LIBRARIES "${new_links}")
endfunction()
