# SPDX-License-Identifier: BSD-2-Clause
# Writes the installed form of the public headers (run with cmake -P).
#
#   SOURCE_DIR  the source tree
#   OUTPUT_DIR  where the headers go (.../include/taloris)
#   UMBRELLA    the umbrella header, written there as taloris.hpp
#   HEADERS     the public headers, comma-separated, relative to SOURCE_DIR
#
# A project include "archive/x.hpp" becomes "taloris/archive/x.hpp". A
# public header that includes a project header outside the list stops the
# build: the installed API would not compile.

cmake_minimum_required(VERSION 3.20)

string(REPLACE "," ";" headers "${HEADERS}")

function(write_public_header source destination)
  file(READ "${source}" text)
  string(REGEX MATCHALL "#include \"[^\"]+\"" includes "${text}")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" included "${line}")
    string(REGEX REPLACE "^taloris/" "" project_path "${included}")
    if(NOT project_path IN_LIST headers)
      message(FATAL_ERROR "${source} includes \"${included}\", which is not a public header of taloris")
    endif()
  endforeach()
  string(REGEX REPLACE "#include \"(archive|driver|platform|formats)/" "#include \"taloris/\\1/" text "${text}")
  file(WRITE "${destination}" "${text}")
endfunction()

foreach(header IN LISTS headers)
  write_public_header("${SOURCE_DIR}/${header}" "${OUTPUT_DIR}/${header}")
endforeach()
write_public_header("${UMBRELLA}" "${OUTPUT_DIR}/taloris.hpp")
