// SPDX-License-Identifier: BSD-2-Clause
// Tests every entry of the archives named, on one thread, through the
// library's Archive::TestEntry: what a single-job test run does per archive.
// Prints the count of entries by their result; exit status 1 when any is
// damaged. Built by bench/methods.py; not part of the tests.
#include <cstdio>
#include <map>
#include <string>

#include "taloris/taloris.hpp"

int main(int argc, char** argv) {
  taloris::Lister lister;
  std::map<std::string, unsigned long> counts;
  bool damaged = false;
  for (int i = 1; i < argc; ++i) {
    taloris::OpenResult opened = lister.Open(argv[i]);
    if (!opened) return 2;
    for (auto entry = opened->begin(); !(entry == opened->end()); ++entry) {
      const taloris::DataResult result = opened->TestEntry();
      ++counts[std::string(taloris::DataStatusText(result.status))];
      damaged = damaged || taloris::IsDamage(result.status);
    }
  }
  for (const auto& [status, count] : counts) std::printf("%s: %lu\n", status.c_str(), count);
  return damaged ? 1 : 0;
}
