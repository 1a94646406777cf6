// SPDX-License-Identifier: BSD-2-Clause
// libFuzzer target: one file through the catalogue's nested path.
#include <cstdio>
#include <cstdlib>

#include "fuzz/entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = taloris::hardening::CheckNestedPath({data, size});
  if (!broken.empty()) {
    std::fprintf(stderr, "the nested path broke a rule: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
