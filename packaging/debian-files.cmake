# SPDX-License-Identifier: BSD-2-Clause
# CPack pre-build script (CPACK_PRE_BUILD_SCRIPTS): adds what only a Debian
# package holds to each staged package, so that a plain `cmake --install`
# never puts them under its prefix:
#
#   usr/share/doc/<package>/changelog.Debian.gz   (packaging/changelog, gzip -9n)
#   usr/share/lintian/overrides/<package>         (packaging/lintian/<package>, if any)
#
# CPack stages each component, which is one package, in a folder of its
# own under CPACK_TEMPORARY_DIRECTORY named after it.
set(staging "${CPACK_TEMPORARY_DIRECTORY}")
if(NOT IS_DIRECTORY "${staging}")
  message(FATAL_ERROR "debian-files.cmake: no staging folder '${staging}'")
endif()
# file(COPY), not file(INSTALL): the latter would put DESTDIR, which CPack
# sets to one of the packages, in front of every path.
foreach(package IN LISTS CPACK_COMPONENTS_ALL)
  set(root "${staging}/${package}${CPACK_PACKAGING_INSTALL_PREFIX}")
  if(NOT IS_DIRECTORY "${root}")
    message(FATAL_ERROR "debian-files.cmake: no staged package '${root}'")
  endif()
  if(NOT EXISTS "${CPACK_VELQUIST_CHANGELOG_GZ}")
    message(FATAL_ERROR "debian-files.cmake: no '${CPACK_VELQUIST_CHANGELOG_GZ}' (gzip is needed)")
  endif()
  file(COPY "${CPACK_VELQUIST_CHANGELOG_GZ}" DESTINATION "${root}/share/doc/${package}"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(overrides "${CPACK_VELQUIST_LINTIAN_DIR}/${package}")
  if(EXISTS "${overrides}")
    file(COPY "${overrides}" DESTINATION "${root}/share/lintian/overrides"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  message(STATUS "Debian files added to ${package}")
endforeach()
