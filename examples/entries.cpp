// SPDX-License-Identifier: BSD-2-Clause
// taloris-entries: opens one archive and prints one line per entry, its
// fields separated by tabs, through the TALORIS API alone:
//
//   taloris-entries [--os2] ARCHIVE
//
// Fields: name, original size, compressed size, method, CRC, date and time
// (ISO 8601, or "-" for a stamp that is not valid), security mark. Names
// are shown as UTF-8; a tab or line end stored in a name shows as its code
// page 437 glyph, so every entry stays on one line.
// Exit status: 0 for a complete archive, 1 when the file is no archive or
// cannot be read, or the archive was cut short, 2 for a wrong command line.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <string_view>

#include <taloris/taloris.hpp>

namespace {

std::string DateText(const taloris::Timestamp& time) {
  if (!time.valid) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned{time.year}, unsigned{time.month},
                unsigned{time.day}, unsigned{time.hour}, unsigned{time.minute}, unsigned{time.second});
  return text;
}

std::string CrcText(const taloris::Checksum& crc) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*" PRIX32, crc.bits / 4, crc.value);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  taloris::BuildProfile profile = taloris::BuildProfile::Dos;
  if (argc > 1 && std::string_view(argv[1]) == "--os2") {
    profile = taloris::BuildProfile::Os2;
    ++first;
  }
  if (argc != first + 1) {
    std::fprintf(stderr, "usage: taloris-entries [--os2] ARCHIVE\n");
    return 2;
  }
  const char* path = argv[first];

  taloris::Lister lister(profile);
  taloris::OpenResult archive = lister.Open(path);
  if (!archive) {
    std::fprintf(stderr, "taloris-entries: %s: %s\n", path, archive.error().message.c_str());
    return 1;
  }
  std::string name;
  for (const taloris::Entry& entry : *archive) {
    taloris::DisplayName(entry, name);
    std::printf("%s\t%" PRIu64 "\t%" PRIu64 "\t%s\t%s\t%s\t%s\n", name.c_str(), entry.original_size,
                entry.compressed_size, taloris::Cp437ToUtf8(entry.method).c_str(), CrcText(entry.crc).c_str(),
                DateText(entry.time).c_str(), entry.security_mark.c_str());
  }
  if (archive->Facts().truncated) {
    std::fprintf(stderr, "taloris-entries: %s: the archive is cut short\n", path);
    return 1;
  }
  return 0;
}
