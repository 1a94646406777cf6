// SPDX-License-Identifier: BSD-2-Clause
// TALORIS: reads the directories of DOS-era archives (ZIP, LHA/LHArc/LArc,
// ARJ, SQZ, ARC/PAK/ARC7, HYP, DWC, MDCD, ZOO, RAR), plain or behind a DOS
// self-extractor. Nothing is decompressed; every open is read-only.
//
// A caller's round:
//
//   taloris::SetBuildProfile(taloris::BuildProfile::Dos);  // or Os2; Dos by default
//   taloris::RegisterReaders();                            // the ten readers, in detection order
//   taloris::CompressorObject* handler = nullptr;
//   if (taloris::DetectArchive(path, handler)) {
//     handler->ScanArchive();                              // archive-wide facts first
//     for (handler->FindFirstEntry(); !handler->LastEntry; handler->FindNextEntry()) {
//       taloris::EntryRecord entry;
//       handler->GetEntry(entry);                          // or PrintEntry() for the listing line
//     }
//   }
//   taloris::FreeHandlers();
//
// Texts (names, methods, dates) are code page 437 byte strings; the
// listing routines and platform::console::Glyph turn them into UTF-8.
#pragma once

// The build profile: DOS or OS/2 behaviour (name column, path cuts, counter
// widths, directory-search mask).
#include "taloris/platform/profile.hpp"

// The handler object every reader derives from, and its entry record.
#include "taloris/archive/compressor.hpp"

// The registry of handler instances, in detection order.
#include "taloris/archive/registry.hpp"

// Start-up registration of the ten readers, and detection.
#include "taloris/library/readers.hpp"
#include "taloris/library/detect.hpp"

// Field formatting (dates, CRCs, method tables) and the listing output
// (information block, entry lines, the name column).
#include "taloris/archive/format.hpp"
#include "taloris/archive/listing.hpp"

// The console the listing routines write to: flush, redirect, glyphs.
#include "taloris/platform/console.hpp"
