// SPDX-License-Identifier: BSD-2-Clause
// One reader walked over one file as the program lists it: detection's
// offer of the file's head, the scan, then FindFirstEntry and, while the
// steps yield entries, GetEntry and FindNextEntry. The walk keeps what a
// caller could see at each point: detection's verdict, the archive's facts
// after the scan (what the information block shows), every entry with the
// reader's facts right after it, the facts when the walk has ended and how
// it ended. Every test that walks a reader walks it through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/compressor.hpp"
#include "listing/entry_record.hpp"
#include "support/support.hpp"

namespace testing_support {

class TestFiles;

// What the reader says of the archive as a whole, read at one point of the
// walk.
struct ArchiveState {
  std::uint64_t headerPos = 0;
  std::string compressorName;
  std::uint8_t minVersion = 0;
  bool securityEnvelope = false;
  bool encrypted = false;
  bool solid = false;
  bool locked = false;
  std::string note;
};

struct ReaderWalk {
  // Detection.
  bool accepted = false;
  bool selfExtractor = false;
  std::uint64_t firstHeader = 0;  // HeaderPos after detection
  // After ScanArchive.
  ArchiveState scan;
  // The entries as GetEntry copies them, the reader's facts of each, and
  // the reader right after each.
  std::vector<taloris::EntryRecord> entries;
  std::vector<taloris::EntryFacts> facts;
  std::vector<ArchiveState> steps;
  // After the last FindNextEntry, and how the walk ended.
  ArchiveState end;
  taloris::WalkStep lastStep;
  // False only when the walk was cut off at its entry cap, its end never
  // reached; a file detection refused has no walk, which ends.
  bool ended = true;
};

// More entries than any file of `size` bytes can hold: each entry's header
// takes at least one byte.
constexpr std::size_t EntryCapFor(std::uint64_t size) { return static_cast<std::size_t>(size) + 1; }

// Far more entries than any archive of the tests holds, for walks whose
// file size the caller does not know.
inline constexpr std::size_t kEntryCap = 100000;

ArchiveState StateOf(const taloris::CompressorObject& reader);

// Detection's offer to `reader` alone: the head of the file (zero-filled
// to the detection size) and the count read, under the name `path`.
// Records the verdict in `walk`.
bool OfferHead(taloris::CompressorObject& reader, const std::string& path, const DetectionHead& head,
               ReaderWalk& walk);

// The listing walk of a reader that detection accepted: the scan, then the
// entries, cut off after `entryCap` of them. A walk that does not end by
// itself fails the test (and `ended` stays false).
void WalkDetected(taloris::CompressorObject& reader, ReaderWalk& walk, std::size_t entryCap = kEntryCap);

// Detection's offer of `head`, then, when the reader takes the file, the
// listing walk.
ReaderWalk WalkReader(taloris::CompressorObject& reader, const std::string& path, const DetectionHead& head,
                      std::size_t entryCap = kEntryCap);

// The same over the file at `path` on disk: its head read from the file,
// the reader's files opened through `files` when given, else through the
// system's.
ReaderWalk WalkReader(taloris::CompressorObject& reader, const std::string& path, TestFiles* files = nullptr);

// The names of `entries`, in order.
std::vector<std::string> NamesOf(const std::vector<taloris::EntryRecord>& entries);

}  // namespace testing_support
