// SPDX-License-Identifier: BSD-2-Clause
// FAT12 tables written byte by byte, in the geometry mkfs.fat gives a
// 1.44M floppy: 512-byte sectors, one reserved sector, two tables of nine
// sectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

inline constexpr std::size_t kFatAt = 512;

// Cluster `cluster`'s entry in both tables.
inline void SetFat12(std::vector<std::uint8_t>& image, std::uint32_t cluster, std::uint32_t value) {
  for (std::size_t table = 0; table < 2; ++table) {
    const std::size_t at = kFatAt + table * 9 * 512 + cluster + cluster / 2;
    if (cluster % 2 == 0) {
      image[at] = static_cast<std::uint8_t>(value);
      image[at + 1] = static_cast<std::uint8_t>((image[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
    } else {
      image[at] = static_cast<std::uint8_t>((image[at] & 0x0F) | ((value << 4) & 0xF0));
      image[at + 1] = static_cast<std::uint8_t>(value >> 4);
    }
  }
}

}  // namespace testing_support
