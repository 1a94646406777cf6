// SPDX-License-Identifier: BSD-2-Clause
#include "archive/format.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <iterator>

#include "platform/dostime.hpp"

namespace taloris {
namespace {

constexpr std::string_view kMonths[] = {"???", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string_view MonthName(unsigned month) {
  return month < std::size(kMonths) ? kMonths[month] : kMonths[0];
}

// Two digits and the character that follows them: every field of a
// date-time but the year, which are all below 100.
inline char* PutTwoDigits(char* out, std::uint32_t value, char after) {
  if (value >= 100) {
    out = PutZeroPadded(out, value, 2);
  } else {
    std::memcpy(out, &kDecimalPairs[2 * value], 2);
    out += 2;
  }
  *out = after;
  return out + 1;
}

// Called once per listed entry: the text is put together in place and
// copied once. It is never shorter than the 20 characters a TimeString
// holds, and whatever passes them is cut.
TimeString FormatDateTime(const platform::DateTime& t) {
  char text[48];
  char* end = PutTwoDigits(text, t.hour, ':');
  end = PutTwoDigits(end, t.minute, ':');
  end = PutTwoDigits(end, t.second, ' ');
  end = PutTwoDigits(end, t.day, '-');
  const std::string_view month = MonthName(t.month);
  std::memcpy(end, month.data(), 3);
  end[3] = '-';
  end += 4;
  if (t.year < 10000) {
    std::memcpy(end, &kDecimalPairs[2 * (t.year / 100)], 2);
    std::memcpy(end + 2, &kDecimalPairs[2 * (t.year % 100)], 2);
  } else {
    PutZeroPadded(end, t.year, 4);
  }
  static_assert(sizeof "HH:MM:SS DD-Mon-YYYY" - 1 == TimeString::kCapacity);
  TimeString result;
  result.AssignFull(text);
  return result;
}

// The two upper-case hexadecimal digits of every byte value.
constexpr std::array<char, 512> kHexPairs = [] {
  std::array<char, 512> pairs{};
  for (std::size_t i = 0; i < 256; ++i) {
    pairs[2 * i] = kHexDigits[i >> 4];
    pairs[2 * i + 1] = kHexDigits[i & 0x0F];
  }
  return pairs;
}();

// `digits` (an even count) upper-case hexadecimal digits of `value`.
char* PutHex(char* out, std::uint32_t value, int digits) {
  for (int shift = 4 * (digits - 2); shift >= 0; shift -= 8) {
    std::memcpy(out, &kHexPairs[2 * ((value >> shift) & 0xFF)], 2);
    out += 2;
  }
  return out;
}

// The zone is loaded once; localtime_r does not read it again per call.
void LoadTimeZoneOnce() {
  static const bool loaded = [] {
    ::tzset();
    return true;
  }();
  (void)loaded;
}

}  // namespace

std::string_view AsciizToString(Bytes area) {
  const std::size_t limit = std::min<std::size_t>(area.size(), 254);
  const auto* text = reinterpret_cast<const char*>(area.data());
  const void* zero = limit > 0 ? std::memchr(text, 0, limit) : nullptr;
  return {text, zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : limit};
}

// The four digits of every year a DOS stamp holds: 1980 to 2107.
constexpr std::array<char, 4 * 128> kDosYears = [] {
  std::array<char, 4 * 128> digits{};
  for (std::size_t i = 0; i < 128; ++i) {
    const std::size_t year = 1980 + i;
    digits[4 * i] = static_cast<char>('0' + year / 1000);
    digits[4 * i + 1] = static_cast<char>('0' + year / 100 % 10);
    digits[4 * i + 2] = static_cast<char>('0' + year / 10 % 10);
    digits[4 * i + 3] = static_cast<char>('0' + year % 10);
  }
  return digits;
}();

char* PutDosDateTime(char* out, std::uint32_t packed) {
  // Four characters a month, its '-' included, for every 4-bit month field.
  static constexpr char kMonthFields[16][4] = {
      {'?', '?', '?', '-'}, {'J', 'a', 'n', '-'}, {'F', 'e', 'b', '-'}, {'M', 'a', 'r', '-'},
      {'A', 'p', 'r', '-'}, {'M', 'a', 'y', '-'}, {'J', 'u', 'n', '-'}, {'J', 'u', 'l', '-'},
      {'A', 'u', 'g', '-'}, {'S', 'e', 'p', '-'}, {'O', 'c', 't', '-'}, {'N', 'o', 'v', '-'},
      {'D', 'e', 'c', '-'}, {'?', '?', '?', '-'}, {'?', '?', '?', '-'}, {'?', '?', '?', '-'},
  };
  const platform::DateTime t = platform::UnpackDosDateTime(packed);
  // Every field but the year is below 100: two digits each.
  const auto putPair = [out](std::size_t at, unsigned value, char after) {
    std::memcpy(out + at, &kDecimalPairs[2 * value], 2);
    out[at + 2] = after;
  };
  putPair(0, t.hour, ':');
  putPair(3, t.minute, ':');
  putPair(6, t.second, ' ');
  putPair(9, t.day, '-');
  std::memcpy(out + 12, kMonthFields[t.month & 0x0F], 4);
  std::memcpy(out + 16, &kDosYears[4 * (t.year - 1980)], 4);
  return out + kDosDateTimeLength;
}

TimeString DosDateTimeToString(std::uint32_t packed) {
  static_assert(kDosDateTimeLength == TimeString::kCapacity);
  char text[kDosDateTimeLength];
  PutDosDateTime(text, packed);
  TimeString result;
  result.AssignFull(text);
  return result;
}

bool UnixTimeToLocal(std::uint32_t seconds, platform::DateTime& local) {
  LoadTimeZoneOnce();
  const std::time_t stamp = static_cast<std::time_t>(seconds);
  std::tm fields{};
  if (::localtime_r(&stamp, &fields) == nullptr) return false;
  local = {static_cast<std::uint16_t>(fields.tm_year + 1900), static_cast<std::uint8_t>(fields.tm_mon + 1),
           static_cast<std::uint8_t>(fields.tm_mday),         static_cast<std::uint8_t>(fields.tm_hour),
           static_cast<std::uint8_t>(fields.tm_min),          static_cast<std::uint8_t>(fields.tm_sec)};
  return true;
}

TimeString UnixTimeToString(std::uint32_t seconds) {
  platform::DateTime local{};
  return UnixTimeToLocal(seconds, local) ? FormatDateTime(local) : TimeStampToString(seconds);
}

TimeString TimeStampToString(std::uint32_t /*stamp*/) { return TimeString(" Unsupported format "); }

ShortString<10> ZeroPadNumber(std::int32_t value, std::uint8_t width) {
  // The number right-aligned in `width` with its leading blanks shown as
  // '0', so a sign stands behind them ("00-5"); what passes 10 is cut.
  char digits[11];
  const std::uint32_t magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  char* first = PutDecimalBefore(digits + sizeof digits, magnitude);
  if (value < 0) *--first = '-';
  const std::size_t count = static_cast<std::size_t>(digits + sizeof digits - first);
  constexpr std::size_t kLimit = ShortString<10>::kCapacity;
  char text[kLimit];
  const std::size_t zeros = std::min<std::size_t>(count < width ? width - count : 0, kLimit);
  std::memset(text, '0', zeros);
  const std::size_t kept = std::min(count, kLimit - zeros);
  std::memcpy(text + zeros, digits + sizeof digits - count, kept);
  return ShortString<10>(std::string_view(text, zeros + kept));
}

ShortString<4> WordToHex(std::uint16_t value) {
  char text[4];
  PutHex(text, value, 4);
  return ShortString<4>(std::string_view(text, 4));
}

char* PutCrc32Text(char* out, std::uint32_t crc) { return PutHex(out, crc, 8); }

char* PutCrc16Text(char* out, std::uint16_t crc) {
  std::memcpy(PutHex(out, crc, 4), "    ", 4);
  return out + 8;
}

CRCString Crc32ToString(std::uint32_t crc) {
  char text[CRCString::kCapacity];
  PutCrc32Text(text, crc);
  CRCString result;
  result.AssignFull(text);
  return result;
}

CRCString Crc16ToString(std::uint16_t crc) {
  char text[CRCString::kCapacity];
  PutCrc16Text(text, crc);
  CRCString result;
  result.AssignFull(text);
  return result;
}

bool FindSignature(Bytes buffer, std::uint32_t /*count*/, std::uint16_t windowStart,
                   std::uint16_t windowEnd, std::string_view pattern, std::uint32_t& position) {
  // The pattern's first byte is found by memchr and the rest compared only
  // there: a program's head holds few of them, and every file that is no
  // archive is searched by several readers.
  if (!pattern.empty()) {
    const std::size_t end = std::min<std::size_t>(windowEnd, buffer.size());
    for (std::size_t at = windowStart; at < end; ++at) {
      const void* hit = std::memchr(buffer.data() + at, static_cast<unsigned char>(pattern[0]), end - at);
      if (hit == nullptr) break;
      at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - buffer.data());
      if (HasBytes(buffer, at, pattern.size()) && std::memcmp(buffer.data() + at, pattern.data(), pattern.size()) == 0) {
        position = static_cast<std::uint32_t>(at);
        return true;
      }
    }
  }
  position = static_cast<std::uint32_t>(windowEnd) - 1;
  return false;
}

bool HasExeSignature(Bytes buffer) {
  return buffer.size() >= 2 && buffer[0] == 'M' && buffer[1] == 'Z';
}

}  // namespace taloris
