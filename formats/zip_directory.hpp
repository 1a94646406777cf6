// SPDX-License-Identifier: BSD-2-Clause
// The central directory of a ZIP archive, as the walk over the local
// headers needs it for entries written by streaming tools: their local
// headers may hold zero sizes and CRC (general-purpose bit 3), with a data
// descriptor of varying length behind the data. The directory gives each
// such entry's true facts and, by the next larger local-header offset,
// where the next local header begins.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "archive/bytes.hpp"

namespace taloris {

class ArchiveFile;

// The 64-bit fields that a header may escape with 0xFFFFFFFF and hold in
// its Zip64 extended-information block instead.
struct Zip64Fields {
  std::uint64_t originalSize = 0;
  std::uint64_t compressedSize = 0;
  // Central headers only; a local header has none and leaves it 0.
  std::uint64_t localOffset = 0;
};

// Replaces each field escaped with 0xFFFFFFFF by its value from the Zip64
// extended-information block (id 0x0001) of `extra`. The block holds only
// the escaped fields, in the order original size, compressed size,
// local-header offset (then a disk number, not needed here); a field the
// block is too short for keeps its 32-bit value.
void TakeZip64Fields(Bytes extra, Zip64Fields& fields);

// The modification time, as seconds since 1970 UTC, that an extra field
// (local or central) keeps beside the DOS stamp: from an NTFS block
// (0x000A), else an extended timestamp (0x5455), else an Info-ZIP Unix
// block (0x5855) or a Unix block (0x000D); nothing when none holds one.
std::optional<std::int64_t> ExtraFieldTime(Bytes extra);

// One central-directory record, reduced to what a local header may lack.
struct ZipDirectoryRecord {
  // File offset of the entry's local header (a self-extractor's shift
  // already applied).
  std::uint64_t localOffset = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t originalSize = 0;
  std::uint32_t crc = 0;
  // The central header's general-purpose flags.
  std::uint16_t flags = 0;
  // The external attributes mark a folder (bit 0x10) and were written by
  // a host whose attributes are DOS ones (MS-DOS, OS/2, NTFS, VFAT).
  bool dosFolder = false;
};

// What a central header holds beyond the walk's needs, kept beside each
// record (same index) only for a caller that reads metadata.
struct ZipDirectoryMeta {
  // Where the entry's comment lies, inside the directory; its extra field
  // lies right in front of it (some writers keep their NTFS times there
  // alone).
  std::uint64_t commentPos = 0;
  std::uint32_t externalAttributes = 0;
  std::uint16_t commentLength = 0;
  std::uint16_t extraLength = 0;
  // The high byte of "version made by": the host system's code.
  std::uint8_t host = 0;
};
// 24 bytes per entry of the directory beside the record's 32.
static_assert(sizeof(ZipDirectoryMeta) <= 24);

// Where the archive comment lies: behind the end record, inside the file.
struct ZipCommentPlace {
  std::uint64_t position = 0;
  std::uint16_t length = 0;
};

// A file read at positions, as ArchiveFile reads: Seek, then Read.
class PositionedReader {
 public:
  virtual ~PositionedReader() = default;
  virtual std::uint64_t Size() = 0;
  virtual bool Seek(std::uint64_t position) = 0;
  // Up to `size` bytes; the count read.
  virtual std::uint32_t Read(void* buffer, std::uint32_t size) = 0;
};

// Where the ZIP archive that ends `file` starts, by the reader's own rules
// (its end record, and its central directory read whole as the walk reads
// it): the local-header offset of the directory's first record, with a
// self-extractor's shift applied. Nothing when there is no such directory.
std::optional<std::uint64_t> FirstLocalHeader(PositionedReader& file);

// The directory table of one walk: read from the file at most once between
// two Resets, and only when Find is first asked.
class ZipDirectory {
 public:
  // Forgets the table; the next Find reads the directory again, with each
  // record's metadata when `metadata`.
  void Reset(bool metadata = false);

  // The record of the entry whose local header starts at `localOffset`, or
  // nullptr when there is none or the directory cannot be found or read.
  const ZipDirectoryRecord* Find(ArchiveFile& file, std::uint64_t localOffset);

  // The file offset of the local header after `record`'s: the next larger
  // offset of the table, or, behind the last entry, the directory itself.
  std::uint64_t NextHeaderAfter(const ZipDirectoryRecord& record) const;

  // The metadata of a record Find gave, when the table keeps it.
  const ZipDirectoryMeta* MetaOf(const ZipDirectoryRecord& record) const;
  // Where the archive comment lies (length 0 when there is none, or no end
  // record); reads the directory first if it was not read yet.
  ZipCommentPlace ArchiveComment(ArchiveFile& file);

 private:
  void LoadOnce(ArchiveFile& file);
  bool Load(ArchiveFile& file);

  // Sorted by strictly ascending localOffset, all below start_.
  std::vector<ZipDirectoryRecord> records_;
  // Beside records_ when metadata_; empty otherwise.
  std::vector<ZipDirectoryMeta> meta_;
  bool metadata_ = false;
  ZipCommentPlace comment_;
  // File offset of the first central header.
  std::uint64_t start_ = 0;
  // The index after the record Find gave last.
  std::size_t next_ = 0;
  bool tried_ = false;
};

}  // namespace taloris
