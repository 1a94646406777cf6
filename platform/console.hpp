// SPDX-License-Identifier: BSD-2-Clause
// The console: text output through one fixed buffer, written whenever it
// fills and at the end, never per line.
//
// Every text is a code page 437 byte string and leaves as UTF-8, each byte
// as its code page 437 glyph (control bytes included, 0x00 as a blank), so
// nothing an archive holds can reach the terminal as a control sequence.
// One byte is one character column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace taloris::platform::console {

// Receives the encoded output whenever the buffer is written.
using Sink = void (*)(const char* data, std::size_t size, void* context);

// Sends the output to `sink` (nullptr: standard output). Flushes first.
void SetSink(Sink sink, void* context);

void Write(std::string_view text);
void Write(char c);
// Right-aligned in `width` columns; a longer text is written whole.
void WriteRight(std::string_view text, std::size_t width);
void WriteNumber(std::uint64_t value, std::size_t width = 0);
void WriteLine();
// Clears a terminal screen; redirected output gets nothing.
void ClearScreen();
void Flush();

// A text already known to be displayable UTF-8, written as it is.
void WriteUtf8(std::string_view text);

// The UTF-8 bytes of one code page 437 byte (1 to 3 bytes).
std::string_view Glyph(std::uint8_t byte);

// The most UTF-8 bytes one code page 437 byte becomes.
inline constexpr std::size_t kLongestGlyph = 3;
// Encodes `text` at `out`, which has room for kLongestGlyph bytes a
// character; returns the count written.
std::size_t EncodeGlyphs(std::string_view text, char* out);

}  // namespace taloris::platform::console
