// SPDX-License-Identifier: BSD-2-Clause
// RAR archives of the block format with 7-byte block heads (RAR 1.5 to
// 4.x), plain or behind a DOS self-extractor: a chain of blocks from the
// marker block to the end of the file, one file block per entry.
#pragma once

#include <cstdint>

#include "archive/compressor.hpp"

namespace taloris {

class RarObject final : public CompressorObject {
 public:
  RarObject();

  bool IsThisTypeFile(Bytes buffer, std::uint32_t count) override;

 private:
  // The first entry takes the archive header's flags and starts MinVersion
  // afresh; later entries step over archive headers and raise MinVersion.
  enum class EntryOrder { First, Later };

  WalkStep First() override;
  WalkStep Next() override { return WalkToFileBlock(EntryOrder::Later); }
  // Steps over blocks from HeaderPos up to and including the next file
  // block and its data; ends the walk at the end of the file.
  WalkStep WalkToFileBlock(EntryOrder order);
  WalkStep ReadFileBlock(ArchiveFile& file, std::uint64_t blockStart, Bytes head, EntryOrder order);
  void TakeArchiveFlags(std::uint16_t headFlags);
  void FillEntry(Bytes head, Bytes fileHeader, Bytes nameArea);
  // The entry's host, attributes or Unix mode, encryption and comment.
  void TakeMetadata(ArchiveFile& file, std::uint64_t blockStart, Bytes head, Bytes fileHeader);
  // The archive comment of a sub-block named "CMT" whose data is stored.
  void TakeCommentSubBlock(ArchiveFile& file, std::uint64_t blockStart, Bytes head, std::uint32_t dataSize);
  // The walk's end: a cut counts for nothing once the end block was met,
  // or headers were found encrypted.
  WalkStep Stop(std::uint64_t cutAt, bool cut);

  // The walk met the end-of-archive block, or encrypted headers.
  bool endMarkSeen_ = false;
};

}  // namespace taloris
