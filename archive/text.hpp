// SPDX-License-Identifier: BSD-2-Clause
// UTF-8 texts: the host file name and ZIP names flagged as UTF-8
// are shown as their own characters when they qualify, and their cuts and
// pads count characters. Everything else stays code page 437, one byte a
// character. These routines keep no state.
#pragma once

#include <cstddef>
#include <string_view>

namespace taloris {

// One UTF-8 sequence: its code point and its length in bytes.
struct Utf8Sequence {
  char32_t codePoint = 0;
  std::size_t length = 0;  // 0: no well-formed sequence starts there
};

// The sequence that starts at byte `at` of `text` (at < text.size()): a
// well-formed one (shortest form, no surrogates, nothing past U+10FFFF,
// not cut by the end of the text), or length 0. The one UTF-8 decoder of
// the library, its programs and its tests.
Utf8Sequence DecodeUtf8(std::string_view text, std::size_t at);

// True when the whole of `text` is well-formed UTF-8 (shortest forms, no
// surrogates, nothing past U+10FFFF) holding no control character
// (U+0000-U+001F, U+007F-U+009F) and no bidirectional control
// (U+202A-U+202E, U+2066-U+2069): such a text may be written as it is.
bool IsDisplayableUtf8(std::string_view text);

// Calls `take(line, more)` for each line of a stored text of lines (a
// comment): the lines between LF ends, a CR in front of an LF dropped;
// `more` is false for the last line (the text after the last LF).
template <typename Take>
void ForEachLine(std::string_view text, Take take) {
  for (;;) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      take(line, false);
      return;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    take(line, true);
    text.remove_prefix(end + 1);
  }
}

// True when every line of `text` (ForEachLine) is displayable UTF-8.
bool IsDisplayableUtf8Lines(std::string_view text);

// The number of characters of a well-formed UTF-8 text.
std::size_t Utf8Length(std::string_view text);

// The first `count` characters of a well-formed UTF-8 text (all of it when
// it has fewer).
std::string_view Utf8Prefix(std::string_view text, std::size_t count);

// `text` without a last character that a byte cut has split: when it ends
// in a lead byte followed by fewer continuation bytes than the lead calls
// for, those bytes are dropped. Any other text is returned whole.
std::string_view DropSplitCharacter(std::string_view text);

// The first `size` bytes of a well-formed UTF-8 text, without a character
// that the cut splits.
std::string_view Utf8CutToBytes(std::string_view text, std::size_t size);

}  // namespace taloris
