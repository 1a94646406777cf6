// SPDX-License-Identifier: BSD-2-Clause
// The catalogue's texts written through a pointer into room made for them
// at the end of a string. A record is made once per entry, so its fixed
// parts are copied by their known lengths, its numbers are written two
// digits at a time, and the string grows once per record, not once per
// field. Each Put function writes at `out` and returns the end of what it
// wrote; its Room function says how many bytes its longest text takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/decimal.hpp"
#include "taloris/entry.hpp"

namespace taloris::catalog {

// A JSON string with its quotes: six bytes at most for each byte
// (\u00XX), and eight more, as plain runs are copied eight bytes at a time.
constexpr std::size_t JsonStringRoom(std::size_t bytes) { return 6 * bytes + 2 + 8; }
char* PutJsonString(std::string_view text, char* out);

// A CSV field, quoted when it holds a comma, a quote, CR or LF.
constexpr std::size_t CsvFieldRoom(std::size_t bytes) { return 2 * bytes + 2; }
char* PutCsvField(std::string_view text, char* out);

constexpr std::size_t Base64Room(std::size_t bytes) { return (bytes + 2) / 3 * 4; }
char* PutBase64(std::string_view bytes, char* out);

// "1994-03-07T12:30:58", with "Z" after a Unix stamp; nothing (`out`
// itself comes back) when the stamp names no date.
inline constexpr std::size_t kIsoDateRoom = 2 * kMaxDecimalDigits;
char* PutIsoDate(const Timestamp& time, char* out);
// Seconds since 1970 as "1994-03-07T12:30:58Z"; nothing (`out` itself
// comes back) for a year before 1000 or after 9999. Takes kIsoDateRoom.
char* PutUtcTime(std::int64_t seconds, char* out);

inline char* PutNumber(std::uint64_t value, char* out) {
  if (value < 10) {
    *out = static_cast<char>('0' + value);
    return out + 1;
  }
  if (value < 100) {
    std::memcpy(out, &kDecimalPairs[2 * value], 2);
    return out + 2;
  }
  return PutZeroPadded(out, value, 1);
}

// `text` itself when each of its bytes is printable ASCII, the same
// character in code page 437 and UTF-8; otherwise its UTF-8 with glyphs
// for control bytes, made in `scratch`.
std::string_view Cp437AsUtf8(std::string_view text, std::string& scratch);

// The same bytes, compared without the ordering that a comparison of
// strings works out.
inline bool SameBytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// Writes a text at a pointer into room made for it beforehand.
class Room {
 public:
  explicit Room(char* at) : at_(at) {}
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  // The end of what was written.
  char* At() const { return at_; }
  // A literal, copied by its length known at compile time.
  template <std::size_t N>
  void Put(const char (&literal)[N]) {
    std::memcpy(at_, literal, N - 1);
    at_ += N - 1;
  }
  void Put(std::string_view text) {
    if (!text.empty()) std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  void Put(char c) { *at_++ = c; }
  // Takes back the last `count` bytes written.
  void Back(std::size_t count) { at_ -= count; }
  void Bool(bool value) {
    if (value) {
      Put("true");
    } else {
      Put("false");
    }
  }
  void Number(std::uint64_t value) { at_ = PutNumber(value, at_); }
  void Json(std::string_view text) { at_ = PutJsonString(text, at_); }
  void Csv(std::string_view text) { at_ = PutCsvField(text, at_); }
  void Base64(std::string_view bytes) { at_ = PutBase64(bytes, at_); }
  // The date, and whether the stamp gave one.
  bool UtcTime(std::int64_t seconds) {
    char* const before = at_;
    at_ = PutUtcTime(seconds, at_);
    return at_ != before;
  }
  bool IsoDate(const Timestamp& time) {
    char* const before = at_;
    at_ = PutIsoDate(time, at_);
    return at_ != before;
  }

 protected:
  char* at_;
};

// Room for at most `most` bytes at the end of `out`; the string is cut
// back to what was written when the room closes.
class RoomAtEnd : public Room {
 public:
  RoomAtEnd(std::string& out, std::size_t most) : Room(Grown(out, most)), out_(out) {}
  ~RoomAtEnd() { out_.resize(static_cast<std::size_t>(at_ - out_.data())); }

 private:
  static char* Grown(std::string& out, std::size_t most) {
    const std::size_t start = out.size();
    out.resize(start + most);
    return out.data() + start;
  }
  std::string& out_;
};

}  // namespace taloris::catalog
