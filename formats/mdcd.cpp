// SPDX-License-Identifier: BSD-2-Clause
#include "formats/mdcd.hpp"

#include <algorithm>

#include "archive/archive_file.hpp"
#include "archive/format.hpp"
#include "archive/walk.hpp"

namespace taloris {
namespace {

// Nothing archive-wide is learnt from the headers: the scan reads none.
constexpr FormatDefaults kMdcdDefaults{"MDCD", ID_IBM, ScanReach::Nothing};

constexpr std::string_view kSignature = "MDmd";

constexpr std::size_t kMethod = 24;
constexpr std::size_t kOrigSize = 25;
constexpr std::size_t kPackedSize = 29;
constexpr std::size_t kFileAttr = 33;
constexpr std::size_t kFileDateTime = 35;
constexpr std::size_t kFileCrc = 39;
constexpr std::uint64_t kHeaderSize = 122;
constexpr std::uint16_t kDirectoryAttr = 0x10;
constexpr std::uint8_t kStoredMethod = 0;

// Names are a length byte and their characters, in fields of fixed size.
struct LengthPrefixedField {
  std::size_t offset;
  std::size_t size;
};
constexpr LengthPrefixedField kStoredName{41, 13};
constexpr LengthPrefixedField kPathName{54, 68};

constexpr MethodName kMdcdMethodNames[] = {
    {0, "Stored    "},
    {1, "LZW13     "},
};

// The field's text; a length byte beyond the field is cut to the field.
std::string_view FieldText(Bytes header, LengthPrefixedField field) {
  const std::size_t length = std::min<std::size_t>(Le8(header, field.offset), field.size - 1);
  return AsText(header.subspan(field.offset + 1, length));
}

}  // namespace

MdcdObject::MdcdObject() { ResetTo(kMdcdDefaults); }

bool MdcdObject::IsThisTypeFile(Bytes buffer, std::uint32_t /*count*/) {
  ResetTo(kMdcdDefaults);
  HeaderPos = 0;
  return HasTextAt(buffer, 0, kSignature);
}

WalkStep MdcdObject::ReadHeader() {
  ArchiveFile file(*this);
  if (!file.ReadAt(HeaderPos, header_.data(), kHeaderSize)) {
    // Past the end of the file (data that ran past it) counts as a cut.
    return HeaderPos > file.Size() ? WalkStep::CutAt(HeaderPos) : WalkStep::Ended(false);
  }
  const Bytes header(header_);
  FillEntry(header);
  HeaderPos = StepFrom(HeaderPos, {kHeaderSize, Le32(header, kPackedSize)});
  return WalkStep::AnEntry();
}

void MdcdObject::FillEntry(Bytes header) {
  const std::string_view path = FieldText(header, kPathName);
  Facts.SetName(path);
  Facts.Name.append(FieldText(header, kStoredName));
  Facts.OriginalSize = Le32(header, kOrigSize);
  Facts.CompressedSize = Le32(header, kPackedSize);
  Facts.Directory = BitsSet(Le16(header, kFileAttr), kDirectoryAttr);
  Facts.Folder = Facts.Directory;
  Facts.SetMethod(Le8(header, kMethod), kMdcdMethodNames);
  Facts.SetData(StepFrom(HeaderPos, {kHeaderSize}), Le8(header, kMethod) == kStoredMethod);
  Facts.SetCrc16(Le16(header, kFileCrc));
  Facts.SetStamp(StampKind::Dos, Le32(header, kFileDateTime));
  Facts.SecurityMark.Clear();
}

}  // namespace taloris
