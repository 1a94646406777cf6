// SPDX-License-Identifier: BSD-2-Clause
// Helpers for reader tests (header only): an archive held in memory, offered
// to one handler as detection would, or to all readers in registration
// order, and walked as the driver walks it with a budget on the reads.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/compressor.hpp"
#include "archive/registry.hpp"
#include "library/lister_core.hpp"
#include "platform/memory_files.hpp"
#include "support/test_files.hpp"

namespace testing_support {

// The column header and the line under it, as every listing prints them.
inline constexpr std::string_view kColumnLines =
    "Orig   Methode    Comp   Time     Date        CRC      Name             Sec\n"
    "══════ ══════════ ══════ ════════ ═══════════ ════════ ════════════════ ═══\n";

// In-memory files whose reads are counted: past `readBudget` reads every
// read delivers nothing, so a walk that does not end by itself still stops
// and the test sees the overrun.
class CountingBackend final : public taloris::platform::FileBackend {
 public:
  taloris::platform::MemoryFileBackend files;
  std::size_t reads = 0;
  std::size_t readBudget = 1'000'000;

  bool OverBudget() const { return reads > readBudget; }

  int Open(const std::string& path, int flags, taloris::platform::FileHandle& handle) override {
    return files.Open(path, flags, handle);
  }
  std::int64_t ReadAt(taloris::platform::FileHandle handle, void* buffer, std::size_t size,
                      std::uint64_t offset) override {
    if (++reads > readBudget) return 0;
    return files.ReadAt(handle, buffer, size, offset);
  }
  int Size(taloris::platform::FileHandle handle, std::uint64_t& size) override {
    return files.Size(handle, size);
  }
  void Close(taloris::platform::FileHandle handle) override { files.Close(handle); }
};

// One archive in memory, installed as the file system for the object's life.
class MemoryArchive {
 public:
  static constexpr const char* kPath = "/memory/ARCHIVE";

  explicit MemoryArchive(std::vector<std::uint8_t> bytes) : size_(bytes.size()), files_(backend_) {
    backend_.files.AddFile(kPath, std::move(bytes));
    // A walk reads at most a few times per header, and a header takes at
    // least one byte of the file.
    backend_.readBudget = 4 * size_ + 16;
  }

  // Offers the head of the file to `handler` as detection does.
  bool OfferTo(taloris::CompressorObject& handler) {
    files_.Lend(handler);
    std::vector<std::uint8_t> head(taloris::kDetectBufferSize, 0);
    std::uint32_t count = 0;
    {
      taloris::platform::BinaryFile file(files_.files());
      if (file.Open(kPath)) count = file.Read(head.data(), taloris::kDetectBufferSize);
    }
    handler.FileName = kPath;
    return handler.IsThisTypeFile(taloris::Bytes(head), count);
  }

  // Scans, then walks as the driver does; the entries listed.
  std::vector<taloris::EntryRecord> List(taloris::CompressorObject& handler) {
    std::vector<taloris::EntryRecord> entries;
    handler.ScanArchive();
    handler.FindFirstEntry();
    while (!handler.LastEntry && entries.size() <= size_) {
      entries.emplace_back();
      handler.GetEntry(entries.back());
      handler.FindNextEntry();
    }
    EXPECT_TRUE(handler.LastEntry) << "the walk did not end";
    EXPECT_FALSE(backend_.OverBudget()) << "the walk read " << backend_.reads << " times";
    EXPECT_EQ(backend_.files.OpenNow(), 0u) << "a file was left open";
    return entries;
  }

  // Detection with every reader registered, in registration order: the
  // kind of the handler that accepts, or None.
  taloris::MagicTypes DetectedKind() {
    taloris::CompressorObject* handler = nullptr;
    const bool found = files_.lister().DetectArchive(kPath, handler);
    return found ? handler->Magic : taloris::NoType;
  }

  CountingBackend& backend() { return backend_; }

 private:
  std::size_t size_;
  CountingBackend backend_;
  TestFiles files_;
};

// The names of `entries`, in order.
inline std::vector<std::string> NamesOf(const std::vector<taloris::EntryRecord>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.emplace_back(entry.Name.View());
  return names;
}

// Every prefix of `bytes` (and the whole): truncation at each offset.
inline std::vector<std::vector<std::uint8_t>> Truncations(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::vector<std::uint8_t>> cuts;
  for (std::size_t size = 0; size <= bytes.size(); ++size) cuts.emplace_back(bytes.begin(), bytes.begin() + size);
  return cuts;
}

// `bytes` with one byte set to 0x00, 0x7F or 0xFF, for every offset: zero
// and huge sizes, lengths and counts wherever they lie.
inline std::vector<std::vector<std::uint8_t>> Mutations(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::vector<std::uint8_t>> variants;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (const std::uint8_t value : {0x00, 0x7F, 0xFF}) {
      variants.push_back(bytes);
      variants.back()[at] = value;
    }
  }
  return variants;
}

}  // namespace testing_support
