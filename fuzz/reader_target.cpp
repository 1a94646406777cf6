// SPDX-License-Identifier: BSD-2-Clause
// libFuzzer target: one reader, chosen at build time by VELQUIST_FUZZ_READER
// (a row name of readers.cpp), on inputs that carry its mark.
#include <cstdio>
#include <cstdlib>

#include "fuzz/entries.hpp"

namespace {

const taloris::hardening::ReaderRow& Row() {
  static const taloris::hardening::ReaderRow* row = [] {
    const auto* found = taloris::hardening::FindReader(VELQUIST_FUZZ_READER);
    if (found == nullptr) {
      std::fprintf(stderr, "no reader row named %s\n", VELQUIST_FUZZ_READER);
      std::abort();
    }
    return found;
  }();
  return *row;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = taloris::hardening::CheckReader(Row(), {data, size});
  if (!broken.empty()) {
    std::fprintf(stderr, "%s reader broke a rule: %s\n", VELQUIST_FUZZ_READER, broken.c_str());
    std::abort();
  }
  return 0;
}
