// SPDX-License-Identifier: BSD-2-Clause
// Prints the reader table's kinds as fuzz target names, in lower case and
// in detection order, as a CMake list ("zip;lha;..."): the fuzz build runs
// it while configuring and makes one target of each.
#include <cctype>
#include <cstdio>

#include "library/reader_table.hpp"

int main() {
  const char* separator = "";
  for (const taloris::ReaderRow& row : taloris::kReaderTable) {
    std::fputs(separator, stdout);
    for (const char c : row.name) std::putchar(std::tolower(static_cast<unsigned char>(c)));
    separator = ";";
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
