// SPDX-License-Identifier: BSD-2-Clause
#include "formats/zip.hpp"

#include <algorithm>

#include "archive/archive_file.hpp"
#include "archive/format.hpp"
#include "archive/text.hpp"
#include "archive/walk.hpp"

namespace taloris {
namespace {

constexpr FormatDefaults kZipDefaults{"ZIP2", "PK(un)zip"};

constexpr std::string_view kLocalSignature = "PK\x03\x04";
constexpr SearchWindow kSelfExtractorWindow{14000, 16000};

// Header kinds: bytes 2 and 3 of the signature.
constexpr std::uint32_t kSignatureSize = 4;
constexpr std::size_t kHeaderKind = 2;
constexpr std::uint16_t kLocalKind = 0x0403;
constexpr std::uint16_t kCentralKind = 0x0201;

// The first bytes of a header, its signature included: the fixed part of a
// local header and the first 46 bytes of a central one, read in one piece.
constexpr std::uint32_t kHeaderReadSize = 46;

// Local file header.
constexpr std::size_t kLocalVersionNeeded = 4;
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
constexpr std::uint16_t kStoredMethod = 0;
constexpr std::uint16_t kEncryptedData = 0x0001;
constexpr std::uint32_t kZip64Escape = 0xFFFFFFFF;
constexpr std::size_t kExtraAreaSize = 0xFFFF;

// Central directory file header.
constexpr std::size_t kCentralVersionNeeded = 6;
constexpr std::size_t kCentralNameLength = 28;
constexpr std::size_t kCentralExtraLength = 30;
constexpr std::uint64_t kCentralFixedSize = 46;

// The authenticity-verification extra block.
constexpr std::uint16_t kAuthenticityBlockId = 0x0007;

constexpr std::size_t kNameAreaSize = 256;

constexpr MethodName kZipMethodNames[] = {
    {0, "Stored    "},   {1, "Shrunk    "},  {2, "Reduced 1 "}, {3, "Reduced 2 "},
    {4, "Reduced 3 "},   {5, "Reduced 4 "},  {6, "Imploded  "}, {7, "Tokenized "},
    {8, "DeflateN  "},   {9, "Deflate64 "},  {12, "BZip2     "}, {14, "LZMA      "},
    {93, "Zstandard "},  {95, "XZ        "}, {98, "PPMd      "},
};

// Fills entry.Name from the name area, whose first `read` (only those)
// bytes hold the name as stored (`cutByArea`: the name is longer).
//
// A name flagged UTF-8 is shown as its own characters when the
// whole of it qualifies (a name longer than the area is judged on what the
// area holds, less a character the area's end splits); its cut to the
// entry record drops a character that the cut splits. Any other name is
// code page 437, up to its first zero byte.
void TakeName(EntryFacts& entry, const std::array<std::uint8_t, kNameAreaSize>& area, std::uint32_t read,
              bool cutByArea, bool flaggedUtf8) {
  if (flaggedUtf8) {
    const std::string_view stored = AsText(Bytes(area).first(read));
    const std::string_view text = cutByArea ? DropSplitCharacter(stored) : stored;
    if (IsDisplayableUtf8(text)) {
      entry.SetName(text);
      entry.NameUtf8Flag = true;
      return;
    }
  }
  entry.SetName(AsciizToString(Bytes(area).first(read)));
  entry.NameUtf8Flag = false;
}

}  // namespace

ZipObject::ZipObject() { ResetTo(kZipDefaults); }

bool ZipObject::IsThisTypeFile(Bytes buffer, std::uint32_t count) {
  ResetTo(kZipDefaults);
  return AcceptSignature(buffer, count, kSelfExtractorWindow, kLocalSignature);
}

void ZipObject::ReadHeader(bool takeCentralFacts) {
  filled_ = false;
  ArchiveFile file(*this);
  // Only a signature that the end of the file cuts off marks a cut.
  if (file.ReadSomeAt(HeaderPos, header_.data(), kHeaderReadSize, kSignatureSize) != kHeaderReadSize) {
    LastEntry = true;
    return;
  }
  const Bytes header(header_);
  switch (Le16(header, kHeaderKind)) {
    case kLocalKind: {
      const EntryFacts facts = ReadEntryFacts(file, header);
      if (!Scanning) FillEntry(file, header, facts);
      if (LastEntry) return;
      const std::uint16_t version = Le16(header, kLocalVersionNeeded);
      if (version > maxVersion_) maxVersion_ = version;
      HeaderPos = facts.nextHeader;
      return;
    }
    case kCentralKind:
      // The walk ends at the central directory, the archive's end mark; its
      // first header holds the archive-wide facts.
      EndMarkSeen = true;
      if (takeCentralFacts) TakeCentralFacts(file, header);
      LastEntry = true;
      return;
    default:
      LastEntry = true;
      return;
  }
}

ZipObject::EntryFacts ZipObject::ReadEntryFacts(ArchiveFile& file, Bytes header) {
  // With bit 3 the descriptor behind the data has no fixed length, so the
  // directory says both the true facts and where the next header starts.
  if ((Le16(header, kLocalFlags) & kSizesBehindData) != 0) {
    if (const ZipDirectoryRecord* record = directory_.Find(file, HeaderPos)) {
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

Bytes ZipObject::ReadLocalExtra(ArchiveFile& file, std::uint16_t nameLength, std::uint16_t extraLength) {
  // One area for the walk, grown once: no allocation per entry.
  if (extraArea_.size() < kExtraAreaSize) extraArea_.resize(kExtraAreaSize);
  if (!file.ReadAt(StepFrom(HeaderPos, {kLocalFixedSize, nameLength}), extraArea_.data(), extraLength)) return {};
  return Bytes(extraArea_).first(extraLength);
}

void ZipObject::FillEntry(ArchiveFile& file, Bytes header, const EntryFacts& facts) {
  // The name area takes at most 256 bytes, of which only those read are
  // looked at; a name cut short by the end of the file yields no entry.
  std::array<std::uint8_t, kNameAreaSize> nameArea;
  const std::uint16_t nameLength = Le16(header, kLocalNameLength);
  const std::uint32_t wanted = std::min<std::uint32_t>(nameLength, kNameAreaSize);
  if (!file.ReadAt(HeaderPos + kLocalFixedSize, nameArea.data(), wanted)) {
    LastEntry = true;
    return;
  }
  TakeName(Facts, nameArea, wanted, nameLength > wanted, (Le16(header, kLocalFlags) & kNameIsUtf8) != 0);
  Facts.OriginalSize = facts.originalSize;
  Facts.CompressedSize = facts.compressedSize;
  const std::uint16_t method = Le16(header, kLocalMethod);
  Facts.SetMethod(method, kZipMethodNames);
  Facts.SetData(StepFrom(HeaderPos, {kLocalFixedSize, nameLength, Le16(header, kLocalExtraLength)}),
                method == kStoredMethod && (Le16(header, kLocalFlags) & kEncryptedData) == 0);
  Facts.SetCrc32(facts.crc);
  Facts.SetStamp(StampKind::Dos, (std::uint32_t{Le16(header, kLocalDate)} << 16) | Le16(header, kLocalTime));
  Facts.SecurityMark = SecurityEnvelope ? "-AV" : "";
  filled_ = true;
}

void ZipObject::TakeCentralFacts(ArchiveFile& file, Bytes header) {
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

void ZipObject::FindFirstEntry() {
  maxVersion_ = 0;
  directory_.Reset();
  ReadHeader(false);
  if (filled_) HasPaths = Facts.Name.find('/') != std::string_view::npos;
}

void ZipObject::FindNextEntry() {
  ReadHeader(true);
  if (filled_) {
    Facts.ExtraName.Clear();
  }
}

void ZipObject::ScanArchive() {
  ScanAllEntries();
  CompressorType = maxVersion_ == 20 ? "ZIP2" : "ZIP1";
}

}  // namespace taloris
