// SPDX-License-Identifier: BSD-2-Clause
#include "listing/entry_record.hpp"

#include <algorithm>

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
  // The listing's name leaves out a folder the format keeps apart; a UTF-8
  // name loses a character that the 127-byte cut would split.
  const std::string_view listed =
      std::string_view(facts.Name).substr(std::min<std::size_t>(facts.ListedFrom, facts.Name.size()));
  entry.Name = facts.NameUtf8Flag ? Utf8CutToBytes(listed, EntryName::kCapacity) : listed;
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
}

}  // namespace taloris
