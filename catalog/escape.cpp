// SPDX-License-Identifier: BSD-2-Clause
// Paths for people, JSON strings and CSV fields.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "catalog/put.hpp"
#include "platform/console.hpp"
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

constexpr std::uint64_t kOnes = 0x0101010101010101;

// Nonzero when a byte of `word` is zero: exact for the word as a whole.
constexpr std::uint64_t ZeroByteBits(std::uint64_t word) { return (word - kOnes) & ~word & 0x8080808080808080; }

// Eight bytes at once: nonzero when a byte of `word` is not one that a
// JSON string copies as it is in the common run of printable ASCII (it is
// a control, a quote, a backslash, or 0x7F and above).
constexpr std::uint64_t JsonCareBits(std::uint64_t word) {
  return platform::console::UnprintableBits(word) | ZeroByteBits(word ^ (kOnes * '"')) |
         ZeroByteBits(word ^ (kOnes * '\\'));
}

// Nonzero when a byte of `word` makes a CSV field quoted.
constexpr std::uint64_t CsvCareBits(std::uint64_t word) {
  return ZeroByteBits(word ^ (kOnes * ',')) | ZeroByteBits(word ^ (kOnes * '"')) |
         ZeroByteBits(word ^ (kOnes * '\r')) | ZeroByteBits(word ^ (kOnes * '\n'));
}

// Sixteen and eight bytes at a time, the last of them as the word that
// ends the text.
bool NeedsCsvQuotes(std::string_view text) {
  const char* const in = text.data();
  const std::size_t size = text.size();
  if (size < 8) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; });
  }
  std::size_t at = 0;
  for (; at + 16 <= size; at += 16) {
    using platform::console::ByteLanes;
    ByteLanes lanes;
    std::memcpy(&lanes, in + at, sizeof lanes);
    const ByteLanes special = (lanes == static_cast<signed char>(',')) | (lanes == static_cast<signed char>('"')) |
                              (lanes == static_cast<signed char>('\r')) | (lanes == static_cast<signed char>('\n'));
    std::uint64_t halves[2];
    std::memcpy(halves, &special, sizeof halves);
    if ((halves[0] | halves[1]) != 0) return true;
  }
  std::uint64_t word;
  std::uint64_t care = 0;
  for (; at + 8 <= size; at += 8) {
    std::memcpy(&word, in + at, 8);
    care |= CsvCareBits(word);
  }
  std::memcpy(&word, in + size - 8, 8);
  return (care | CsvCareBits(word)) != 0;
}

}  // namespace

void AppendPathForDisplay(std::string_view path, std::string& out) {
  if (IsDisplayableUtf8(path)) {
    out += path;
  } else {
    out += Cp437ToUtf8(path);
  }
}

namespace {

// Sixteen bytes at once: true when each is one a JSON string copies as it
// is in the common run of printable ASCII.
bool JsonPlainSixteen(const char* in) {
  using platform::console::ByteLanes;
  ByteLanes lanes;
  std::memcpy(&lanes, in, sizeof lanes);
  const ByteLanes plain = platform::console::PrintableLanes(in) & (lanes != static_cast<signed char>('"')) &
                          (lanes != static_cast<signed char>('\\'));
  std::uint64_t halves[2];
  std::memcpy(halves, &plain, sizeof halves);
  return (halves[0] & halves[1]) == ~std::uint64_t{0};
}

}  // namespace

char* PutJsonString(std::string_view text, char* out) {
  *out++ = '"';
  const char* at = text.data();
  const char* const end = at + text.size();
  while (end - at >= 16 && JsonPlainSixteen(at)) {
    std::memcpy(out, at, 16);
    at += 16;
    out += 16;
  }
  while (at != end) {
    std::uint64_t word;
    if (end - at >= 8) {
      std::memcpy(&word, at, 8);
      if (JsonCareBits(word) == 0) {
        std::memcpy(out, &word, 8);
        at += 8;
        out += 8;
        continue;
      }
    } else if constexpr (std::endian::native == std::endian::little) {
      // The last few bytes as the top of the word that ends the text,
      // when that word is plain throughout.
      if (text.size() >= 8) {
        std::memcpy(&word, end - 8, 8);
        if (JsonCareBits(word) == 0) {
          const auto rest = static_cast<std::size_t>(end - at);
          word >>= 8 * (8 - rest);
          std::memcpy(out, &word, 8);  // the string's room has eight bytes to spare
          out += rest;
          break;
        }
      }
    }
    const auto byte = static_cast<std::uint8_t>(*at++);
    if (kJsonPlain[byte]) {
      *out++ = static_cast<char>(byte);
    } else if (byte == '"' || byte == '\\') {
      *out++ = '\\';
      *out++ = static_cast<char>(byte);
    } else if (byte == 0xC2) {
      const auto next = at != end ? static_cast<std::uint8_t>(*at) : 0;
      if (next >= 0x80 && next <= 0x9F) {
        out = PutUnicodeEscape(next, out);
        ++at;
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
  RoomAtEnd room(out, JsonStringRoom(text.size()));
  room.Json(text);
}

char* PutCsvField(std::string_view text, char* out) {
  if (!NeedsCsvQuotes(text)) {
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
  RoomAtEnd room(out, CsvFieldRoom(text.size()));
  room.Csv(text);
}

}  // namespace taloris::catalog
