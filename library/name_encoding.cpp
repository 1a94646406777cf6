// SPDX-License-Identifier: BSD-2-Clause
// Stored names as UTF-8 in the encoding a caller chose: code page 437 by
// the listing's own table, UTF-8 where it plainly is ("auto"), or any
// encoding iconv(3) converts. Whatever the encoding, the text that comes
// out holds no control character a terminal would act on.
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "archive/text.hpp"
#include "library/overwrite.hpp"
#include "platform/console.hpp"
#include "taloris/text.hpp"

namespace taloris {
namespace {

constexpr std::string_view kCp437 = "cp437";
constexpr std::string_view kAuto = "auto";
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);  // iconv_open's failure value

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// C1 controls and the bidirectional controls: a terminal acts on them, and
// no byte of code page 437 stands for one.
constexpr bool IsHiddenControl(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// "auto" takes a name as UTF-8 when the whole of it is well-formed UTF-8
// holding at least one multi-byte character and no hidden control.
bool IsPlainlyUtf8(std::string_view text) {
  bool multiByte = false;
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<std::uint8_t>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const Utf8Sequence d = DecodeUtf8(text, at);
    if (d.length == 0 || IsHiddenControl(d.codePoint)) return false;
    multiByte = true;
    at += d.length;
  }
  return multiByte;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Appends well-formed UTF-8 `text` to `out` with every control character
// made harmless: U+0000 to U+001F and U+007F as code page 437's glyphs for
// the same bytes (U+0000 as a blank), as every other text shows them; C1
// and bidirectional controls as U+FFFD.
void AppendSafe(std::string_view text, std::string& out) {
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    if (byte >= 0x20 && byte != 0x7F) {
      const Utf8Sequence d = byte < 0x80 ? Utf8Sequence{byte, 1} : DecodeUtf8(text, at);
      if (d.length == 0) {  // not from a converter; kept safe all the same
        out += kReplacement;
        ++at;
      } else {
        out += IsHiddenControl(d.codePoint) ? kReplacement : text.substr(at, d.length);
        at += d.length;
      }
    } else {
      out += platform::console::Glyph(byte);
      ++at;
    }
  }
}

}  // namespace

struct NameEncoding::Converter {
  iconv_t descriptor = kNoConverter;
  std::string converted;  // reused from name to name

  explicit Converter(iconv_t opened) : descriptor(opened) {}
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    if (descriptor != kNoConverter) ::iconv_close(descriptor);
  }

  // `stored` through iconv into `converted`, as UTF-8. A byte iconv cannot
  // take (no character of the encoding, or a sequence cut short) becomes
  // its code page 437 character, and conversion goes on after it.
  void Convert(std::string_view stored);
};

void NameEncoding::Converter::Convert(std::string_view stored) {
  ::iconv(descriptor, nullptr, nullptr, nullptr, nullptr);  // the initial shift state
  converted.resize(4 * stored.size() + 16);
  std::size_t used = 0;
  char* in = const_cast<char*>(stored.data());  // iconv's signature; it never writes there
  std::size_t inLeft = stored.size();
  for (bool flushing = false;;) {
    char* out = converted.data() + used;
    std::size_t outLeft = converted.size() - used;
    const std::size_t result = flushing ? ::iconv(descriptor, nullptr, nullptr, &out, &outLeft)
                                        : ::iconv(descriptor, &in, &inLeft, &out, &outLeft);
    const int error = result == static_cast<std::size_t>(-1) ? errno : 0;
    used = converted.size() - outLeft;
    if (error == E2BIG) {
      converted.resize(2 * converted.size());
      continue;
    }
    if (error != 0 && !flushing && inLeft > 0) {
      // EILSEQ or EINVAL at `in`: that byte alone, then on from the next.
      const std::string_view glyph = platform::console::Glyph(static_cast<std::uint8_t>(*in));
      if (converted.size() - used < glyph.size()) converted.resize(converted.size() + 16);
      converted.replace(used, glyph.size(), glyph);
      used += glyph.size();
      ++in;
      --inLeft;
      ::iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    if (flushing) break;
    flushing = true;  // all taken: end a shift sequence the encoding may need
  }
  converted.resize(used);
}

NameEncoding::NameEncoding() : name_(kCp437), mode_(Mode::Cp437) {}
NameEncoding::NameEncoding(const NameEncoding& other) : name_(other.name_), mode_(other.mode_) {}
NameEncoding& NameEncoding::operator=(const NameEncoding& other) {
  if (this != &other) {
    name_ = other.name_;
    mode_ = other.mode_;
    converter_.reset();  // opened again when a name needs it
  }
  return *this;
}
NameEncoding::NameEncoding(NameEncoding&&) noexcept = default;
NameEncoding& NameEncoding::operator=(NameEncoding&&) noexcept = default;
NameEncoding::~NameEncoding() = default;

bool NameEncoding::Choose(std::string_view name) {
  if (EqualIgnoringAsciiCase(name, kCp437)) {
    name_ = kCp437;
    mode_ = Mode::Cp437;
  } else if (EqualIgnoringAsciiCase(name, kAuto)) {
    name_ = kAuto;
    mode_ = Mode::Auto;
  } else {
    if (name.empty() || name.find('\0') != std::string_view::npos) return false;
    const std::string encoding(name);
    const iconv_t descriptor = ::iconv_open("UTF-8", encoding.c_str());
    if (descriptor == kNoConverter) return false;
    converter_ = std::make_unique<Converter>(descriptor);
    name_ = encoding;
    mode_ = Mode::Iconv;
    return true;
  }
  converter_.reset();
  return true;
}

void NameEncoding::Decode(std::string_view stored, std::string& out) {
  // Printable ASCII, most names by far, reads as itself in code page 437
  // and so also under "auto"; an iconv encoding may differ even there
  // (Shift JIS has a yen sign for the backslash).
  if (mode_ != Mode::Iconv && platform::console::IsPlainAscii(stored)) {
    Overwrite(out, stored);
    return;
  }
  switch (mode_) {
    case Mode::Cp437: Cp437ToUtf8(stored, out); return;
    case Mode::Auto:
      if (!IsPlainlyUtf8(stored)) {
        Cp437ToUtf8(stored, out);
        return;
      }
      out.clear();
      AppendSafe(stored, out);
      return;
    case Mode::Iconv:
      if (!converter_) {
        const iconv_t descriptor = ::iconv_open("UTF-8", name_.c_str());
        if (descriptor == kNoConverter) {  // it opened before; only a lack of memory fails now
          Cp437ToUtf8(stored, out);
          return;
        }
        converter_ = std::make_unique<Converter>(descriptor);
      }
      converter_->Convert(stored);
      out.clear();
      AppendSafe(converter_->converted, out);
      return;
  }
}

void NameEncoding::DecodeLines(std::string_view stored, std::string& out) {
  out.clear();
  std::string line;
  ForEachLine(stored, [&](std::string_view text, bool more) {
    Decode(text, line);
    out += line;
    if (more) out += '\n';
  });
}

std::string NameEncoding::Decode(std::string_view stored) {
  std::string out;
  Decode(stored, out);
  return out;
}

}  // namespace taloris
