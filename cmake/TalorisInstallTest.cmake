# SPDX-License-Identifier: BSD-2-Clause
# The install test: install this build into a temporary prefix, build the
# installed example with find_package(Taloris) and run it on a ZIP made at
# test time (tests/install/install_test.sh). Exit code 77 means a tool it
# needs (zip, unzip) is missing.
find_program(BASH_PROGRAM bash)
if(BASH_PROGRAM)
  add_test(NAME install.find_package_example
    COMMAND ${BASH_PROGRAM} ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/install_test.sh
            ${CMAKE_BINARY_DIR} $<CONFIG> ${CMAKE_COMMAND} ${CMAKE_CXX_COMPILER} ${CMAKE_GENERATOR})
  set_tests_properties(install.find_package_example PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT 240
    ENVIRONMENT "TZ=UTC")
endif()
