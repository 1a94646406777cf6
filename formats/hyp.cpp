// SPDX-License-Identifier: BSD-2-Clause
#include "formats/hyp.hpp"

#include "archive/archive_file.hpp"
#include "archive/format.hpp"
#include "archive/walk.hpp"

namespace taloris {
namespace {

// The scan reads the first header only: it names the version.
constexpr FormatDefaults kHypDefaults{"Hyper", ID_IBM, ScanReach::FirstEntry};

// The first header starts with 0x1A and the kind letters: "HP" for a
// compressed entry, "ST" for a stored one.
constexpr std::string_view kCompressedSignature = "\x1AHP";
constexpr std::string_view kStoredSignature = "\x1AST";
constexpr std::string_view kStoredKind = "ST";

constexpr std::size_t kKindLetters = 1;
constexpr std::size_t kVersionByte = 3;
constexpr std::size_t kPackedSize = 4;
constexpr std::size_t kOrigSize = 8;
constexpr std::size_t kFileTime = 12;
constexpr std::size_t kFileDate = 14;
constexpr std::size_t kFileCrc = 16;
constexpr std::size_t kFileAttr = 20;
constexpr std::size_t kNameLength = 21;
constexpr std::size_t kStoredName = 22;
constexpr std::size_t kFixedSize = 22;
constexpr std::uint8_t kDirectoryAttr = 0x10;

constexpr std::string_view kStoredMethod = "Stored    ";
constexpr std::string_view kCompressedMethod = "Compressed";
constexpr std::string_view kNamePrefix = "Hyper ";


}  // namespace

HypObject::HypObject() { ResetTo(kHypDefaults); }

bool HypObject::IsThisTypeFile(Bytes buffer, std::uint32_t /*count*/) {
  ResetTo(kHypDefaults);
  HeaderPos = 0;
  return HasTextAt(buffer, 0, kCompressedSignature) || HasTextAt(buffer, 0, kStoredSignature);
}

WalkStep HypObject::ReadHeader() {
  ArchiveFile file(*this);
  const std::uint32_t got = file.Seek(HeaderPos) ? file.Read(header_.data(), header_.size()) : 0;
  const Bytes header(header_.data(), got);
  if (!HasBytes(header, 0, kFixedSize) || !HasBytes(header, kStoredName, Le8(header, kNameLength))) {
    // Nothing more at the very end of the file is the walk's normal end.
    return got > 0 || HeaderPos != file.Size() ? WalkStep::CutAt(HeaderPos) : WalkStep::Ended(false);
  }
  FillEntry(header);
  HeaderPos = StepFrom(HeaderPos, {kFixedSize, Le8(header, kNameLength), Le32(header, kPackedSize)});
  return WalkStep::AnEntry();
}

void HypObject::FillEntry(Bytes header) {
  const Bytes name = header.subspan(kStoredName, Le8(header, kNameLength));
  Facts.SetName(AsText(name));
  Facts.OriginalSize = Le32(header, kOrigSize);
  Facts.CompressedSize = Le32(header, kPackedSize);
  Facts.Directory = BitsSet(Le8(header, kFileAttr), kDirectoryAttr);
  Facts.Folder = Facts.Directory;
  // The method is the kind letters, "ST" (stored) or "HP".
  Facts.MethodCode = Le16(header, kKindLetters);
  const bool stored = AsText(header.subspan(kKindLetters, kStoredKind.size())) == kStoredKind;
  Facts.Method = stored ? kStoredMethod : kCompressedMethod;
  Facts.SetData(StepFrom(HeaderPos, {kFixedSize, name.size()}), stored);
  Facts.SetCrc32(Le32(header, kFileCrc));
  Facts.SetStamp(StampKind::Dos, (std::uint32_t{Le16(header, kFileDate)} << 16) | Le16(header, kFileTime));
  Facts.SecurityMark.Clear();
}

WalkStep HypObject::First() {
  const WalkStep step = ReadHeader();
  if (!step.IsEntry()) return step;
  const Bytes header(header_);
  // "Hyper 2.6" from version byte 0x26: major and minor nibble.
  CompressorName = kNamePrefix;
  const auto digits = WordToHex(static_cast<std::uint16_t>(Le8(header, kVersionByte) << 8));
  CompressorName.Append(digits[0]);
  CompressorName.Append('.');
  CompressorName.Append(digits[1]);
  return step;
}

WalkStep HypObject::Next() { return ReadHeader(); }

}  // namespace taloris
