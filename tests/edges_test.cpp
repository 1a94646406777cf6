// SPDX-License-Identifier: BSD-2-Clause
// The small building blocks at their edges, one table each: short strings
// at their capacity, the bounded field readers at the end of their bytes,
// and the walk arithmetic at the end of the 64-bit range.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/bytes.hpp"
#include "archive/short_string.hpp"
#include "archive/walk.hpp"

using namespace taloris;

namespace {

// A short string of capacity 4 inside a guarded frame: bytes on both sides
// of it must never change, whatever an operation does.
struct Guarded {
  std::array<std::uint8_t, 16> before;
  ShortString<4> text;
  std::array<std::uint8_t, 16> after;
  Guarded() {
    before.fill(0xA5);
    after.fill(0x5A);
  }
  bool Intact() const {
    for (const std::uint8_t b : before) {
      if (b != 0xA5) return false;
    }
    for (const std::uint8_t b : after) {
      if (b != 0x5A) return false;
    }
    return true;
  }
};

TEST(Edges, ShortStringKeepsToItsCapacity) {
  struct Case {
    const char* what;
    std::string start;
    std::function<void(ShortString<4>&)> operation;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"assign shorter", "", [](ShortString<4>& s) { s = "ab"; }, "ab"},
      {"assign exactly full", "", [](ShortString<4>& s) { s = "abcd"; }, "abcd"},
      {"assign longer keeps the first four", "", [](ShortString<4>& s) { s = "abcdefgh"; }, "abcd"},
      {"assign empty", "abcd", [](ShortString<4>& s) { s = ""; }, ""},
      {"assign a null view", "abcd", [](ShortString<4>& s) { s = std::string_view(); }, ""},
      {"append up to full", "ab", [](ShortString<4>& s) { s.Append("cd"); }, "abcd"},
      {"append past full", "abc", [](ShortString<4>& s) { s.Append("defg"); }, "abcd"},
      {"append to full", "abcd", [](ShortString<4>& s) { s.Append("e"); }, "abcd"},
      {"append char to full", "abcd", [](ShortString<4>& s) { s.Append('e'); }, "abcd"},
      {"append char to empty", "", [](ShortString<4>& s) { s.Append('e'); }, "e"},
      {"insert at the front", "abc", [](ShortString<4>& s) { s.Insert(0, 'x'); }, "xabc"},
      {"insert in the middle", "abc", [](ShortString<4>& s) { s.Insert(2, '.'); }, "ab.c"},
      {"insert at the end", "abc", [](ShortString<4>& s) { s.Insert(3, 'x'); }, "abcx"},
      {"insert into empty", "", [](ShortString<4>& s) { s.Insert(0, 'x'); }, "x"},
      {"insert into full, last falls off", "abcd", [](ShortString<4>& s) { s.Insert(0, 'x'); }, "xabc"},
      {"insert into full, before last", "abcd", [](ShortString<4>& s) { s.Insert(3, 'x'); }, "abcx"},
      {"insert at the end of a full string", "abcd", [](ShortString<4>& s) { s.Insert(4, 'x'); }, "abcd"},
      {"insert past the text", "ab", [](ShortString<4>& s) { s.Insert(3, 'x'); }, "ab"},
      {"insert far past the capacity", "abcd", [](ShortString<4>& s) { s.Insert(1000, 'x'); }, "abcd"},
      {"write past the capacity", "abcd", [](ShortString<4>& s) { s[4] = 'x'; s[255] = 'y'; }, "abcd"},
      {"write inside", "abcd", [](ShortString<4>& s) { s[3] = 'x'; }, "abcx"},
      {"clear", "abcd", [](ShortString<4>& s) { s.Clear(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Guarded guarded;
    guarded.text = c.start;
    c.operation(guarded.text);
    EXPECT_EQ(guarded.text.View(), c.result);
    EXPECT_LE(guarded.text.Length(), 4u);
    EXPECT_TRUE(guarded.Intact());
  }
  // Reading a slot past the capacity gives 0.
  const ShortString<4> full("abcd");
  EXPECT_EQ(full[3], 'd');
  EXPECT_EQ(full[4], '\0');
  EXPECT_EQ(full[1000], '\0');
  // The largest capacity, filled and then pushed at.
  ShortString<255> big(std::string(300, 'z'));
  EXPECT_EQ(big.Length(), 255u);
  big.Insert(255, 'x');
  big.Insert(254, 'x');
  EXPECT_EQ(big.Length(), 255u);
  EXPECT_EQ(big[254], 'x');
  EXPECT_EQ(big[253], 'z');
}

TEST(Edges, FieldReadersStayInsideTheBytes) {
  const std::array<std::uint8_t, 8> storage = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  struct Case {
    std::size_t size;    // bytes that were read
    std::size_t offset;  // where the field starts
    std::uint64_t le8, le16, le32, le64;
  };
  constexpr std::size_t kFar = ~std::size_t{0};
  const Case cases[] = {
      {8, 0, 0x01, 0x0201, 0x04030201, 0x0807060504030201},
      {8, 4, 0x05, 0x0605, 0x08070605, 0},
      {8, 6, 0x07, 0x0807, 0, 0},
      {8, 7, 0x08, 0, 0, 0},
      {8, 8, 0, 0, 0, 0},
      {8, 9, 0, 0, 0, 0},
      {8, kFar, 0, 0, 0, 0},
      {8, kFar - 1, 0, 0, 0, 0},
      {8, kFar - 3, 0, 0, 0, 0},
      {8, kFar - 7, 0, 0, 0, 0},
      {7, 0, 0x01, 0x0201, 0x04030201, 0},
      {4, 0, 0x01, 0x0201, 0x04030201, 0},
      {3, 0, 0x01, 0x0201, 0, 0},
      {1, 0, 0x01, 0, 0, 0},
      {0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " offset " << c.offset);
    const Bytes bytes(storage.data(), c.size);
    EXPECT_EQ(Le8(bytes, c.offset), c.le8);
    EXPECT_EQ(Le16(bytes, c.offset), c.le16);
    EXPECT_EQ(Le32(bytes, c.offset), c.le32);
    EXPECT_EQ(Le64(bytes, c.offset), c.le64);
    EXPECT_EQ(HasBytes(bytes, c.offset, 1), c.offset < c.size);
    EXPECT_EQ(HasBytes(bytes, c.offset, 0), c.offset <= c.size);
    EXPECT_FALSE(HasBytes(bytes, c.offset, kFar));
  }
  // Texts: only where every byte was read.
  const std::array<std::uint8_t, 4> text = {'a', 'b', 'c', 'd'};
  EXPECT_TRUE(HasTextAt(Bytes(text), 2, "cd"));
  EXPECT_FALSE(HasTextAt(Bytes(text), 3, "de"));
  EXPECT_FALSE(HasTextAt(Bytes(text), kFar, "a"));
  EXPECT_TRUE(HasTextAt(Bytes(text), 4, ""));
}

TEST(Edges, WalkArithmeticSaturatesAndOnlyMovesForward) {
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  struct Case {
    std::uint64_t start;
    std::vector<std::uint64_t> lengths;
    std::uint64_t step;
    bool forward;  // MovesForward(start, step)
  };
  const Case cases[] = {
      {0, {}, 0, false},
      {0, {0}, 0, false},
      {0, {29}, 29, true},
      {100, {25, 0}, 125, true},
      {100, {7, 0x1'0000'0000ULL}, 0x1'0000'006BULL, true},
      {0xFFFF'FFFFULL, {1}, 0x1'0000'0000ULL, true},
      {kMax - 10, {10}, kMax, true},
      {kMax - 10, {11}, kMax, true},
      {kMax - 10, {5, 5, 5}, kMax, true},
      {1, {kMax}, kMax, true},
      {kMax, {0}, kMax, false},
      {kMax, {1}, kMax, false},
      {kMax - 1, {kMax, kMax}, kMax, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start);
    std::uint64_t step = c.start;
    switch (c.lengths.size()) {
      case 0: step = StepFrom(c.start, {}); break;
      case 1: step = StepFrom(c.start, {c.lengths[0]}); break;
      case 2: step = StepFrom(c.start, {c.lengths[0], c.lengths[1]}); break;
      default: step = StepFrom(c.start, {c.lengths[0], c.lengths[1], c.lengths[2]}); break;
    }
    EXPECT_EQ(step, c.step);
    EXPECT_EQ(MovesForward(c.start, step), c.forward);
  }
  static_assert(StepFrom(kNoPosition, {1}) == kNoPosition);
  static_assert(!MovesForward(5, 5) && !MovesForward(5, 4) && MovesForward(5, 6));
}

}  // namespace
