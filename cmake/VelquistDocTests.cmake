# SPDX-License-Identifier: BSD-2-Clause
# Tests of what ships beside the code: every manual page silent under
# mandoc -Tlint and man --warnings (tools/check-manpages.sh), and the DEP-5
# licence file list up to date with the MANIFEST tables
# (packaging/make-copyright.py --check). Exit code 77 means a tool is
# missing; the scripts fail instead under CI=true.
find_program(BASH_PROGRAM bash)
find_program(VELQUIST_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT VELQUIST_PYTHON3)
  find_program(VELQUIST_PYTHON3 python3)
endif()
if(BASH_PROGRAM)
  add_test(NAME docs.manual_pages
    COMMAND ${BASH_PROGRAM} ${CMAKE_CURRENT_SOURCE_DIR}/tools/check-manpages.sh)
  set_tests_properties(docs.manual_pages PROPERTIES SKIP_RETURN_CODE 77)
endif()
if(VELQUIST_PYTHON3)
  add_test(NAME docs.copyright_file_list
    COMMAND ${VELQUIST_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/make-copyright.py --check)
endif()
