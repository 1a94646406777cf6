// SPDX-License-Identifier: BSD-2-Clause
// Prints the method table's fuzz targets (fuzz/method_names.hpp) as a
// CMake list: the fuzz build runs it while configuring and makes one
// target of each.
#include <cstdio>

#include "fuzz/method_names.hpp"

int main() {
  const char* separator = "";
  for (const taloris::methods::MethodRow& row : taloris::methods::Methods()) {
    if (!fuzz_methods::FirstOfItsDecoder(row)) continue;
    std::printf("%s%s", separator, fuzz_methods::TargetName(row).c_str());
    separator = ";";
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
