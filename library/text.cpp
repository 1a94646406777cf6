// SPDX-License-Identifier: BSD-2-Clause
#include "taloris/text.hpp"

#include "archive/text.hpp"
#include "platform/console.hpp"

namespace taloris {

void Cp437ToUtf8(std::string_view cp437, std::string& out, ControlBytes controls) {
  out.resize(platform::console::kLongestGlyph * cp437.size());
  std::size_t length = 0;
  if (controls == ControlBytes::Glyphs) {
    length = platform::console::EncodeGlyphs(cp437, out.data());
  } else {
    for (const char c : cp437) {
      const auto byte = static_cast<std::uint8_t>(c);
      if (byte < 0x20 || byte == 0x7F) {
        out[length++] = c;
      } else {
        length += platform::console::EncodeGlyphs(std::string_view(&c, 1), out.data() + length);
      }
    }
  }
  out.resize(length);
}

std::string Cp437ToUtf8(std::string_view cp437, ControlBytes controls) {
  std::string out;
  Cp437ToUtf8(cp437, out, controls);
  return out;
}


void DisplayName(const Entry& entry, std::string& out) {
  // The flag is checked, not trusted: an Entry may come from anywhere, and
  // a name shown as it is must hold nothing a terminal acts on.
  if (entry.name_is_utf8 && IsDisplayableUtf8(entry.name)) {
    out.assign(entry.name);
  } else {
    Cp437ToUtf8(entry.name, out);
  }
}

std::string DisplayName(const Entry& entry) {
  std::string out;
  DisplayName(entry, out);
  return out;
}

}  // namespace taloris
