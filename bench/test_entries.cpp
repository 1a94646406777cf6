// SPDX-License-Identifier: BSD-2-Clause
// The library's test of every entry of the archives given, through the
// public API (Archive::TestEntry), one after the other on one thread: what
// a test run costs without the catalogue around it. Prints one line per
// damaged or undecoded entry and a count; exits 1 when an entry is
// damaged. Built and run by bench/lzh_test.py and bench/methods.py.
#include <cstdio>

#include <taloris/taloris.hpp>

int main(int argc, char** argv) {
  int damaged = 0;
  long tested = 0;
  for (int i = 1; i < argc; ++i) {
    taloris::Lister lister(taloris::BuildProfile::Os2);
    taloris::OpenResult archive = lister.Open(argv[i]);
    if (!archive) {
      std::fprintf(stderr, "%s: %s\n", argv[i], archive.error().message.c_str());
      return 2;
    }
    for (const taloris::Entry& entry : *archive) {
      const taloris::DataResult result = archive->TestEntry();
      ++tested;
      if (result.status == taloris::DataStatus::Ok) continue;
      std::printf("%s: %s: %s (%s)\n", argv[i], entry.name.c_str(),
                  std::string(taloris::DataStatusText(result.status)).c_str(), result.method.c_str());
      damaged += taloris::IsDamage(result.status);
    }
  }
  std::printf("%ld entries tested, %d damaged\n", tested, damaged);
  return damaged > 0 ? 1 : 0;
}
