// SPDX-License-Identifier: BSD-2-Clause
// ZOO archives, plain or behind a DOS self-extractor: the archive header
// gives the first directory entry, and each entry links to the next one;
// the chain ends at the trailing null entry, whose link is 0.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "archive/compressor.hpp"

namespace taloris {

class ZooObject final : public CompressorObject {
 public:
  ZooObject();

  bool IsThisTypeFile(Bytes buffer, std::uint32_t count) override;

 private:
  // The archive header, then the directory entry it points to.
  WalkStep First() override;
  WalkStep Next() override;
  // Reads the directory entry at `position` and takes the step along its
  // link, or ends the walk.
  WalkStep ReadDirEntry(ArchiveFile& file, std::uint64_t position);
  void FillEntry(ArchiveFile& file, std::uint64_t position, Bytes dirEntry);
  // A comment of `length` bytes at archive offset `position` (0: none).
  void ReadComment(ArchiveFile& file, std::uint32_t position, std::uint16_t length, std::string& comment);
  // The folder of the entry at `position`, from the variable part that
  // type-2 entries carry behind the fixed one; empty when there is none.
  std::string_view ReadFolder(ArchiveFile& file, std::uint64_t position, Bytes dirEntry);

  // File position of the archive header; every position stored in the
  // archive counts from here.
  std::uint64_t ArchiveStart = 0;
  // The first 51 bytes of the directory entry last read.
  std::array<std::uint8_t, 51> dirEntry_{};
  // The variable part of the entry last read: name lengths, long name and
  // folder.
  std::array<std::uint8_t, 2 + 255 + 255> variable_{};
  // The last entry listed linked backwards or to itself: nothing more is
  // read, so a damaged chain cannot loop.
  bool chainCut_ = false;
};

}  // namespace taloris
