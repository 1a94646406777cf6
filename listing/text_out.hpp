// SPDX-License-Identifier: BSD-2-Clause
// Where listing text goes. Every text the listing writes is code page 437
// bytes, shown through a TextOut as each byte's glyph, or a text already
// known to be displayable UTF-8.
#pragma once

#include <string>
#include <string_view>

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
  // A text of printable ASCII only (platform::console::IsPlainAscii), which
  // every output shows as it is, and a line end.
  virtual void WritePlainLine(std::string_view ascii) {
    WriteUtf8(ascii);
    WriteLine();
  }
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
  void WritePlainLine(std::string_view ascii) override { console_.WritePlainLine(ascii); }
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

}  // namespace taloris
