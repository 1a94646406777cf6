// SPDX-License-Identifier: BSD-2-Clause
// Texts from archives as UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "taloris/entry.hpp"

namespace taloris {

enum class ControlBytes : unsigned char {
  Glyphs,  // 0x01-0x1F and 0x7F as code page 437's glyphs, 0x00 as a blank:
           // nothing can reach a terminal as a control sequence
  Plain,   // 0x00-0x1F and 0x7F as themselves (for data, not terminals)
};

// A code page 437 text as UTF-8, each byte as its character; `out` is
// replaced (its storage is reused).
void Cp437ToUtf8(std::string_view cp437, std::string& out, ControlBytes controls = ControlBytes::Glyphs);
std::string Cp437ToUtf8(std::string_view cp437, ControlBytes controls = ControlBytes::Glyphs);

// True when `text` is valid UTF-8 holding no control character (U+0000 to
// U+001F, U+007F to U+009F) and no bidirectional control (U+202A to
// U+202E, U+2066 to U+2069): such a text is shown as its own characters.
bool IsDisplayableUtf8(std::string_view text);

// An entry's whole name the way the listing shows it, as UTF-8: as its own
// characters when name_is_utf8 is set and the name is UTF-8 by the rule
// above (both are checked, so an Entry made by hand is safe too),
// otherwise through code page 437 with its glyphs.
void DisplayName(const Entry& entry, std::string& out);
std::string DisplayName(const Entry& entry);

}  // namespace taloris
