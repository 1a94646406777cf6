// SPDX-License-Identifier: BSD-2-Clause
// taloris-entries: detects one archive and prints one line per entry, its
// fields separated by tabs, through the TALORIS API alone (no listing
// output). It shows how a caller drives a handler:
//
//   taloris-entries [--os2] ARCHIVE
//
// Fields: name, original size, compressed size, method, CRC, date and time,
// security mark. Names are shown as UTF-8; a tab or line end stored in a
// name shows as its code page 437 glyph, so every entry stays on one line.
// Exit status: 0 for an archive, 1 when no reader takes the file, 2 for a
// wrong command line.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include <taloris/taloris.hpp>

namespace {

// Code page 437 text as UTF-8, the way the listing shows it.
std::string ToUtf8(std::string_view cp437) {
  std::string text;
  for (const char c : cp437) text += taloris::platform::console::Glyph(static_cast<std::uint8_t>(c));
  return text;
}

// Method and CRC texts are padded to their column widths; a field of our
// own needs no padding.
std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void PrintEntry(const taloris::EntryRecord& entry) {
  std::printf("%s\t%llu\t%llu\t%s\t%s\t%s\t%s\n", ToUtf8(entry.Name).c_str(),
              static_cast<unsigned long long>(entry.OriginalSize),
              static_cast<unsigned long long>(entry.CompressedSize),
              ToUtf8(Trimmed(entry.Method)).c_str(), ToUtf8(Trimmed(entry.CRC)).c_str(),
              ToUtf8(Trimmed(entry.DateTime)).c_str(), ToUtf8(entry.SecurityMark).c_str());
}

// The walk every caller does: archive-wide facts first (the security mark
// of each entry depends on them), then entry by entry until LastEntry.
void ListEntries(taloris::CompressorObject& handler) {
  handler.ScanArchive();
  taloris::EntryRecord entry;
  for (handler.FindFirstEntry(); !handler.LastEntry; handler.FindNextEntry()) {
    handler.GetEntry(entry);
    PrintEntry(entry);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && std::string_view(argv[1]) == "--os2") {
    // The OS/2 behaviour; DOS is the default.
    taloris::SetBuildProfile(taloris::BuildProfile::Os2);
    ++first;
  }
  if (argc != first + 1) {
    std::fprintf(stderr, "usage: taloris-entries [--os2] ARCHIVE\n");
    return 2;
  }
  const char* path = argv[first];

  taloris::RegisterReaders();
  taloris::CompressorObject* handler = nullptr;
  const bool detected = taloris::DetectArchive(path, handler);
  if (detected) ListEntries(*handler);
  taloris::FreeHandlers();

  if (!detected) {
    std::fprintf(stderr, "taloris-entries: %s: not an archive of a kind TALORIS reads\n", path);
    return 1;
  }
  return 0;
}
