// SPDX-License-Identifier: BSD-2-Clause
// The entry as the listing shows it: the texts and cuts of one entry line,
// derived from the facts a reader filled.
#pragma once

#include <cstdint>

#include "archive/compressor.hpp"
#include "archive/short_string.hpp"

namespace taloris {

// The current entry as the listing shows it. Sizes are unsigned 64-bit.
struct EntryRecord {
  EntryName Name;
  std::uint64_t OriginalSize = 0;
  std::uint64_t CompressedSize = 0;
  NameString Method;
  CRCString CRC;
  TimeString DateTime;
  SecurityString SecurityMark;
  // Name is UTF-8 and shown as its own characters: set for a name the
  // reader found flagged UTF-8 and displayable (EntryFacts::NameUtf8Flag).
  // Every other name is code page 437.
  bool NameIsUtf8 = false;
};

// The entry record's texts from the facts: the name cut to 127 bytes, the
// method ("<DIR>     " for folders), CRC and date-time texts.
void DeriveEntry(const EntryFacts& facts, EntryRecord& entry);

// The handler's current entry as a record: what velquist fetches after
// printing each entry line.
inline void GetEntry(const CompressorObject& handler, EntryRecord& record) { DeriveEntry(handler.Facts, record); }

}  // namespace taloris
