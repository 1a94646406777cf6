// SPDX-License-Identifier: BSD-2-Clause
// ZIP archives made field by field, for every test that needs one: each
// member's local header, data and data descriptor, the central directory
// and the end record, as PKZIP lays them out. The record writers are
// public too, for archives that forge what no archiver writes (Zip64
// records, lying fields).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace testing_support {

inline constexpr std::uint32_t kZipLocalSignature = 0x04034B50;
inline constexpr std::uint32_t kZipCentralSignature = 0x02014B50;
inline constexpr std::uint32_t kZipEndSignature = 0x06054B50;
inline constexpr std::uint32_t kZipDescriptorSignature = 0x08074B50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;

// The DOS time and date fields (two-second steps, years from 1980).
constexpr std::uint16_t DosTime(unsigned hour, unsigned minute, unsigned second) {
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}
constexpr std::uint16_t DosDate(unsigned year, unsigned month, unsigned day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// What follows a member's data when general-purpose bit 3 defers its CRC
// and sizes: nothing, CRC and 32-bit sizes (12 bytes), the same behind
// the descriptor signature (16), or with the signature and 64-bit sizes
// (24, Zip64).
enum class ZipDescriptor : std::uint8_t { None, Plain, Signed, Signed64 };

struct ZipMember {
  std::string name;
  std::uint16_t versionNeeded = 10;
  std::uint16_t method = 0;
  std::uint32_t crc = 0x12345678;
  // The bytes behind the local header: the member's compressed data.
  std::string data = "abc";
  std::uint16_t time = DosTime(14, 0, 0);
  std::uint16_t date = DosDate(2001, 1, 1);
  std::uint16_t versionMadeBy = 20;
  std::uint16_t flags = 0;
  // The central header's flags, when they differ from the local header's.
  std::optional<std::uint16_t> centralFlags = std::nullopt;
  std::uint32_t externalAttributes = 0;
  // The sizes the headers and the descriptor give; the data's length when
  // not set.
  std::optional<std::uint64_t> compressedSize = std::nullopt;
  std::optional<std::uint64_t> originalSize = std::nullopt;
  std::vector<std::uint8_t> localExtra = {};
  std::vector<std::uint8_t> centralExtra = {};
  // With a descriptor, the local header's CRC and sizes are zero.
  ZipDescriptor descriptor = ZipDescriptor::None;
  // What a header stores in place of a size or of the local header's
  // offset, such as the Zip64 escape 0xFFFFFFFF.
  std::optional<std::uint32_t> localSizesStored = std::nullopt;
  std::optional<std::uint32_t> centralSizesStored = std::nullopt;
  std::optional<std::uint32_t> centralOffsetStored = std::nullopt;

  std::uint64_t CompressedSize() const { return compressedSize.value_or(data.size()); }
  std::uint64_t OriginalSize() const { return originalSize.value_or(data.size()); }
};

// The local header, the data and the descriptor of one member.
void AppendZipLocal(ByteBuilder& out, const ZipMember& member);
// The central header of a member whose local header is at `localOffset`
// (as stored: counted from wherever the archive's offsets start).
void AppendZipCentral(ByteBuilder& out, const ZipMember& member, std::uint64_t localOffset);
// The end record, its fields as given (0xFFFF and 0xFFFFFFFF escape them to
// the Zip64 end record).
void AppendZipEnd(ByteBuilder& out, std::uint16_t entries, std::uint32_t directorySize,
                  std::uint32_t directoryOffset, std::uint16_t commentLength = 0);
// The Zip64 end record (version 45, one disk) and its locator.
void AppendZip64End(ByteBuilder& out, std::uint64_t entries, std::uint64_t directorySize,
                    std::uint64_t directoryOffset);
void AppendZip64Locator(ByteBuilder& out, std::uint64_t zip64EndOffset);
// A Zip64 extra block (id 1) holding `fields` in order.
std::vector<std::uint8_t> Zip64Block(const std::vector<std::uint64_t>& fields);

struct ZipLayoutOptions {
  // An "MZ" program stub of this many bytes in front of the archive.
  std::size_t stubSize = 0;
  // Subtracted from every offset the directory and the end record store:
  // a self-extractor whose offsets count from the archive's start sets it
  // to the stub's size.
  std::size_t offsetBase = 0;
};

struct ZipLayout {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint64_t> localOffsets;  // as the directory stores them
  std::size_t directoryAt = 0;              // file offset of the first central header
  std::size_t endAt = 0;                    // file offset of the end record
};

// The members, each central header, the end record.
ZipLayout LayOutZip(const std::vector<ZipMember>& members, const ZipLayoutOptions& options = {});
inline std::vector<std::uint8_t> BuildZip(const std::vector<ZipMember>& members) {
  return LayOutZip(members).bytes;
}

}  // namespace testing_support
