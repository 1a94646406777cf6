// SPDX-License-Identifier: BSD-2-Clause
// The catalogue's texts: paths as UTF-8, bytes as base64, stamps as ISO
// 8601 dates.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "archive/text.hpp"
#include "catalog/put.hpp"
#include "platform/console.hpp"
#include "platform/decimal.hpp"
#include "taloris/catalog.hpp"
#include "taloris/text.hpp"

namespace taloris::catalog {
namespace {

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<std::uint8_t>(c) >= 0x80) return false;
  }
  return true;
}

// Two digits, as every field of a date but its year takes; a larger value
// (a stamp made by hand) is written whole.
char* PutTwoDigits(unsigned value, char* out) {
  if (value >= 100) return PutZeroPadded(out, value, 2);
  std::memcpy(out, &kDecimalPairs[2 * value], 2);
  return out + 2;
}

struct CivilTime {
  unsigned year, month, day, hour, minute, second;
};

CivilTime UtcFromDays(std::uint64_t shifted, std::uint64_t of_day);

// Seconds since 1970 as a UTC date and time (the proleptic Gregorian
// calendar, counted from 1 March so that leap days fall at a year's end).
CivilTime UtcFromSeconds(std::uint64_t seconds) {
  const std::uint64_t days = seconds / 86400;
  const std::uint64_t of_day = seconds % 86400;
  return UtcFromDays(days + 719468, of_day);
}

// Days from 0000-03-01 and seconds into the day as a UTC date and time.
CivilTime UtcFromDays(std::uint64_t shifted, std::uint64_t of_day) {
  const std::uint64_t era = shifted / 146097;
  const std::uint64_t of_era = shifted % 146097;
  const std::uint64_t year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  const std::uint64_t day_of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::uint64_t month_index = (5 * day_of_year + 2) / 153;  // 0 for March
  const auto day = static_cast<unsigned>(day_of_year - (153 * month_index + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(month_index < 10 ? month_index + 3 : month_index - 9);
  const auto year = static_cast<unsigned>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
  return {year,
          month,
          day,
          static_cast<unsigned>(of_day / 3600),
          static_cast<unsigned>(of_day / 60 % 60),
          static_cast<unsigned>(of_day % 60)};
}

void PutPair(unsigned value, char* out) { std::memcpy(out, &kDecimalPairs[2 * value], 2); }

char* PutCivil(const CivilTime& t, char* out) {
  // Every stamp a format stores has a four-digit year and two-digit
  // fields; a stamp made by hand may not.
  if (t.year >= 1000 && t.year <= 9999 && std::max({t.month, t.day, t.hour, t.minute, t.second}) < 100) {
    PutPair(t.year / 100, out);
    PutPair(t.year % 100, out + 2);
    out[4] = '-';
    PutPair(t.month, out + 5);
    out[7] = '-';
    PutPair(t.day, out + 8);
    out[10] = 'T';
    PutPair(t.hour, out + 11);
    out[13] = ':';
    PutPair(t.minute, out + 14);
    out[16] = ':';
    PutPair(t.second, out + 17);
    return out + 19;
  }
  out = PutZeroPadded(out, t.year, 4);
  *out++ = '-';
  out = PutTwoDigits(t.month, out);
  *out++ = '-';
  out = PutTwoDigits(t.day, out);
  *out++ = 'T';
  out = PutTwoDigits(t.hour, out);
  *out++ = ':';
  out = PutTwoDigits(t.minute, out);
  *out++ = ':';
  return PutTwoDigits(t.second, out);
}

}  // namespace

void AppendPathAsUtf8(std::string_view path, std::string& out) {
  if (IsAscii(path)) {
    out += path;
    return;
  }
  std::string glyph;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t length = DecodeUtf8(path, at).length;
    if (length > 0) {
      out += path.substr(at, length);
      at += length;
    } else {
      // Bytes of 0x80 and above only: everything below is valid UTF-8.
      Cp437ToUtf8(path.substr(at, 1), glyph);
      out += glyph;
      ++at;
    }
  }
}

char* PutBase64(std::string_view bytes, char* out) {
  constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at])); };
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const std::uint32_t group = byte(at) << 16 | byte(at + 1) << 8 | byte(at + 2);
    *out++ = kDigits[group >> 18];
    *out++ = kDigits[(group >> 12) & 63];
    *out++ = kDigits[(group >> 6) & 63];
    *out++ = kDigits[group & 63];
  }
  const std::size_t left = bytes.size() - at;
  if (left == 0) return out;
  std::uint32_t group = byte(at) << 16;
  if (left == 2) group |= byte(at + 1) << 8;
  *out++ = kDigits[group >> 18];
  *out++ = kDigits[(group >> 12) & 63];
  *out++ = left == 2 ? kDigits[(group >> 6) & 63] : '=';
  *out++ = '=';
  return out;
}

void AppendBase64(std::string_view bytes, std::string& out) {
  RoomAtEnd room(out, Base64Room(bytes.size()));
  room.Base64(bytes);
}

char* PutIsoDate(const Timestamp& time, char* out) {
  switch (time.kind) {
    case TimeKind::Dos:
      if (!time.valid) return out;
      return PutCivil({time.year, time.month, time.day, time.hour, time.minute, time.second}, out);
    case TimeKind::Unix:
      // Every count of seconds names an instant; the zone of this machine
      // plays no part.
      out = PutCivil(UtcFromSeconds(time.unix_seconds), out);
      *out++ = 'Z';
      return out;
    case TimeKind::Unsupported: break;
  }
  return out;
}

char* PutUtcTime(std::int64_t seconds, char* out) {
  // Years 1000 to 9999 only, the four-digit years of ISO 8601.
  constexpr std::int64_t kFirst = -30'610'224'000;    // 1000-01-01T00:00:00Z
  constexpr std::int64_t kLast = 253'402'300'799;     // 9999-12-31T23:59:59Z
  if (seconds < kFirst || seconds > kLast) return out;
  constexpr std::int64_t kDaysTo1970 = 719'468;  // from 0000-03-01
  const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86'399) / 86'400;
  const std::int64_t of_day = seconds - days * 86'400;
  out = PutCivil(UtcFromDays(static_cast<std::uint64_t>(days + kDaysTo1970), static_cast<std::uint64_t>(of_day)), out);
  *out++ = 'Z';
  return out;
}

bool AppendUtcTime(std::int64_t seconds, std::string& out) {
  RoomAtEnd room(out, kIsoDateRoom);
  return room.UtcTime(seconds);
}

bool AppendIsoDate(const Timestamp& time, std::string& out) {
  RoomAtEnd room(out, kIsoDateRoom);
  return room.IsoDate(time);
}

std::string_view NormalizedName(std::string_view name, std::string& scratch) {
  const auto leading = [](std::string_view text) {
    std::size_t at = 0;
    for (;;) {
      if (at < text.size() && (text[at] == '/' || text[at] == '\\')) {
        ++at;
      } else if (at + 1 < text.size() && text[at] == '.' && (text[at + 1] == '/' || text[at + 1] == '\\')) {
        at += 2;
      } else {
        return at;
      }
    }
  };
  const std::size_t skip = leading(name);
  if (name.find('\\', skip) == std::string_view::npos) return name.substr(skip);
  scratch.assign(name.substr(skip));
  for (char& c : scratch)
    if (c == '\\') c = '/';
  return scratch;
}

std::string_view Cp437AsUtf8(std::string_view text, std::string& scratch) {
  if (platform::console::IsPlainAscii(text)) return text;
  scratch.resize(platform::console::kLongestGlyph * text.size());
  scratch.resize(platform::console::EncodeGlyphs(text, scratch.data()));
  return scratch;
}

std::string_view TimeKindName(TimeKind kind) {
  switch (kind) {
    case TimeKind::Dos: return "dos";
    case TimeKind::Unix: return "unix";
    case TimeKind::Unsupported: break;
  }
  return {};
}

}  // namespace taloris::catalog
