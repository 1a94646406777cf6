// SPDX-License-Identifier: BSD-2-Clause
#include "formats/dwc.hpp"

#include "archive/archive_file.hpp"
#include "archive/format.hpp"
#include "archive/walk.hpp"
#include "platform/file.hpp"

namespace taloris {
namespace {

constexpr FormatDefaults kDwcDefaults{"DWC"};

constexpr std::string_view kSignature = "DWC";

// Trailer: the last 27 bytes of the file, the entry count at offset 20.
constexpr std::uint64_t kTrailerSize = 27;
constexpr std::size_t kEntryCount = 20;

// Directory entry; the entries stand in front of the trailer.
constexpr std::uint64_t kEntrySize = 34;
constexpr std::size_t kStoredName = 0;
constexpr std::size_t kNameAreaSize = 13;
constexpr std::size_t kOrigSize = 13;
constexpr std::size_t kTimeStamp = 17;
constexpr std::size_t kPackedSize = 21;
constexpr std::size_t kMethod = 29;
constexpr std::size_t kFileCrc = 32;

// The last 34 bytes of the file end with the trailer.
constexpr std::size_t kTailEntryCount = kEntrySize - kTrailerSize + kEntryCount;

constexpr MethodName kDwcMethodNames[] = {
    {1, "Meth. 1   "},
    {2, "Meth. 2   "},
    {3, "Meth. 3   "},
};

}  // namespace

DwcObject::DwcObject() { ResetTo(kDwcDefaults); }

bool DwcObject::IsThisTypeFile(Bytes /*buffer*/, std::uint32_t /*count*/) {
  ResetTo(kDwcDefaults);
  // The signature lies at the end of the file, which the head need not
  // reach: the file itself is read (read-only, like every open).
  platform::BinaryFile file(Files());
  if (!file.Open(FileName)) return false;
  std::uint8_t head[2] = {};
  SelfExtractor = HasExeSignature(Bytes(head, file.Read(head, sizeof head)));
  const std::uint64_t size = file.Size();
  std::uint8_t tail[3] = {};
  return size >= sizeof tail && file.Seek(size - sizeof tail) && file.Read(tail, sizeof tail) == sizeof tail &&
         AsText(Bytes(tail)) == kSignature;
}

WalkStep DwcObject::First() {
  ArchiveFile file(*this);
  const std::uint64_t size = file.Size();
  // A file too short for one entry and the trailer, or whose directory does
  // not fit in front of its trailer, lists nothing.
  if (size < kEntrySize || !file.ReadAt(size - kEntrySize, record_.data(), kEntrySize)) {
    return WalkStep::Ended(false);
  }
  const std::uint64_t count = Le32(Bytes(record_), kTailEntryCount);
  if (count == 0 || count > (size - kTrailerSize) / kEntrySize) return WalkStep::Ended(false);
  HeaderPos = size - kTrailerSize - kEntrySize * count;
  if (!file.ReadAt(HeaderPos, record_.data(), kEntrySize)) return WalkStep::Ended(false);
  if (!Counting()) FillEntry(Bytes(record_));
  HeaderPos = file.Position();
  return WalkStep::AnEntry();
}

WalkStep DwcObject::Next() {
  ArchiveFile file(*this);
  const std::uint32_t got = file.Seek(HeaderPos) ? file.Read(record_.data(), kEntrySize) : 0;
  // The read after the last entry meets the trailer and reaches the end.
  if (got == 0 || file.Position() >= file.Size()) return WalkStep::Ended(false);
  if (!Counting()) FillEntry(Bytes(record_));
  HeaderPos = file.Position();
  return WalkStep::AnEntry();
}

void DwcObject::FillEntry(Bytes record) {
  Facts.SetName(AsciizToString(record.subspan(kStoredName, kNameAreaSize)));
  Facts.OriginalSize = Le32(record, kOrigSize);
  Facts.CompressedSize = Le32(record, kPackedSize);
  Facts.SetMethod(Le8(record, kMethod), kDwcMethodNames);
  Facts.SetCrc16(Le16(record, kFileCrc));
  Facts.SetStamp(StampKind::Unsupported, Le32(record, kTimeStamp));
  Facts.SecurityMark.Clear();
  // DWC keeps no folders; where an entry's data lies, and which method
  // keeps it as it is, the directory does not tell this reader.
  Facts.SetData(kNoPosition, false);
}

}  // namespace taloris
