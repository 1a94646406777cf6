// SPDX-License-Identifier: BSD-2-Clause
#include "formats/arj.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "archive/archive_file.hpp"
#include "archive/format.hpp"
#include "archive/walk.hpp"

namespace taloris {
namespace {

// The scan reads the main header and the first local header.
constexpr FormatDefaults kArjDefaults{"ARJ", ID_IBM, ScanReach::FirstEntry};

// HeaderId 0xEA60, the bytes 0x60 0xEA.
constexpr std::uint16_t kHeaderIdValue = 0xEA60;
constexpr std::string_view kHeaderId = "\x60\xEA";

// Where the stubs of the known self-extractors end: buffer offsets of the
// header id, searched in this order; the first window with a match decides.
constexpr SearchWindow kSelfExtractorWindows[] = {{6000, 6300}, {14000, 15000}, {10950, 17000}};

// Detection's plausibility limits for the first header (both excluded).
constexpr std::uint16_t kBasicHeaderSizeLimit = 2900;
constexpr std::uint16_t kNameAndCommentLimit = 256;

// The fixed part shared by main and local headers.
constexpr std::size_t kBasicHeaderSize = 2;
constexpr std::size_t kFirstHeaderSize = 4;
constexpr std::size_t kExtractVersion = 6;
constexpr std::size_t kHostOS = 7;
constexpr std::size_t kArjFlags = 8;
constexpr std::size_t kMethodCode = 9;
constexpr std::size_t kFileType = 10;
constexpr std::size_t kFileDateTime = 12;
constexpr std::size_t kPackedSize = 16;
constexpr std::size_t kOrigSize = 20;
constexpr std::size_t kFileCrc = 24;
constexpr std::size_t kFileAccessMode = 30;
// The first part (counted from its size byte) must reach past the access
// mode to hold it.
constexpr std::uint8_t kFirstSizeWithAccessMode = kFileAccessMode + 2 - kFirstHeaderSize;

// BasicHeaderSize counts from behind the id and the size field.
constexpr std::uint64_t kIdAndSizeBytes = 4;
constexpr std::uint64_t kHeaderCrcBytes = 4;
constexpr std::uint32_t kExtHeaderSizeBytes = 2;

// Main header flags that mark a security envelope.
constexpr std::uint16_t kSecurityFlags[] = {0x02, 0x40};

// File type 3 is a folder; method 0 keeps the data as it is.
constexpr std::uint8_t kFolderType = 3;
constexpr std::uint8_t kStoredMethod = 0;
// Local header flag: the data is garbled with a password.
constexpr std::uint8_t kGarbledFlag = 0x01;
// Local header flags: the file goes on in the next volume (0x04), or this
// is its continuation from the volume before (0x08). In the main header,
// 0x04 says that a volume follows this one.
constexpr std::uint8_t kContinuesFlag = 0x04;
constexpr std::uint8_t kContinuedFlag = 0x08;
constexpr std::uint8_t kMoreVolumesFlag = 0x04;

// Hosts that store a Unix time stamp instead of a DOS date-time, and a
// Unix mode for the access mode.
constexpr std::uint8_t kUnixHost = 2;
// Hosts whose access mode holds DOS attributes.
constexpr std::uint8_t kDosAttributeHosts[] = {0, 5, 10, 11};
constexpr HostName kArjHosts[] = {
    {0, "MS-DOS"},   {1, "PRIMOS"}, {2, "Unix"},    {3, "Amiga"},   {4, "Mac OS"},     {5, "OS/2"},
    {6, "Apple GS"}, {7, "Atari ST"}, {8, "NeXT"}, {9, "VAX VMS"}, {10, "Windows 95"}, {11, "Windows NT"},
};
// ARJ on Unix keeps the permission bits in the access mode and a mark of
// its own (0x1000) above them, no file type: only those bits are a mode.
constexpr std::uint16_t kUnixPermissionBits = 07777;
// Flag of a local header: the data is garbled with a password.
constexpr std::uint8_t kGarbled = 0x01;

// Name and comment of a header; what lies beyond is not read.
constexpr std::size_t kNameAreaSize = 255;

constexpr MethodName kArjMethodNames[] = {
    {0, "Stored    "}, {1, "ARJ 1     "}, {2, "ARJ 2     "}, {3, "ARJ 3     "}, {4, "ARJ 4     "},
};

// The comment behind the name in a header's name-and-comment area, both
// zero-ended (an unended one runs to the end of the area).
std::string_view CommentOf(std::string_view area) {
  const std::size_t nameEnd = area.find('\0');
  if (nameEnd == std::string_view::npos) return {};
  const std::string_view rest = area.substr(nameEnd + 1);
  return rest.substr(0, rest.find('\0'));
}

bool PassesHeaderTest(Bytes buffer, std::size_t at) {
  if (Le16(buffer, at) != kHeaderIdValue) return false;
  const std::uint16_t basicSize = Le16(buffer, at + kBasicHeaderSize);
  // A 16-bit difference: a first part longer than the header wraps and fails.
  const auto nameAndComment = static_cast<std::uint16_t>(basicSize - Le8(buffer, at + kFirstHeaderSize));
  return basicSize < kBasicHeaderSizeLimit && nameAndComment < kNameAndCommentLimit;
}

}  // namespace

ArjObject::ArjObject() { ResetTo(kArjDefaults); }

bool ArjObject::IsThisTypeFile(Bytes buffer, std::uint32_t count) {
  ResetTo(kArjDefaults);
  if (HasExeSignature(buffer)) {
    SelfExtractor = true;
    for (const SearchWindow& window : kSelfExtractorWindows) {
      std::uint32_t position = 0;
      if (FindSignature(buffer, count, window, kHeaderId, position)) {
        // Only the first match counts, valid or not.
        HeaderPos = position;
        if (PassesHeaderTest(buffer, position)) return true;
        break;
      }
    }
  }
  HeaderPos = 0;
  return PassesHeaderTest(buffer, 0);
}

bool ArjObject::ReadHeaderRecord(ArchiveFile& file, bool& endMark) {
  const std::uint32_t got = file.Seek(HeaderPos) ? file.Read(header_.data(), kHeaderRecordSize) : 0;
  // The archive ends with a header of size 0, which may end the file right
  // after its id and size.
  const Bytes header(header_.data(), got);
  endMark = got >= kIdAndSizeBytes && Le16(header, 0) == kHeaderIdValue && Le16(header, kBasicHeaderSize) == 0;
  return got == kHeaderRecordSize;
}

std::uint64_t ArjObject::EndOfHeader(ArchiveFile& file, std::uint64_t headerStart) {
  // Behind the basic header: its CRC, then the size of the first extended
  // header; each extended header is its data and a CRC, followed by the
  // size of the next, until a size of 0. A short read counts as size 0.
  std::uint64_t sizeField =
      StepFrom(headerStart, {kIdAndSizeBytes, Le16(Bytes(header_), kBasicHeaderSize), kHeaderCrcBytes});
  for (;;) {
    std::uint8_t sizeBytes[kExtHeaderSizeBytes] = {};
    const std::uint16_t extSize =
        file.ReadAt(sizeField, sizeBytes, kExtHeaderSizeBytes) ? Le16(Bytes(sizeBytes), 0) : 0;
    if (extSize == 0) return StepFrom(sizeField, {kExtHeaderSizeBytes});
    sizeField = StepFrom(sizeField, {kExtHeaderSizeBytes, extSize, kHeaderCrcBytes});
  }
}

WalkStep ArjObject::ReadLocalHeader(ArchiveFile& file) {
  bool endMark = false;
  if (!ReadHeaderRecord(file, endMark) || Le16(Bytes(header_), kBasicHeaderSize) == 0) {
    return WalkStep::Ended(endMark);
  }
  // The step covers at least the id, the size, the CRC and the size of the
  // extended headers, so the walk always moves forward.
  const std::uint64_t dataPos = EndOfHeader(file, HeaderPos);
  FillEntry(file, dataPos);
  HeaderPos = StepFrom(dataPos, {Le32(Bytes(header_), kPackedSize)});
  return WalkStep::AnEntry();
}

std::string_view ArjObject::ReadNameAndComment(ArchiveFile& file) {
  // Name and comment follow the first part of the header, however long it
  // is; a short read ends them where it ends.
  const Bytes header(header_);
  const std::uint16_t basicSize = Le16(header, kBasicHeaderSize);
  const std::uint8_t firstSize = Le8(header, kFirstHeaderSize);
  const std::uint32_t nameAndComment = basicSize > firstSize ? basicSize - firstSize : 0;
  file.ReadText(HeaderPos + kIdAndSizeBytes + firstSize, nameAndComment, area_);
  return area_;
}

void ArjObject::FillEntry(ArchiveFile& file, std::uint64_t dataPos) {
  const Bytes header(header_);
  const std::string_view area = ReadNameAndComment(file);
  // A walk that only counts makes the same read and looks at nothing of it.
  if (Counting()) return;
  // What of the name does not fit the name area is cut; only the bytes
  // read are looked at: no zero fill.
  Facts.SetName(AsciizToString(AsBytes(area.substr(0, kNameAreaSize))));
  Facts.OriginalSize = Le32(header, kOrigSize);
  Facts.CompressedSize = Le32(header, kPackedSize);
  Facts.Folder = Le8(header, kFileType) == kFolderType;
  Facts.SetMethod(Le8(header, kMethodCode), kArjMethodNames);
  Facts.SetData(dataPos, Le8(header, kMethodCode) == kStoredMethod);
  Facts.Encrypted = BitsSet(Le8(header, kArjFlags), kGarbledFlag);
  Facts.ContinuesIn = BitsSet(Le8(header, kArjFlags), kContinuesFlag);
  Facts.ContinuedFrom = BitsSet(Le8(header, kArjFlags), kContinuedFlag);
  Facts.SetCrc32(Le32(header, kFileCrc));
  const std::uint8_t host = Le8(header, kHostOS);
  Facts.SetStamp(host == kUnixHost ? StampKind::Unix : StampKind::Dos, Le32(header, kFileDateTime));
  Facts.SecurityMark = SecurityEnvelope ? "-SE" : "";
  TakeMetadata(area, host);
}

void ArjObject::TakeMetadata(std::string_view area, std::uint8_t host) {
  const Bytes header(header_);
  Facts.ClearMetadata();
  Facts.Comment.assign(CommentOf(area));
  Facts.HostSystem = LookupHost(kArjHosts, host);
  Facts.DataEncrypted = (Le8(header, kArjFlags) & kGarbled) != 0;
  if (host == kUnixHost) Facts.UtcTime = Le32(header, kFileDateTime);
  if (Le8(header, kFirstHeaderSize) < kFirstSizeWithAccessMode) return;
  const std::uint16_t accessMode = Le16(header, kFileAccessMode);
  if (host == kUnixHost) {
    Facts.UnixMode = accessMode & kUnixPermissionBits;
  } else if (std::find(std::begin(kDosAttributeHosts), std::end(kDosAttributeHosts), host) !=
             std::end(kDosAttributeHosts)) {
    Facts.Attributes = accessMode;
  }
}

WalkStep ArjObject::First() {
  ArchiveFile file(*this);
  bool endMark = false;
  if (!ReadHeaderRecord(file, endMark)) return WalkStep::Ended(endMark);
  const Bytes mainHeader(header_);
  const std::uint8_t flags = Le8(mainHeader, kArjFlags);
  SecurityEnvelope = std::any_of(std::begin(kSecurityFlags), std::end(kSecurityFlags),
                                 [flags](std::uint16_t mask) { return BitsSet(flags, mask); });
  MinVersion = Le8(mainHeader, kExtractVersion);
  MoreVolumes = BitsSet(flags, kMoreVolumesFlag);
  ArchiveHostSystem = LookupHost(kArjHosts, Le8(mainHeader, kHostOS));
  ArchiveComment.assign(CommentOf(ReadNameAndComment(file)));
  HeaderPos = EndOfHeader(file, HeaderPos);
  return ReadLocalHeader(file);
}

WalkStep ArjObject::Next() {
  ArchiveFile file(*this);
  const WalkStep step = ReadLocalHeader(file);
  if (step.IsEntry()) MinVersion = std::max(MinVersion, Le8(Bytes(header_), kExtractVersion));
  return step;
}

}  // namespace taloris
