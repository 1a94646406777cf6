// SPDX-License-Identifier: BSD-2-Clause
// Decimal digits: the one routine that every number the library writes
// goes through (sizes, counts, dates, versions), two digits at a time
// from a table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace taloris {

// The two digits of every number below 100, "00" to "99".
inline constexpr std::array<char, 200> kDecimalPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// The longest number: 2^64 - 1 has 20 digits.
inline constexpr std::size_t kMaxDecimalDigits = 20;

// Writes `value` in decimal so that it ends just before `end`, two digits
// at a time, and returns its first character: at most 20 characters.
inline char* PutDecimalBefore(char* end, std::uint64_t value) {
  for (; value >= 100; value /= 100) {
    end -= 2;
    std::memcpy(end, &kDecimalPairs[2 * (value % 100)], 2);
  }
  if (value >= 10) {
    end -= 2;
    std::memcpy(end, &kDecimalPairs[2 * value], 2);
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

// The number of decimal digits of `value`.
constexpr std::size_t DecimalDigits(std::uint64_t value) {
  std::size_t count = 1;
  for (; value >= 10; value /= 10) ++count;
  return count;
}

// Writes `value` in decimal at `out`, with zeros in front up to `width`
// digits, and returns the end: at most max(20, width) characters.
inline char* PutZeroPadded(char* out, std::uint64_t value, std::size_t width) {
  const std::size_t digits = DecimalDigits(value);
  if (width > digits) {
    std::memset(out, '0', width - digits);
    out += width - digits;
  }
  PutDecimalBefore(out + digits, value);
  return out + digits;
}

}  // namespace taloris
