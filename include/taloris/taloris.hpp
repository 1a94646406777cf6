// SPDX-License-Identifier: BSD-2-Clause
// TALORIS: reads the directories of DOS-era archives (ZIP, LHA/LHArc/LArc,
// ARJ, SQZ, ARC/PAK/ARC7, HYP, DWC, MDCD, ZOO, RAR), plain or behind a DOS
// self-extractor; each entry's data decoded and checked on request
// (Archive::ReadData). Every open is read-only.
//
//   taloris::Lister lister;                       // DOS profile by default
//   taloris::OpenResult result = lister.Open(path);
//   if (!result) {
//     std::fprintf(stderr, "%s: %s\n", path, result.error().message.c_str());
//   } else {
//     const taloris::ArchiveFacts& facts = result->Facts();
//     for (const taloris::Entry& entry : *result) {
//       std::string name = taloris::DisplayName(entry);  // UTF-8
//       ... entry.original_size, entry.crc.value, entry.time.year ...
//     }
//   }
//
// See taloris(3).
#pragma once

#include "taloris/entry.hpp"
#include "taloris/lister.hpp"
#include "taloris/member_data.hpp"
#include "taloris/text.hpp"
#include "taloris/version.hpp"
