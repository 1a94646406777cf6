# SPDX-License-Identifier: BSD-2-Clause
# CPack: one Debian package, "velquist", with both programs, the manual
# page, and the library with its headers, CMake package and example.
#
#   cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
#   cmake --build build-package && cpack --config build-package/CPackConfig.cmake -B build-package
if(NOT CMAKE_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
  return()  # built inside another project: no package of our own
endif()

set(VELQUIST_PACKAGE_MAINTAINER "Velquist developers <velquist@localhost>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velquist)
set(CPACK_PACKAGE_VENDOR "Velquist developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list the contents of DOS-era archives")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "${VELQUIST_PACKAGE_MAINTAINER}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The long description; CPack puts the summary line in front, indents each
# line by one blank and writes the empty line as " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "velquist prints the directory of ZIP, LHA/LHArc/LArc, ARJ, SQZ,
ARC/PAK/ARC7, HYP, DWC, MDCD, ZOO and RAR (1.5 to 4.x) archives, plain or
behind a DOS self-extracting program: sizes, method, date and time, CRC,
name and security mark of every stored file. Nothing is unpacked; files
are only ever opened read-only. velquist behaves as the DOS program (8.3
names), velquist-os2 as the OS/2 one (long names). taloris-catalog goes
through a whole collection, folders and all, on every core, and writes
each archive's facts and entries as JSON Lines, CSV or listing text.

The package also holds TALORIS, the static C++20 library the programs are
built on, with its headers, a CMake package (find_package(Taloris)) and an
example program.")

# The library dependencies of the programs, as dpkg-shlibdeps finds them
# (dpkg-dev); without it the C library, the one shared library programs
# linked with the C++ run time inside need.
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()

include(CPack)
