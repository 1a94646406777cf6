// SPDX-License-Identifier: BSD-2-Clause
// Paths for people, JSON strings and CSV fields.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "library/catalog_put.hpp"
#include "taloris/catalog_format.hpp"
#include "taloris/text.hpp"

namespace taloris::catalog {
namespace {

// JSON's two-character escapes; 0 where a control character takes \u00XX.
constexpr std::array<char, 0x20> kShortEscapes = [] {
  std::array<char, 0x20> table{};
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  return table;
}();

// The bytes a JSON string copies as they are: all but the controls
// (U+0000-U+001F, U+007F), the quote and the backslash, and 0xC2, which
// leads the two-byte form of the C1 controls (U+0080-U+009F).
constexpr std::array<bool, 256> kJsonPlain = [] {
  std::array<bool, 256> table{};
  for (std::size_t byte = 0x20; byte < 0x100; ++byte) table[byte] = true;
  table['"'] = table['\\'] = table[0x7F] = table[0xC2] = false;
  return table;
}();

char* PutUnicodeEscape(unsigned code, char* out) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::memcpy(out, "\\u00", 4);
  out[4] = kHex[(code >> 4) & 0xF];
  out[5] = kHex[code & 0xF];
  return out + 6;
}

}  // namespace

void AppendPathForDisplay(std::string_view path, std::string& out) {
  if (IsDisplayableUtf8(path)) {
    out += path;
  } else {
    out += Cp437ToUtf8(path);
  }
}

char* PutJsonString(std::string_view text, char* out) {
  *out++ = '"';
  const auto* at = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* const end = at + text.size();
  while (at != end) {
    const std::uint8_t byte = *at++;
    if (kJsonPlain[byte]) {
      *out++ = static_cast<char>(byte);
    } else if (byte == '"' || byte == '\\') {
      *out++ = '\\';
      *out++ = static_cast<char>(byte);
    } else if (byte == 0xC2) {
      if (at != end && *at >= 0x80 && *at <= 0x9F) {
        out = PutUnicodeEscape(*at++, out);
      } else {
        *out++ = static_cast<char>(byte);
      }
    } else if (byte < 0x20 && kShortEscapes[byte] != 0) {
      *out++ = '\\';
      *out++ = kShortEscapes[byte];
    } else {
      out = PutUnicodeEscape(byte, out);
    }
  }
  *out++ = '"';
  return out;
}

void AppendJsonString(std::string_view text, std::string& out) {
  Room room(out, JsonStringRoom(text.size()));
  room.Json(text);
}

char* PutCsvField(std::string_view text, char* out) {
  if (std::none_of(text.begin(), text.end(), [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; })) {
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    return out + text.size();
  }
  *out++ = '"';
  for (const char c : text) {
    if (c == '"') *out++ = '"';
    *out++ = c;
  }
  *out++ = '"';
  return out;
}

void AppendCsvField(std::string_view text, std::string& out) {
  Room room(out, CsvFieldRoom(text.size()));
  room.Csv(text);
}

}  // namespace taloris::catalog
