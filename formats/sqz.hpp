// SPDX-License-Identifier: BSD-2-Clause
// SQZ archives, plain or behind a DOS self-extractor: an 8-byte archive
// header, then records that are an end mark, an auxiliary block (one kind
// holds the volume label) or a file header followed by its data.
#pragma once

#include <array>
#include <cstdint>

#include "archive/compressor.hpp"

namespace taloris {

class SqzObject final : public CompressorObject {
 public:
  SqzObject();

  bool IsThisTypeFile(Bytes buffer, std::uint32_t count) override;

 private:
  // The archive header, then the records up to the first file header.
  WalkStep First() override;
  WalkStep Next() override;
  // Steps over blocks from HeaderPos until a file header (read into
  // Facts) or the end of the archive.
  WalkStep WalkRecords(ArchiveFile& file);
  // Handles the block in `record`; false when the block is cut short.
  bool TakeBlock(Bytes record);
  void FillEntry(Bytes record, std::uint8_t headerLength);

  // One record: the longest file header is 255 + 2 bytes.
  std::array<std::uint8_t, 257> record_{};
};

}  // namespace taloris
