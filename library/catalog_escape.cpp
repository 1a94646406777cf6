// SPDX-License-Identifier: BSD-2-Clause
// Paths for people, JSON strings and CSV fields.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

void AppendUnicodeEscape(unsigned code, std::string& out) {
  constexpr std::string_view kHex = "0123456789abcdef";
  out += "\\u00";
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

}  // namespace

void AppendPathForDisplay(std::string_view path, std::string& out) {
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
    const bool c1 = byte == 0xC2 && at + 1 < text.size() && static_cast<std::uint8_t>(text[at + 1]) >= 0x80 &&
                    static_cast<std::uint8_t>(text[at + 1]) <= 0x9F;
    if (byte >= 0x20 && byte != '"' && byte != '\\' && byte != 0x7F && !c1) continue;
    out.append(text, plain, at - plain);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (c1) {
      AppendUnicodeEscape(static_cast<std::uint8_t>(text[at + 1]), out);
      ++at;
    } else if (byte < 0x20 && kShortEscapes[byte] != 0) {
      out += '\\';
      out += kShortEscapes[byte];
    } else {
      AppendUnicodeEscape(byte, out);
    }
    plain = at + 1;
  }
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
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace taloris::catalog
