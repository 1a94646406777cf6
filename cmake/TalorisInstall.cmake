# SPDX-License-Identifier: BSD-2-Clause
# Install rules: the two programs, the manual page, the library with its
# public headers under include/taloris/, and the CMake package that lets
# another project say find_package(Taloris) and link Taloris::taloris.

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

install(TARGETS velquist velquist-os2
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/velquist.1 man/velquist-os2.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/CMakeLists.txt examples/entries.cpp
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

install(TARGETS taloris EXPORT TalorisTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The caller's API only: the headers under include/taloris/.
install(DIRECTORY include/taloris
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.hpp")

set(TALORIS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Taloris)
install(EXPORT TalorisTargets
  NAMESPACE Taloris::
  DESTINATION ${TALORIS_CMAKE_DIR})
configure_package_config_file(cmake/TalorisConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TalorisConfig.cmake
  INSTALL_DESTINATION ${TALORIS_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TalorisConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/TalorisConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/TalorisConfigVersion.cmake
  DESTINATION ${TALORIS_CMAKE_DIR})
