# SPDX-License-Identifier: BSD-2-Clause
# CPack: one Debian package per install component.
#
#   velquist          the programs and their manual pages
#   libtaloris-dev    the static library, headers, CMake package, taloris(3)
#                     and the example
#   python3-taloris   the Python module (byte-compiled by its postinst,
#                     its caches removed by its prerm): built as soon as any install rule
#                     names COMPONENT python3-taloris (that rule also calls
#                     velquist_package_documents(python3-taloris)); its
#                     control fields are set below already
#
#   cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
#   cmake --build build-package && (cd build-package && cpack -G DEB)
#
# packaging/strip.cmake runs on the staged files before they are packed:
# programs and library lose their debugging symbols and .comment/.note
# sections, as dh_strip would leave them.
if(NOT CMAKE_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
  return()  # built inside another project: no package of our own
endif()

set(VELQUIST_PACKAGE_MAINTAINER "Velquist developers <velquist-devel@lists.velquist.org>"
  CACHE STRING "Maintainer field of the Debian packages")
set(VELQUIST_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velquist)
set(CPACK_PACKAGE_VENDOR "Velquist developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put it in front of every
# package's description; each component's description starts with its own
# synopsis line instead.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES OFF)  # packaging/strip.cmake strips, with Debian's options
# Debian's own files (changelog.Debian.gz, lintian overrides) go into the
# packages only (packaging/debian-files.cmake); then everything is stripped.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian-files.cmake
                            ${PROJECT_SOURCE_DIR}/packaging/strip.cmake)
set(CPACK_VELQUIST_CHANGELOG_GZ ${VELQUIST_CHANGELOG_GZ})
set(CPACK_VELQUIST_LINTIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/lintian)
set(CPACK_PACKAGE_CONTACT "${VELQUIST_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELQUIST_PACKAGE_MAINTAINER}")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VELQUIST_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE velquist)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VELQUIST_HOMEPAGE}")

# The packages made: those of the list that have install rules in this build.
get_cmake_property(velquist_install_components COMPONENTS)
set(CPACK_COMPONENTS_ALL "")
foreach(component velquist libtaloris-dev python3-taloris)
  if(component IN_LIST velquist_install_components)
    list(APPEND CPACK_COMPONENTS_ALL ${component})
  endif()
endforeach()

# CPack puts the summary line in front of each long description, indents
# each line by one blank and writes the empty line as " .".
set(CPACK_DEBIAN_VELQUIST_PACKAGE_NAME velquist)
set(CPACK_DEBIAN_VELQUIST_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_VELQUIST_DESCRIPTION "list the contents of DOS-era archives
velquist prints the directory of ZIP, LHA/LHArc/LArc, ARJ, SQZ,
ARC/PAK/ARC7, HYP, DWC, MDCD, ZOO and RAR (1.5 to 4.x) archives, plain or
behind a DOS self-extracting program: sizes, method, date and time, CRC,
name and security mark of every stored file. Nothing is unpacked; files
are only ever opened read-only. velquist behaves as the DOS program (8.3
names), velquist-os2 as the OS/2 one (long names). taloris-catalog goes
through a whole collection, folders and all, on every core, and writes
each archive's facts and entries as JSON Lines, CSV or listing text.")

set(CPACK_DEBIAN_LIBTALORIS-DEV_PACKAGE_NAME libtaloris-dev)
set(CPACK_DEBIAN_LIBTALORIS-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBTALORIS-DEV_PACKAGE_MULTIARCH same)
# A program linked with the static library links zlib, libbz2, liblzma,
# liblhasa, libarchive and libcrypto as well.
set(CPACK_DEBIAN_LIBTALORIS-DEV_PACKAGE_DEPENDS "zlib1g-dev, libbz2-dev, liblzma-dev, liblhasa-dev, libarchive-dev, libssl-dev")
set(CPACK_COMPONENT_LIBTALORIS-DEV_DESCRIPTION "library for reading the directories of DOS-era archives
TALORIS is the static C++20 library behind velquist: detection of ZIP,
LHA/LHArc/LArc, ARJ, SQZ, ARC/PAK/ARC7, HYP, DWC, MDCD, ZOO and RAR (1.5
to 4.x) archives, plain or behind a DOS self-extracting program, and a
walk over their entries. It reads directories only and never unpacks.

This package holds the static library, its headers, a CMake package
(find_package(Taloris), target Taloris::taloris) and an example program.")

set(CPACK_DEBIAN_PYTHON3-TALORIS_PACKAGE_NAME python3-taloris)
set(CPACK_DEBIAN_PYTHON3-TALORIS_PACKAGE_SECTION python)
# taloris.frames needs pandas, taloris.dask Dask and its distributed
# scheduler.
set(CPACK_DEBIAN_PYTHON3-TALORIS_PACKAGE_RECOMMENDS "python3-pandas, python3-dask, python3-distributed")
set(CPACK_COMPONENT_PYTHON3-TALORIS_DESCRIPTION "Python 3 module for reading the directories of DOS-era archives
The module taloris gives Python programs the TALORIS archive readers of
velquist: ZIP, LHA/LHArc/LArc, ARJ, SQZ, ARC/PAK/ARC7, HYP, DWC, MDCD, ZOO
and RAR (1.5 to 4.x) archives, listed without unpacking anything.")

# The library dependencies of the programs, as dpkg-shlibdeps finds them
# (dpkg-dev); without it the C library, the one shared library programs
# linked with the C++ run time inside need. The development package holds
# no program and needs nothing at run time.
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_VELQUIST_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PYTHON3-TALORIS_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_VELQUIST_PACKAGE_DEPENDS "libc6")
endif()

include(CPack)
