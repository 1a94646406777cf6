// SPDX-License-Identifier: BSD-2-Clause
#include "listing/entry_record.hpp"

#include <algorithm>

#include "archive/format.hpp"
#include "archive/text.hpp"

namespace taloris {
namespace {

const NameString kDirectoryMethodText(kDirectoryMethod);

}  // namespace

std::string_view RecordName(const EntryFacts& facts) {
  // The listing's name leaves out a folder the format keeps apart; a UTF-8
  // name loses a character that the 127-byte cut would split.
  const std::string_view listed =
      std::string_view(facts.Name).substr(std::min<std::size_t>(facts.ListedFrom, facts.Name.size()));
  if (facts.NameUtf8Flag) return Utf8CutToBytes(listed, EntryName::kCapacity);
  return listed.substr(0, EntryName::kCapacity);
}

const NameString& MethodText(const EntryFacts& facts) { return facts.Directory ? kDirectoryMethodText : facts.Method; }

CRCString CrcText(const EntryFacts& facts) {
  // A kind that stores no checksum (TAR, 7z as libarchive reads it) shows none.
  if (facts.CrcBits == 0) return CRCString("        ");
  return facts.CrcBits == 16 ? Crc16ToString(static_cast<std::uint16_t>(facts.Crc)) : Crc32ToString(facts.Crc);
}

TimeString StampText(const EntryFacts& facts) {
  switch (facts.Stamp) {
    case StampKind::Dos: return DosDateTimeToString(facts.StampValue);
    case StampKind::Unix: return UnixTimeToString(facts.StampValue);
    case StampKind::Unsupported: break;
  }
  return TimeStampToString(facts.StampValue);
}

void DeriveEntry(const EntryFacts& facts, EntryRecord& entry) {
  entry.Name = RecordName(facts);
  entry.NameIsUtf8 = facts.NameUtf8Flag;
  entry.OriginalSize = facts.OriginalSize;
  entry.CompressedSize = facts.CompressedSize;
  entry.Method = MethodText(facts);  // a copy of the whole small object, no call
  entry.CRC = CrcText(facts);
  entry.DateTime = StampText(facts);
  entry.SecurityMark = facts.SecurityMark;
}

}  // namespace taloris
