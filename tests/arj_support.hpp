// SPDX-License-Identifier: BSD-2-Clause
// Helpers of the ARJ tests: hand-made archives, and a walk of one archive
// with the ARJ handler alone, the way the program lists it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_files.hpp"
#include "archive/compressor.hpp"
#include "formats/arj.hpp"
#include "platform/memory_files.hpp"
#include "support/support.hpp"

namespace arj_testing {

// One header of a hand-made archive. The name and comment follow the first
// part of the header, which is 30 bytes unless `firstSize` says more (it
// is never less here: shorter headers are written byte by byte).
struct HeaderSpec {
  std::string name = "FILE.TXT";
  std::string comment;
  std::uint8_t firstSize = 30;
  std::uint8_t extractVersion = 1;
  std::uint8_t hostOS = 0;
  std::uint8_t flags = 0;
  std::uint8_t method = 0;
  std::uint32_t dateTime = 0x2021'6000;  // 12:00:00 01-Jan-1996
  std::uint32_t packedSize = 0;
  std::uint32_t origSize = 0;
  std::uint32_t crc = 0;
  // Sizes of the extended headers behind the header's CRC.
  std::vector<std::uint16_t> extHeaders;
  // Whether PackedSize bytes of data follow.
  bool withData = true;
};

inline void AppendHeader(testing_support::ByteBuilder& out, const HeaderSpec& spec) {
  const std::size_t basicSize = spec.firstSize + spec.name.size() + 1 + spec.comment.size() + 1;
  out.U8(0x60).U8(0xEA).U16(static_cast<std::uint32_t>(basicSize));
  out.U8(spec.firstSize).U8(11).U8(spec.extractVersion).U8(spec.hostOS).U8(spec.flags).U8(spec.method);
  out.U8(0).U8(0).U32(spec.dateTime).U32(spec.packedSize).U32(spec.origSize).U32(spec.crc);
  out.U16(0).U16(0x20).U16(0);
  if (spec.firstSize > 30) out.Zeros(spec.firstSize - 30u);
  out.Text(spec.name).U8(0).Text(spec.comment).U8(0);
  out.U32(0xC0FFEE);  // header CRC, never checked
  for (const std::uint16_t size : spec.extHeaders) {
    out.U16(size).Zeros(size).U32(0);
  }
  out.U16(0);
  if (spec.withData) out.Zeros(spec.packedSize);
}

inline HeaderSpec MainHeader(std::uint8_t flags = 0, std::uint8_t extractVersion = 1) {
  HeaderSpec spec;
  spec.name = "TEST.ARJ";
  spec.flags = flags;
  spec.extractVersion = extractVersion;
  spec.withData = false;
  return spec;
}

inline void AppendEndMarker(testing_support::ByteBuilder& out) { out.U8(0x60).U8(0xEA).U16(0); }

// A whole archive: main header, the entries, the end marker.
inline std::vector<std::uint8_t> MakeArchive(const HeaderSpec& main, const std::vector<HeaderSpec>& entries) {
  testing_support::ByteBuilder out;
  AppendHeader(out, main);
  for (const HeaderSpec& entry : entries) AppendHeader(out, entry);
  AppendEndMarker(out);
  return out.bytes();
}

struct ArjListing {
  bool accepted = false;
  bool selfExtractor = false;
  std::uint64_t headerPos = 0;
  // What the information block shows, after the scan.
  std::uint8_t scanMinVersion = 0;
  bool scanSecurity = false;
  // After the walk.
  std::uint8_t walkMinVersion = 0;
  bool hasPaths = false;
  std::vector<taloris::EntryRecord> entries;
};

// Detection, scan and walk of `bytes` as the program does them; the walk
// is cut off (and the test fails) if it does not end within `maxSteps`.
inline ArjListing ListArj(const std::vector<std::uint8_t>& bytes, std::size_t maxSteps = 100000) {
  taloris::platform::MemoryFileBackend backend;
  backend.AddFile("/mem/test.arj", bytes);
  testing_support::TestFiles files(backend);

  const testing_support::DetectionHead head = testing_support::HeadOf(bytes);

  taloris::ArjObject arj;
  files.Lend(arj);
  arj.FileName = "/mem/test.arj";
  ArjListing listing;
  listing.accepted = arj.IsThisTypeFile(taloris::Bytes(head.bytes), head.count);
  listing.selfExtractor = arj.SelfExtractor;
  listing.headerPos = arj.HeaderPos;
  if (!listing.accepted) return listing;

  arj.ScanArchive();
  listing.scanMinVersion = arj.MinVersion;
  listing.scanSecurity = arj.SecurityEnvelope;
  arj.FindFirstEntry();
  while (!arj.LastEntry && listing.entries.size() < maxSteps) {
    listing.entries.push_back(arj.Entry);
    arj.FindNextEntry();
  }
  EXPECT_TRUE(arj.LastEntry) << "the walk did not end";
  EXPECT_EQ(backend.OpenNow(), 0u) << "a file was left open";
  listing.walkMinVersion = arj.MinVersion;
  listing.hasPaths = arj.HasPaths;
  return listing;
}

inline std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> front, const std::vector<std::uint8_t>& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

// Start of each local header, from the fixture's own bytes (these
// fixtures carry no extended headers).
inline std::vector<std::size_t> LocalHeaderStarts(const std::vector<std::uint8_t>& bytes) {
  const auto le16 = [&](std::size_t at) { return std::size_t{bytes[at]} | std::size_t{bytes[at + 1]} << 8; };
  const auto le32 = [&](std::size_t at) { return le16(at) | le16(at + 2) << 16; };
  std::vector<std::size_t> starts;
  std::size_t pos = 4 + le16(2) + 6;
  while (le16(pos + 2) != 0) {
    starts.push_back(pos);
    EXPECT_EQ(le16(pos + 4 + le16(pos + 2) + 4), 0u) << "fixture with extended headers";
    pos += 4 + le16(pos + 2) + 6 + le32(pos + 16);
  }
  return starts;
}

}  // namespace arj_testing
