// SPDX-License-Identifier: BSD-2-Clause
// The checksums the archive kinds store: CRC-32 (ZIP, ARJ, RAR ..., zlib's)
// and CRC-16 with the polynomial 0xA001 reflected (ARC, LHA, ZOO ...).
// Both are running values: start from 0 and feed each piece in order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace taloris::methods {

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
std::uint16_t Crc16(std::uint16_t crc, const std::uint8_t* data, std::size_t size);

// Both at once, for a kind whose own CRC is 16 bits: the CRC-32 is kept for
// every member (the same file found across kinds).
struct MemberCrc {
  std::uint32_t crc32 = 0;
  std::uint16_t crc16 = 0;
  bool want16 = false;

  void Update(const std::uint8_t* data, std::size_t size) {
    crc32 = Crc32(crc32, data, size);
    if (want16) crc16 = Crc16(crc16, data, size);
  }
  // The value to compare with what the kind stores (16 or 32 bits).
  std::uint32_t Own() const { return want16 ? crc16 : crc32; }
};

}  // namespace taloris::methods
