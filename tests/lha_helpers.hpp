// SPDX-License-Identifier: BSD-2-Clause
// Shared by the LHA tests: runs the LHA reader alone over a file on disk or
// in memory, the way the driver does (detect, scan, walk), and keeps what a
// caller can see.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/test_files.hpp"
#include "archive/compressor.hpp"
#include "formats/lha.hpp"
#include "platform/memory_files.hpp"
#include "support/support.hpp"

namespace lha_test {

struct LhaListing {
  bool accepted = false;
  bool selfExtractor = false;
  std::uint64_t headerPos = 0;
  std::uint64_t headerPosAfterScan = 0;
  std::string compressorName;
  unsigned minVersion = 0;
  std::vector<taloris::EntryRecord> entries;
  // False when the walk had not ended after far more steps than any test
  // archive has headers.
  bool ended = true;
};


inline LhaListing ListLha(const std::string& path, const std::vector<std::uint8_t>& bytes,
                          testing_support::TestFiles* files = nullptr) {
  constexpr std::size_t kStepLimit = 100000;
  taloris::LhaObject lha;
  if (files != nullptr) files->Lend(lha);
  lha.FileName = path;
  const testing_support::DetectionHead head = testing_support::HeadOf(bytes);
  LhaListing listing;
  listing.accepted = lha.IsThisTypeFile(head.bytes, head.count);
  listing.selfExtractor = lha.SelfExtractor;
  listing.headerPos = lha.HeaderPos;
  if (!listing.accepted) return listing;
  lha.ScanArchive();
  listing.headerPosAfterScan = lha.HeaderPos;
  listing.compressorName = std::string(lha.CompressorName.View());
  listing.minVersion = lha.MinVersion;
  lha.FindFirstEntry();
  while (!lha.LastEntry) {
    if (listing.entries.size() == kStepLimit) {
      listing.ended = false;
      break;
    }
    taloris::EntryRecord entry;
    lha.GetEntry(entry);
    listing.entries.push_back(entry);
    lha.FindNextEntry();
  }
  return listing;
}

inline LhaListing ListLhaFile(const std::string& path) {
  return ListLha(path, testing_support::ReadFileBytes(path));
}

// The same over an in-memory file, for the many small inputs of the
// malformed-input tests.
inline LhaListing ListLhaBytes(const std::vector<std::uint8_t>& bytes) {
  const std::string path = "/memory/archive.lzh";
  taloris::platform::MemoryFileBackend backend;
  backend.AddFile(path, bytes);
  testing_support::TestFiles files(backend);
  return ListLha(path, bytes, &files);
}

inline std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace lha_test
