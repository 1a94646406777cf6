/*
 * Writes an archive's information block and its entry lines to the platform console, field by
 * field. The block ends with the two heading lines the handler supplies, so it has to be printed
 * before the first entry line. Names are shortened on the way out, by one routine for the
 * archive's own file name and another for the name column, and both consult the current profile.
 * No state is kept here between calls.
 */
#include "archive/listing.hpp"

#include <algorithm>

#include "platform/console.hpp"
#include "platform/profile.hpp"

namespace taloris {
namespace console = platform::console;
namespace {

constexpr std::size_t kSizeWidth = 6;
constexpr std::size_t kDateTimeWidth = 20;
constexpr std::size_t kNameColumnWidth = 16;
constexpr std::size_t kLongNamePartLimit = 40;
constexpr std::size_t kDosNameLimit = 8;
// Counts the dot: a 4-character prefix, 8 of stem and 4 of extension fill the 16-column name field
// exactly.
constexpr std::size_t kDosExtensionLimit = 4;

constexpr char kBranch = '\xC3';      // '├'
constexpr char kLastBranch = '\xC0';  // '└'

void WriteLine(std::string_view text) {
  console::Write(text);
  console::WriteLine();
}

void WriteMinVersion(std::uint8_t minVersion) {
  console::Write(" (MinVersion: ");
  if (minVersion == 0) {
    console::Write("unknown");
  } else {
    console::WriteNumber(minVersion);
  }
  console::Write(")");
}

}  // namespace

void PrintArchiveInfo(const CompressorObject& handler) {
  console::Write("Filename    : ");
  WriteLine(StripPath(handler.FileName));

  console::Write(kBranch);
  console::Write(" Compressor: ");
  console::Write(handler.CompressorName);
  if (handler.SelfExtractor) console::Write("  (SelfExtractor)");
  WriteMinVersion(handler.MinVersion);
  console::WriteLine();

  const bool hasNote = !handler.ArchiveNote.Empty();
  console::Write(hasNote ? kBranch : kLastBranch);
  console::Write(" Platform  : ");
  WriteLine(PlatformName(handler));
  if (hasNote) {
    console::Write(kLastBranch);
    console::Write(' ');
    WriteLine(handler.ArchiveNote);
  }

  console::WriteLine();
  WriteLine(handler.HeaderLine);
  WriteLine(handler.UnderLine);
}

void PrintEntryLine(const EntryRecord& entry) {
  console::WriteNumber(entry.OriginalSize, kSizeWidth);
  console::Write(' ');
  console::Write(entry.Method);
  console::Write(' ');
  console::WriteNumber(entry.CompressedSize, kSizeWidth);
  console::Write(' ');
  console::WriteRight(entry.DateTime, kDateTimeWidth);
  console::Write(' ');
  console::Write(entry.CRC);
  console::Write(' ');
  console::Write(ShortDisplayName(entry));
  console::Write(' ');
  console::Write(entry.SecurityMark);
  console::WriteLine();
}

std::string_view PlatformName(const CompressorObject& handler) {
  switch (handler.Platform) {
    case ID_IBM: return "IBM or compatible";
    case ID_MAC: return "Apple MacIntosh";
    case ID_MULTI: return "Platform independend";
  }
  return "Unknown platform";
}

PlatformID GetPlatform(const CompressorObject& handler) { return handler.Platform; }

EntryName ShortDisplayName(const EntryRecord& entry) {
  EntryName name = entry.Name;
  for (std::size_t i = 0; i < name.Length(); ++i) {
    if (name[i] == '/') name[i] = '\\';
  }
  // A view into the local copy, so `name` must stay unchanged from here on.
  const std::string_view text = name.View();
  const std::size_t lastSeparator = text.find_last_of("\\:");
  const std::size_t baseStart = lastSeparator == std::string_view::npos ? 0 : lastSeparator + 1;
  const std::string_view base = text.substr(baseStart);

  const bool longNames = Profile().longDisplayNames;
  // For `a.tar.gz` the first dot gives `a` and `.tar`, the last gives `a.tar` and `.gz`. Without a
  // dot the stem is the whole base and the extension is empty.
  const std::size_t dot = longNames ? base.rfind('.') : base.find('.');
  const std::string_view stem = base.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : base.substr(dot);
  const std::size_t stemLimit = longNames ? kLongNamePartLimit : kDosNameLimit;
  const std::size_t extensionLimit = longNames ? kLongNamePartLimit : kDosExtensionLimit;

  // Both prefixes are 4 wide, so names line up whether or not a path was dropped. With the DOS
  // limits `dir/readme.txt` becomes `...\readme.txt`, 14 characters, and gets two blanks.
  EntryName result(baseStart > 0 ? "...\\" : "    ");
  result.Append(stem.substr(0, stemLimit));
  result.Append(extension.substr(0, extensionLimit));
  while (result.Length() < kNameColumnWidth) result.Append(' ');
  return result;
}

std::string_view StripPath(std::string_view fileName) {
  // The search starts at the second-to-last character, so a name that ends
  // in a separator keeps it.
  std::string_view name = fileName;
  // Keeps the subtraction below from wrapping, so a lone separator is returned as it is.
  if (fileName.size() >= 2) {
    const std::size_t separator = fileName.find_last_of("/:\\", fileName.size() - 2);
    if (separator != std::string_view::npos) name = fileName.substr(separator + 1);
  }
  const std::uint32_t limit = Profile().stripPathLimit;
  // A limit of 0 means no cut. The result is a view into the caller's text and lives no longer
  // than it.
  return limit != 0 ? name.substr(0, std::min<std::size_t>(name.size(), limit)) : name;
}

}  // namespace taloris
