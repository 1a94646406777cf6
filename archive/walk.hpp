// SPDX-License-Identifier: BSD-2-Clause
// Position arithmetic of the header walks: 64-bit, from unsigned fields,
// saturating instead of wrapping, so that every walk moves forward or ends.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>

namespace taloris {

inline constexpr std::uint64_t kNoPosition = std::numeric_limits<std::uint64_t>::max();

// start + each length, saturating at kNoPosition (which no read reaches).
constexpr std::uint64_t StepFrom(std::uint64_t start, std::initializer_list<std::uint64_t> lengths) {
  std::uint64_t position = start;
  for (const std::uint64_t length : lengths) {
    position = length > kNoPosition - position ? kNoPosition : position + length;
  }
  return position;
}

// A walk goes on only when the next header lies past the start of the one
// just read; anything else (a zero size, a link backwards) ends it.
constexpr bool MovesForward(std::uint64_t headerStart, std::uint64_t next) {
  return next > headerStart;
}

}  // namespace taloris
