// SPDX-License-Identifier: BSD-2-Clause
// The LHA family's LZ77 with static Huffman blocks: LHA's -lh4- to -lh7-
// and ARJ's methods 1 to 3 are one stream layout, told apart by the window
// and by how many position codes a block may describe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "methods/decoder.hpp"

namespace taloris::methods {

struct LzhWindow {
  std::uint8_t ring_bits;            // the history kept: 1 << ring_bits bytes
  std::uint32_t max_distance;        // the farthest a match may reach back
  std::uint8_t position_codes;       // symbols of the position code
  std::uint8_t position_count_bits;  // width of the position code's count
};

// -lh4- is -lh5-'s block layout over a 4 KiB window.
inline constexpr LzhWindow kLh4Window{12, 4096, 14, 4};
inline constexpr LzhWindow kLh5Window{13, 8192, 14, 4};
inline constexpr LzhWindow kLh6Window{15, 32768, 16, 5};
inline constexpr LzhWindow kLh7Window{16, 65536, 17, 5};
// ARJ's methods 1-3: the -lh7- block layout over a 26,624-byte window.
inline constexpr LzhWindow kArjWindow{15, 26624, 17, 5};

std::unique_ptr<Decoder> MakeLzhDecoder(const LzhWindow& window, const MemberInfo& member);

// What one decoder holds beside its ring: its tables and state.
inline constexpr std::size_t kLzhTableMemory = 24 << 10;

// About what one decoder holds: its ring and its tables.
constexpr std::size_t LzhDecoderMemory(const LzhWindow& window) {
  return kLzhTableMemory + (std::size_t{1} << window.ring_bits);
}

}  // namespace taloris::methods
