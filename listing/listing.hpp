// SPDX-License-Identifier: BSD-2-Clause
// Everything printed about an archive: the information block with its
// column header, and one line per entry. Readers only fill facts; the
// texts and the layout are decided here. Every text goes out through a
// TextOut, which shows each code page 437 byte as its glyph.
#pragma once

#include <string_view>

#include "archive/compressor.hpp"
#include "listing/entry_record.hpp"
#include "listing/text_out.hpp"

namespace taloris {

// The information block: the Filename, Compressor, Platform and note
// lines, an empty line and the column header with its underline.
void PrintArchiveInfo(const CompressorObject& handler, TextOut& out);
// What the information block shows, as a reader's scan left it: an archive
// kept for later printing holds these instead of the reader's state.
struct ArchiveInfo {
  std::string_view fileName;
  std::string_view compressor;
  bool selfExtractor = false;
  std::uint8_t minVersion = 0;
  std::string_view note;
  PlatformID platform = ID_IBM;
};
ArchiveInfo ArchiveInfoOf(const CompressorObject& handler);
void PrintArchiveInfo(const ArchiveInfo& info, const ProfileTraits& profile, TextOut& out);
// One entry line, with its line end.
void PrintEntryLine(const EntryRecord& entry, const ProfileTraits& profile, TextOut& out);
// The entry line of the handler's current entry, in the handler's profile.
void PrintEntry(const CompressorObject& handler, TextOut& out);

// "IBM or compatible", "Apple MacIntosh", "Platform independend".
std::string_view PlatformName(PlatformID platform);
std::string_view PlatformName(const CompressorObject& handler);
PlatformID GetPlatform(const CompressorObject& handler);

// The text of the name column: at most 127 characters, more bytes when
// the name is UTF-8.
using NameColumnText = ShortString<255>;

// The name column: 16 characters of "...\" or 4 blanks and an 8.3 name in
// the DOS build; long names in the OS/2 build. For a name shown as UTF-8
// (EntryRecord::NameIsUtf8) the cuts and the padding count characters.
NameColumnText ShortDisplayName(const EntryRecord& entry, const ProfileTraits& profile);
// The archive's file name without its drive and directory parts, cut to
// 79 characters in the DOS build; a name that is UTF-8 as a whole (and
// holds no control or bidirectional-control character) is cut by
// characters, and the Filename line shows it as UTF-8.
std::string_view StripPath(std::string_view fileName, const ProfileTraits& profile);

}  // namespace taloris
