// SPDX-License-Identifier: BSD-2-Clause
// One decoder of the method table (methods/table.hpp), named at build
// time by its kind and method (VELQUIST_FUZZ_METHOD, "zip_8", "lha_-lh5-"),
// fed hostile data under the rules of fuzz/methods.hpp.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/methods.hpp"

namespace {

const taloris::methods::MethodRow& TheRow() {
  static const taloris::methods::MethodRow* row = [] {
    const auto* found = taloris::hardening::FindMethodTarget(VELQUIST_FUZZ_METHOD);
    if (found == nullptr) {
      std::fprintf(stderr, "no decoder row named %s\n", VELQUIST_FUZZ_METHOD);
      std::abort();
    }
    return found;
  }();
  return *row;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = taloris::hardening::CheckMethod(TheRow(), {data, size});
  if (!broken.empty()) {
    std::fprintf(stderr, "rule broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
