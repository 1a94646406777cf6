// SPDX-License-Identifier: BSD-2-Clause
// libFuzzer target: one reader, chosen at build time by VELQUIST_FUZZ_READER
// (the target name of a registered kind), on inputs that carry its mark.
// VELQUIST_FUZZ_READER_TARGETS names every reader target the build made
// from the library's reader table; at start-up the target checks that list
// against the table the library was built with, so that a build configured
// before the table changed cannot leave a reader unfuzzed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/entries.hpp"

namespace {

using taloris::hardening::ReaderRow;

[[noreturn]] void Refuse(const std::string& why) {
  std::fprintf(stderr, "fuzz target reader_%s: %s\n", VELQUIST_FUZZ_READER, why.c_str());
  std::abort();
}

const ReaderRow* row = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string registered = taloris::hardening::TargetNames();
  if (registered != VELQUIST_FUZZ_READER_TARGETS) {
    Refuse("the build made targets for \"" VELQUIST_FUZZ_READER_TARGETS "\", the library registers \"" + registered +
           "\"");
  }
  row = taloris::hardening::FindReader(VELQUIST_FUZZ_READER);
  if (row == nullptr) Refuse("no registered reader of that name");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = taloris::hardening::CheckReader(*row, {data, size});
  if (!broken.empty()) Refuse("broke a rule: " + broken);
  return 0;
}
