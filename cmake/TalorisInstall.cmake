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

# A caller builds with the installed headers and C++20; a sanitized library
# needs the sanitizer run time in the caller's link as well.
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
# The caller's API only: the headers under include/taloris/, and the
# version header made from the project's version.
install(DIRECTORY include/taloris
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT ${TALORIS_DEV_COMPONENT}
  FILES_MATCHING PATTERN "*.hpp")
install(FILES ${TALORIS_GENERATED_INCLUDE_DIR}/taloris/version.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/taloris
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

# pkg-config: `pkg-config --cflags --libs taloris` (a caller compiles with
# C++20). The library is static, so its zlib, liblzma, liblhasa and libbz2 are plain requirements.
set(VELQUIST_HOMEPAGE "https://velquist.org/" CACHE STRING "The project's home page")
set(TALORIS_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# The system's prefix as it is (the package's file); any other is found
# from the file's own place, so that an installed tree may be moved.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(TALORIS_PC_PREFIX /usr)
else()
  file(RELATIVE_PATH to_prefix /prefix/${TALORIS_PKGCONFIG_DIR} /prefix)
  string(REGEX REPLACE "/$" "" to_prefix "${to_prefix}")
  set(TALORIS_PC_PREFIX "\${pcfiledir}/${to_prefix}")
endif()
# A sanitized library needs the sanitizer's run time in the caller's link,
# as the CMake package says too.
set(TALORIS_PC_LINK_OPTIONS "")
if(VELQUIST_SANITIZE)
  set(TALORIS_PC_LINK_OPTIONS " -fsanitize=${VELQUIST_SANITIZE}")
endif()
configure_file(cmake/taloris.pc.in ${CMAKE_CURRENT_BINARY_DIR}/taloris.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/taloris.pc
  DESTINATION ${TALORIS_PKGCONFIG_DIR}
  COMPONENT ${TALORIS_DEV_COMPONENT})
