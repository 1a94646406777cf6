// SPDX-License-Identifier: BSD-2-Clause
// The console: a program's text output through one fixed buffer, written
// whenever it fills and at the end, never per line.
//
// Every text is a code page 437 byte string and leaves as UTF-8, each byte
// as its code page 437 glyph (control bytes included, 0x00 as a blank), so
// nothing an archive holds can reach the terminal as a control sequence.
// One byte is one character column. The one exception is WriteUtf8, for
// texts already checked to be UTF-8 without control characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace taloris::platform {
namespace console {

// The UTF-8 bytes of one code page 437 byte (1 to 3 bytes).
std::string_view Glyph(std::uint8_t byte);

// The most UTF-8 bytes one code page 437 byte becomes.
inline constexpr std::size_t kLongestGlyph = 3;
// Encodes `text` at `out`, which has room for kLongestGlyph bytes a
// character; returns the count written.
std::size_t EncodeGlyphs(std::string_view text, char* out);

// True when a clear-screen sequence would reach a terminal that acts on
// it: standard output is a terminal and TERM names a kind other than
// "dumb".
bool TerminalTakesClearScreen();

}  // namespace console

// A program's standard output, through its own 64 KiB buffer.
class Console {
 public:
  // Receives the encoded output whenever the buffer is written.
  using Sink = void (*)(const char* data, std::size_t size, void* context);

  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  // Writes what is left in the buffer.
  ~Console();

  // Sends the output to `sink` (nullptr: standard output). Flushes first,
  // and forgets an earlier write error.
  void SetSink(Sink sink, void* context);

  void Write(std::string_view text);
  void Write(char c);
  // Writes `text`, which must already be valid UTF-8 without control or
  // bidirectional-control characters, as it is. Its characters, not its
  // bytes, are its columns.
  void WriteUtf8(std::string_view text);
  // Right-aligned in `width` columns; a longer text is written whole.
  void WriteRight(std::string_view text, std::size_t width);
  void WriteNumber(std::uint64_t value, std::size_t width = 0);
  void WriteLine();
  // Clears the screen of a terminal whose TERM is set and not "dumb";
  // redirected output, and any other terminal, gets nothing.
  void ClearScreen();
  void Flush();

  // The error (an errno value) of the first write of standard output that
  // failed, 0 while none has; after one, nothing more is written.
  int WriteError() const { return writeError_; }

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  void Put(char c);
  void Drain();
  void WriteToStandardOutput(const char* data, std::size_t size);

  char buffer_[kBufferSize];
  std::size_t used_ = 0;
  Sink sink_ = nullptr;
  void* sinkContext_ = nullptr;
  int writeError_ = 0;
};

}  // namespace taloris::platform
