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
  // The size of the line area.
  static constexpr std::size_t kLineAreaSize = 512;
  // An area of kLineAreaSize bytes where a line is put together in place,
  // valid until the next call on this output. A line of printable ASCII
  // there is written by CommitPlainLine; any other is written from
  // elsewhere by the calls above, which may reuse the area.
  virtual char* LineArea() = 0;
  // The first `length` bytes of the line area, printable ASCII only
  // (platform::console::IsPlainAscii), which every output shows as they
  // are, and a line end.
  virtual void CommitPlainLine(std::size_t length) = 0;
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
  // Straight in the console's buffer: a plain line costs no copy.
  char* LineArea() override { return console_.LineArea(kLineAreaSize); }
  void CommitPlainLine(std::size_t length) override { console_.CommitPlainLine(length); }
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
  char* LineArea() override { return line_; }
  void CommitPlainLine(std::size_t length) override {
    text_.append(line_, length);
    text_.push_back('\n');
  }

 private:
  std::string& text_;
  char line_[kLineAreaSize];
};

}  // namespace taloris
