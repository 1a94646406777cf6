// SPDX-License-Identifier: BSD-2-Clause
#include "formats/lha.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "archive/archive_file.hpp"
#include "archive/format.hpp"
#include "archive/walk.hpp"

namespace taloris {
namespace {

constexpr FormatDefaults kLhaDefaults{"LHArc/LA"};
// Archives with any header of level 1 or higher were written by LHA.
constexpr std::string_view kLhaName = "LHA";

// Detection. A LArc self-extractor is a .COM program without "MZ" that
// carries its version text; the method text of the first header marks where
// the archive starts, two bytes into its header.
constexpr std::string_view kLarcSignature = "LARC V";
constexpr std::string_view kLzSignature = "-lz";
constexpr std::string_view kLhSignature = "-lh";
constexpr SearchWindow kLarcWindow{0, 1000};
constexpr SearchWindow kLzWindow{0, 1000};
constexpr SearchWindow kLhWindow{0, 2000};
constexpr std::uint32_t kMethodOffset = 2;

// The fixed part that every level shares (levels 2 and 3 differ from
// offset 21 on).
constexpr std::size_t kHeadSize = 0;
constexpr std::size_t kMethodId = 2;
constexpr std::size_t kMethodIdLength = 5;
constexpr std::size_t kPackedSize = 7;
constexpr std::size_t kOrigSize = 11;
constexpr std::size_t kFileDateTime = 15;
constexpr std::size_t kFileAttr = 19;
constexpr std::size_t kLevel = 20;
constexpr std::uint32_t kFixedSize = 22;

// Levels 0 and 1: name, CRC, and for level 1 the OS id and the size of the
// first extended header. HeadSize counts the header from offset 2.
constexpr std::size_t kNameLength = 21;
constexpr std::size_t kStoredName = 22;
constexpr std::size_t kStoredNameLimit = 120;
constexpr std::uint32_t kCrcSize = 2;
constexpr std::uint32_t kLevel1TailSize = 3;
constexpr std::uint32_t kHeadSizeBase = 2;

// Levels 2 and 3: a Unix time stamp at offset 15, the CRC at 21, the whole
// header's size (16 bits at 0 for level 2, 32 bits at 24 for level 3) and
// the size of the first extended header.
constexpr std::size_t kLevel2HeaderSize = 0;
constexpr std::size_t kLevel23Crc = 21;
constexpr std::size_t kLevel2FirstExtendedSize = 24;
constexpr std::uint32_t kLevel2BaseSize = 26;
constexpr std::size_t kLevel3HeaderSize = 24;
constexpr std::size_t kLevel3FirstExtendedSize = 28;
constexpr std::uint32_t kLevel3BaseSize = 32;

// Extended headers: a type byte, data, and the size of the next one.
constexpr std::uint8_t kExtendedFileName = 0x01;
constexpr std::uint8_t kExtendedFolder = 0x02;
constexpr std::uint8_t kExtendedComment = 0x3F;
constexpr std::uint32_t kCommentAreaSize = 0xFFFF;
constexpr std::uint8_t kExtendedAttributes = 0x40;
constexpr std::uint8_t kExtendedUnixMode = 0x50;
constexpr std::uint8_t kExtendedUnixTime = 0x54;

// The OS id byte of level 1 to 3 headers (behind the CRC); LHA for Unix
// also writes one at the start of a level-0 header's extension area: the
// id 'U', a version byte 0, a Unix time stamp, and at the area's end its
// mode, user id and group id (2 bytes each).
constexpr std::size_t kLevel23OsId = 23;
constexpr char kUnixOsId = 'U';
constexpr std::size_t kLevel0UnixVersion = 1;
constexpr std::size_t kLevel0UnixTime = 2;
constexpr std::size_t kLevel0UnixModeFromEnd = 6;
constexpr std::uint32_t kLevel0UnixExtension = 12;
constexpr std::uint32_t kLevel0ExtensionAreaSize = 255;
constexpr HostName kLhaHosts[] = {
    {'M', "MS-DOS"},   {'2', "OS/2"},     {'9', "OS-9"},       {'K', "OS/68K"},    {'3', "OS/386"},
    {'H', "Human68K"}, {'U', "Unix"},     {'C', "CP/M"},       {'F', "FLEX"},      {'m', "Macintosh"},
    {'R', "Runser"},   {'T', "TownsOS"},  {'X', "XOSK"},       {'w', "Windows 95"}, {'W', "Windows NT"},
    {'J', "Java"},
};
constexpr std::uint8_t kFolderSeparator = 0xFF;

constexpr std::uint16_t kDirectoryAttribute = 0x10;

// The method of a folder entry, and those whose data is kept as it is.
constexpr std::string_view kFolderMethod = "-lhd-";
constexpr std::string_view kStoredMethods[] = {"-lh0-", "-lz4-"};

// `method` is the five letters `id`: a compare of fixed size, which the
// compiler does in place.
bool IsMethod(std::string_view method, std::string_view id) {
  return method.size() == kMethodIdLength && std::memcmp(method.data(), id.data(), kMethodIdLength) == 0;
}

static_assert(kStoredName + 255 + kCrcSize + kLevel1TailSize <= LhaObject::kBaseAreaSize);
static_assert(kHeadSizeBase + 255 <= LhaObject::kBaseAreaSize);
static_assert(kLevel3BaseSize <= LhaObject::kBaseAreaSize);

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A folder text of an extended header, or a level-0/1 stored name, its
// 0xFF separators (LHA for Unix, for the Macintosh) shown as '\'.
EntryName FolderText(Bytes data) {
  EntryName folder;
  for (const std::uint8_t byte : data) {
    folder.Append(byte == kFolderSeparator ? '\\' : static_cast<char>(byte));
  }
  return folder;
}

// Folder, then name; writers differ on whether the folder ends in a separator.
EntryName JoinFolder(const EntryName& folder, std::string_view name) {
  EntryName path = folder;
  if (!path.Empty() && !name.empty() && !IsSeparator(path[path.Length() - 1])) path.Append('\\');
  path.Append(name);
  return path;
}

std::uint32_t LeSized(Bytes bytes, std::size_t offset, std::uint32_t width) {
  return width == 2 ? Le16(bytes, offset) : Le32(bytes, offset);
}

}  // namespace

LhaObject::LhaObject() { ResetTo(kLhaDefaults); }

bool LhaObject::IsThisTypeFile(Bytes buffer, std::uint32_t count) {
  ResetTo(kLhaDefaults);
  std::uint32_t position = 0;
  if (HasExeSignature(buffer) || FindSignature(buffer, count, kLarcWindow, kLarcSignature, position)) {
    SelfExtractor = true;
    if (FindSignature(buffer, count, kLzWindow, kLzSignature, position) ||
        FindSignature(buffer, count, kLhWindow, kLhSignature, position)) {
      // A match at offset 0 or 1 puts the header before the file: nothing
      // can be read there.
      HeaderPos = position >= kMethodOffset ? position - kMethodOffset : kNoPosition;
      return true;
    }
  }
  HeaderPos = 0;
  return Le8(buffer, kMethodId) == '-' && Le8(buffer, kMethodId + 1) == 'l' &&
         Le8(buffer, kMethodId + 4) == '-';
}

WalkStep LhaObject::ReadHeader() {
  ArchiveFile file(*this);
  const std::uint32_t got = file.Seek(HeaderPos) ? file.Read(header_.data(), kFixedSize) : 0;
  if (got < kFixedSize) {
    // The end mark, a zero byte, may be all that is left of the file.
    if (got > 0 && header_[kHeadSize] == 0) return WalkStep::Ended(true);
    // Without the end mark, a header cut short or a step past the end of
    // the file means a cut (the size is asked only then).
    if (got > 0 || HeaderPos > file.Size()) return WalkStep::CutAt(HeaderPos);
    return WalkStep::Ended(false);
  }
  const Bytes fixed(header_.data(), kFixedSize);
  const std::uint8_t level = Le8(fixed, kLevel);
  // A zero HeadSize is the archive's end mark; only a level-2 header, whose
  // 16-bit size stands there, may start with a zero byte.
  if (Le8(fixed, kHeadSize) == 0 && level != 2) return WalkStep::Ended(true);
  if (level > 0) CompressorName = kLhaName;

  HeaderFacts facts;
  facts.method = AsText(fixed.subspan(kMethodId, kMethodIdLength));
  facts.packedSize = Le32(fixed, kPackedSize);
  facts.originalSize = Le32(fixed, kOrigSize);
  facts.attributes = Le8(fixed, kFileAttr);
  // The header walk puts its comment, mode and time straight into Facts.
  if (!Counting()) Facts.ClearMetadata();
  const bool complete =
      level == 2 || level == 3 ? ReadLevel2Or3(file, level, facts) : ReadLevel0Or1(file, level, facts);
  if (!complete) return WalkStep::Ended(false);
  // A walk that only counts looks at nothing of the entry.
  if (Counting()) {
    SecurityEnvelope = false;
  } else {
    FillEntry(facts);
  }
  // A header that does not lead past itself ends the walk after its entry.
  HeaderPos = MovesForward(HeaderPos, facts.next) ? facts.next : kNoPosition;
  return WalkStep::AnEntry();
}

bool LhaObject::ReadLevel0Or1(ArchiveFile& file, std::uint8_t level, HeaderFacts& facts) {
  const std::uint32_t nameLength = header_[kNameLength];
  const std::uint32_t fieldsEnd = kStoredName + nameLength + kCrcSize + (level > 0 ? kLevel1TailSize : 0);
  // HeadSize may claim more than the fields (an extension area of LHA for
  // Unix); the header is stepped over whole.
  const std::uint32_t baseSize = std::max<std::uint32_t>(fieldsEnd, kHeadSizeBase + header_[kHeadSize]);
  const std::uint32_t wanted = level > 0 ? baseSize : fieldsEnd;
  if (!file.ReadAt(HeaderPos + kFixedSize, header_.data() + kFixedSize, wanted - kFixedSize)) return false;
  const Bytes base(header_.data(), wanted);

  if (!Counting()) {
    facts.name = FolderText(base.subspan(kStoredName, std::min<std::size_t>(nameLength, kStoredNameLimit)));
  }
  facts.crc = Le16(base, kStoredName + nameLength);
  facts.stampKind = StampKind::Dos;
  facts.stamp = Le32(base, kFileDateTime);
  facts.data = StepFrom(HeaderPos, {baseSize});
  facts.next = StepFrom(HeaderPos, {baseSize, facts.packedSize});
  // The OS id stands right behind the CRC in level 1, and in the extension
  // area of a level-0 header that has one.
  const std::size_t crcEnd = kStoredName + nameLength + kCrcSize;
  if (level > 0 || baseSize > crcEnd) facts.osId = TakeOsId(file, base, crcEnd, baseSize, level);
  if (level == 0) return true;

  // Level 1 counts its extended headers, which follow the base header, in
  // PackedSize; the first one's size is the base header's last field.
  const std::uint64_t extendedStart = StepFrom(HeaderPos, {baseSize});
  ExtendedFacts extended;
  if (!ReadExtendedHeaders(file, extendedStart, Le16(base, baseSize - 2),
                           StepFrom(extendedStart, {facts.packedSize}), 2, extended)) {
    return false;
  }
  if (!Counting()) {
    if (extended.hasFileName) facts.name = extended.fileName;
    if (extended.hasFolder) facts.name = JoinFolder(extended.folder, facts.name);
  }
  TakeExtendedMetadata(extended);
  facts.packedSize -= extended.size;
  facts.data = StepFrom(extendedStart, {extended.size});
  return true;
}

bool LhaObject::ReadLevel2Or3(ArchiveFile& file, std::uint8_t level, HeaderFacts& facts) {
  const std::uint32_t baseSize = level == 2 ? kLevel2BaseSize : kLevel3BaseSize;
  if (!file.ReadAt(HeaderPos + kFixedSize, header_.data() + kFixedSize, baseSize - kFixedSize)) return false;
  const Bytes base(header_.data(), baseSize);
  const std::uint32_t sizeWidth = level == 2 ? 2 : 4;
  const std::uint32_t headerSize = level == 2 ? Le16(base, kLevel2HeaderSize) : Le32(base, kLevel3HeaderSize);
  if (headerSize < baseSize) return false;
  const std::uint32_t firstSize =
      LeSized(base, level == 2 ? kLevel2FirstExtendedSize : kLevel3FirstExtendedSize, sizeWidth);

  facts.crc = Le16(base, kLevel23Crc);
  facts.osId = Le8(base, kLevel23OsId);
  facts.stampKind = StampKind::Unix;
  facts.stamp = Le32(base, kFileDateTime);
  facts.data = StepFrom(HeaderPos, {headerSize});
  facts.next = StepFrom(HeaderPos, {headerSize, facts.packedSize});

  ExtendedFacts extended;
  if (!ReadExtendedHeaders(file, StepFrom(HeaderPos, {baseSize}), firstSize, StepFrom(HeaderPos, {headerSize}),
                           sizeWidth, extended)) {
    return false;
  }
  if (!Counting()) facts.name = JoinFolder(extended.folder, extended.fileName);
  if (extended.hasAttributes) facts.attributes = extended.attributes;
  TakeExtendedMetadata(extended);
  return true;
}

bool LhaObject::ReadExtendedHeaders(ArchiveFile& file, std::uint64_t position, std::uint32_t size,
                                    std::uint64_t limit, std::uint32_t sizeWidth, ExtendedFacts& facts) {
  // Each header moves the position on by at least 1 + sizeWidth bytes and
  // stays inside the limit, so the chain ends.
  while (size != 0) {
    if (size < 1 + sizeWidth || position > limit || size > limit - position) return true;
    const std::uint32_t wanted = std::min<std::uint32_t>(size, kExtendedAreaSize);
    if (!file.ReadAt(position, extended_.data(), wanted)) return false;
    const Bytes area(extended_.data(), wanted);
    std::uint32_t next = 0;
    if (size <= kExtendedAreaSize) {
      next = LeSized(area, size - sizeWidth, sizeWidth);
    } else {
      std::uint8_t sizeField[4] = {};
      if (!file.ReadAt(position + size - sizeWidth, sizeField, sizeWidth)) return false;
      next = LeSized(Bytes(sizeField, sizeWidth), 0, sizeWidth);
    }
    // The data between the type byte and the next size, cut to the area.
    const Bytes data = area.subspan(1, std::min<std::uint32_t>(size - sizeWidth, wanted) - 1);
    switch (area[0]) {
      case kExtendedFileName:
        facts.fileName = AsText(data);
        facts.hasFileName = true;
        break;
      case kExtendedFolder:
        facts.folder = FolderText(data);
        facts.hasFolder = true;
        break;
      case kExtendedAttributes:
        facts.attributes = Le8(data, 0);
        facts.hasAttributes = !data.empty();
        break;
      case kExtendedUnixMode:
        if (HasBytes(data, 0, 2)) facts.unixMode = Le16(data, 0);
        break;
      case kExtendedUnixTime:
        if (HasBytes(data, 0, 4)) facts.unixTime = Le32(data, 0);
        break;
      case kExtendedComment:
        if (!Counting()) TakeComment(file, position, size, sizeWidth, data);
        break;
      default:
        break;
    }
    facts.size += size;
    position += size;
    size = next;
  }
  return true;
}

void LhaObject::TakeComment(ArchiveFile& file, std::uint64_t position, std::uint32_t size, std::uint32_t sizeWidth,
                            Bytes data) {
  // A level-3 header's 32-bit size could claim gigabytes: the comment is
  // cut to 64 KiB, the most any other header can hold.
  const std::uint32_t length = std::min<std::uint32_t>(size - 1 - sizeWidth, kCommentAreaSize);
  if (data.size() >= length) {
    Facts.Comment.assign(AsText(data.first(length)));
  } else {
    file.ReadText(position + 1, length, Facts.Comment);
  }
}

std::uint8_t LhaObject::TakeOsId(ArchiveFile& file, Bytes base, std::size_t at, std::size_t end, std::uint8_t level) {
  if (level > 0) return Le8(base, at);
  // A level-0 header's extension area is stepped over, not read, by the
  // walk: it is read here, beside it (HeadSize bounds it to 255 bytes).
  if (Counting()) return 0;
  std::array<std::uint8_t, kLevel0ExtensionAreaSize> area{};
  const auto wanted = static_cast<std::uint32_t>(std::min<std::size_t>(end - at, area.size()));
  const std::uint32_t got = file.Seek(HeaderPos + at) ? file.Read(area.data(), wanted) : 0;
  if (got == 0) return 0;
  const Bytes extension(area.data(), got);
  if (extension[0] == kUnixOsId && got == wanted && got >= kLevel0UnixExtension &&
      extension[kLevel0UnixVersion] == 0) {
    Facts.UtcTime = Le32(extension, kLevel0UnixTime);
    Facts.UnixMode = Le16(extension, got - kLevel0UnixModeFromEnd);
  }
  return extension[0];
}

void LhaObject::TakeExtendedMetadata(const ExtendedFacts& extended) {
  if (Counting()) return;
  // A level-1 header's attribute byte decides the listing's folders; an
  // attribute header beside it only adds to the metadata.
  if (extended.hasAttributes) Facts.Attributes = extended.attributes;
  if (extended.unixMode) Facts.UnixMode = *extended.unixMode;
  if (extended.unixTime) Facts.UtcTime = *extended.unixTime;
}

void LhaObject::FillEntry(const HeaderFacts& facts) {
  Facts.SetName(facts.name);
  Facts.OriginalSize = facts.originalSize;
  Facts.CompressedSize = facts.packedSize;
  Facts.Directory = BitsSet(facts.attributes, kDirectoryAttribute);
  const std::string_view method = facts.method.View();
  Facts.Folder = IsMethod(method, kFolderMethod);
  Facts.SetData(facts.data, IsMethod(method, kStoredMethods[0]) || IsMethod(method, kStoredMethods[1]));
  // The method is stored as its five letters ("-lh5-").
  Facts.MethodCode = 0;
  Facts.Method = method;
  Facts.SetCrc16(facts.crc);
  Facts.SetStamp(facts.stampKind, facts.stamp);
  Facts.SecurityMark.Clear();
  SecurityEnvelope = false;
  // The metadata that the header walk did not put in Facts already.
  if (facts.stampKind == StampKind::Unix) Facts.UtcTime = facts.stamp;
  if (facts.osId != 0) Facts.HostSystem = LookupHost(kLhaHosts, facts.osId);
  // The base header's attribute byte (which level 2 and 3 writers fill as
  // well), where no attribute header gave one.
  if (!Facts.Attributes) Facts.Attributes = facts.attributes;
}

}  // namespace taloris
