// SPDX-License-Identifier: BSD-2-Clause
// Everything printed about an archive: the information block with its
// column header, and one line per entry. Readers only fill fields; the
// layout is decided here. Every text goes out through a TextOut, which
// shows each code page 437 byte as its glyph.
#pragma once

#include <string>
#include <string_view>

#include "archive/compressor.hpp"
#include "platform/console.hpp"

namespace taloris {

// Where listing text goes: the program's console, or a string.
class TextOut {
 public:
  virtual ~TextOut() = default;
  // A code page 437 text, each byte shown as its glyph.
  virtual void Write(std::string_view cp437) = 0;
  // A text already known to be displayable UTF-8.
  virtual void WriteUtf8(std::string_view utf8) = 0;
  virtual void WriteLine() = 0;
  // A write has failed, so that nothing more would be shown.
  virtual bool Failed() const { return false; }
};

// A program's console (platform/console.hpp).
class ConsoleOut final : public TextOut {
 public:
  explicit ConsoleOut(platform::Console& console) : console_(console) {}
  void Write(std::string_view cp437) override { console_.Write(cp437); }
  void WriteUtf8(std::string_view utf8) override { console_.WriteUtf8(utf8); }
  void WriteLine() override { console_.WriteLine(); }
  bool Failed() const override { return console_.WriteError() != 0; }

 private:
  platform::Console& console_;
};

// Collects the text as UTF-8.
class StringOut final : public TextOut {
 public:
  explicit StringOut(std::string& text) : text_(text) {}
  void Write(std::string_view cp437) override;
  void WriteUtf8(std::string_view utf8) override { text_.append(utf8); }
  void WriteLine() override { text_.push_back('\n'); }

 private:
  std::string& text_;
};

void PrintArchiveInfo(const CompressorObject& handler, TextOut& out);
void PrintEntryLine(const EntryRecord& entry, const ProfileTraits& profile, TextOut& out);

// "IBM or compatible", "Apple MacIntosh", "Platform independend".
std::string_view PlatformName(PlatformID platform);
std::string_view PlatformName(const CompressorObject& handler);
PlatformID GetPlatform(const CompressorObject& handler);

// The text of the name column: at most 127 characters, more bytes when
// the name is UTF-8.
using NameColumnText = ShortString<255>;

// The name column: 16 characters of "...\" or 4 blanks and an 8.3 name in
// the DOS build; long names in the OS/2 build. For a name shown as UTF-8
// (EntryRecord::NameIsUtf8) the cuts and the padding count characters.
NameColumnText ShortDisplayName(const EntryRecord& entry, const ProfileTraits& profile);
// The archive's file name without its drive and directory parts, cut to
// 79 characters in the DOS build; a name that is UTF-8 as a whole (and
// holds no control or bidirectional-control character) is cut by
// characters, and the Filename line shows it as UTF-8.
std::string_view StripPath(std::string_view fileName, const ProfileTraits& profile);

}  // namespace taloris
