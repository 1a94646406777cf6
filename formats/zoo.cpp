// SPDX-License-Identifier: BSD-2-Clause
#include "formats/zoo.hpp"

#include "archive/archive_file.hpp"
#include "archive/format.hpp"
#include "archive/walk.hpp"

namespace taloris {
namespace {

constexpr FormatDefaults kZooDefaults{"ZOO", "ZOO"};

constexpr std::string_view kSignature = "ZOO";
constexpr SearchWindow kSelfExtractorWindow{2400, 2500};

// Archive header.
constexpr std::uint32_t kArchiveHeaderSize = 34;
constexpr std::size_t kHeaderText = 0;
constexpr std::size_t kCompressorNameLength = 8;
constexpr std::size_t kFirstEntryPos = 24;

// Directory entry: the fixed part that the listing needs.
constexpr std::uint32_t kDirEntrySize = 51;
constexpr std::size_t kMethodCode = 5;
constexpr std::size_t kNextEntryPos = 6;
constexpr std::size_t kFileDate = 14;
constexpr std::size_t kFileTime = 16;
constexpr std::size_t kFileCrc = 18;
constexpr std::size_t kOrigSize = 20;
constexpr std::size_t kPackedSize = 24;
constexpr std::size_t kDeletedFlag = 30;
constexpr std::size_t kStoredName = 38;
constexpr std::size_t kStoredNameSize = 13;

// "Stored" is the one text shorter than the method column.
constexpr MethodName kZooMethodNames[] = {
    {0, "Stored"},
    {1, "LZW-compr."},
    {2, "LZH       "},
};

constexpr std::string_view kDeletedMark = "Deleted";

}  // namespace

ZooObject::ZooObject() { ResetTo(kZooDefaults); }

bool ZooObject::IsThisTypeFile(Bytes buffer, std::uint32_t count) {
  ResetTo(kZooDefaults);
  return AcceptSignature(buffer, count, kSelfExtractorWindow, kSignature);
}

void ZooObject::FindFirstEntry() {
  chainCut_ = false;
  ArchiveFile file(*this);
  std::array<std::uint8_t, kArchiveHeaderSize> headerBytes{};
  if (!file.ReadAt(HeaderPos, headerBytes.data(), kArchiveHeaderSize)) {
    LastEntry = true;
    return;
  }
  const Bytes header(headerBytes);
  // The archive's own text names the archiver, taken as it is.
  CompressorName = AsText(header.subspan(kHeaderText, kCompressorNameLength));
  ArchiveStart = HeaderPos;
  ReadDirEntry(file, StepFrom(ArchiveStart, {Le32(header, kFirstEntryPos)}));
}

void ZooObject::FindNextEntry() {
  if (chainCut_) {
    LastEntry = true;
    return;
  }
  ArchiveFile file(*this);
  ReadDirEntry(file, HeaderPos);
}

void ZooObject::ReadDirEntry(ArchiveFile& file, std::uint64_t position) {
  if (!file.ReadAt(position, dirEntry_.data(), kDirEntrySize)) {
    LastEntry = true;
    return;
  }
  const Bytes dirEntry(dirEntry_);
  const std::uint32_t link = Le32(dirEntry, kNextEntryPos);
  // The trailing null entry marks the end of the chain and is not listed;
  // an empty file (compressed size 0) that links onwards is.
  if (link == 0) {
    EndMarkSeen = true;
    LastEntry = true;
    return;
  }
  if (!Scanning) FillEntry(dirEntry);
  HeaderPos = StepFrom(ArchiveStart, {link});
  if (!MovesForward(position, HeaderPos)) chainCut_ = true;
}

void ZooObject::FillEntry(Bytes dirEntry) {
  Facts.SetName(AsciizToString(dirEntry.subspan(kStoredName, kStoredNameSize)));
  Facts.OriginalSize = Le32(dirEntry, kOrigSize);
  Facts.CompressedSize = Le32(dirEntry, kPackedSize);
  Facts.SetMethod(Le8(dirEntry, kMethodCode), kZooMethodNames);
  Facts.SetCrc16(Le16(dirEntry, kFileCrc));
  Facts.SetStamp(StampKind::Dos, (std::uint32_t{Le16(dirEntry, kFileDate)} << 16) | Le16(dirEntry, kFileTime));
  Facts.SecurityMark.Clear();
  Facts.Deleted = Le8(dirEntry, kDeletedFlag) != 0;
  if (Facts.Deleted) {
    Facts.ExtraName = kDeletedMark;
  } else {
    Facts.ExtraName.Clear();
  }
}

void ZooObject::ScanArchive() { ScanAllEntries(); }

}  // namespace taloris
