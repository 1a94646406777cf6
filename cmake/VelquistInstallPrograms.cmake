# SPDX-License-Identifier: BSD-2-Clause
# Install rules of the programs and of the documents every package carries:
#
#   velquist         bin/velquist, bin/velquist-os2, bin/taloris-catalog (once
#                    that target exists), the section-1 manual pages, README
#   libtaloris-dev   the section-3 manual pages (taloris(3) once it exists);
#                    the library's own rules are in cmake/TalorisInstall.cmake
#   every package    share/doc/<package>/copyright (packaging/copyright, the
#                    DEP-5 licence file list) and changelog.Debian.gz
#
# Included at the end of the top-level CMakeLists.txt, so that every program
# target is known. Manual pages are installed compressed with gzip -9n (as
# Debian ships them); velquist-os2.1.gz is a link to velquist.1.gz.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(VELQUIST_PROGRAMS_COMPONENT velquist)

set(velquist_programs velquist velquist-os2)
if(TARGET taloris-catalog)
  list(APPEND velquist_programs taloris-catalog)
endif()
install(TARGETS ${velquist_programs}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT ${VELQUIST_PROGRAMS_COMPONENT})
install(FILES README.md
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/velquist
  COMPONENT ${VELQUIST_PROGRAMS_COMPONENT})

# --- manual pages ---------------------------------------------------------
find_program(VELQUIST_GZIP gzip)
set(velquist_man_dir ${CMAKE_CURRENT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${velquist_man_dir})
file(GLOB velquist_man_pages CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/man/*.[1-9])
set(velquist_man_outputs "")
foreach(page IN LISTS velquist_man_pages)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([1-9])$" "\\1" section ${name})
  if(section STREQUAL "1")
    set(component ${VELQUIST_PROGRAMS_COMPONENT})
  else()
    set(component libtaloris-dev)
  endif()
  if(VELQUIST_GZIP)
    set(output ${velquist_man_dir}/${name}.gz)
    add_custom_command(OUTPUT ${output}
      COMMAND sh -c "\"$0\" -9nc \"$1\" >\"$2\"" ${VELQUIST_GZIP} ${page} ${output}
      DEPENDS ${page}
      COMMENT "Compressing the manual page ${name}"
      VERBATIM)
    list(APPEND velquist_man_outputs ${output})
  else()
    set(output ${page})
  endif()
  install(FILES ${output}
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
    COMPONENT ${component})
endforeach()
add_custom_target(velquist_man_pages ALL DEPENDS ${velquist_man_outputs})

# velquist-os2 has the page of velquist (whose NAME line names both).
set(velquist_man_suffix "")
if(VELQUIST_GZIP)
  set(velquist_man_suffix ".gz")
endif()
file(CREATE_LINK velquist.1${velquist_man_suffix} ${velquist_man_dir}/velquist-os2.1${velquist_man_suffix} SYMBOLIC)
install(FILES ${velquist_man_dir}/velquist-os2.1${velquist_man_suffix}
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT ${VELQUIST_PROGRAMS_COMPONENT})

# --- copyright and changelog of each package --------------------------------
# velquist_package_documents(<package>): share/doc/<package>/copyright and
# changelog.Debian.gz, and the package's lintian overrides
# (packaging/lintian/<package>, each with its reason) if it has any. Called here for velquist and libtaloris-dev; the
# Python module's rules call it for python3-taloris.
set(velquist_changelog ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog)
if(VELQUIST_GZIP)
  set(velquist_changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian.gz)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packaging)
  add_custom_command(OUTPUT ${velquist_changelog_gz}
    COMMAND sh -c "\"$0\" -9nc \"$1\" >\"$2\"" ${VELQUIST_GZIP} ${velquist_changelog} ${velquist_changelog_gz}
    DEPENDS ${velquist_changelog}
    COMMENT "Compressing the Debian changelog"
    VERBATIM)
  add_custom_target(velquist_changelog ALL DEPENDS ${velquist_changelog_gz})
endif()

function(velquist_package_documents package)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${package})
  if(EXISTS ${PROJECT_SOURCE_DIR}/packaging/lintian/${package})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian/${package}
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
      COMPONENT ${package})
  endif()
  if(VELQUIST_GZIP)
    install(FILES ${velquist_changelog_gz}
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
      COMPONENT ${package})
  endif()
endfunction()

velquist_package_documents(velquist)
velquist_package_documents(libtaloris-dev)
