// SPDX-License-Identifier: BSD-2-Clause
// DOS packed date-time: date in the high 16 bits, time in the low 16 bits.
#pragma once

#include <cstdint>

namespace taloris::platform {

struct DateTime {
  std::uint16_t year;
  std::uint8_t month;
  std::uint8_t day;
  std::uint8_t hour;
  std::uint8_t minute;
  std::uint8_t second;
};

// No range check: every bit pattern unpacks.
constexpr DateTime UnpackDosDateTime(std::uint32_t packed) {
  return DateTime{static_cast<std::uint16_t>(1980 + (packed >> 25)),
                  static_cast<std::uint8_t>((packed >> 21) & 0x0F),
                  static_cast<std::uint8_t>((packed >> 16) & 0x1F),
                  static_cast<std::uint8_t>((packed >> 11) & 0x1F),
                  static_cast<std::uint8_t>((packed >> 5) & 0x3F),
                  static_cast<std::uint8_t>((packed & 0x1F) * 2)};
}

}  // namespace taloris::platform
