// SPDX-License-Identifier: BSD-2-Clause
// Helpers for reader tests (header only): an archive held in memory, offered
// to one handler as detection would, or to all readers in registration
// order, and walked as the program walks it with a budget on the reads.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/compressor.hpp"
#include "archive/registry.hpp"
#include "library/lister_core.hpp"
#include "library/reader_table.hpp"
#include "library/readers.hpp"
#include "platform/memory_files.hpp"
#include "support/reader_walk.hpp"
#include "support/support.hpp"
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
// Its walks are the shared walk (support/reader_walk.hpp), and each also
// fails the test when it reads past its budget or leaves a file open.
class MemoryArchive {
 public:
  static constexpr const char* kPath = "/memory/ARCHIVE";

  explicit MemoryArchive(std::vector<std::uint8_t> bytes, std::string path = kPath)
      : path_(std::move(path)), size_(bytes.size()), files_(backend_) {
    backend_.files.AddFile(path_, std::move(bytes));
    // A walk reads at most a few times per header, and a header takes at
    // least one byte of the file.
    backend_.readBudget = 4 * size_ + 16;
  }

  // Offers the head of the file to `handler` as detection does, the head
  // read through the handler's file layer.
  bool OfferTo(taloris::CompressorObject& handler) {
    ReaderWalk ignored;
    return Offer(handler, ignored);
  }

  // Detection's offer to `handler` alone, then the listing walk, cut off
  // after `entryCap` entries (0: one per byte of the file).
  ReaderWalk Walk(taloris::CompressorObject& handler, std::size_t entryCap = 0) {
    ReaderWalk walk;
    if (Offer(handler, walk)) WalkDetected(handler, walk, entryCap != 0 ? entryCap : EntryCapFor(size_));
    ExpectTidy();
    return walk;
  }

  // The listing walk of a handler that OfferTo accepted; the entries listed.
  std::vector<taloris::EntryRecord> List(taloris::CompressorObject& handler) {
    ReaderWalk walk;
    WalkDetected(handler, walk, EntryCapFor(size_));
    ExpectTidy();
    return walk.entries;
  }

  // Detection with every reader registered, in registration order: the
  // kind of the handler that accepts, or None.
  std::optional<taloris::Kind> DetectedKind() {
    taloris::CompressorObject* handler = nullptr;
    if (!files_.lister().DetectArchive(path_, handler)) return std::nullopt;
    return taloris::KindOfSlot(files_.lister().AcceptedSlot()).kind;
  }

  CountingBackend& backend() { return backend_; }

 private:
  bool Offer(taloris::CompressorObject& handler, ReaderWalk& walk) {
    files_.Lend(handler);
    DetectionHead head{std::vector<std::uint8_t>(taloris::kDetectBufferSize, 0), 0};
    {
      taloris::platform::BinaryFile file(files_.files());
      if (file.Open(path_)) head.count = file.Read(head.bytes.data(), taloris::kDetectBufferSize);
    }
    return OfferHead(handler, path_, head, walk);
  }

  void ExpectTidy() {
    EXPECT_FALSE(backend_.OverBudget()) << "the walk read " << backend_.reads << " times";
    EXPECT_EQ(backend_.files.OpenNow(), 0u) << "a file was left open";
  }

  std::string path_;
  std::size_t size_;
  CountingBackend backend_;
  TestFiles files_;
};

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
