// SPDX-License-Identifier: BSD-2-Clause
// The field formatting and signature search routines every reader uses.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "archive/format.hpp"

using namespace taloris;

namespace {

// Packs like a DOS stamp, with no range check: a field too large for its bits would spill into the
// next one. The seconds are halved, so 56 is stored as 28 and an odd second loses its last bit.
// Years count from 1980, and 2107 gives 127, the most that seven bits hold.
std::uint32_t Pack(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
  return ((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) | (second / 2);
}

TEST(Format, DosDateTime) {
  // Months 0, 13 and 15 fit the four month bits but have no name, so they show as question marks.
  // These are escaped in the literals because two of them before a dash form a trigraph.
  const struct {
    std::uint32_t packed;
    const char* text;
  } cases[] = {
      {Pack(1996, 1, 1, 12, 34, 56), "12:34:56 01-Jan-1996"},
      {0, "00:00:00 00-?\?\?-1980"},
      {Pack(2107, 12, 31, 23, 59, 58), "23:59:58 31-Dec-2107"},
      // Bit patterns no calendar has are printed as numbers.
      {Pack(1980, 0, 0, 31, 63, 62), "31:63:62 00-?\?\?-1980"},
      {Pack(1990, 13, 5, 0, 0, 0), "00:00:00 05-?\?\?-1990"},
      {Pack(1990, 15, 5, 0, 0, 0), "00:00:00 05-?\?\?-1990"},
  };
  for (const auto& c : cases) EXPECT_EQ(DosDateTimeToString(c.packed).View(), c.text) << c.packed;
}

TEST(Format, UnixTimeIsShownInTheLocalZone) {
  // Tests run with TZ=UTC; 1,000,000,000 seconds is 2001-09-09 01:46:40 UTC.
  EXPECT_EQ(UnixTimeToString(1000000000).View(), "01:46:40 09-Sep-2001");
  EXPECT_EQ(UnixTimeToString(1).View(), "00:00:01 01-Jan-1970");
}

// The text is 20 characters, as wide as a formatted date and time, so it fills the same column.
TEST(Format, UndecodedTimeStamp) {
  EXPECT_EQ(TimeStampToString(0).View(), " Unsupported format ");
  EXPECT_EQ(TimeStampToString(0xFFFFFFFF).View(), " Unsupported format ");
}

// The one decimal routine, at the digit-pair bounds and the widest value,
// plain and padded with zeros.
TEST(Format, DecimalDigits) {
  const struct {
    std::uint64_t value;
    std::size_t width;
    const char* plain;
    const char* padded;
  } cases[] = {
      {0, 2, "0", "00"},
      {9, 2, "9", "09"},
      {10, 2, "10", "10"},
      {99, 4, "99", "0099"},
      {100, 2, "100", "100"},
      {1994, 4, "1994", "1994"},
      {12345, 8, "12345", "00012345"},
      {18446744073709551615ULL, 0, "18446744073709551615", "18446744073709551615"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    char text[32];
    // Digits are written backwards from the end of the buffer and the first one's address comes
    // back. No terminator is written, so the string is built from a pointer pair.
    char* first = taloris::PutDecimalBefore(text + sizeof text, c.value);
    EXPECT_EQ(std::string(first, text + sizeof text), c.plain);
    EXPECT_EQ(taloris::DecimalDigits(c.value), std::string(c.plain).size());
    // This one writes forwards and returns the end. The width is a minimum: 100 at width 2 keeps
    // its three digits.
    EXPECT_EQ(std::string(text, taloris::PutZeroPadded(text, c.value, c.width)), c.padded);
  }
}

TEST(Format, NumbersAndHex) {
  EXPECT_EQ(ZeroPadNumber(7, 2).View(), "07");
  EXPECT_EQ(ZeroPadNumber(123, 2).View(), "123");
  EXPECT_EQ(ZeroPadNumber(1996, 4).View(), "1996");
  EXPECT_EQ(ZeroPadNumber(65535, 2).View(), "65535");
  EXPECT_EQ(ZeroPadNumber(0, 0).View(), "0");
  EXPECT_EQ(WordToHex(0xFFFF).View(), "FFFF");
  EXPECT_EQ(WordToHex(10).View(), "000A");
  EXPECT_EQ(WordToHex(0x4B50).View(), "4B50");
  EXPECT_EQ(Crc32ToString(0x1C445307).View(), "1C445307");
  // A 16-bit CRC is filled with four spaces to the eight characters of a 32-bit one.
  EXPECT_EQ(Crc16ToString(0xBEEF).View(), "BEEF    ");
}

TEST(Format, AsciizStopsAtZeroAndAt254Bytes) {
  std::array<std::uint8_t, 255> area{};
  EXPECT_EQ(AsciizToString(area), "");
  area.fill('x');
  EXPECT_EQ(AsciizToString(area).size(), 254u);
  area[3] = 0;
  EXPECT_EQ(AsciizToString(area), "xxx");
}

class FindSignatureTest : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(25600, 0);
  // Copies without a bounds check, so `at` may be 25596 at most.
  void Place(std::size_t at) { std::copy_n("PK\x03\x04", 4, buffer.begin() + static_cast<std::ptrdiff_t>(at)); }
  bool Find(std::uint16_t start, std::uint16_t end, std::uint32_t& position) {
    return FindSignature(buffer, 100, start, end, "PK\x03\x04", position);
  }
};

TEST_F(FindSignatureTest, WindowBounds) {
  std::uint32_t position = 0;
  Place(100);
  EXPECT_TRUE(Find(100, 200, position));
  EXPECT_EQ(position, 100u);
  EXPECT_FALSE(Find(101, 200, position));
  // A failed search still writes the position: the last offset tried, end - 1.
  EXPECT_EQ(position, 199u);
  // Only the first byte must lie inside the window.
  EXPECT_TRUE(Find(50, 101, position));
  EXPECT_EQ(position, 100u);
  EXPECT_FALSE(Find(50, 100, position));
  EXPECT_EQ(position, 99u);
}

TEST_F(FindSignatureTest, LooksPastTheBytesReadButNotPastTheBuffer) {
  std::uint32_t position = 0;
  Place(5000);  // beyond the 100 bytes "read": the zero fill is searched too
  EXPECT_TRUE(Find(4000, 6000, position));
  EXPECT_EQ(position, 5000u);
  Place(25596);
  EXPECT_TRUE(Find(25590, 25600, position));
  // The last place where four bytes fit: 25596 + 4 is 25600.
  EXPECT_EQ(position, 25596u);
  // A match that would need bytes behind the buffer is no match.
  buffer[25599] = 'P';
  // The P at 25599 matches, but its K would lie at 25600.
  EXPECT_FALSE(FindSignature(buffer, 100, 25599, 25600, "PK", position));
}

TEST(Format, ExeSignatureAndBits) {
  const std::uint8_t mz[] = {'M', 'Z', 0};
  const std::uint8_t zm[] = {'Z', 'M', 0};
  EXPECT_TRUE(HasExeSignature(mz));
  EXPECT_FALSE(HasExeSignature(zm));
  EXPECT_TRUE(BitsSet(0xE0, 0xE0));
  EXPECT_TRUE(BitsSet(0xFF, 0x10));
  // Every bit of the mask must be set: 0xA0 lacks 0x40 of 0xE0.
  EXPECT_FALSE(BitsSet(0xA0, 0xE0));
}

TEST(Format, MethodLookupFallsBackToUnknown) {
  constexpr MethodName table[] = {{0, "Stored    "}, {9, "Deflate64 "}};
  // Rows are found by their number, not their index: 9 is in the second row.
  EXPECT_EQ(LookupMethod(table, 9), "Deflate64 ");
  EXPECT_EQ(LookupMethod(table, 1), "Unknown   ");
}

}  // namespace
