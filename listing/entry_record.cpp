// SPDX-License-Identifier: BSD-2-Clause
#include "listing/entry_record.hpp"

#include "archive/format.hpp"
#include "archive/text.hpp"

namespace taloris {
namespace {

TimeString StampText(const EntryFacts& facts) {
  switch (facts.Stamp) {
    case StampKind::Dos: return DosDateTimeToString(facts.StampValue);
    case StampKind::Unix: return UnixTimeToString(facts.StampValue);
    case StampKind::Unsupported: break;
  }
  return TimeStampToString(facts.StampValue);
}

}  // namespace

void DeriveEntry(const EntryFacts& facts, EntryRecord& entry) {
  // A UTF-8 name loses a character that the 127-byte cut would split.
  entry.Name = facts.NameUtf8Flag ? Utf8CutToBytes(facts.Name, EntryName::kCapacity) : std::string_view(facts.Name);
  entry.NameIsUtf8 = facts.NameUtf8Flag;
  entry.OriginalSize = facts.OriginalSize;
  entry.CompressedSize = facts.CompressedSize;
  if (facts.Directory) {
    entry.Method = kDirectoryMethod;
  } else {
    entry.Method = facts.Method;  // a copy of the whole small object, no call
  }
  entry.CRC = facts.CrcBits == 16 ? Crc16ToString(static_cast<std::uint16_t>(facts.Crc)) : Crc32ToString(facts.Crc);
  entry.DateTime = StampText(facts);
  entry.SecurityMark = facts.SecurityMark;
  entry.ExtraName = facts.ExtraName;
}

}  // namespace taloris
