// SPDX-License-Identifier: BSD-2-Clause
#include "support/reader_walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/test_files.hpp"

namespace testing_support {

// Drives one reader through detection and listing and records what a caller could see at each
// stage. The head of the file is offered first, and only a reader that accepts it goes on to the
// scan and the entry loop. All results gather in one ReaderWalk, with the archive-wide state
// copied by value after the scan, after each entry and at the end, so later steps of the reader
// cannot alter what was recorded. The path overload builds the head and the entry cap from a file
// on disk, then hands over to the head overload.
ArchiveState StateOf(const taloris::CompressorObject& reader) {
  ArchiveState state;
  state.headerPos = reader.HeaderPos;
  state.compressorName = std::string(reader.CompressorName.View());
  state.minVersion = reader.MinVersion;
  state.securityEnvelope = reader.SecurityEnvelope;
  state.encrypted = reader.Encrypted;
  state.solid = reader.Solid;
  state.locked = reader.Locked;
  state.note = std::string(reader.ArchiveNote.View());
  return state;
}

bool OfferHead(taloris::CompressorObject& reader, const std::string& path, const DetectionHead& head,
               ReaderWalk& walk) {
  // The name is set before the offer, so the reader already has it while it judges the head.
  reader.FileName = path;
  walk.accepted = reader.IsThisTypeFile(taloris::Bytes(head.bytes), head.count);
  walk.selfExtractor = reader.SelfExtractor;
  walk.firstHeader = reader.HeaderPos;
  return walk.accepted;
}

void WalkDetected(taloris::CompressorObject& reader, ReaderWalk& walk, std::size_t entryCap) {
  reader.ScanArchive();
  walk.scan = StateOf(reader);
  taloris::WalkStep step = reader.FindFirstEntry();
  // The step is fetched before the cap is tested. With a cap of 3, a file of three entries stops
  // on the step that follows the third and counts as ended, while a file of four leaves the loop
  // still holding an entry.
  while (step.IsEntry() && walk.entries.size() < entryCap) {
    walk.entries.emplace_back();
    taloris::GetEntry(reader, walk.entries.back());
    // Facts and state must be copied before FindNextEntry moves the reader on.
    walk.facts.push_back(reader.Facts);
    walk.steps.push_back(StateOf(reader));
    step = reader.FindNextEntry();
  }
  walk.ended = !step.IsEntry();
  walk.lastStep = step;
  walk.end = StateOf(reader);
  EXPECT_TRUE(walk.ended) << reader.FileName << ": the walk did not end within " << entryCap << " entries";
}

ReaderWalk WalkReader(taloris::CompressorObject& reader, const std::string& path, const DetectionHead& head,
                      std::size_t entryCap) {
  ReaderWalk walk;
  if (OfferHead(reader, path, head, walk)) WalkDetected(reader, walk, entryCap);
  return walk;
}

ReaderWalk WalkReader(taloris::CompressorObject& reader, const std::string& path, TestFiles* files) {
  if (files != nullptr) files->Lend(reader);
  // Only the head is read: some files of the tests are sparse and huge.
  DetectionHead head{std::vector<std::uint8_t>(taloris::kDetectBufferSize, 0), 0};
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  in.read(reinterpret_cast<char*>(head.bytes.data()), static_cast<std::streamsize>(head.bytes.size()));
  // A file shorter than the buffer gives a smaller count, and the rest of the head stays zero.
  head.count = static_cast<std::uint32_t>(in.gcount());
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // A 50-byte file is capped at 51 entries and a huge one at kEntryCap, which also serves when the
  // size cannot be read.
  return WalkReader(reader, path, head, error ? kEntryCap : std::min(kEntryCap, EntryCapFor(size)));
}

std::vector<std::string> NamesOf(const std::vector<taloris::EntryRecord>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.emplace_back(entry.Name.View());
  return names;
}

}  // namespace testing_support
