// SPDX-License-Identifier: BSD-2-Clause
#include "archive/text.hpp"

#include <cstdint>

namespace taloris {
namespace {

constexpr bool IsContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length a lead byte announces, 0 for a byte that cannot lead.
constexpr std::size_t SequenceLength(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;  // continuation bytes, 0xC0/0xC1 (overlong), 0xF5..0xFF
}

constexpr bool IsHidden(char32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) ||
         (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

}  // namespace

Utf8Sequence DecodeUtf8(std::string_view text, std::size_t at) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data()) + at;
  const std::uint8_t lead = bytes[0];
  const std::size_t length = SequenceLength(lead);
  if (length == 0 || text.size() - at < length) return {};
  char32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (!IsContinuation(bytes[i])) return {};
    codePoint = (codePoint << 6) | (bytes[i] & 0x3F);
  }
  // Shortest forms only, no surrogates, nothing past U+10FFFF.
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (codePoint < kSmallest[length] || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
    return {};
  }
  return {codePoint, length};
}

bool IsDisplayableUtf8Lines(std::string_view text) {
  bool displayable = true;
  ForEachLine(text, [&](std::string_view line, bool) { displayable = displayable && IsDisplayableUtf8(line); });
  return displayable;
}

bool IsDisplayableUtf8(std::string_view text) {
  const std::size_t size = text.size();
  for (std::size_t at = 0; at < size;) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    if (lead >= 0x20 && lead < 0x7F) {  // printable ASCII, the common case
      ++at;
      continue;
    }
    const Utf8Sequence sequence = DecodeUtf8(text, at);
    if (sequence.length == 0 || IsHidden(sequence.codePoint)) return false;
    at += sequence.length;
  }
  return true;
}

std::size_t Utf8Length(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += IsContinuation(static_cast<std::uint8_t>(c)) ? 0 : 1;
  return count;
}

std::string_view Utf8Prefix(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t characters = 0; at < text.size(); ++at) {
    if (!IsContinuation(static_cast<std::uint8_t>(text[at])) && characters++ == count) break;
  }
  return text.substr(0, at);
}

std::string_view DropSplitCharacter(std::string_view text) {
  // The last lead byte lies at most three bytes before the end.
  std::size_t lead = text.size();
  for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
    if (!IsContinuation(static_cast<std::uint8_t>(text[text.size() - back]))) {
      lead = text.size() - back;
      break;
    }
  }
  if (lead == text.size()) return text;
  const std::size_t wanted = SequenceLength(static_cast<std::uint8_t>(text[lead]));
  return wanted > 1 && text.size() - lead < wanted ? text.substr(0, lead) : text;
}

std::string_view Utf8CutToBytes(std::string_view text, std::size_t size) {
  return size >= text.size() ? text : DropSplitCharacter(text.substr(0, size));
}

}  // namespace taloris
