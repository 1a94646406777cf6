// SPDX-License-Identifier: BSD-2-Clause
#include "listing/listing.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "archive/format.hpp"
#include "archive/text.hpp"
#include "platform/console.hpp"
#include "platform/decimal.hpp"

namespace taloris {
namespace {

constexpr std::size_t kSizeWidth = 6;
constexpr std::size_t kDateTimeWidth = 20;
constexpr std::size_t kNameColumnWidth = 16;
constexpr std::size_t kLongNamePartLimit = 40;
constexpr std::size_t kDosNameLimit = 8;
constexpr std::size_t kDosExtensionLimit = 4;
constexpr std::size_t kPrefixLength = 4;  // "...\" or four blanks

constexpr std::string_view kHeaderLine =
    "Orig   Methode    Comp   Time     Date        CRC      Name             Sec";

// Runs of 0xCD, the double horizontal line, under each column.
constexpr std::size_t kColumnWidths[] = {6, 10, 6, 8, 11, 8, 16, 3};
constexpr std::size_t kUnderLineLength = [] {
  std::size_t length = 0;
  for (const std::size_t width : kColumnWidths) length += width + 1;
  return length - 1;
}();
constexpr std::array<char, kUnderLineLength> kUnderLineText = [] {
  std::array<char, kUnderLineLength> line{};
  std::size_t at = 0;
  for (const std::size_t width : kColumnWidths) {
    if (at > 0) line[at++] = ' ';
    for (std::size_t i = 0; i < width; ++i) line[at++] = '\xCD';
  }
  return line;
}();
constexpr std::string_view kUnderLine(kUnderLineText.data(), kUnderLineText.size());

// Name separators: '/' as well as '\' and ':'.
constexpr std::array<bool, 256> BuildSeparators() {
  std::array<bool, 256> separators{};
  separators['/'] = separators['\\'] = separators[':'] = true;
  return separators;
}

constexpr std::array<bool, 256> kNameSeparators = BuildSeparators();

bool IsNameSeparator(char c) { return kNameSeparators[static_cast<std::uint8_t>(c)]; }

// The high bit of each byte of `word` that equals `c`, exactly (no borrow
// runs from one byte into the next).
constexpr std::uint64_t BytesEqual(std::uint64_t word, char c) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
  const std::uint64_t x = word ^ (0x0101010101010101 * static_cast<std::uint8_t>(c));
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// Sixteen bytes as a vector of the compiler's (GCC and Clang).
using ByteLanes = char __attribute__((vector_size(16)));

// Where the base name of `text` starts: behind its last separator, 0 when
// it has none. Sixteen, then eight bytes at a time from the end, where the
// byte order lets a bit say which byte it is.
std::size_t BaseNameStart(std::string_view text) {
  std::size_t end = text.size();
  if constexpr (std::endian::native == std::endian::little) {
    for (; end >= sizeof(ByteLanes); end -= sizeof(ByteLanes)) {
      ByteLanes lanes;
      std::memcpy(&lanes, text.data() + end - sizeof lanes, sizeof lanes);
      const auto separators = (lanes == '/') | (lanes == '\\') | (lanes == ':');
      std::uint64_t halves[2];  // every byte 0xFF where a separator is, 0 elsewhere
      static_assert(sizeof separators == sizeof halves);
      std::memcpy(halves, &separators, sizeof halves);
      if (halves[1] != 0) return end - 8 + static_cast<std::size_t>(std::bit_width(halves[1])) / 8;
      if (halves[0] != 0) return end - 16 + static_cast<std::size_t>(std::bit_width(halves[0])) / 8;
    }
    for (; end >= 8; end -= 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + end - 8, 8);
      const std::uint64_t hits = BytesEqual(word, '/') | BytesEqual(word, '\\') | BytesEqual(word, ':');
      if (hits != 0) return end - 8 + static_cast<std::size_t>(std::bit_width(hits)) / 8;
    }
  }
  while (end > 0 && !IsNameSeparator(text[end - 1])) --end;
  return end;
}

constexpr char kBranch = '\xC3';      // '├'
constexpr char kLastBranch = '\xC0';  // '└'

void WriteLine(TextOut& out, std::string_view text) {
  out.Write(text);
  out.WriteLine();
}

// A ZIP name flagged UTF-8 that qualifies (checked again here, so that a
// caller's record cannot send anything else through as it is).
bool ShowsAsUtf8(std::string_view name, bool flagged) { return flagged && IsDisplayableUtf8(name); }

// The host file name as the Filename line shows it: without its drive and
// directory parts, cut to the build's limit, and whether it is UTF-8. The
// cut counts characters for a name that qualifies as UTF-8 as a whole.
struct StrippedName {
  std::string_view text;
  bool utf8;
};

StrippedName StripHostPath(std::string_view fileName, const ProfileTraits& profile) {
  // The search starts at the second-to-last character, so a name that ends
  // in a separator keeps it.
  std::string_view name = fileName;
  if (fileName.size() >= 2) {
    const std::size_t separator = fileName.find_last_of("/:\\", fileName.size() - 2);
    if (separator != std::string_view::npos) name = fileName.substr(separator + 1);
  }
  const bool utf8 = IsDisplayableUtf8(name);
  const std::uint32_t limit = profile.stripPathLimit;
  if (limit == 0) return {name, utf8};
  if (utf8) return {Utf8Prefix(name, limit), true};
  return {name.substr(0, std::min<std::size_t>(name.size(), limit)), false};
}

void WriteMinVersion(TextOut& out, std::uint8_t minVersion) {
  out.Write(" (MinVersion: ");
  if (minVersion == 0) {
    out.Write("unknown");
  } else {
    char digits[3];
    const char* first = PutDecimalBefore(digits + sizeof digits, minVersion);
    out.Write(std::string_view(first, static_cast<std::size_t>(digits + sizeof digits - first)));
  }
  out.Write(")");
}

// The name column of ShortDisplayName, put together at `out`, which has
// room for NameColumnText::kCapacity bytes; returns its length. `utf8`:
// the name is shown as UTF-8 (ShowsAsUtf8).
std::size_t PutNameColumn(std::string_view text, const ProfileTraits& profile, bool utf8, char* out) {
  // '/' separates like '\' and ':'; the base name after the last of them
  // holds none, so it is taken from the name as stored.
  const std::size_t baseStart = BaseNameStart(text);
  const std::string_view base = text.substr(baseStart);

  const bool longNames = profile.longDisplayNames;
  const std::size_t dot = longNames ? base.rfind('.') : base.find('.');
  const std::string_view stem = base.substr(0, dot);
  const std::string_view extension = base.substr(std::min(dot, base.size()));
  const std::size_t stemLimit = longNames ? kLongNamePartLimit : kDosNameLimit;
  const std::size_t extensionLimit = longNames ? kLongNamePartLimit : kDosExtensionLimit;

  // A UTF-8 name is cut and padded by characters, and its parts may take
  // up to the whole name's bytes.
  static_assert(kPrefixLength + EntryName::kCapacity + kNameColumnWidth <= NameColumnText::kCapacity);
  static_assert(kPrefixLength + 2 * kLongNamePartLimit <= NameColumnText::kCapacity);
  std::memcpy(out, baseStart > 0 ? "...\\" : "    ", kPrefixLength);
  std::size_t length = kPrefixLength;
  std::size_t columns = kPrefixLength;
  const auto keep = [utf8](std::string_view part, std::size_t limit) {
    return utf8 ? Utf8Prefix(part, limit) : part.substr(0, std::min(part.size(), limit));
  };
  const std::string_view keptStem = keep(stem, stemLimit);
  const std::string_view keptExtension = keep(extension, extensionLimit);
  // A whole stem and the extension lie side by side: one copy.
  if (keptStem.size() == stem.size()) {
    std::memcpy(out + length, keptStem.data(), keptStem.size() + keptExtension.size());
  } else {
    std::memcpy(out + length, keptStem.data(), keptStem.size());
    std::memcpy(out + length + keptStem.size(), keptExtension.data(), keptExtension.size());
  }
  length += keptStem.size() + keptExtension.size();
  columns += utf8 ? Utf8Length(keptStem) + Utf8Length(keptExtension) : keptStem.size() + keptExtension.size();
  if (columns < kNameColumnWidth) {
    std::memset(out + length, ' ', kNameColumnWidth - columns);
    length += kNameColumnWidth - columns;
  }
  return length;
}

}  // namespace

void StringOut::Write(std::string_view cp437) {
  const std::size_t start = text_.size();
  text_.resize(start + platform::console::kLongestGlyph * cp437.size());
  const std::size_t length = platform::console::EncodeGlyphs(cp437, text_.data() + start);
  text_.resize(start + length);
}

ArchiveInfo ArchiveInfoOf(const CompressorObject& handler) {
  return {handler.FileName,         handler.CompressorName.View(), handler.SelfExtractor, handler.MinVersion,
          handler.ArchiveNote.View(), handler.Platform};
}

void PrintArchiveInfo(const CompressorObject& handler, TextOut& out) {
  PrintArchiveInfo(ArchiveInfoOf(handler), handler.Traits(), out);
}

void PrintArchiveInfo(const ArchiveInfo& info, const ProfileTraits& profile, TextOut& out) {
  out.Write("Filename    : ");
  const StrippedName name = StripHostPath(info.fileName, profile);
  if (name.utf8) {
    out.WriteUtf8(name.text);
    out.WriteLine();
  } else {
    WriteLine(out, name.text);
  }

  out.Write(std::string_view(&kBranch, 1));
  out.Write(" Compressor: ");
  out.Write(info.compressor);
  if (info.selfExtractor) out.Write("  (SelfExtractor)");
  WriteMinVersion(out, info.minVersion);
  out.WriteLine();

  const bool hasNote = !info.note.empty();
  out.Write(std::string_view(hasNote ? &kBranch : &kLastBranch, 1));
  out.Write(" Platform  : ");
  WriteLine(out, PlatformName(info.platform));
  if (hasNote) {
    out.Write(std::string_view(&kLastBranch, 1));
    out.Write(" ");
    WriteLine(out, info.note);
  }

  out.WriteLine();
  WriteLine(out, kHeaderLine);
  WriteLine(out, kUnderLine);
}

namespace {

// The texts of one entry line, from a record or straight from the facts
// (`facts`: the date-time and CRC fields are written from its stamp and
// CRC, and `dateTime` and `crc` are not looked at).
struct EntryLineFields {
  std::string_view name;  // cut to 127 bytes
  bool nameFlaggedUtf8;
  std::uint64_t originalSize;
  std::uint64_t compressedSize;
  const NameString& method;
  const EntryFacts* facts;
  const TimeString* dateTime;
  const CRCString* crc;
  const SecurityString& securityMark;
};

// Every field of an entry line has a bounded length: two sizes of at most
// 20 digits, a method, a date-time text right-aligned in 20 columns, a CRC,
// the name column and the security mark, each with its blank. The line is
// put together in one area of that size, with room behind it for the
// fixed-size copies below.
constexpr std::size_t kLineRoom = 2 * (kMaxDecimalDigits + 1) + (NameString::kCapacity + 1) +
                                  (TimeString::kCapacity + 1) + (CRCString::kCapacity + 1) +
                                  NameColumnText::kCapacity + (1 + SecurityString::kCapacity);
constexpr std::size_t kLineSlack = 32;
static_assert(kDateTimeWidth == TimeString::kCapacity && kDateTimeWidth <= kLineSlack);

// A short string copied whole, unused slots included, as one block of
// fixed size (a few moves, no call); returns the end of its text.
template <std::size_t N>
char* PutWhole(char* out, const ShortString<N>& text) {
  static_assert(N <= kLineSlack, "a whole-block copy stays inside the slack");
  std::memcpy(out, text.View().data(), N);
  return out + text.Length();
}

// A size right-aligned in kSizeWidth columns; a longer one whole.
char* PutSize(char* out, std::uint64_t value) {
  static_assert(kSizeWidth == 6);
  if (value < 1000000) {
    std::memset(out, ' ', kSizeWidth);
    PutDecimalBefore(out + kSizeWidth, value);
    return out + kSizeWidth;
  }
  const std::size_t count = DecimalDigits(value);
  PutDecimalBefore(out + count, value);
  return out + count;
}

// A date-time text right-aligned in its column.
char* PutDateTimeText(char* out, const TimeString& text) {
  const std::size_t blanks = kDateTimeWidth - text.Length();
  std::memset(out, ' ', blanks);
  return PutWhole(out + blanks, text);
}

char* PutDateTime(char* out, const EntryLineFields& entry) {
  if (entry.facts == nullptr) return PutDateTimeText(out, *entry.dateTime);
  if (entry.facts->Stamp == StampKind::Dos) return PutDosDateTime(out, entry.facts->StampValue);
  return PutDateTimeText(out, StampText(*entry.facts));
}

char* PutCrc(char* out, const EntryLineFields& entry) {
  if (entry.facts == nullptr) return PutWhole(out, *entry.crc);
  const EntryFacts& facts = *entry.facts;
  if (facts.CrcBits == 0) return PutWhole(out, CrcText(facts));
  return facts.CrcBits == 16 ? PutCrc16Text(out, static_cast<std::uint16_t>(facts.Crc))
                             : PutCrc32Text(out, facts.Crc);
}

void PutEntryLine(const EntryLineFields& entry, const ProfileTraits& profile, TextOut& out) {
  // The line is put together where the output keeps it, and a plain line
  // stays there; a line end follows it.
  static_assert(kLineRoom + kLineSlack < TextOut::kLineAreaSize);
  char* const text = out.LineArea();
  char* end = PutSize(text, entry.originalSize);
  *end++ = ' ';
  end = PutWhole(end, entry.method);
  *end++ = ' ';
  end = PutSize(end, entry.compressedSize);
  *end++ = ' ';
  end = PutDateTime(end, entry);
  *end++ = ' ';
  end = PutCrc(end, entry);
  *end++ = ' ';
  const std::size_t nameStart = static_cast<std::size_t>(end - text);
  const bool utf8 = ShowsAsUtf8(entry.name, entry.nameFlaggedUtf8);
  end += PutNameColumn(entry.name, profile, utf8, end);
  const std::size_t nameEnd = static_cast<std::size_t>(end - text);
  *end++ = ' ';
  end = PutWhole(end, entry.securityMark);
  const std::size_t length = static_cast<std::size_t>(end - text);
  if (!utf8 && platform::console::IsPlainAscii(std::string_view(text, length))) {
    out.CommitPlainLine(length);
    return;
  }
  // The writes below may reuse the line area: the line leaves it first.
  char moved[kLineRoom];
  std::memcpy(moved, text, length);
  const std::string_view line(moved, length);
  if (utf8) {
    out.Write(line.substr(0, nameStart));
    out.WriteUtf8(line.substr(nameStart, nameEnd - nameStart));
    out.Write(line.substr(nameEnd));
    out.WriteLine();
  } else {
    out.Write(line);
    out.WriteLine();
  }
}

}  // namespace

void PrintEntryLine(const EntryRecord& entry, const ProfileTraits& profile, TextOut& out) {
  PutEntryLine({entry.Name.View(), entry.NameIsUtf8, entry.OriginalSize, entry.CompressedSize, entry.Method, nullptr,
                &entry.DateTime, &entry.CRC, entry.SecurityMark},
               profile, out);
}

// Straight from the facts: no record is filled on the way.
void PrintEntry(const CompressorObject& handler, TextOut& out) {
  const EntryFacts& facts = handler.Facts;
  PutEntryLine({RecordName(facts), facts.NameUtf8Flag, facts.OriginalSize, facts.CompressedSize, MethodText(facts),
                &facts, nullptr, nullptr, facts.SecurityMark},
               handler.Traits(), out);
}

std::string_view PlatformName(PlatformID platform) {
  switch (platform) {
    case ID_IBM: return "IBM or compatible";
    case ID_MAC: return "Apple MacIntosh";
    case ID_MULTI: return "Platform independend";
  }
  return "Unknown platform";
}

std::string_view PlatformName(const CompressorObject& handler) { return PlatformName(handler.Platform); }

PlatformID GetPlatform(const CompressorObject& handler) { return handler.Platform; }

NameColumnText ShortDisplayName(const EntryRecord& entry, const ProfileTraits& profile) {
  char text[NameColumnText::kCapacity];
  const std::string_view name = entry.Name.View();
  return NameColumnText(std::string_view(text, PutNameColumn(name, profile, ShowsAsUtf8(name, entry.NameIsUtf8), text)));
}

std::string_view StripPath(std::string_view fileName, const ProfileTraits& profile) {
  return StripHostPath(fileName, profile).text;
}

}  // namespace taloris
