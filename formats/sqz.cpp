// SPDX-License-Identifier: BSD-2-Clause
#include "formats/sqz.hpp"

#include <algorithm>

#include "archive/archive_file.hpp"
#include "archive/format.hpp"
#include "archive/walk.hpp"

namespace taloris {
namespace {

constexpr FormatDefaults kSqzDefaults{"Squeeze"};

constexpr std::string_view kSignature = "HLSQZ";
constexpr SearchWindow kSelfExtractorWindow{20550, 25000};

// Archive header.
constexpr std::uint64_t kArchiveHeaderSize = 8;
constexpr std::size_t kArchiveFlags = 7;
constexpr std::uint16_t kSecurityEnvelopeFlag = 4;
constexpr std::uint16_t kEncryptedFlag = 8;

// The first byte of every record says what it is: 0 ends the archive,
// 1..18 are blocks, anything larger is a file header of that length.
constexpr std::size_t kRecordKind = 0;
constexpr std::uint8_t kEndRecord = 0;
constexpr std::uint8_t kLastBlockKind = 18;
constexpr std::uint8_t kVolumeLabelKind = 5;

// Block: kind, 16-bit data size, data.
constexpr std::size_t kBlockSize = 1;
constexpr std::uint64_t kBlockHeadSize = 3;
// A volume label's text follows 9 data bytes that are not read.
constexpr std::size_t kLabelSkip = 9;
constexpr std::size_t kLabelText = kBlockHeadSize + kLabelSkip;
constexpr std::string_view kLabelPrefix = "Vol. Label: ";

// File header of length N: N + 2 bytes, the name filling the last N - 18.
constexpr std::size_t kMethod = 2;
constexpr std::size_t kPackedSize = 3;
constexpr std::size_t kOrigSize = 7;
constexpr std::size_t kFileDateTime = 11;
constexpr std::size_t kFileAttr = 15;
constexpr std::size_t kFileCrc = 16;
constexpr std::size_t kStoredName = 20;
constexpr std::size_t kHeaderExtra = 2;
constexpr std::uint8_t kDirectoryAttr = 0x10;
constexpr std::uint8_t kStoredMethod = 0;

constexpr MethodName kSqzMethodNames[] = {
    {0, "Stored    "}, {1, "Meth. 1   "}, {2, "Meth. 2   "}, {3, "Meth. 3   "}, {4, "Meth. 4   "},
};

}  // namespace

SqzObject::SqzObject() { ResetTo(kSqzDefaults); }

bool SqzObject::IsThisTypeFile(Bytes buffer, std::uint32_t count) {
  ResetTo(kSqzDefaults);
  return AcceptSignature(buffer, count, kSelfExtractorWindow, kSignature);
}

WalkStep SqzObject::First() {
  ArchiveFile file(*this);
  const std::uint32_t got = file.Seek(HeaderPos) ? file.Read(record_.data(), kArchiveHeaderSize) : 0;
  const std::uint8_t flags = Le8(Bytes(record_.data(), got), kArchiveFlags);
  SecurityEnvelope = BitsSet(flags, kSecurityEnvelopeFlag);
  Encrypted = BitsSet(flags, kEncryptedFlag);
  HeaderPos = StepFrom(HeaderPos, {kArchiveHeaderSize});
  return WalkRecords(file);
}

WalkStep SqzObject::Next() {
  ArchiveFile file(*this);
  return WalkRecords(file);
}

WalkStep SqzObject::WalkRecords(ArchiveFile& file) {
  for (;;) {
    const std::uint32_t got = file.Seek(HeaderPos) ? file.Read(record_.data(), record_.size()) : 0;
    const Bytes record(record_.data(), got);
    if (got == 0 || record[kRecordKind] == kEndRecord) return WalkStep::Ended(got > 0);
    const std::uint8_t kind = record[kRecordKind];
    if (kind <= kLastBlockKind) {
      if (!TakeBlock(record)) return WalkStep::Ended(false);
      continue;
    }
    // A file header cut short by the end of the file ends a truncated
    // archive; nothing is taken from it.
    if (!HasBytes(record, 0, std::size_t{kind} + kHeaderExtra)) return WalkStep::CutAt(HeaderPos);
    // A walk that only counts looks at nothing of the entry.
    if (!Counting()) FillEntry(record, kind);
    HeaderPos = StepFrom(HeaderPos, {std::uint64_t{kind}, kHeaderExtra, Le32(record, kPackedSize)});
    return WalkStep::AnEntry();
  }
}

bool SqzObject::TakeBlock(Bytes record) {
  if (!HasBytes(record, 0, kBlockHeadSize)) return false;
  const std::uint16_t dataSize = Le16(record, kBlockSize);
  if (record[kRecordKind] == kVolumeLabelKind) {
    // A label block too short for its text, or cut short by the end of the
    // file, shows the label bytes that are there.
    const std::size_t wanted = dataSize > kLabelSkip ? dataSize - kLabelSkip : 0;
    const std::size_t present = record.size() > kLabelText ? record.size() - kLabelText : 0;
    ArchiveNote = kLabelPrefix;
    ArchiveNote.Append(AsText(record.subspan(std::min(kLabelText, record.size()), std::min(wanted, present))));
  }
  HeaderPos = StepFrom(HeaderPos, {kBlockHeadSize, dataSize});
  return true;
}

void SqzObject::FillEntry(Bytes record, std::uint8_t headerLength) {
  Facts.SetName(AsText(record.subspan(kStoredName, std::size_t{headerLength} + kHeaderExtra - kStoredName)));
  Facts.OriginalSize = Le32(record, kOrigSize);
  Facts.CompressedSize = Le32(record, kPackedSize);
  Facts.SetCrc32(Le32(record, kFileCrc));
  Facts.SetStamp(StampKind::Dos, Le32(record, kFileDateTime));
  Facts.Directory = BitsSet(Le8(record, kFileAttr), kDirectoryAttr);
  Facts.Folder = Facts.Directory;
  Facts.SetMethod(Le8(record, kMethod), kSqzMethodNames);
  Facts.SetData(StepFrom(HeaderPos, {std::uint64_t{headerLength}, kHeaderExtra}), Le8(record, kMethod) == kStoredMethod);
  Facts.SecurityMark = SecurityEnvelope ? "-SE" : "";
}

}  // namespace taloris
