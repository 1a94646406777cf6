// SPDX-License-Identifier: BSD-2-Clause
// Texts from archives as UTF-8.
#pragma once

#include <memory>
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

// The encoding of stored names that the archive does not mark as UTF-8.
// "cp437" (the default, and what the listing shows) reads each byte as its
// code page 437 character; "auto" takes a name as UTF-8 when the whole of
// it is well-formed UTF-8 holding a multi-byte character and no C1 or
// bidirectional control, and as code page 437 otherwise; any other name is
// an encoding iconv(3) converts from ("CP850", "CP866", "CP932",
// "SHIFT_JIS" ...), a byte it cannot convert read as code page 437.
// Whatever the encoding, control characters never come out as themselves:
// U+0001 to U+001F and U+007F as code page 437's glyphs, U+0000 as a blank,
// C1 and bidirectional controls as U+FFFD.
//
// An encoding keeps its own converter: it is used by one thread at a time,
// and a copy converts on its own.
class NameEncoding {
 public:
  NameEncoding();  // code page 437
  NameEncoding(const NameEncoding& other);
  NameEncoding& operator=(const NameEncoding& other);
  NameEncoding(NameEncoding&&) noexcept;
  NameEncoding& operator=(NameEncoding&&) noexcept;
  ~NameEncoding();

  // Chooses the encoding by its name ("cp437" and "auto" in any case);
  // false, and the encoding unchanged, when iconv knows no such encoding.
  bool Choose(std::string_view name);
  // "cp437", "auto", or the iconv name as chosen.
  const std::string& Name() const { return name_; }

  // `stored` as UTF-8; `out` is replaced (its storage is reused).
  void Decode(std::string_view stored, std::string& out);
  std::string Decode(std::string_view stored);
  // A stored text of lines (a comment) as UTF-8: each line as Decode gives
  // it, the line ends (LF, or CR LF) as "\n". `out` is replaced.
  void DecodeLines(std::string_view stored, std::string& out);

 private:
  enum class Mode : unsigned char { Cp437, Auto, Iconv };
  struct Converter;
  std::string name_;
  Mode mode_;
  std::unique_ptr<Converter> converter_;
};

}  // namespace taloris
