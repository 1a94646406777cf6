// SPDX-License-Identifier: BSD-2-Clause
#include "formats/rar.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <string_view>

#include "archive/archive_file.hpp"
#include "archive/format.hpp"
#include "archive/walk.hpp"

namespace taloris {
namespace {

constexpr FormatDefaults kRarDefaults{"RAR"};

// The marker block. A RAR 5 archive starts "Rar!" 0x1A 0x07 0x01 0x00 and
// so never matches all seven bytes.
constexpr std::string_view kMarker{"Rar!\x1A\x07\x00", 7};

// Where a self-extractor may carry the marker: offsets of its first byte,
// the start included, the end not.
constexpr SearchWindow kSelfExtractorWindows[] = {{6000, 7500}, {9000, 9500}};

// Block head, at the start of every block.
constexpr std::uint32_t kBlockHeadSize = 7;
constexpr std::size_t kHeadType = 2;
constexpr std::size_t kHeadFlags = 3;
constexpr std::size_t kHeadSize = 5;
// Behind the head of a block other than a file block, when kHasAddSize.
constexpr std::uint32_t kAddSizeSize = 4;

constexpr std::uint8_t kArchiveHeaderBlock = 0x73;
constexpr std::uint8_t kFileBlock = 0x74;
constexpr std::uint8_t kSubBlock = 0x7A;
constexpr std::uint8_t kEndBlock = 0x7B;

constexpr std::uint16_t kHasAddSize = 0x8000;
// Archive header flags.
constexpr std::uint16_t kArchiveLocked = 0x04;
constexpr std::uint16_t kArchiveSolid = 0x08;
constexpr std::uint16_t kArchiveAuthenticity = 0x20;
// The archive header holds a comment block behind its 13 bytes.
constexpr std::uint16_t kArchiveComment = 0x02;
constexpr std::uint32_t kArchiveHeaderSize = 13;
// The blocks behind the archive header are encrypted: nothing more can be
// read without the password.
constexpr std::uint16_t kArchiveEncryptedHeaders = 0x80;
// File header flags: bits 5 to 7 hold the dictionary size, all three set
// for a folder.
constexpr std::uint16_t kFileEncrypted = 0x04;
// The data comes from the volume before, or goes on in the next.
constexpr std::uint16_t kFileContinued = 0x01;
constexpr std::uint16_t kFileContinues = 0x02;
// Archive header flags: a volume of a multi-volume set, and (from RAR 3 on)
// the set's first volume; end block flag: a volume follows this one.
constexpr std::uint16_t kArchiveVolume = 0x01;
constexpr std::uint16_t kArchiveFirstVolume = 0x100;
// RAR 3's volumes named NAME.partN.rar; a packed comment before RAR 3.
constexpr std::uint16_t kArchiveNewVolumeNames = 0x10;
constexpr std::uint16_t kEndNextVolume = 0x01;
// A comment block follows the name inside the file header.
constexpr std::uint16_t kFileComment = 0x08;
// A file of 4 GiB or more: HighPackSize and HighUnpSize (4 bytes each)
// follow the fixed fields, in front of the name.
constexpr std::uint16_t kLargeFile = 0x100;
constexpr std::uint32_t kHighSizesSize = 8;
constexpr std::size_t kHighPackSize = 0;
constexpr std::size_t kHighUnpSize = 4;
constexpr std::uint16_t kFolderDictionary = 0xE0;

// File header behind the block head; offsets into its area, which starts
// at block offset 7.
constexpr std::uint32_t kFileHeaderSize = 25;
constexpr std::size_t kAreaOffset = kBlockHeadSize;
constexpr std::size_t kPackedSize = 7 - kAreaOffset;
constexpr std::size_t kOrigSize = 11 - kAreaOffset;
constexpr std::size_t kHostOS = 15 - kAreaOffset;
constexpr std::size_t kFileCrc = 16 - kAreaOffset;
constexpr std::size_t kFileDateTime = 20 - kAreaOffset;
constexpr std::size_t kExtractVersion = 24 - kAreaOffset;
constexpr std::size_t kMethodCode = 25 - kAreaOffset;
constexpr std::size_t kNameSize = 26 - kAreaOffset;
constexpr std::size_t kFileAttr = 28 - kAreaOffset;

// MS-DOS, OS/2 and Windows hosts store DOS attributes; the others (Unix)
// store a mode, whose bit 0x10 is not the folder bit.
constexpr std::uint8_t kLastDosAttributeHost = 2;
constexpr std::uint8_t kUnixModeHosts[] = {3, 5};
constexpr HostName kRarHosts[] = {
    {0, "MS-DOS"}, {1, "OS/2"}, {2, "Win32"}, {3, "Unix"}, {4, "Mac OS"}, {5, "BeOS"},
};

// A comment block (RAR 1.5 to 2.x), inside the archive header or a file
// header: its head, the comment's sizes and method, then the comment.
constexpr std::uint32_t kCommentBlockHeadSize = 13;
constexpr std::size_t kCommentMethod = 10;
// A comment sub-block (RAR 3 and later) is laid out as a file block named
// "CMT", the comment being its data.
constexpr std::string_view kCommentSubBlockName = "CMT";
// Comments longer than this are cut.
constexpr std::uint32_t kCommentAreaSize = 0xFFFF;
constexpr std::uint16_t kFolderAttribute = 0x10;

// Method 0x30 keeps the data as it is.
constexpr std::uint8_t kStoredMethod = 0x30;

// A longer stored name is cut to the area.
constexpr std::uint32_t kNameAreaSize = 255;

constexpr MethodName kRarMethodNames[] = {
    {0x30, "Storing   "}, {0x31, "Fastest   "}, {0x32, "Fast      "},
    {0x33, "Normal    "}, {0x34, "Good      "}, {0x35, "Best      "},
};

bool StartsWithMarker(Bytes buffer) {
  return HasTextAt(buffer, 0, kMarker);
}

// The start of the next block. A block that does not move the walk forward
// ends it: the walk goes on at kNoPosition, where no read delivers a byte.
std::uint64_t NextBlock(std::uint64_t blockStart, std::uint64_t headSize, std::uint64_t dataSize) {
  const std::uint64_t next = StepFrom(blockStart, {headSize, dataSize});
  return MovesForward(blockStart, next) ? next : kNoPosition;
}

// An entry's two sizes, 64-bit with the high halves of a large file.
struct Sizes {
  std::uint64_t packed = 0;
  std::uint64_t original = 0;
  bool complete = false;  // false: the high halves were cut short
};

// Reads the high halves behind the fixed fields when the header says they
// are there; the file stands right behind the fixed fields.
Sizes ReadSizes(ArchiveFile& file, std::uint16_t headFlags, Bytes fileHeader) {
  Sizes sizes{Le32(fileHeader, kPackedSize), Le32(fileHeader, kOrigSize), true};
  if (!BitsSet(headFlags, kLargeFile)) return sizes;
  std::array<std::uint8_t, kHighSizesSize> highArea;
  if (file.Read(highArea.data(), kHighSizesSize) != kHighSizesSize) return {};
  const Bytes high(highArea);
  sizes.packed |= std::uint64_t{Le32(high, kHighPackSize)} << 32;
  sizes.original |= std::uint64_t{Le32(high, kHighUnpSize)} << 32;
  return sizes;
}

// The comment of a comment block at `position` whose header ends at `end`,
// cut to that end; only a stored one can be read (a packed one would need
// the archive's decompressor) and is taken.
void ReadCommentBlock(ArchiveFile& file, std::uint64_t position, std::uint64_t end, std::string& comment) {
  comment.clear();
  std::array<std::uint8_t, kCommentBlockHeadSize> headArea;
  if (end < position || end - position < kCommentBlockHeadSize) return;
  if (!file.Seek(position) || file.Read(headArea.data(), kCommentBlockHeadSize) != kCommentBlockHeadSize) return;
  const Bytes head(headArea);
  const std::uint64_t blockEnd = StepFrom(position, {Le16(head, kHeadSize)});
  if (Le8(head, kCommentMethod) != kStoredMethod || blockEnd <= position + kCommentBlockHeadSize) return;
  const std::uint64_t length = std::min(blockEnd, end) - (position + kCommentBlockHeadSize);
  file.ReadText(position + kCommentBlockHeadSize,
                static_cast<std::uint32_t>(std::min<std::uint64_t>(length, kCommentAreaSize)), comment);
}

bool IsFolder(std::uint16_t headFlags, Bytes fileHeader) {
  if (BitsSet(headFlags, kFolderDictionary)) return true;
  const auto attributes = static_cast<std::uint16_t>(Le32(fileHeader, kFileAttr));
  return Le8(fileHeader, kHostOS) <= kLastDosAttributeHost && BitsSet(attributes, kFolderAttribute);
}

}  // namespace

RarObject::RarObject() { ResetTo(kRarDefaults); }

bool RarObject::IsThisTypeFile(Bytes buffer, std::uint32_t count) {
  ResetTo(kRarDefaults);
  HeaderPos = 0;
  if (StartsWithMarker(buffer)) return true;
  if (!HasExeSignature(buffer)) return false;
  SelfExtractor = true;
  // The first match is taken as it is: the marker is the whole test.
  for (const SearchWindow& window : kSelfExtractorWindows) {
    std::uint32_t position = 0;
    if (FindSignature(buffer, count, window, kMarker, position)) {
      HeaderPos = position;
      return true;
    }
  }
  return false;
}

WalkStep RarObject::First() {
  endMarkSeen_ = false;
  return WalkToFileBlock(EntryOrder::First);
}

WalkStep RarObject::Stop(std::uint64_t cutAt, bool cut) {
  if (endMarkSeen_) return WalkStep::Ended(true);
  return cut ? WalkStep::CutAt(cutAt) : WalkStep::Ended(false);
}

WalkStep RarObject::WalkToFileBlock(EntryOrder order) {
  ArchiveFile file(*this);
  for (;;) {
    const std::uint64_t blockStart = HeaderPos;
    std::array<std::uint8_t, kBlockHeadSize> headArea;
    if (!file.ReadAt(blockStart, headArea.data(), kBlockHeadSize)) {
      return Stop(blockStart, blockStart > file.Size());
    }
    const Bytes head(headArea);
    const std::uint8_t type = Le8(head, kHeadType);
    const std::uint16_t flags = Le16(head, kHeadFlags);
    if (type == kFileBlock) return ReadFileBlock(file, blockStart, head, order);
    if (type == kArchiveHeaderBlock && order == EntryOrder::First) {
      TakeArchiveFlags(flags);
      // What follows encrypted headers reads as noise, which cannot tell
      // whether the file was cut: it counts as complete.
      if (BitsSet(flags, kArchiveEncryptedHeaders)) endMarkSeen_ = true;
    }
    if (type == kEndBlock) endMarkSeen_ = true, MoreVolumes = BitsSet(flags, kEndNextVolume);
    std::uint32_t addSize = 0;
    if (BitsSet(flags, kHasAddSize)) {
      std::array<std::uint8_t, kAddSizeSize> addArea;
      if (file.Read(addArea.data(), kAddSizeSize) != kAddSizeSize) return Stop(blockStart, true);
      addSize = Le32(Bytes(addArea), 0);
    }
    // Comments are read once the block's own fields have been.
    if (order == EntryOrder::First) {
      if (type == kArchiveHeaderBlock && BitsSet(flags, kArchiveComment)) {
        ReadCommentBlock(file, blockStart + kArchiveHeaderSize, StepFrom(blockStart, {Le16(head, kHeadSize)}),
                         ArchiveComment);
      }
      if (type == kSubBlock) TakeCommentSubBlock(file, blockStart, head, addSize);
    }
    HeaderPos = NextBlock(blockStart, Le16(head, kHeadSize), addSize);
  }
}

void RarObject::TakeCommentSubBlock(ArchiveFile& file, std::uint64_t blockStart, Bytes head, std::uint32_t dataSize) {
  std::array<std::uint8_t, kFileHeaderSize + kCommentSubBlockName.size()> area;
  const std::uint32_t wanted = kFileHeaderSize + static_cast<std::uint32_t>(kCommentSubBlockName.size());
  if (!file.Seek(blockStart + kBlockHeadSize) || file.Read(area.data(), wanted) != wanted) return;
  const Bytes header(area);
  if (Le16(header, kNameSize) != kCommentSubBlockName.size() ||
      AsText(header.subspan(kFileHeaderSize)) != kCommentSubBlockName || Le8(header, kMethodCode) != kStoredMethod) {
    return;
  }
  file.ReadText(StepFrom(blockStart, {Le16(head, kHeadSize)}), std::min(dataSize, kCommentAreaSize), ArchiveComment);
}

void RarObject::TakeArchiveFlags(std::uint16_t headFlags) {
  Solid = BitsSet(headFlags, kArchiveSolid);
  SecurityEnvelope = BitsSet(headFlags, kArchiveAuthenticity);
  Locked = BitsSet(headFlags, kArchiveLocked);
  Volume = BitsSet(headFlags, kArchiveVolume);
  FirstVolume = BitsSet(headFlags, kArchiveFirstVolume);
  NewVolumeNames = BitsSet(headFlags, kArchiveNewVolumeNames);
}

WalkStep RarObject::ReadFileBlock(ArchiveFile& file, std::uint64_t blockStart, Bytes head, EntryOrder order) {
  // A file header or name cut short by the end of the file yields no entry.
  std::array<std::uint8_t, kFileHeaderSize> headerArea;
  std::array<std::uint8_t, kNameAreaSize> nameArea{};
  if (file.Read(headerArea.data(), kFileHeaderSize) != kFileHeaderSize) return Stop(blockStart, true);
  const Bytes fileHeader(headerArea);
  const Sizes sizes = ReadSizes(file, Le16(head, kHeadFlags), fileHeader);
  if (!sizes.complete) return Stop(blockStart, true);
  const std::uint32_t nameLength = std::min<std::uint32_t>(Le16(fileHeader, kNameSize), kNameAreaSize);
  if (file.Read(nameArea.data(), nameLength) != nameLength) return Stop(blockStart, true);
  // The entry's data follows the block head; the whole packed size steps
  // over it.
  HeaderPos = NextBlock(blockStart, Le16(head, kHeadSize), sizes.packed);
  // The sizes, 64-bit with a large file's high halves.
  Facts.OriginalSize = sizes.original;
  Facts.CompressedSize = sizes.packed;
  Facts.SetData(StepFrom(blockStart, {Le16(head, kHeadSize)}),
                Le8(fileHeader, kMethodCode) == kStoredMethod && !BitsSet(Le16(head, kHeadFlags), kFileEncrypted));
  // A walk that only counts looks at nothing more of the entry.
  if (!Counting()) {
    FillEntry(head, fileHeader, nameArea);
    TakeMetadata(file, blockStart, head, fileHeader);
  }
  const std::uint8_t version = Le8(fileHeader, kExtractVersion);
  if (order == EntryOrder::First || version > MinVersion) MinVersion = version;
  Encrypted = BitsSet(Le16(head, kHeadFlags), kFileEncrypted);
  return WalkStep::AnEntry();
}

void RarObject::TakeMetadata(ArchiveFile& file, std::uint64_t blockStart, Bytes head, Bytes fileHeader) {
  const std::uint16_t flags = Le16(head, kHeadFlags);
  const std::uint8_t host = Le8(fileHeader, kHostOS);
  const std::uint32_t attributes = Le32(fileHeader, kFileAttr);
  Facts.ClearMetadata();
  Facts.HostSystem = LookupHost(kRarHosts, host);
  Facts.DataEncrypted = BitsSet(flags, kFileEncrypted);
  if (host <= kLastDosAttributeHost) {
    Facts.Attributes = attributes;
  } else if (std::find(std::begin(kUnixModeHosts), std::end(kUnixModeHosts), host) != std::end(kUnixModeHosts)) {
    Facts.UnixMode = attributes;
  }
  if (BitsSet(flags, kFileComment)) {
    const std::uint64_t nameEnd = StepFrom(blockStart, {kBlockHeadSize, kFileHeaderSize,
                                                       BitsSet(flags, kLargeFile) ? kHighSizesSize : 0u,
                                                       Le16(fileHeader, kNameSize)});
    ReadCommentBlock(file, nameEnd, StepFrom(blockStart, {Le16(head, kHeadSize)}), Facts.Comment);
  }
}

void RarObject::FillEntry(Bytes head, Bytes fileHeader, Bytes nameArea) {
  Facts.SetName(AsciizToString(nameArea));
  Facts.Directory = IsFolder(Le16(head, kHeadFlags), fileHeader);
  Facts.Folder = Facts.Directory;
  Facts.SetMethod(Le8(fileHeader, kMethodCode), kRarMethodNames);
  Facts.MethodFlags = Le8(fileHeader, kExtractVersion);
  Facts.Encrypted = BitsSet(Le16(head, kHeadFlags), kFileEncrypted);
  Facts.ContinuedFrom = BitsSet(Le16(head, kHeadFlags), kFileContinued);
  Facts.ContinuesIn = BitsSet(Le16(head, kHeadFlags), kFileContinues);
  Facts.SetCrc32(Le32(fileHeader, kFileCrc));
  Facts.SetStamp(StampKind::Dos, Le32(fileHeader, kFileDateTime));
  Facts.SecurityMark = SecurityEnvelope ? "-SE" : "";
}

}  // namespace taloris
