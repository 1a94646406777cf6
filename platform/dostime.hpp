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

// The days of `month` (1-12) in `year` of the Gregorian calendar; 0 for
// a month out of range.
constexpr unsigned DaysInMonth(unsigned year, unsigned month) {
  constexpr unsigned char kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// A stamp that names a real moment: a calendar day of its month (29
// February only in leap years), hour 0-23, minute and second 0-59.
constexpr bool IsRealDateTime(const DateTime& t) {
  return t.day >= 1 && t.day <= DaysInMonth(t.year, t.month) && t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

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
