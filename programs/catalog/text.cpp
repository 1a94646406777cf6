// SPDX-License-Identifier: BSD-2-Clause
// Paths as UTF-8, JSON strings and CSV fields.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "programs/catalog/catalog.hpp"

namespace taloris::catalog {
namespace {

// The length of the valid UTF-8 sequence starting at `at` (RFC 3629: no
// overlong forms, no surrogates, nothing past U+10FFFF), or 0.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  // The lead is read before any length check, so `at` must be below text.size().
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;  // the range of the byte after the lead
  // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to 0 together with stray
  // continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 followed by less than A0 would be overlong, and ED followed by more than 9F would reach
    // the surrogates at U+D800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 90 starts at U+10000 and F4 8F ends at U+10FFFF, which bounds the four-byte range.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // This has to come before the reads below, which would otherwise run past a truncated sequence.
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<std::uint8_t>(c) >= 0x80) return false;
  }
  return true;
}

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

void AppendUnicodeEscape(unsigned code, std::string& out) {
  constexpr std::string_view kHex = "0123456789abcdef";
  out += "\\u00";
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

}  // namespace

void AppendPathAsUtf8(std::string_view path, std::string& out) {
  if (IsAscii(path)) {
    out += path;
    return;
  }
  std::string glyph;
  for (std::size_t at = 0; at < path.size();) {
    // The choice is made per sequence, so one path can mix both encodings. A broken sequence gives
    // up only its first byte, and the next byte is tested afresh.
    const std::size_t length = Utf8SequenceLength(path, at);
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

void AppendPathForDisplay(std::string_view path, std::string& out) {
  // Unlike AppendPathAsUtf8, this converts the whole path or none of it.
  if (IsDisplayableUtf8(path)) {
    out += path;
  } else {
    out += Cp437ToUtf8(path);
  }
}

void AppendJsonString(std::string_view text, std::string& out) {
  out += '"';
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    // U+0080 to U+009F are encoded as C2 80 to C2 9F, so the second byte equals the code point. C2
    // A9 is not a control and stays in the plain run.
    const bool c1 = byte == 0xC2 && at + 1 < text.size() && static_cast<std::uint8_t>(text[at + 1]) >= 0x80 &&
                    static_cast<std::uint8_t>(text[at + 1]) <= 0x9F;
    if (byte >= 0x20 && byte != '"' && byte != '\\' && byte != 0x7F && !c1) continue;
    out.append(text, plain, at - plain);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (c1) {
      AppendUnicodeEscape(static_cast<std::uint8_t>(text[at + 1]), out);
      // Steps over the second byte, so that `plain` below starts after the pair.
      ++at;
    } else if (byte < 0x20 && kShortEscapes[byte] != 0) {
      out += '\\';
      out += kShortEscapes[byte];
    } else {
      AppendUnicodeEscape(byte, out);
    }
    plain = at + 1;
  }
  // When the text ends in an escape, `plain` equals text.size() and this adds nothing.
  out.append(text, plain);
  out += '"';
}

void AppendCsvField(std::string_view text, std::string& out) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    // A quote inside the field is doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace taloris::catalog
