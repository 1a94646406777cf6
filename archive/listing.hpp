// SPDX-License-Identifier: BSD-2-Clause
// Everything printed about an archive: the information block with its
// column header, and one line per entry. Readers only fill fields; the
// layout is decided here, and every text goes through the console, which
// shows each byte as its glyph.
#pragma once

#include <string_view>

#include "archive/compressor.hpp"

namespace taloris {

void PrintArchiveInfo(const CompressorObject& handler);
void PrintEntryLine(const EntryRecord& entry);

std::string_view PlatformName(const CompressorObject& handler);
PlatformID GetPlatform(const CompressorObject& handler);

// The name column: 16 characters of "...\" or 4 blanks and an 8.3 name in
// the DOS build; long names in the OS/2 build.
EntryName ShortDisplayName(const EntryRecord& entry);
// The archive's file name without its drive and directory parts.
std::string_view StripPath(std::string_view fileName);

}  // namespace taloris
