// SPDX-License-Identifier: BSD-2-Clause
// Seeds for a method's fuzz target (fuzz/method_target.cpp) from real
// archives: each entry whose data the target's decoder undoes becomes one
// input, the member's facts in front of its compressed bytes (at most
// 64 KiB of them), so that fuzzing starts from streams real encoders wrote.
//
//   fuzz_method_seeds TARGET OUT_DIR ARCHIVE...
//
// Built beside the targets; fuzz/corpus.sh runs it. Not a fuzz target.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/method_names.hpp"
#include "library/member_data.hpp"
#include "library/owned_sources.hpp"
#include "library/sources.hpp"

namespace {

constexpr std::size_t kMostData = 64 * 1024;
constexpr std::uint64_t kMostStated = 1 << 20;

bool ForTarget(const taloris::methods::MethodRow* row, const std::string& target) {
  if (row == nullptr || row->make == nullptr) return false;
  for (const auto& candidate : taloris::methods::Methods()) {
    if (candidate.make == row->make) return fuzz_methods::TargetName(candidate) == target;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string target = argv[1];
  const std::string out = argv[2];
  int written = 0;
  for (int i = 3; i < argc; ++i) {
    taloris::SourceLister lister(taloris::BuildProfile::Dos, {});
    taloris::OpenedArchive opened = lister.Open(taloris::ByteSource::OnDisk(argv[i]));
    if (!opened) continue;
    taloris::platform::FileBackend& disk = taloris::platform::PosixFileBackend();
    taloris::OpenFile file(disk, argv[i]);
    if (!file.IsOpen()) continue;
    std::size_t place = 0;
    for (auto entry = opened->begin(); !(entry == opened->end()); ++entry, ++place) {
      const taloris::EntryFacts& facts = opened.CurrentFacts();
      if (facts.Encrypted || facts.Split() || facts.DataPos == taloris::kNoPosition) continue;
      if (!ForTarget(taloris::MethodRowOf(opened->Facts().kind, facts), target)) continue;
      if (facts.OriginalSize >= kMostStated || facts.DataPos > file.Size()) continue;
      const std::size_t size = static_cast<std::size_t>(
          std::min<std::uint64_t>({facts.CompressedSize, kMostData, file.Size() - facts.DataPos}));
      // The facts as the target reads them: flags, the stated size in three
      // bytes, and the chunking (0: a byte at a time).
      std::vector<std::uint8_t> seed = {static_cast<std::uint8_t>(facts.MethodFlags),
                                        static_cast<std::uint8_t>(facts.MethodFlags >> 8),
                                        static_cast<std::uint8_t>(facts.OriginalSize),
                                        static_cast<std::uint8_t>(facts.OriginalSize >> 8),
                                        static_cast<std::uint8_t>(facts.OriginalSize >> 16),
                                        static_cast<std::uint8_t>(place % 3 == 0 ? 0 : 41)};
      const std::vector<std::uint8_t> data = file.Bytes(facts.DataPos, size);
      if (data.size() != size) continue;
      seed.insert(seed.end(), data.begin(), data.end());
      // Named by the archive and the entry's place: xargs may run this more
      // than once into the same folder.
      const std::string archive = argv[i];
      std::ofstream(out + "/" + archive.substr(archive.rfind('/') + 1) + "_" + std::to_string(place) + ".seed",
                    std::ios::binary)
          .write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
      ++written;
    }
  }
  std::printf("%d\n", written);
  return 0;
}
