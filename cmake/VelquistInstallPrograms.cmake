# SPDX-License-Identifier: BSD-2-Clause
# Install rules of the programs and of the documents every package carries:
#
#   velquist         bin/velquist, bin/velquist-os2, bin/taloris-catalog (once
#                    that target exists), the section-1 manual pages, README
#   python3-taloris  taloris-web(1), when the Python module is built
#   libtaloris-dev   the section-3 manual pages (taloris(3) once it exists);
#                    the library's own rules are in cmake/TalorisInstall.cmake
#   every package    share/doc/<package>/copyright (packaging/copyright, the
#                    DEP-5 licence file list); changelog.Debian.gz and the
#                    lintian overrides only in the Debian packages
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
  if(name STREQUAL "taloris-web.1")
    # The web page's command is the Python package's.
    if(NOT TALORIS_PYTHON)
      continue()
    endif()
    set(component python3-taloris)
  elseif(section STREQUAL "1")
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
# velquist_package_documents(<package>): share/doc/<package>/copyright.
# Called here for velquist and libtaloris-dev; the Python module's rules
# call it for python3-taloris. What only a Debian package holds (its
# changelog.Debian.gz and its lintian overrides, packaging/lintian/<package>)
# is added to the packages alone, when CPack stages them
# (packaging/debian-files.cmake), never by a plain install.
set(velquist_changelog ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog)
set(VELQUIST_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian.gz)
if(VELQUIST_GZIP)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packaging)
  add_custom_command(OUTPUT ${VELQUIST_CHANGELOG_GZ}
    COMMAND sh -c "\"$0\" -9nc \"$1\" >\"$2\"" ${VELQUIST_GZIP} ${velquist_changelog} ${VELQUIST_CHANGELOG_GZ}
    DEPENDS ${velquist_changelog}
    COMMENT "Compressing the Debian changelog"
    VERBATIM)
  add_custom_target(velquist_changelog ALL DEPENDS ${VELQUIST_CHANGELOG_GZ})
endif()

function(velquist_package_documents package)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${package})
endfunction()

velquist_package_documents(velquist)
velquist_package_documents(libtaloris-dev)
