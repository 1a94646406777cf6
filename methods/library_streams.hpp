// SPDX-License-Identifier: BSD-2-Clause
// What the decoders over zlib, libbz2 and liblzma share: each library's
// stream moves its own pointers and counts in 32-bit (zlib, libbz2) or
// size_t units, and the output is held to the stated size, with one byte
// of scratch past it to see whether the stream would go on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "methods/decoder.hpp"

namespace taloris::methods {

// The room a call may fill: what the caller gave, but no more than the
// stated size leaves and no more than `Count` can count.
template <typename Count>
Count RoomFor(const Buffers& buffers, std::uint64_t left) {
  const std::uint64_t most = std::numeric_limits<Count>::max();
  return static_cast<Count>(std::min<std::uint64_t>({buffers.out_size, left, most}));
}

template <typename Count>
Count InputFor(const Buffers& buffers) {
  return static_cast<Count>(std::min<std::uint64_t>(buffers.in_size, std::numeric_limits<Count>::max()));
}

}  // namespace taloris::methods
