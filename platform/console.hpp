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
#include <cstring>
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

// Eight bytes at once: the high bit of each byte that is not printable
// ASCII (0x20 to 0x7E) is set; 0 when the word leaves unchanged.
constexpr std::uint64_t UnprintableBits(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  const std::uint64_t hasControl = (word - kOnes * 0x20) & ~word & kHighBits;  // a byte below 0x20
  const std::uint64_t hasHigh = ((word + kOnes) | word) & kHighBits;          // a byte from 0x7F
  return hasControl | hasHigh;
}

// Sixteen bytes at once, as a vector of the compiler's (GCC and Clang):
// all lanes set where the byte is printable ASCII. Adding 0x60 moves
// 0x20..0x7E, and only them, onto -128..-34.
using ByteLanes = signed char __attribute__((vector_size(16)));
inline ByteLanes PrintableLanes(const char* in) {
  ByteLanes lanes;
  std::memcpy(&lanes, in, sizeof lanes);
  return (lanes + static_cast<signed char>(0x60)) < static_cast<signed char>(-33);
}

// Every byte of `text` is printable ASCII, so that it leaves the console
// as itself. Sixteen bytes at a time, the last of them as the tail of the
// sixteen that end the text; a shorter text eight or one at a time.
inline bool IsPlainAscii(std::string_view text) {
  const char* in = text.data();
  const std::size_t size = text.size();
  if (size >= sizeof(ByteLanes)) {
    ByteLanes all = PrintableLanes(in + size - sizeof(ByteLanes));
    for (std::size_t at = 0; at + sizeof(ByteLanes) <= size; at += sizeof(ByteLanes)) all &= PrintableLanes(in + at);
    std::uint64_t halves[2];
    std::memcpy(halves, &all, sizeof halves);
    return (halves[0] & halves[1]) == ~std::uint64_t{0};
  }
  std::uint64_t word;
  if (size >= 8) {
    std::memcpy(&word, in, 8);
    std::uint64_t unprintable = UnprintableBits(word);
    std::memcpy(&word, in + size - 8, 8);
    return (unprintable | UnprintableBits(word)) == 0;
  }
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(in[i]);
    if (byte < 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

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
  // Room for `size` bytes (at most the buffer's size) at the end of the
  // buffer, where a line is put together in place. CommitPlainLine writes
  // it; any other write may reuse the room.
  char* LineArea(std::size_t size) {
    if (kBufferSize - used_ < size) Drain();
    return buffer_ + used_;
  }
  // Writes the first `length` bytes of the line area (fewer than were asked
  // for), printable ASCII only (console::IsPlainAscii), and a line end.
  void CommitPlainLine(std::size_t length) {
    used_ += length;
    buffer_[used_++] = '\n';
  }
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
