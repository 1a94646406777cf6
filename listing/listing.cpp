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

// An entry line, put together as code page 437 bytes and then written in
// one piece. Its fields have bounded lengths (at most 352 bytes in all, a
// UTF-8 name column and 20-digit sizes included), so it always fits; each
// field still checks that it stays inside.
class EntryLineText {
 public:
  void Append(char c) {
    if (length_ < kRoom) text_[length_++] = c;
  }
  // A small short string is copied whole, unused slots included, as one
  // block of fixed size (a few moves, no call); only its length counts.
  template <std::size_t N>
  void Append(const ShortString<N>& text) {
    static_assert(N <= kSlack, "a whole-block copy stays inside the slack");
    std::memcpy(text_ + length_, text.View().data(), N);
    length_ = std::min(length_ + text.Length(), kRoom);
  }
  template <std::size_t N>
  void AppendRight(const ShortString<N>& text, std::size_t width) {
    Pad(text.Length(), width);
    Append(text);
  }
  // Decimal, right-aligned in `width` columns; a longer number is whole.
  void AppendNumber(std::uint64_t value, std::size_t width) {
    const std::size_t count = DecimalDigits(value);
    Pad(count, width);
    if (kRoom - length_ < count) return;
    PutDecimalBefore(text_ + length_ + count, value);
    length_ += count;
  }
  // A field put together in place: room for `size` bytes, or nullptr.
  char* Reserve(std::size_t size) { return kRoom - length_ >= size ? text_ + length_ : nullptr; }
  void Commit(std::size_t size) { length_ += size; }

  std::string_view View() const { return {text_, length_}; }
  std::size_t Length() const { return length_; }

 private:
  // Blanks up to `width` for a text of `length` columns: a run of fixed
  // size, of which only the blanks wanted count.
  void Pad(std::size_t length, std::size_t width) {
    if (length >= width) return;
    if (width - length > kSlack) {
      for (; length < width; ++length) Append(' ');
      return;
    }
    std::memset(text_ + length_, ' ', kSlack);
    length_ = std::min(length_ + (width - length), kRoom);
  }

  // The line never passes kRoom bytes (length_ <= kRoom always); the
  // fixed-size copies and blank runs may write up to kSlack bytes behind
  // its end.
  static constexpr std::size_t kRoom = 512;
  static constexpr std::size_t kSlack = 32;
  char text_[kRoom + kSlack];
  std::size_t length_ = 0;
};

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

// Where the base name of `text` starts: behind its last separator, 0 when
// it has none. Eight bytes at a time from the end, where the byte order
// lets a bit say which byte it is.
std::size_t BaseNameStart(std::string_view text) {
  std::size_t end = text.size();
  if constexpr (std::endian::native == std::endian::little) {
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
bool ShowsAsUtf8(const EntryRecord& entry) { return entry.NameIsUtf8 && IsDisplayableUtf8(entry.Name.View()); }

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
std::size_t PutNameColumn(const EntryRecord& entry, const ProfileTraits& profile, bool utf8, char* out) {
  // '/' separates like '\' and ':'; the base name after the last of them
  // holds none, so it is taken from the name as stored.
  const std::string_view text = entry.Name.View();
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

void PrintArchiveInfo(const CompressorObject& handler, TextOut& out) {
  out.Write("Filename    : ");
  const StrippedName name = StripHostPath(handler.FileName, handler.Traits());
  if (name.utf8) {
    out.WriteUtf8(name.text);
    out.WriteLine();
  } else {
    WriteLine(out, name.text);
  }

  out.Write(std::string_view(&kBranch, 1));
  out.Write(" Compressor: ");
  out.Write(handler.CompressorName);
  if (handler.SelfExtractor) out.Write("  (SelfExtractor)");
  WriteMinVersion(out, handler.MinVersion);
  out.WriteLine();

  const bool hasNote = !handler.ArchiveNote.Empty();
  out.Write(std::string_view(hasNote ? &kBranch : &kLastBranch, 1));
  out.Write(" Platform  : ");
  WriteLine(out, PlatformName(handler));
  if (hasNote) {
    out.Write(std::string_view(&kLastBranch, 1));
    out.Write(" ");
    WriteLine(out, handler.ArchiveNote);
  }

  out.WriteLine();
  WriteLine(out, kHeaderLine);
  WriteLine(out, kUnderLine);
}

void PrintEntryLine(const EntryRecord& entry, const ProfileTraits& profile, TextOut& out) {
  EntryLineText line;
  line.AppendNumber(entry.OriginalSize, kSizeWidth);
  line.Append(' ');
  line.Append(entry.Method);
  line.Append(' ');
  line.AppendNumber(entry.CompressedSize, kSizeWidth);
  line.Append(' ');
  line.AppendRight(entry.DateTime, kDateTimeWidth);
  line.Append(' ');
  line.Append(entry.CRC);
  line.Append(' ');
  const std::size_t nameStart = line.Length();
  const bool utf8 = ShowsAsUtf8(entry);
  if (char* column = line.Reserve(NameColumnText::kCapacity)) line.Commit(PutNameColumn(entry, profile, utf8, column));
  const std::size_t nameEnd = line.Length();
  line.Append(' ');
  line.Append(entry.SecurityMark);
  const std::string_view text = line.View();
  if (utf8) {
    out.Write(text.substr(0, nameStart));
    out.WriteUtf8(text.substr(nameStart, nameEnd - nameStart));
    out.Write(text.substr(nameEnd));
  } else {
    out.Write(text);
  }
  out.WriteLine();
}

void PrintEntry(const CompressorObject& handler, TextOut& out) {
  EntryRecord entry;
  DeriveEntry(handler.Facts, entry);
  PrintEntryLine(entry, handler.Traits(), out);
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
  return NameColumnText(std::string_view(text, PutNameColumn(entry, profile, ShowsAsUtf8(entry), text)));
}

std::string_view StripPath(std::string_view fileName, const ProfileTraits& profile) {
  return StripHostPath(fileName, profile).text;
}

}  // namespace taloris
