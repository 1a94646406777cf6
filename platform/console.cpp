// SPDX-License-Identifier: BSD-2-Clause
#include "platform/console.hpp"

#include "platform/decimal.hpp"
#include "platform/descriptor_write.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdlib>
#include <unistd.h>

namespace taloris::platform::console {
namespace {

// Unicode code points of the 256 code page 437 characters, with the
// graphic glyphs for 0x01..0x1F and 0x7F, and a blank for 0x00.
constexpr std::array<std::uint16_t, 256> kCodePage437 = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// One character's UTF-8 form: `size` is 1 to 3, and unused bytes are zero.
struct EncodedGlyph {
  std::uint8_t size;
  char bytes[3];
};

// Sixteen bits never need more than three UTF-8 bytes. For example 0x00E9 becomes C3 A9, and
// 0x2502 becomes E2 94 82: the top 4 bits go into the lead byte, then two groups of 6.
constexpr EncodedGlyph Encode(std::uint16_t cp) {
  if (cp < 0x80) return {1, {static_cast<char>(cp), 0, 0}};
  if (cp < 0x800) {
    return {2, {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)), 0}};
  }
  return {3,
          {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
           static_cast<char>(0x80 | (cp & 0x3F))}};
}

constexpr std::array<EncodedGlyph, 256> BuildGlyphs() {
  std::array<EncodedGlyph, 256> glyphs{};
  for (std::size_t i = 0; i < glyphs.size(); ++i) glyphs[i] = Encode(kCodePage437[i]);
  return glyphs;
}

constexpr std::array<EncodedGlyph, 256> kGlyphs = BuildGlyphs();

// The bytes that leave as themselves, the common case by far.
constexpr std::array<bool, 256> BuildPrintableAscii() {
  // A wider range here than in UnprintableBits would let a byte such as 0x7F leave raw on one path
  // and as its glyph on another.
  std::array<bool, 256> plain{};
  for (std::size_t i = 0x20; i < 0x7F; ++i) plain[i] = true;
  return plain;
}

constexpr std::array<bool, 256> kPrintableAscii = BuildPrintableAscii();

// Uses memcpy because `in` may have any alignment. Byte order does not matter: the word is stored
// back the same way, and its UnprintableBits are only compared with zero.
std::uint64_t LoadWord(const char* in) {
  std::uint64_t word;
  std::memcpy(&word, in, 8);
  return word;
}

// Encodes the bytes from `in` to `end` one at a time.
char* PutGlyphsOneByOne(const char* in, const char* end, char* out) {
  for (; in != end; ++in) {
    const auto byte = static_cast<std::uint8_t>(*in);
    if (kPrintableAscii[byte]) {
      *out++ = static_cast<char>(byte);
    } else {
      const EncodedGlyph& glyph = kGlyphs[byte];
      // Always copies three bytes, even for a shorter glyph, which is why the output needs three
      // bytes of room per character. `out` then advances by the real size, so the next character
      // overwrites the surplus.
      std::memcpy(out, glyph.bytes, kLongestGlyph);
      out += glyph.size;
    }
  }
  return out;
}

// Encodes `text` at `out`, which has room for kLongestGlyph bytes a
// character, and returns the end. Plain ASCII, the common case by far,
// leaves sixteen and eight bytes at a time; the last few bytes of a text
// as the tail of the word that ends it, when the bytes in front of them
// left unchanged (so that the word's place in the output is known).
char* PutGlyphs(std::string_view text, char* out) {
  const char* in = text.data();
  const char* const end = in + text.size();
  // True while the eight bytes just before `in` were copied unchanged, so that the eight bytes
  // just before `out` are the same ones. The tail step rests on this.
  bool plainBefore = false;
  while (end - in >= 16) {
    const std::uint64_t first = LoadWord(in);
    const std::uint64_t second = LoadWord(in + 8);
    if ((UnprintableBits(first) | UnprintableBits(second)) != 0) break;
    std::memcpy(out, &first, 8);
    std::memcpy(out + 8, &second, 8);
    in += 16;
    out += 16;
    plainBefore = true;
  }
  while (end - in >= 8) {
    const std::uint64_t word = LoadWord(in);
    if (UnprintableBits(word) == 0) {
      std::memcpy(out, &word, 8);
      out += 8;
      plainBefore = true;
    } else {
      out = PutGlyphsOneByOne(in, in + 8, out);
      plainBefore = false;
    }
    in += 8;
  }
  // Between 1 and 7 bytes are left, and `plainBefore` proves that `end - 8` lies inside the text.
  // With 13 plain bytes, 8 are out and `rest` is 5: the word at text offset 5 is stored at out -
  // 3, rewriting three bytes with the same values and adding five.
  if (in != end && plainBefore) {
    const auto rest = static_cast<std::size_t>(end - in);
    const std::uint64_t word = LoadWord(end - 8);
    if (UnprintableBits(word) == 0) {
      std::memcpy(out - (8 - rest), &word, 8);
      return out + rest;
    }
  }
  return PutGlyphsOneByOne(in, end, out);
}


}  // namespace

std::string_view Glyph(std::uint8_t byte) {
  const EncodedGlyph& glyph = kGlyphs[byte];
  return {glyph.bytes, glyph.size};
}

std::size_t EncodeGlyphs(std::string_view text, char* out) {
  return static_cast<std::size_t>(PutGlyphs(text, out) - out);
}

bool TerminalTakesClearScreen() {
  // A dumb terminal, or one whose kind is not known, would show the
  // sequence as text.
  const char* const term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::string_view(term) == "dumb") return false;
  return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace taloris::platform::console

namespace taloris::platform {

using console::kLongestGlyph;

// A sink and its context must still be alive here. To learn of a failed last write, call Flush and
// then WriteError before this point.
Console::~Console() { Drain(); }

void Console::WriteToStandardOutput(const char* data, std::size_t size) {
  // Only the first error is kept. Once it is set, later data is dropped while Drain still empties
  // the buffer, so callers can go on writing without a check.
  if (writeError_ == 0) writeError_ = WriteAll(STDOUT_FILENO, std::string_view(data, size));
}

void Console::Drain() {
  if (used_ == 0) return;
  if (sink_ != nullptr) {
    sink_(buffer_, used_, sinkContext_);
  } else {
    WriteToStandardOutput(buffer_, used_);
  }
  // Reset only after the sink returns. The sink sees the buffer itself, so it must copy what it
  // wants to keep, and it must not write to this console, since those bytes would be discarded
  // here.
  used_ = 0;
}

void Console::Put(char c) {
  if (used_ == kBufferSize) Drain();
  buffer_[used_++] = c;
}

void Console::SetSink(Sink sink, void* context) {
  // Drained before the switch so that text written earlier goes to the old destination.
  // `writeError_` is cleared after that, so a failure in this very drain is forgotten too.
  Drain();
  sink_ = sink;
  sinkContext_ = context;
  writeError_ = 0;
}

void Console::Write(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (used_ + kLongestGlyph > kBufferSize) Drain();
    // As many characters as surely fit, without a check per character.
    const std::size_t room = kBufferSize - used_;
    // Reckons with three bytes per character: with 65530 bytes used, room is 6 and at most two
    // characters are encoded. The drain above leaves room for at least one, so each round moves
    // on.
    const std::size_t fitting = room >= kLongestGlyph * (text.size() - at) ? text.size() - at : room / kLongestGlyph;
    used_ += console::EncodeGlyphs(text.substr(at, fitting), buffer_ + used_);
    at += fitting;
  }
}

void Console::Write(char c) {
  const auto byte = static_cast<std::uint8_t>(c);
  if (byte >= 0x20 && byte < 0x7F) {
    Put(c);
  } else {
    Write(std::string_view(&c, 1));
  }
}

void Console::WriteUtf8(std::string_view text) {
  while (!text.empty()) {
    // Cuts by bytes, so a multi-byte character may be split between two drains; a sink has to join
    // the pieces before it decodes them.
    if (used_ == kBufferSize) Drain();
    const std::size_t here = std::min(text.size(), kBufferSize - used_);
    std::memcpy(buffer_ + used_, text.data(), here);
    used_ += here;
    text.remove_prefix(here);
  }
}

void Console::WriteRight(std::string_view text, std::size_t width) {
  if (text.size() < width) {
    std::size_t pad = width - text.size();
    if (used_ + pad > kBufferSize) Drain();
    const std::size_t here = std::min(pad, kBufferSize - used_);
    std::memset(buffer_ + used_, ' ', here);
    used_ += here;
    // Has work left only when the padding is longer than the whole buffer; Put drains as it goes.
    for (pad -= here; pad > 0; --pad) Put(' ');
  }
  Write(text);
}

void Console::WriteNumber(std::uint64_t value, std::size_t width) {
  char digits[kMaxDecimalDigits];
  // Digits are laid down from the end of the array towards its start: 12345 stores "45", "23",
  // then "1". Zero still gives one digit.
  const char* first = PutDecimalBefore(digits + sizeof digits, value);
  WriteRight(std::string_view(first, static_cast<std::size_t>(digits + sizeof digits - first)), width);
}

void Console::WriteLine() { Put('\n'); }

void Console::ClearScreen() {
  if (sink_ == nullptr && console::TerminalTakesClearScreen()) {
    // Put sends the bytes raw, where Write would turn the escape byte 0x1B into its arrow glyph.
    // They go through the buffer, so they keep their order with the text around them.
    for (const char c : std::string_view("\x1B[H\x1B[2J")) Put(c);
  }
}

void Console::Flush() { Drain(); }

}  // namespace taloris::platform
