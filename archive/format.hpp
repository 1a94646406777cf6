// SPDX-License-Identifier: BSD-2-Clause
// Field formatting and signature search: the small routines that turn raw
// header fields into entry texts, and let detection find an archive in the
// head of a file. They keep no state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "archive/bytes.hpp"
#include "archive/short_string.hpp"
#include "platform/decimal.hpp"
#include "platform/dostime.hpp"

namespace taloris {

// The bytes of `area` before its first zero byte, at most 254; at most
// 255 bytes of the area are looked at.
std::string_view AsciizToString(Bytes area);

// "HH:MM:SS DD-Mon-YYYY" from a DOS packed date-time (date in the high
// word); month numbers 0 and 13..15 show "???".
TimeString DosDateTimeToString(std::uint32_t packed);
// The same text written at `out`: always exactly kDosDateTimeLength
// characters, as every field of a packed stamp has at most two digits
// (the year four). Returns the end.
inline constexpr std::size_t kDosDateTimeLength = 20;
char* PutDosDateTime(char* out, std::uint32_t packed);
// A Unix time stamp as local time (the zone is loaded once); false when
// the system cannot convert it.
bool UnixTimeToLocal(std::uint32_t seconds, platform::DateTime& local);
// The date-time text of a Unix time stamp, in local time.
TimeString UnixTimeToString(std::uint32_t seconds);
// " Unsupported format " for time stamps that are not decoded.
TimeString TimeStampToString(std::uint32_t stamp);

// Decimal, right-aligned in `width`, blanks shown as '0' (a longer number
// is written whole); at most 10 characters.
ShortString<10> ZeroPadNumber(std::int32_t value, std::uint8_t width);
// Four upper-case hexadecimal digits.
ShortString<4> WordToHex(std::uint16_t value);
// A 32-bit checksum as 8 digits; a 16-bit one as 4 digits and 4 blanks.
CRCString Crc32ToString(std::uint32_t crc);
CRCString Crc16ToString(std::uint16_t crc);
// The same texts written at `out` (8 characters); returns the end.
char* PutCrc32Text(char* out, std::uint32_t crc);
char* PutCrc16Text(char* out, std::uint16_t crc);

// Searches `buffer` for `pattern` starting at offsets from `windowStart` up
// to (not including) `windowEnd`. Only the first byte must lie inside the
// window; bytes past the buffer never match. `position` receives the match,
// or windowEnd - 1 when there is none.
bool FindSignature(Bytes buffer, std::uint32_t count, std::uint16_t windowStart,
                   std::uint16_t windowEnd, std::string_view pattern, std::uint32_t& position);
// A window of the head of a file in which a self-extractor may carry its
// archive: offsets of the signature's first byte, the end excluded.
struct SearchWindow {
  std::uint16_t start;
  std::uint16_t end;
};

inline bool FindSignature(Bytes buffer, std::uint32_t count, SearchWindow window, std::string_view pattern,
                          std::uint32_t& position) {
  return FindSignature(buffer, count, window.start, window.end, pattern, position);
}

// The buffer starts with "MZ", the mark of a DOS program.
bool HasExeSignature(Bytes buffer);
// Every bit of `mask` is set in `value`.
constexpr bool BitsSet(std::uint16_t value, std::uint16_t mask) { return (value & mask) == mask; }

// One row of a method table: a method code and its 10-character text.
struct MethodName {
  std::uint32_t code;
  std::string_view text;
};

inline constexpr std::string_view kUnknownMethod = "Unknown   ";
inline constexpr std::string_view kDirectoryMethod = "<DIR>     ";

// The row for `code`, or "Unknown   ".
template <std::size_t N>
constexpr std::string_view LookupMethod(const MethodName (&table)[N], std::uint32_t code) {
  for (const MethodName& row : table) {
    if (row.code == code) return row.text;
  }
  return kUnknownMethod;
}

// One row of a format's table of host systems: the code its headers
// store and the system's name.
struct HostName {
  std::uint32_t code;
  std::string_view text;
};

inline constexpr std::string_view kUnknownHost = "unknown";

// The name of host `code`, or "unknown" for a code outside the table.
template <std::size_t N>
constexpr std::string_view LookupHost(const HostName (&table)[N], std::uint32_t code) {
  for (const HostName& row : table) {
    if (row.code == code) return row.text;
  }
  return kUnknownHost;
}

}  // namespace taloris
