// SPDX-License-Identifier: BSD-2-Clause
// Little-endian fields from bytes that were really read. A field that does
// not lie wholly inside the bytes reads as 0, so no reader indexes past
// what a read delivered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace taloris {

using Bytes = std::span<const std::uint8_t>;

inline bool HasBytes(Bytes bytes, std::size_t offset, std::size_t size) {
  return offset <= bytes.size() && size <= bytes.size() - offset;
}

inline std::uint8_t Le8(Bytes bytes, std::size_t offset) {
  return HasBytes(bytes, offset, 1) ? bytes[offset] : 0;
}

[[gnu::always_inline]] inline std::uint16_t Le16(Bytes bytes, std::size_t offset) {
  if (!HasBytes(bytes, offset, 2)) return 0;
  return static_cast<std::uint16_t>(std::uint32_t{bytes[offset]} | (std::uint32_t{bytes[offset + 1]} << 8));
}

[[gnu::always_inline]] inline std::uint32_t Le32(Bytes bytes, std::size_t offset) {
  if (!HasBytes(bytes, offset, 4)) return 0;
  return std::uint32_t{bytes[offset]} | (std::uint32_t{bytes[offset + 1]} << 8) |
         (std::uint32_t{bytes[offset + 2]} << 16) | (std::uint32_t{bytes[offset + 3]} << 24);
}

inline std::uint64_t Le64(Bytes bytes, std::size_t offset) {
  if (!HasBytes(bytes, offset, 8)) return 0;
  return std::uint64_t{Le32(bytes, offset)} | (std::uint64_t{Le32(bytes, offset + 4)} << 32);
}

// The bytes as text: names, marks and signatures are byte strings.
inline std::string_view AsText(Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A text's bytes.
inline Bytes AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// `text` stands at `offset` (false when the bytes are not all there).
inline bool HasTextAt(Bytes bytes, std::size_t offset, std::string_view text) {
  return HasBytes(bytes, offset, text.size()) && AsText(bytes.subspan(offset, text.size())) == text;
}

}  // namespace taloris
