// SPDX-License-Identifier: BSD-2-Clause
#include "methods/crc.hpp"

#include <zlib.h>

#include <array>
#include <limits>

namespace taloris::methods {
namespace {

// Eight tables, so that eight bytes are folded per step (slicing by 8).
using Crc16Tables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr Crc16Tables MakeCrc16Tables() {
  Crc16Tables tables{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint16_t crc = static_cast<std::uint16_t>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    tables[0][byte] = crc;
  }
  for (std::size_t table = 1; table < tables.size(); ++table) {
    for (std::size_t byte = 0; byte < 256; ++byte) {
      const std::uint16_t before = tables[table - 1][byte];
      tables[table][byte] = static_cast<std::uint16_t>((before >> 8) ^ tables[0][before & 0xFF]);
    }
  }
  return tables;
}

constexpr Crc16Tables kCrc16 = MakeCrc16Tables();

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  // zlib counts in its own unsigned long; it takes any size through crc32_z.
  return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

std::uint16_t Crc16(std::uint16_t crc, const std::uint8_t* data, std::size_t size) {
  std::uint32_t value = crc;
  for (; size >= 8; size -= 8, data += 8) {
    value ^= data[0] | (std::uint32_t{data[1]} << 8);
    value = kCrc16[7][value & 0xFF] ^ kCrc16[6][value >> 8] ^ kCrc16[5][data[2]] ^ kCrc16[4][data[3]] ^
            kCrc16[3][data[4]] ^ kCrc16[2][data[5]] ^ kCrc16[1][data[6]] ^ kCrc16[0][data[7]];
  }
  for (; size > 0; --size, ++data) value = (value >> 8) ^ kCrc16[0][(value ^ *data) & 0xFF];
  return static_cast<std::uint16_t>(value);
}

}  // namespace taloris::methods
