// SPDX-License-Identifier: BSD-2-Clause
#include "formats/arc.hpp"

#include "archive/archive_file.hpp"
#include "archive/format.hpp"
#include "archive/walk.hpp"

namespace taloris {
namespace {

constexpr FormatDefaults kArcDefaults{"ARC/PAK/ARC7"};

constexpr std::uint8_t kMarker = 0x1A;
// The self-extractor's own text ends "it?", then a NUL, then the first
// header's marker.
constexpr std::string_view kSelfExtractorSignature{"it?\0\x1A", 5};
constexpr std::uint32_t kMarkerInSignature = 4;
constexpr SearchWindow kSelfExtractorWindow{8400, 9000};

// The two header kinds that start HYP archives, also behind 0x1A; they are
// the HYP reader's.
constexpr std::string_view kHypKinds[] = {"HP", "ST"};

// Entry header: 29 bytes, except for method 1, the first ARC's stored
// form, whose header ends before OrigSize.
constexpr std::uint32_t kHeaderSize = 29;
constexpr std::uint32_t kOldStoredHeaderSize = 25;
constexpr std::uint8_t kOldStored = 1;
constexpr std::uint8_t kStored = 2;
constexpr std::size_t kMethodCode = 1;
constexpr std::size_t kStoredName = 2;
constexpr std::size_t kStoredNameSize = 13;
constexpr std::size_t kPackedSize = 15;
constexpr std::size_t kFileDate = 19;
constexpr std::size_t kFileTime = 21;
constexpr std::size_t kFileCrc = 23;
constexpr std::size_t kOrigSize = 25;

constexpr std::uint8_t kEndOfArchive = 0;

// Method 9 is squashing; its text keeps the listing's established spelling.
constexpr MethodName kArcMethodNames[] = {
    {1, "Stored    "},  {2, "Stored    "},  {3, "Packed    "},  {4, "Squeezed  "},
    {5, "Crunched  "},  {6, "Crunched  "},  {7, "Crunched  "},  {8, "Crunched  "},
    {9, "Squased   "},  {10, "Crushed   "}, {11, "Distill   "},
};

// Methods that only one of the related archivers writes, and the name the
// archive gets from them; the last such entry in the archive decides.
struct KindByMethod {
  std::uint8_t method;
  std::string_view name;
};
constexpr KindByMethod kKindsByMethod[] = {{10, "PAK"}, {11, "ARC7"}};

}  // namespace

ArcObject::ArcObject() { ResetTo(kArcDefaults); }

bool ArcObject::IsThisTypeFile(Bytes buffer, std::uint32_t count) {
  ResetTo(kArcDefaults);
  std::uint32_t position = 0;
  if (HasExeSignature(buffer) &&
      FindSignature(buffer, count, kSelfExtractorWindow, kSelfExtractorSignature, position)) {
    SelfExtractor = true;
    HeaderPos = position + kMarkerInSignature;
    return true;
  }
  HeaderPos = 0;
  if (Le8(buffer, 0) != kMarker) return false;
  for (const std::string_view kind : kHypKinds) {
    if (HasTextAt(buffer, 1, kind)) return false;
  }
  return true;
}

WalkStep ArcObject::ReadHeader() {
  ArchiveFile file(*this);
  // A failed seek leaves the read empty.
  file.Seek(HeaderPos);
  const std::uint32_t got = file.Read(header_.data(), kHeaderSize);
  const std::uint8_t method = got >= 2 ? header_[kMethodCode] : kEndOfArchive;
  const std::uint32_t headerSize = method == kOldStored ? kOldStoredHeaderSize : kHeaderSize;
  // The end marker needs only its first two bytes; any other header cut
  // short by the end of the file ends the walk too, and yields nothing.
  if (method == kEndOfArchive || got < headerSize) {
    if (method == kEndOfArchive && got >= 2) return WalkStep::Ended(true);
    return got > 0 ? WalkStep::CutAt(HeaderPos) : WalkStep::Ended(false);
  }
  const Bytes header(header_.data(), headerSize);
  // A walk that only counts looks at nothing of the entry.
  if (!Counting()) FillEntry(header);
  for (const KindByMethod& kind : kKindsByMethod) {
    if (kind.method == method) CompressorName = kind.name;
  }
  // Each step covers at least the header, so the walk always moves on; a
  // size that runs past every position makes the next read come back empty.
  HeaderPos = StepFrom(HeaderPos, {headerSize, Le32(header, kPackedSize)});
  return WalkStep::AnEntry();
}

void ArcObject::FillEntry(Bytes header) {
  Facts.SetName(AsciizToString(header.subspan(kStoredName, kStoredNameSize)));
  Facts.CompressedSize = Le32(header, kPackedSize);
  // A method-1 header holds no OrigSize: stored data is its own size.
  Facts.OriginalSize = Le8(header, kMethodCode) == kOldStored ? Le32(header, kPackedSize) : Le32(header, kOrigSize);
  Facts.SetMethod(Le8(header, kMethodCode), kArcMethodNames);
  // ARC keeps no folders: every entry is a file.
  const std::uint8_t method = Le8(header, kMethodCode);
  Facts.SetData(StepFrom(HeaderPos, {header.size()}), method == kOldStored || method == kStored);
  Facts.SetCrc16(Le16(header, kFileCrc));
  Facts.SetStamp(StampKind::Dos, (std::uint32_t{Le16(header, kFileDate)} << 16) | Le16(header, kFileTime));
  Facts.SecurityMark.Clear();
}

}  // namespace taloris
