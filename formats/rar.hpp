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

  void FindFirstEntry() override;
  void FindNextEntry() override;
  void ScanArchive() override;
  bool IsThisTypeFile(Bytes buffer, std::uint32_t count) override;

 private:
  // The first entry takes the archive header's flags and starts MinVersion
  // afresh; later entries step over archive headers and raise MinVersion.
  enum class EntryOrder { First, Later };

  // Steps over blocks from HeaderPos up to and including the next file
  // block and its data; ends the walk at the end of the file.
  void WalkToFileBlock(EntryOrder order);
  void ReadFileBlock(ArchiveFile& file, std::uint64_t blockStart, Bytes head, EntryOrder order);
  void TakeArchiveFlags(std::uint16_t headFlags);
  void FillEntry(Bytes head, Bytes fileHeader, Bytes nameArea, EntryOrder order);
};

}  // namespace taloris
