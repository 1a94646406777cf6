// SPDX-License-Identifier: BSD-2-Clause
// Helpers of the RAR tests: the shared walk (support/reader_walk.hpp) of
// RarObject over bytes held in memory, and RAR blocks built byte by byte.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/rar.hpp"
#include "support/reader_support.hpp"
#include "support/reader_walk.hpp"
#include "support/support.hpp"

namespace rar_testing {

// The RAR reader alone over `bytes` held in memory: detection's offer of
// the head of the file, then the listing walk.
inline testing_support::ReaderWalk ListRar(const std::vector<std::uint8_t>& bytes) {
  taloris::RarObject rar;
  return testing_support::MemoryArchive(bytes, "archive.rar").Walk(rar);
}

// MinVersion and Encrypted right after each entry of the walk.
inline std::vector<std::uint8_t> MinVersionsAfterEach(const testing_support::ReaderWalk& walk) {
  std::vector<std::uint8_t> versions;
  for (const testing_support::ArchiveState& step : walk.steps) versions.push_back(step.minVersion);
  return versions;
}
inline std::vector<bool> EncryptedAfterEach(const testing_support::ReaderWalk& walk) {
  std::vector<bool> encrypted;
  for (const testing_support::ArchiveState& step : walk.steps) encrypted.push_back(step.encrypted);
  return encrypted;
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
