// SPDX-License-Identifier: BSD-2-Clause
// libFuzzer target: one image layout, chosen at build time by
// VELQUIST_FUZZ_IMAGE (a row of fuzz/images.cpp), on inputs shaped as it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/images.hpp"

namespace {

const taloris::hardening::ImageTarget* target = nullptr;

[[noreturn]] void Refuse(const std::string& why) {
  std::fprintf(stderr, "fuzz target image_%s: %s\n", VELQUIST_FUZZ_IMAGE, why.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  target = taloris::hardening::FindImageTarget(VELQUIST_FUZZ_IMAGE);
  if (target == nullptr) Refuse("no image layout of that name");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = taloris::hardening::CheckImage(*target, {data, size});
  if (!broken.empty()) Refuse("broke a rule: " + broken);
  return 0;
}
