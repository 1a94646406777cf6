# SPDX-License-Identifier: BSD-2-Clause
# Install rules of the library: libtaloris.a with its public headers under
# include/taloris/, the CMake package that lets another project say
# find_package(Taloris) and link Taloris::taloris, and the example. The
# programs' rules are in cmake/VelquistInstallPrograms.cmake.

# The package is "velquist", so its documents go to share/doc/velquist.
if(NOT CMAKE_INSTALL_DOCDIR)
  set(CMAKE_INSTALL_DOCDIR "share/doc/velquist" CACHE PATH "Documentation (DATAROOTDIR/doc/velquist)")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The library's API. The sources include each other as "archive/...",
# "library/..." and "platform/..."; the installed copies say "taloris/..."
# instead, so that a caller's include path gains nothing but taloris/.
# platform/console.hpp is the output the listing routines write to (flush,
# redirect, code page 437 glyphs). The file layer stays private.
set(TALORIS_PUBLIC_HEADERS
  archive/bytes.hpp
  archive/short_string.hpp
  archive/compressor.hpp
  archive/format.hpp
  archive/listing.hpp
  archive/registry.hpp
  library/detect.hpp
  library/readers.hpp
  platform/profile.hpp
  platform/console.hpp
)
set(TALORIS_UMBRELLA_HEADER ${CMAKE_CURRENT_SOURCE_DIR}/include/taloris/taloris.hpp)
set(TALORIS_HEADER_DIR ${CMAKE_CURRENT_BINARY_DIR}/include)

set(generated_headers ${TALORIS_HEADER_DIR}/taloris/taloris.hpp)
set(header_sources ${TALORIS_UMBRELLA_HEADER})
foreach(header IN LISTS TALORIS_PUBLIC_HEADERS)
  list(APPEND generated_headers ${TALORIS_HEADER_DIR}/taloris/${header})
  list(APPEND header_sources ${CMAKE_CURRENT_SOURCE_DIR}/${header})
endforeach()
string(REPLACE ";" "," public_list "${TALORIS_PUBLIC_HEADERS}")
add_custom_command(
  OUTPUT ${generated_headers}
  COMMAND ${CMAKE_COMMAND}
          -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}
          -DOUTPUT_DIR=${TALORIS_HEADER_DIR}/taloris
          -DUMBRELLA=${TALORIS_UMBRELLA_HEADER}
          -DHEADERS=${public_list}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/TalorisPublicHeaders.cmake
  DEPENDS ${header_sources} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/TalorisPublicHeaders.cmake
  COMMENT "Writing the public headers of the taloris library"
  VERBATIM)
add_custom_target(taloris_public_headers ALL DEPENDS ${generated_headers})
add_dependencies(taloris taloris_public_headers)

# A caller builds with the installed headers and C++20; a sanitized library
# needs the sanitizer run time in the caller's link as well.
target_include_directories(taloris PUBLIC
  $<BUILD_INTERFACE:${TALORIS_HEADER_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(taloris PUBLIC cxx_std_20)
if(VELQUIST_SANITIZE)
  target_link_options(taloris INTERFACE $<INSTALL_INTERFACE:-fsanitize=${VELQUIST_SANITIZE}>)
endif()
set_target_properties(taloris PROPERTIES EXPORT_NAME taloris)
add_library(Taloris::taloris ALIAS taloris)

# Every rule names the Debian package it belongs to (cmake/VelquistPackage.cmake):
# the library, its headers, CMake package and example go to libtaloris-dev;
# the programs and their manual pages (cmake/VelquistInstallPrograms.cmake)
# to velquist.
set(TALORIS_DEV_COMPONENT libtaloris-dev)
set(TALORIS_DEV_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/libtaloris-dev)
install(FILES examples/CMakeLists.txt examples/entries.cpp
  DESTINATION ${TALORIS_DEV_DOCDIR}/examples
  COMPONENT ${TALORIS_DEV_COMPONENT})

install(TARGETS taloris EXPORT TalorisTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  COMPONENT ${TALORIS_DEV_COMPONENT})
install(DIRECTORY ${TALORIS_HEADER_DIR}/taloris
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT ${TALORIS_DEV_COMPONENT})

set(TALORIS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Taloris)
install(EXPORT TalorisTargets
  NAMESPACE Taloris::
  DESTINATION ${TALORIS_CMAKE_DIR}
  COMPONENT ${TALORIS_DEV_COMPONENT})
configure_package_config_file(cmake/TalorisConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TalorisConfig.cmake
  INSTALL_DESTINATION ${TALORIS_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TalorisConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/TalorisConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/TalorisConfigVersion.cmake
  DESTINATION ${TALORIS_CMAKE_DIR}
  COMPONENT ${TALORIS_DEV_COMPONENT})
