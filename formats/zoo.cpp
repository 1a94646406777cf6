// SPDX-License-Identifier: BSD-2-Clause
#include "formats/zoo.hpp"

#include <algorithm>

#include "archive/archive_file.hpp"
#include "archive/format.hpp"
#include "archive/walk.hpp"

namespace taloris {
namespace {

constexpr FormatDefaults kZooDefaults{"ZOO"};

constexpr std::string_view kSignature = "ZOO";
constexpr SearchWindow kSelfExtractorWindow{2400, 2500};

// Archive header.
constexpr std::uint32_t kArchiveHeaderSize = 34;
constexpr std::size_t kHeaderText = 0;
constexpr std::size_t kCompressorNameLength = 8;
constexpr std::size_t kFirstEntryPos = 24;
// Behind the fixed part, from header type 1 on: the archive comment's
// position and length.
constexpr std::size_t kArchiveHeaderType = 34;
constexpr std::size_t kArchiveCommentPos = 35;
constexpr std::size_t kArchiveCommentLength = 39;
constexpr std::uint32_t kArchiveHeaderWithComment = 41;

// Directory entry: the fixed part that the listing needs.
constexpr std::uint32_t kDirEntrySize = 51;
constexpr std::size_t kEntryType = 4;
constexpr std::size_t kMethodCode = 5;
constexpr std::size_t kNextEntryPos = 6;
constexpr std::size_t kDataPos = 10;
constexpr std::size_t kFileDate = 14;
constexpr std::size_t kFileTime = 16;
constexpr std::size_t kFileCrc = 18;
constexpr std::size_t kOrigSize = 20;
constexpr std::size_t kPackedSize = 24;
constexpr std::size_t kDeletedFlag = 30;
constexpr std::size_t kCommentPos = 32;
constexpr std::size_t kCommentLength = 36;
constexpr std::size_t kStoredName = 38;
constexpr std::size_t kStoredNameSize = 13;
constexpr std::uint8_t kStoredMethod = 0;

// Type-2 entries: the size of the variable part at 51, and the part itself
// at 56: the long name's length, the folder's, the long name, the folder
// (its zero byte counted).
constexpr std::uint8_t kTypeWithVariablePart = 2;
constexpr std::uint64_t kVariablePart = 56;
constexpr std::uint32_t kVariableSizeField = 2;
// ZOO's own separator between a folder and its names.
constexpr char kFolderSeparator = '/';

// "Stored" is the one text shorter than the method column.
constexpr MethodName kZooMethodNames[] = {
    {0, "Stored"},
    {1, "LZW-compr."},
    {2, "LZH       "},
};


}  // namespace

ZooObject::ZooObject() { ResetTo(kZooDefaults); }

bool ZooObject::IsThisTypeFile(Bytes buffer, std::uint32_t count) {
  ResetTo(kZooDefaults);
  return AcceptSignature(buffer, count, kSelfExtractorWindow, kSignature);
}

WalkStep ZooObject::First() {
  chainCut_ = false;
  ArchiveFile file(*this);
  std::array<std::uint8_t, kArchiveHeaderWithComment> headerBytes{};
  if (!file.ReadAt(HeaderPos, headerBytes.data(), kArchiveHeaderSize)) return WalkStep::Ended(false);
  const Bytes header(headerBytes);
  // The archive's own text names the archiver, taken as it is.
  CompressorName = AsText(header.subspan(kHeaderText, kCompressorNameLength));
  ArchiveStart = HeaderPos;
  // The comment fields, where the header holds them: its type says so,
  // and the first entry lies behind them.
  ArchiveComment.clear();
  if (Le32(header, kFirstEntryPos) >= kArchiveHeaderWithComment &&
      file.Read(headerBytes.data() + kArchiveHeaderSize, kArchiveHeaderWithComment - kArchiveHeaderSize) ==
          kArchiveHeaderWithComment - kArchiveHeaderSize &&
      Le8(header, kArchiveHeaderType) >= 1) {
    ReadComment(file, Le32(header, kArchiveCommentPos), Le16(header, kArchiveCommentLength), ArchiveComment);
  }
  return ReadDirEntry(file, StepFrom(ArchiveStart, {Le32(header, kFirstEntryPos)}));
}

WalkStep ZooObject::Next() {
  if (chainCut_) return WalkStep::Ended(false);
  ArchiveFile file(*this);
  return ReadDirEntry(file, HeaderPos);
}

WalkStep ZooObject::ReadDirEntry(ArchiveFile& file, std::uint64_t position) {
  if (!file.ReadAt(position, dirEntry_.data(), kDirEntrySize)) return WalkStep::Ended(false);
  const Bytes dirEntry(dirEntry_);
  const std::uint32_t link = Le32(dirEntry, kNextEntryPos);
  // The trailing null entry marks the end of the chain and is not listed;
  // an empty file (compressed size 0) that links onwards is.
  if (link == 0) return WalkStep::Ended(true);
  FillEntry(file, position, dirEntry);
  HeaderPos = StepFrom(ArchiveStart, {link});
  if (!MovesForward(position, HeaderPos)) chainCut_ = true;
  return WalkStep::AnEntry();
}

std::string_view ZooObject::ReadFolder(ArchiveFile& file, std::uint64_t position, Bytes dirEntry) {
  if (Le8(dirEntry, kEntryType) != kTypeWithVariablePart) return {};
  std::uint8_t sizeField[kVariableSizeField] = {};
  const std::uint64_t sizeAt = StepFrom(position, {kDirEntrySize});
  if (!file.Seek(sizeAt) || file.Read(sizeField, kVariableSizeField) != kVariableSizeField) return {};
  const std::uint32_t size = std::min<std::uint32_t>(Le16(Bytes(sizeField), 0), variable_.size());
  if (size < 2 || !file.Seek(StepFrom(position, {kVariablePart}))) return {};
  const Bytes part(variable_.data(), file.Read(variable_.data(), size));
  if (part.size() < 2) return {};
  const std::size_t folderAt = 2 + std::size_t{part[0]};
  const std::size_t folderSize = part[1];
  if (!HasBytes(part, folderAt, folderSize)) return {};
  return AsciizToString(part.subspan(folderAt, folderSize));
}

void ZooObject::ReadComment(ArchiveFile& file, std::uint32_t position, std::uint16_t length, std::string& comment) {
  if (length == 0 || position == 0) {
    comment.clear();
    return;
  }
  file.ReadText(StepFrom(ArchiveStart, {position}), length, comment);
}

void ZooObject::FillEntry(ArchiveFile& file, std::uint64_t position, Bytes dirEntry) {
  // The name is the whole stored name, its folder in front; the listing
  // shows the name alone.
  const std::string_view folder = ReadFolder(file, position, dirEntry);
  // A walk that only counts makes the same reads and looks at nothing of
  // the entry.
  if (Counting()) return;
  const std::string_view name = AsciizToString(dirEntry.subspan(kStoredName, kStoredNameSize));
  Facts.SetName(folder);
  if (!folder.empty()) {
    if (folder.back() != kFolderSeparator) Facts.Name.push_back(kFolderSeparator);
    Facts.ListedFrom = static_cast<std::uint32_t>(Facts.Name.size());
  }
  Facts.Name.append(name);
  Facts.OriginalSize = Le32(dirEntry, kOrigSize);
  Facts.CompressedSize = Le32(dirEntry, kPackedSize);
  Facts.SetMethod(Le8(dirEntry, kMethodCode), kZooMethodNames);
  Facts.SetCrc16(Le16(dirEntry, kFileCrc));
  Facts.SetStamp(StampKind::Dos, (std::uint32_t{Le16(dirEntry, kFileDate)} << 16) | Le16(dirEntry, kFileTime));
  Facts.SecurityMark.Clear();
  Facts.Deleted = Le8(dirEntry, kDeletedFlag) != 0;
  Facts.ClearMetadata();
  ReadComment(file, Le32(dirEntry, kCommentPos), Le16(dirEntry, kCommentLength), Facts.Comment);
  // ZOO keeps no folder entries: a folder is only ever part of a name.
  Facts.SetData(StepFrom(ArchiveStart, {Le32(dirEntry, kDataPos)}), Le8(dirEntry, kMethodCode) == kStoredMethod);
}

}  // namespace taloris
