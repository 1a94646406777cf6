#include "archive/format.hpp"

#include <algorithm>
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

TimeString FormatDateTime(const platform::DateTime& t) {
  TimeString text;
  text.Append(ZeroPadNumber(t.hour, 2));
  text.Append(':');
  text.Append(ZeroPadNumber(t.minute, 2));
  text.Append(':');
  text.Append(ZeroPadNumber(t.second, 2));
  text.Append(' ');
  text.Append(ZeroPadNumber(t.day, 2));
  text.Append('-');
  text.Append(MonthName(t.month));
  text.Append('-');
  text.Append(ZeroPadNumber(t.year, 4));
  return text;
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
  std::size_t length = 0;
  while (length < limit && area[length] != 0) ++length;
  return {reinterpret_cast<const char*>(area.data()), length};
}

TimeString DosDateTimeToString(std::uint32_t packed) {
  return FormatDateTime(platform::UnpackDosDateTime(packed));
}

TimeString UnixTimeToString(std::uint32_t seconds) {
  LoadTimeZoneOnce();
  const std::time_t stamp = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (::localtime_r(&stamp, &local) == nullptr) return TimeStampToString(seconds);
  return FormatDateTime({static_cast<std::uint16_t>(local.tm_year + 1900),
                         static_cast<std::uint8_t>(local.tm_mon + 1),
                         static_cast<std::uint8_t>(local.tm_mday),
                         static_cast<std::uint8_t>(local.tm_hour),
                         static_cast<std::uint8_t>(local.tm_min),
                         static_cast<std::uint8_t>(local.tm_sec)});
}

TimeString TimeStampToString(std::uint32_t /*stamp*/) { return TimeString(" Unsupported format "); }

ShortString<10> ZeroPadNumber(std::int32_t value, std::uint8_t width) {
  char digits[12];
  std::size_t count = 0;
  const bool negative = value < 0;
  std::uint32_t magnitude = negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  do {
    digits[sizeof digits - 1 - count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) digits[sizeof digits - 1 - count++] = '-';
  ShortString<10> text;
  for (std::size_t pad = count; pad < width; ++pad) text.Append('0');
  text.Append(std::string_view(digits + sizeof digits - count, count));
  return text;
}

ShortString<4> WordToHex(std::uint16_t value) {
  ShortString<4> text;
  for (int shift = 12; shift >= 0; shift -= 4) text.Append(kHexDigits[(value >> shift) & 0x0F]);
  return text;
}

CRCString Crc32ToString(std::uint32_t crc) {
  CRCString text(WordToHex(static_cast<std::uint16_t>(crc >> 16)));
  text.Append(WordToHex(static_cast<std::uint16_t>(crc & 0xFFFF)));
  return text;
}

CRCString Crc16ToString(std::uint16_t crc) {
  CRCString text(WordToHex(crc));
  text.Append("    ");
  return text;
}

bool FindSignature(Bytes buffer, std::uint32_t /*count*/, std::uint16_t windowStart,
                   std::uint16_t windowEnd, std::string_view pattern, std::uint32_t& position) {
  const auto matchesAt = [&](std::size_t at) {
    if (!HasBytes(buffer, at, pattern.size())) return false;
    for (std::size_t k = 0; k < pattern.size(); ++k) {
      if (buffer[at + k] != static_cast<std::uint8_t>(pattern[k])) return false;
    }
    return true;
  };
  for (std::uint32_t i = windowStart; i < windowEnd; ++i) {
    if (!pattern.empty() && matchesAt(i)) {
      position = i;
      return true;
    }
  }
  position = static_cast<std::uint32_t>(windowEnd) - 1;
  return false;
}

bool HasExeSignature(Bytes buffer) {
  return buffer.size() >= 2 && buffer[0] == 'M' && buffer[1] == 'Z';
}

}  // namespace taloris
