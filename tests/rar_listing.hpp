// SPDX-License-Identifier: BSD-2-Clause
// Helpers of the RAR tests: walking RarObject over bytes held in memory,
// and building RAR blocks byte by byte.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/test_files.hpp"
#include "archive/compressor.hpp"
#include "formats/rar.hpp"
#include "platform/memory_files.hpp"
#include "support/support.hpp"

namespace rar_testing {

// What one listing of an archive showed: detection, the facts after the
// scan, and the entries with the handler's state after each.
struct RarListing {
  bool accepted = false;
  bool selfExtractor = false;
  std::uint64_t headerPos = 0;
  // After ScanArchive, as the information block shows them.
  std::uint8_t minVersion = 0;
  bool solid = false;
  bool locked = false;
  bool securityEnvelope = false;
  bool encrypted = false;
  std::vector<taloris::EntryRecord> entries;
  std::vector<bool> hasPaths;             // HasPaths right after each entry
  std::vector<std::uint8_t> minVersions;  // MinVersion right after each entry
  std::vector<bool> encryptedFlags;       // Encrypted right after each entry
  // The walk went on past one entry per byte of the file.
  bool endless = false;
};

// Offers `bytes` to a fresh RarObject as detection would (the head of the
// file in a zero-filled buffer), then runs the listing sequence.
inline RarListing ListRar(const std::vector<std::uint8_t>& bytes) {
  const std::string path = "archive.rar";
  taloris::platform::MemoryFileBackend backend;
  backend.AddFile(path, bytes);
  testing_support::TestFiles files(backend);

  const testing_support::DetectionHead head = testing_support::HeadOf(bytes);
  taloris::RarObject rar;
  files.Lend(rar);
  rar.FileName = path;
  RarListing listing;
  listing.accepted = rar.IsThisTypeFile(taloris::Bytes(head.bytes), head.count);
  listing.selfExtractor = rar.SelfExtractor;
  listing.headerPos = rar.HeaderPos;
  if (!listing.accepted) return listing;

  rar.ScanArchive();
  listing.minVersion = rar.MinVersion;
  listing.solid = rar.Solid;
  listing.locked = rar.Locked;
  listing.securityEnvelope = rar.SecurityEnvelope;
  listing.encrypted = rar.Encrypted;

  const std::size_t limit = bytes.size() + 1;
  rar.FindFirstEntry();
  while (!rar.LastEntry) {
    if (listing.entries.size() > limit) {
      listing.endless = true;
      break;
    }
    taloris::EntryRecord entry;
    rar.GetEntry(entry);
    listing.entries.push_back(entry);
    listing.hasPaths.push_back(rar.HasPaths);
    listing.minVersions.push_back(rar.MinVersion);
    listing.encryptedFlags.push_back(rar.Encrypted);
    rar.FindNextEntry();
  }
  return listing;
}

inline std::string Name(const taloris::EntryRecord& entry) { return std::string(entry.Name.View()); }
inline std::string Method(const taloris::EntryRecord& entry) { return std::string(entry.Method.View()); }

// Block types and flags, as real archivers write them.
inline constexpr std::uint8_t kMarkerType = 0x72;
inline constexpr std::uint8_t kArchiveHeaderType = 0x73;
inline constexpr std::uint8_t kFileType = 0x74;
inline constexpr std::uint8_t kCommentType = 0x75;
inline constexpr std::uint8_t kEndType = 0x7B;
inline constexpr std::uint16_t kLongBlock = 0x8000;

inline constexpr std::uint8_t kMsDos = 0, kOs2 = 1, kWindows = 2, kUnix = 3;

// 12:34:56 on 1 January 1996, "12:34:56 01-Jan-1996".
inline constexpr std::uint32_t kNewYear1996 = (((16u << 9) | (1u << 5) | 1u) << 16) | (12u << 11) | (34u << 5) | 28u;

inline void Marker(testing_support::ByteBuilder& b) { b.Text(std::string_view("Rar!\x1A\x07\x00", 7)); }

// A 13-byte archive header as RAR 2 and 3 write it.
inline void ArchiveHeader(testing_support::ByteBuilder& b, std::uint16_t flags = 0) {
  b.U16(0x90CF).U8(kArchiveHeaderType).U16(flags).U16(13).U16(0).U32(0);
}

// A block of another type: its head, AddSize when `flags` has 0x8000, and
// `dataSize` bytes of data.
inline void OtherBlock(testing_support::ByteBuilder& b, std::uint8_t type, std::uint16_t flags,
                       std::uint16_t headSize, std::uint32_t addSize = 0, std::size_t dataSize = 0) {
  const std::size_t start = b.size();
  b.U16(0).U8(type).U16(flags).U16(headSize);
  if ((flags & kLongBlock) != 0) b.U32(addSize);
  while (b.size() < start + headSize) b.U8(0);
  b.Zeros(dataSize);
}

struct RarFile {
  std::string name;
  std::uint16_t flags = kLongBlock;
  std::uint8_t hostOS = kMsDos;
  std::uint32_t attributes = 0x20;
  std::uint8_t method = 0x30;
  std::uint8_t version = 20;
  std::uint32_t originalSize = 0;
  std::uint32_t crc = 0;
  std::uint32_t dateTime = kNewYear1996;
  std::size_t dataSize = 0;
  // Fields as stored, when they should lie about the block.
  std::optional<std::uint16_t> headSize = std::nullopt;
  std::optional<std::uint32_t> packedSize = std::nullopt;
};

// A file block: head, file header, name and `dataSize` bytes of data.
inline void FileBlock(testing_support::ByteBuilder& b, const RarFile& file) {
  const std::uint32_t headSize = file.headSize.value_or(static_cast<std::uint16_t>(32 + file.name.size()));
  const std::uint32_t packed = file.packedSize.value_or(static_cast<std::uint32_t>(file.dataSize));
  b.U16(0).U8(kFileType).U16(file.flags).U16(headSize);
  b.U32(packed).U32(file.originalSize).U8(file.hostOS).U32(file.crc).U32(file.dateTime);
  b.U8(file.version).U8(file.method).U16(static_cast<std::uint32_t>(file.name.size())).U32(file.attributes);
  b.Text(file.name);
  b.Zeros(file.dataSize);
}

// Marker, archive header with `archiveFlags`, one block per file.
inline std::vector<std::uint8_t> Archive(const std::vector<RarFile>& files, std::uint16_t archiveFlags = 0) {
  testing_support::ByteBuilder b;
  Marker(b);
  ArchiveHeader(b, archiveFlags);
  for (const RarFile& file : files) FileBlock(b, file);
  return b.bytes();
}

}  // namespace rar_testing
