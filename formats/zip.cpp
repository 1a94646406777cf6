// SPDX-License-Identifier: BSD-2-Clause
#include "formats/zip.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "archive/archive_file.hpp"
#include "archive/format.hpp"
#include "archive/text.hpp"
#include "archive/walk.hpp"

namespace taloris {
namespace {

constexpr FormatDefaults kZipDefaults{"PK(un)zip"};

constexpr std::string_view kLocalSignature = "PK\x03\x04";
constexpr SearchWindow kSelfExtractorWindow{14000, 16000};

// Header kinds: bytes 2 and 3 of the signature.
constexpr std::uint32_t kSignatureSize = 4;
constexpr std::size_t kHeaderKind = 2;
constexpr std::uint16_t kLocalKind = 0x0403;
constexpr std::uint16_t kCentralKind = 0x0201;

// The first bytes of a header, its signature included: the fixed part of a
// local header and the first 46 bytes of a central one, read in one piece
// with what follows them as far as the header area reaches.
constexpr std::uint32_t kHeaderReadSize = 46;

// Local file header.
constexpr std::size_t kLocalFlags = 6;
constexpr std::size_t kLocalMethod = 8;
constexpr std::size_t kLocalTime = 10;
constexpr std::size_t kLocalDate = 12;
constexpr std::size_t kLocalCrc = 14;
constexpr std::size_t kLocalCompressedSize = 18;
constexpr std::size_t kLocalOriginalSize = 22;
constexpr std::size_t kLocalNameLength = 26;
constexpr std::size_t kLocalExtraLength = 28;
constexpr std::uint64_t kLocalFixedSize = 30;

// General-purpose bit 3: sizes and CRC follow the data in a data descriptor
// (the local header may hold 0 for them).
constexpr std::uint16_t kSizesBehindData = 0x0008;
// General-purpose bit 11: the name (and comment) are UTF-8.
constexpr std::uint16_t kNameIsUtf8 = 0x0800;
constexpr std::uint32_t kZip64Escape = 0xFFFFFFFF;
constexpr std::size_t kExtraAreaSize = 0xFFFF;
constexpr std::uint16_t kStoredMethod = 0;
// General-purpose bit 0: the data is encrypted.
constexpr std::uint16_t kEncryptedData = 0x0001;

// Central directory file header.
constexpr std::size_t kCentralVersionNeeded = 6;
constexpr std::size_t kCentralNameLength = 28;
constexpr std::size_t kCentralExtraLength = 30;
constexpr std::uint64_t kCentralFixedSize = 46;

// The authenticity-verification extra block.
constexpr std::uint16_t kAuthenticityBlockId = 0x0007;

constexpr std::size_t kNameAreaSize = 256;

// The hosts of "version made by" (its high byte).
constexpr HostName kZipHosts[] = {
    {0, "MS-DOS"},    {1, "Amiga"},         {2, "OpenVMS"},       {3, "Unix"},      {4, "VM/CMS"},
    {5, "Atari ST"},  {6, "OS/2 HPFS"},     {7, "Macintosh"},     {8, "Z-System"},  {9, "CP/M"},
    {10, "Windows NTFS"}, {11, "MVS"},      {12, "VSE"},          {13, "Acorn RISC OS"}, {14, "VFAT"},
    {15, "alternate MVS"}, {16, "BeOS"},    {17, "Tandem"},       {18, "OS/400"},   {19, "OS X"},
};
// Hosts whose external attributes keep a Unix mode in their high half.
constexpr std::uint8_t kUnixModeHosts[] = {3, 19};
// The low byte of the external attributes holds DOS attribute bits, as
// every host's writer fills it.
constexpr std::uint32_t kDosAttributeMask = 0xFF;

const SecurityString kAuthenticityMark("-AV");

constexpr MethodName kZipMethodNames[] = {
    {0, "Stored    "},   {1, "Shrunk    "},  {2, "Reduced 1 "}, {3, "Reduced 2 "},
    {4, "Reduced 3 "},   {5, "Reduced 4 "},  {6, "Imploded  "}, {7, "Tokenized "},
    {8, "DeflateN  "},   {9, "Deflate64 "},  {12, "BZip2     "}, {14, "LZMA      "},
    {93, "Zstandard "},  {95, "XZ        "}, {98, "PPMd      "},
};

// Fills entry.Name from `stored`, the name's bytes as the name area holds
// them (`cutByArea`: the name is longer than the area).
//
// A name flagged UTF-8 is shown as its own characters when the
// whole of it qualifies (a name longer than the area is judged on what the
// area holds, less a character the area's end splits); its cut to the
// entry record drops a character that the cut splits. Any other name is
// code page 437, up to its first zero byte.
void TakeName(EntryFacts& entry, std::string_view stored, bool cutByArea, bool flaggedUtf8) {
  if (flaggedUtf8) {
    const std::string_view text = cutByArea ? DropSplitCharacter(stored) : stored;
    if (IsDisplayableUtf8(text)) {
      entry.SetName(text);
      entry.NameUtf8Flag = true;
      return;
    }
  }
  entry.SetName(AsciizToString(AsBytes(stored)));
  entry.NameUtf8Flag = false;
}

}  // namespace

ZipObject::ZipObject() { ResetTo(kZipDefaults); }

bool ZipObject::IsThisTypeFile(Bytes buffer, std::uint32_t count) {
  ResetTo(kZipDefaults);
  return AcceptSignature(buffer, count, kSelfExtractorWindow, kLocalSignature);
}

WalkStep ZipObject::ReadHeader(bool takeCentralFacts) {
  ArchiveFile file(*this);
  // Only a signature that the end of the file cuts off marks a cut.
  const std::uint32_t got = file.ReadSomeAt(HeaderPos, header_.data(), header_.size(), kSignatureSize);
  if (got < kHeaderReadSize) return WalkStep::Ended(false);
  const Bytes header(header_.data(), got);
  switch (Le16(header, kHeaderKind)) {
    case kLocalKind: {
      const ZipDirectoryRecord* record = nullptr;
      const EntryFacts facts = ReadEntryFacts(file, header, record);
      if (!FillEntry(file, header, facts, record)) return WalkStep::Ended(false);
      HeaderPos = facts.nextHeader;
      return WalkStep::AnEntry();
    }
    case kCentralKind:
      // The walk ends at the central directory, the archive's end mark; its
      // first header holds the archive-wide facts.
      if (takeCentralFacts) TakeCentralFacts(file, header);
      return WalkStep::Ended(true);
    default:
      return WalkStep::Ended(false);
  }
}

ZipObject::EntryFacts ZipObject::ReadEntryFacts(ArchiveFile& file, Bytes header, const ZipDirectoryRecord*& record) {
  // With bit 3 the descriptor behind the data has no fixed length, so the
  // directory says both the true facts and where the next header starts.
  if ((Le16(header, kLocalFlags) & kSizesBehindData) != 0) {
    record = directory_.Find(file, HeaderPos);
    if (record != nullptr) {
      return {record->originalSize, record->compressedSize, record->crc, directory_.NextHeaderAfter(*record)};
    }
  }
  Zip64Fields sizes{Le32(header, kLocalOriginalSize), Le32(header, kLocalCompressedSize)};
  const std::uint16_t nameLength = Le16(header, kLocalNameLength);
  const std::uint16_t extraLength = Le16(header, kLocalExtraLength);
  if (sizes.originalSize == kZip64Escape || sizes.compressedSize == kZip64Escape) {
    TakeZip64Fields(ReadLocalExtra(file, nameLength, extraLength), sizes);
  }
  return {sizes.originalSize, sizes.compressedSize, Le32(header, kLocalCrc),
          StepFrom(HeaderPos, {kLocalFixedSize, nameLength, extraLength, sizes.compressedSize})};
}

Bytes ZipObject::ReadLocalExtra(ArchiveFile& file, std::uint16_t nameLength, std::uint16_t extraLength,
                                bool cutIfShort) {
  // One area for the walk, grown once: no allocation per entry.
  if (extraArea_.size() < kExtraAreaSize) extraArea_.resize(kExtraAreaSize);
  const std::uint32_t got = file.ReadSomeAt(StepFrom(HeaderPos, {kLocalFixedSize, nameLength}), extraArea_.data(),
                                            extraLength, cutIfShort ? extraLength : 0);
  if (got < extraLength) return {};
  return Bytes(extraArea_).first(extraLength);
}

Bytes ZipObject::ReadCentralExtra(ArchiveFile& file, const ZipDirectoryMeta& meta) {
  if (extraArea_.size() < kExtraAreaSize) extraArea_.resize(kExtraAreaSize);
  const std::uint32_t got =
      file.ReadSomeAt(meta.commentPos - meta.extraLength, extraArea_.data(), meta.extraLength, 0);
  return Bytes(extraArea_).first(got == meta.extraLength ? got : 0);
}

bool ZipObject::FillEntry(ArchiveFile& file, Bytes header, const EntryFacts& facts, const ZipDirectoryRecord* record) {
  // The name area takes at most 256 bytes, of which only those read are
  // looked at; a name cut short by the end of the file yields no entry.
  // They are read straight into the facts' name.
  const std::uint16_t nameLength = Le16(header, kLocalNameLength);
  const std::uint32_t wanted = std::min<std::uint32_t>(nameLength, kNameAreaSize);
  // A name short enough to lie inside the header's first read is taken
  // from it.
  std::string_view stored;
  if (kLocalFixedSize + wanted <= header.size()) {
    stored = AsText(header.subspan(kLocalFixedSize, wanted));
  } else if (file.ReadAt(HeaderPos + kLocalFixedSize, nameArea_.data(), wanted)) {
    stored = AsText(Bytes(nameArea_).first(wanted));
  } else {
    return false;
  }
  // A folder's name ends in '/'; DOS-like hosts also mark it in the
  // attributes, which only the central directory holds. A folder holds no
  // data, so only for an empty entry is the directory asked (it is read at
  // most once a walk).
  Facts.Folder = nameLength > 0 && nameLength <= wanted && stored[nameLength - 1] == '/';
  if (!Facts.Folder && facts.compressedSize == 0) {
    if (record == nullptr) record = directory_.Find(file, HeaderPos);
    Facts.Folder = record != nullptr && record->dosFolder;
  }
  // A walk that only counts reads what the listing's walk reads, and
  // nothing of the entry is looked at after it.
  if (Counting()) return true;
  // The central directory's flags, where the walk read it, hold for the
  // entry: a writer may set the UTF-8 flag there alone.
  const std::uint16_t flags = record != nullptr ? record->flags : Le16(header, kLocalFlags);
  TakeName(Facts, stored, nameLength > wanted, (flags & kNameIsUtf8) != 0);
  Facts.OriginalSize = facts.originalSize;
  Facts.CompressedSize = facts.compressedSize;
  const std::uint16_t method = Le16(header, kLocalMethod);
  Facts.SetMethod(method, kZipMethodNames);
  Facts.MethodFlags = Le16(header, kLocalFlags);
  Facts.Encrypted = (Facts.MethodFlags & kEncryptedData) != 0;
  Facts.SetData(StepFrom(HeaderPos, {kLocalFixedSize, nameLength, Le16(header, kLocalExtraLength)}),
                method == kStoredMethod && (Le16(header, kLocalFlags) & kEncryptedData) == 0);
  Facts.SetCrc32(facts.crc);
  Facts.SetStamp(StampKind::Dos, (std::uint32_t{Le16(header, kLocalDate)} << 16) | Le16(header, kLocalTime));
  Facts.SecurityMark = SecurityEnvelope ? kAuthenticityMark : SecurityString();
  TakeMetadata(file, header, flags, record);
  return true;
}

void ZipObject::TakeMetadata(ArchiveFile& file, Bytes header, std::uint16_t flags, const ZipDirectoryRecord* record) {
  Facts.ClearMetadata();
  Facts.DataEncrypted = (flags & kEncryptedData) != 0;
  // The local extra field holds the times whether or not the directory
  // can be read (an archive cut short has none).
  const std::uint16_t nameLength = Le16(header, kLocalNameLength);
  const std::uint16_t extraLength = Le16(header, kLocalExtraLength);
  const Bytes extra = kLocalFixedSize + nameLength + extraLength <= header.size()
                          ? header.subspan(kLocalFixedSize + nameLength, extraLength)
                          : ReadLocalExtra(file, nameLength, extraLength, false);
  Facts.UtcTime = ExtraFieldTime(extra);
  // The rest stands only in the central directory, read for a caller that
  // asks for it.
  if (!Context().metadata) return;
  if (record == nullptr) record = directory_.Find(file, HeaderPos);
  const ZipDirectoryMeta* meta = record != nullptr ? directory_.MetaOf(*record) : nullptr;
  if (meta == nullptr) return;
  // Without a time in the local extra field, the central one may hold it.
  if (!Facts.UtcTime && meta->extraLength != 0) Facts.UtcTime = ExtraFieldTime(ReadCentralExtra(file, *meta));
  Facts.HostSystem = LookupHost(kZipHosts, meta->host);
  Facts.Attributes = meta->externalAttributes & kDosAttributeMask;
  if (std::find(std::begin(kUnixModeHosts), std::end(kUnixModeHosts), meta->host) != std::end(kUnixModeHosts)) {
    Facts.UnixMode = meta->externalAttributes >> 16;
  }
  file.ReadText(meta->commentPos, meta->commentLength, Facts.Comment);
  // Bit 11 marks the comment as UTF-8 as well as the name.
  Facts.CommentUtf8Flag = (flags & kNameIsUtf8) != 0 && IsDisplayableUtf8Lines(Facts.Comment);
}

void ZipObject::TakeCentralFacts(ArchiveFile& file, Bytes header) {
  if (Context().metadata) {
    const ZipCommentPlace comment = directory_.ArchiveComment(file);
    file.ReadText(comment.position, comment.length, ArchiveComment);
  }
  const std::uint16_t version = Le16(header, kCentralVersionNeeded);
  MinVersion = static_cast<std::uint8_t>(version & 0xFF);
  // "PK(un)zip 20" becomes "PK(un)zip 2.0".
  CompressorName = "PK(un)zip ";
  CompressorName.Append(ZeroPadNumber(version, 2));
  CompressorName.Insert(CompressorName.Length() - 1, '.');
  if (Le16(header, kCentralExtraLength) > 0) {
    std::uint8_t blockId[2];
    const bool read = file.ReadAt(HeaderPos + kCentralFixedSize + Le16(header, kCentralNameLength), blockId, 2);
    SecurityEnvelope = read && Le16(Bytes(blockId), 0) == kAuthenticityBlockId;
  }
}

WalkStep ZipObject::First() {
  directory_.Reset(Context().metadata);
  return ReadHeader(false);
}

WalkStep ZipObject::Next() { return ReadHeader(true); }

}  // namespace taloris
