// SPDX-License-Identifier: BSD-2-Clause
// Short strings: a text of at most N characters; assigning or appending a
// longer text keeps what fits. The cuts are part of the data model (names,
// compressor names and method texts rely on them).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace taloris {

template <std::size_t N>
class ShortString {
  static_assert(N >= 1 && N <= 255, "short strings hold at most 255 characters");

 public:
  static constexpr std::size_t kCapacity = N;

  constexpr ShortString() = default;
  ShortString(std::string_view text) { Assign(text); }  // NOLINT: implicit by design

  ShortString& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }

  void Assign(std::string_view text) {
    length_ = 0;
    Append(text);
  }

  void Append(std::string_view text) {
    const std::size_t count = std::min(text.size(), N - length_);
    if (count == 0) return;  // an empty view may carry no pointer at all
    std::memcpy(data_ + length_, text.data(), count);
    length_ = static_cast<std::uint8_t>(length_ + count);
  }

  void Append(char c) { Append(std::string_view(&c, 1)); }

  // Assigns the N characters at `text`, all of them: one copy of fixed
  // size, for a text put together at full length.
  void AssignFull(const char* text) {
    std::memcpy(data_, text, N);
    length_ = N;
  }

  // Inserts `c` in front of position `at`; the last character falls off a
  // full string. A position past the text, or at the end of a full string
  // (where `c` itself would fall off), changes nothing.
  void Insert(std::size_t at, char c) {
    if (at > length_ || at >= N) return;
    const std::size_t kept = std::min<std::size_t>(length_, N - 1);
    std::memmove(data_ + at + 1, data_ + at, kept - at);
    data_[at] = c;
    length_ = static_cast<std::uint8_t>(kept + 1);
  }

  void Clear() { length_ = 0; }

  std::string_view View() const { return {data_, length_}; }
  operator std::string_view() const { return View(); }  // NOLINT: implicit by design
  std::size_t Length() const { return length_; }
  bool Empty() const { return length_ == 0; }
  // Character slot `i`. A slot past the capacity reads as 0, and a write
  // to one goes nowhere: no index reaches outside the storage.
  char operator[](std::size_t i) const { return i < N ? data_[i] : '\0'; }
  char& operator[](std::size_t i) {
    if (i < N) return data_[i];
    thread_local char discarded;
    discarded = '\0';
    return discarded;
  }

  friend bool operator==(const ShortString& a, std::string_view b) { return a.View() == b; }

 private:
  std::uint8_t length_ = 0;
  char data_[N] = {};
};

// The named short-string types of the handler object.
using CompressorID = ShortString<4>;
using NameString = ShortString<20>;
using CRCString = ShortString<8>;
using TimeString = ShortString<20>;
using EntryName = ShortString<127>;
using SecurityString = ShortString<3>;
using LineString = ShortString<132>;

}  // namespace taloris
