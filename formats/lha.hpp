// SPDX-License-Identifier: BSD-2-Clause
// LHA archives and the older ones of the same header family (LHArc, LArc),
// plain or behind a self-extracting program: a chain of entry headers, each
// followed by the entry's data. Headers of levels 0 and 1 share one layout;
// levels 2 and 3 have their own, with name and folder in extended headers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "archive/compressor.hpp"

namespace taloris {

class LhaObject final : public CompressorObject {
 public:
  LhaObject();

  bool IsThisTypeFile(Bytes buffer, std::uint32_t count) override;

  // What one header says, whatever its level.
  struct HeaderFacts {
    EntryName name;
    NameString method;
    std::uint64_t packedSize = 0;
    std::uint32_t originalSize = 0;
    StampKind stampKind = StampKind::Dos;
    std::uint32_t stamp = 0;
    std::uint16_t crc = 0;
    std::uint8_t attributes = 0;
    // The OS id byte ('M', 'U' ...), 0 where the header has none.
    std::uint8_t osId = 0;
    // Where the entry's data starts, and where the next header does.
    std::uint64_t data = 0;
    std::uint64_t next = 0;
  };

  // What a chain of extended headers says.
  struct ExtendedFacts {
    EntryName fileName;
    EntryName folder;
    bool hasFileName = false;
    bool hasFolder = false;
    bool hasAttributes = false;
    std::uint8_t attributes = 0;
    std::optional<std::uint16_t> unixMode;
    std::optional<std::uint32_t> unixTime;
    // Bytes the chain takes, size fields included.
    std::uint64_t size = 0;
  };

  // Base header of levels 0 and 1: 22 fixed bytes, a name of up to 255,
  // the CRC and the level-1 tail; HeadSize may claim up to 257 bytes.
  static constexpr std::size_t kBaseAreaSize = 288;
  // One extended header is read up to this many bytes; longer ones are cut.
  static constexpr std::size_t kExtendedAreaSize = 512;

 private:
  WalkStep First() override { return ReadHeader(); }
  WalkStep Next() override { return ReadHeader(); }
  // Reads the header at HeaderPos into Facts and moves HeaderPos to the
  // next header, or ends the walk.
  WalkStep ReadHeader();
  bool ReadLevel0Or1(ArchiveFile& file, std::uint8_t level, HeaderFacts& facts);
  bool ReadLevel2Or3(ArchiveFile& file, std::uint8_t level, HeaderFacts& facts);
  // Walks the chain of extended headers that starts at `position` with the
  // first header's `size`, inside [position, limit); size fields are
  // `sizeWidth` bytes. False when the end of the file cuts it short.
  bool ReadExtendedHeaders(ArchiveFile& file, std::uint64_t position, std::uint32_t size,
                           std::uint64_t limit, std::uint32_t sizeWidth, ExtendedFacts& facts);
  void FillEntry(const HeaderFacts& facts);
  // The comment of an extended header of `size` bytes at `position`, whose
  // first `data` bytes were read; the rest is read when the area cut it.
  // The OS id at `at` of a level-0 or 1 base header ending at `end`, and
  // the Unix time and mode of a level-0 extension area from LHA for Unix.
  std::uint8_t TakeOsId(ArchiveFile& file, Bytes base, std::size_t at, std::size_t end, std::uint8_t level);
  void TakeExtendedMetadata(const ExtendedFacts& extended);
  void TakeComment(ArchiveFile& file, std::uint64_t position, std::uint32_t size, std::uint32_t sizeWidth, Bytes data);

  std::array<std::uint8_t, kBaseAreaSize> header_{};
  std::array<std::uint8_t, kExtendedAreaSize> extended_{};
};

}  // namespace taloris
