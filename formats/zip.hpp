// SPDX-License-Identifier: BSD-2-Clause
// ZIP archives, plain or behind a DOS self-extractor: the chain of local
// file headers is walked from the first to the central directory, whose
// first header gives the version needed and the authenticity mark. Entries
// whose facts follow their data (bit 3) take them, and the way to the next
// header, from the central directory; Zip64 sizes come from the headers'
// own extended-information blocks.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "archive/compressor.hpp"
#include "formats/zip_directory.hpp"

namespace taloris {

class ZipObject final : public CompressorObject {
 public:
  ZipObject();

  bool IsThisTypeFile(Bytes buffer, std::uint32_t count) override;

 private:
  WalkStep First() override;
  WalkStep Next() override;
  // Reads the header at HeaderPos; at the central directory, takes its
  // facts when asked to, and ends the walk.
  WalkStep ReadHeader(bool takeCentralFacts);

  // What a local header's entry is, wherever the archive keeps it, and the
  // file offset of the header that follows.
  struct EntryFacts {
    std::uint64_t originalSize = 0;
    std::uint64_t compressedSize = 0;
    std::uint32_t crc = 0;
    std::uint64_t nextHeader = 0;
  };
  EntryFacts ReadEntryFacts(ArchiveFile& file, Bytes header, const ZipDirectoryRecord*& record);
  // The extra field of the local header at HeaderPos; empty when cut short,
  // which is a cut of the walk when `cutIfShort`.
  Bytes ReadLocalExtra(ArchiveFile& file, std::uint16_t nameLength, std::uint16_t extraLength,
                       bool cutIfShort = true);
  // The extra field of an entry's central header; empty when cut short.
  Bytes ReadCentralExtra(ArchiveFile& file, const ZipDirectoryMeta& meta);
  // False when the name is cut short by the end of the file.
  bool FillEntry(ArchiveFile& file, Bytes header, const EntryFacts& facts, const ZipDirectoryRecord* record);
  void TakeCentralFacts(ArchiveFile& file, Bytes header);
  // The entry's metadata: its encryption and exact time from the local
  // header, the rest from its central record when the caller reads it.
  void TakeMetadata(ArchiveFile& file, Bytes header, std::uint16_t flags, const ZipDirectoryRecord* record);

  // The first bytes of the header at HeaderPos, its signature included:
  // 46 of them at least, and what follows as far as the area reaches (most
  // local headers' names).
  std::array<std::uint8_t, 128> header_{};
  // The central directory, read once per walk when an entry needs it.
  ZipDirectory directory_;
  // A name too long for header_.
  using NameArea = std::array<std::uint8_t, 256>;
  NameArea nameArea_{};
  // A local header's extra field, when its sizes are escaped for Zip64 or
  // its times do not lie inside header_.
  std::vector<std::uint8_t> extraArea_;
};

}  // namespace taloris
