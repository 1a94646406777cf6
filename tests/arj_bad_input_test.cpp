// SPDX-License-Identifier: BSD-2-Clause
// The ARJ walk on damaged input: it ends on every input, in a number of
// steps bounded by the file's size, and lists only what it read.
#include <gtest/gtest.h>

#include <random>

#include "arj_support.hpp"

using namespace arj_testing;
using testing_support::ReaderWalk;
using testing_support::ByteBuilder;
using testing_support::DataPath;
using testing_support::ReadFileBytes;

namespace {

// Cut at every length: an entry is listed exactly when its 34-byte fixed
// part arrived; what it shows is what the whole archive shows, except that
// its name may be cut short.
TEST(ArjBadInput, TruncatedAtEveryLength) {
  const std::vector<std::uint8_t> whole = ReadFileBytes(DataPath("arj/methods_dos.arj"));
  const std::vector<std::size_t> starts = LocalHeaderStarts(whole);
  const ReaderWalk full = ListArj(whole);
  ASSERT_EQ(full.entries.size(), starts.size());
  ASSERT_EQ(full.entries.size(), 5u);

  for (std::size_t length = 0; length <= whole.size(); ++length) {
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    const ReaderWalk listing = ListArj(cut);
    // From 2 bytes on, the id and the zero fill behind it pass detection.
    if (length < 2) {
      EXPECT_FALSE(listing.accepted) << length;
      continue;
    }
    ASSERT_TRUE(listing.accepted) << length;
    const auto expected = static_cast<std::size_t>(
        std::count_if(starts.begin(), starts.end(), [&](std::size_t start) { return start + 34 <= length; }));
    ASSERT_EQ(listing.entries.size(), expected) << length;
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
      const taloris::EntryRecord& got = listing.entries[i];
      const taloris::EntryRecord& want = full.entries[i];
      EXPECT_TRUE(want.Name.View().starts_with(got.Name.View())) << length;
      EXPECT_EQ(got.OriginalSize, want.OriginalSize);
      EXPECT_EQ(got.CompressedSize, want.CompressedSize);
      EXPECT_EQ(got.CRC.View(), want.CRC.View());
      EXPECT_EQ(got.DateTime.View(), want.DateTime.View());
      EXPECT_EQ(got.Method.View(), want.Method.View());
    }
  }
}

struct Damage {
  const char* what;
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> names;
};

std::vector<Damage> DamagedArchives() {
  std::vector<Damage> cases;
  HeaderSpec a;
  a.name = "A.TXT";
  a.packedSize = 4;
  HeaderSpec b;
  b.name = "B.TXT";

  {
    HeaderSpec huge = a;
    huge.packedSize = 0xFFFFFFFF;
    huge.withData = false;
    cases.push_back({"PackedSize 0xFFFFFFFF", MakeArchive(MainHeader(), {huge, b}), {"A.TXT"}});
  }
  {
    // Read as a signed 32-bit value this would point 16 bytes back.
    HeaderSpec back = a;
    back.packedSize = 0xFFFFFFF0;
    back.withData = false;
    cases.push_back({"PackedSize pointing back", MakeArchive(MainHeader(), {back, b}), {"A.TXT"}});
  }
  {
    ByteBuilder out;
    AppendHeader(out, MainHeader());
    AppendHeader(out, a);
    out.U8(0x60).U8(0xEA).U16(0xFFFF).U8(30).Zeros(60);  // BasicHeaderSize beyond the file
    cases.push_back({"BasicHeaderSize 0xFFFF", out.bytes(), {"A.TXT", ""}});
  }
  {
    ByteBuilder out;
    AppendHeader(out, MainHeader());
    AppendHeader(out, a);
    out.U8(0x60).U8(0xEA).U16(0).Zeros(40);  // end marker, then more bytes
    AppendHeader(out, b);
    cases.push_back({"end marker in the middle", out.bytes(), {"A.TXT"}});
  }
  {
    // BasicHeaderSize 0 and FirstHeaderSize 0 pass detection.
    ByteBuilder out;
    out.U8(0x60).U8(0xEA).U16(0).Zeros(60);
    cases.push_back({"main header of size 0", out.bytes(), {}});
  }
  {
    // BasicHeaderSize 2: the fixed part read overlaps the next header, and
    // the name part lies inside the fixed fields.
    ByteBuilder out;
    AppendHeader(out, MainHeader());
    for (int i = 0; i < 3; ++i) out.U8(0x60).U8(0xEA).U16(2).U16(0).U32(0).U16(0);
    AppendEndMarker(out);
    out.Zeros(40);
    cases.push_back({"headers of size 2", out.bytes(), {"", "", ""}});
  }
  {
    // Extended headers that run to the end of the file.
    ByteBuilder out;
    AppendHeader(out, MainHeader());
    HeaderSpec ext = a;
    ext.withData = false;
    AppendHeader(out, ext);
    std::vector<std::uint8_t> bytes = out.bytes();
    bytes.resize(bytes.size() - 2);  // drop the final size 0 of the chain
    for (int i = 0; i < 1000; ++i) bytes.insert(bytes.end(), {1, 0, 0xAA, 0, 0, 0, 0});
    cases.push_back({"extended headers to the end", bytes, {"A.TXT"}});
  }
  {
    std::vector<std::uint8_t> bytes = MakeArchive(MainHeader(), {a, b});
    bytes.resize(bytes.size() - 4);  // no end marker
    cases.push_back({"no end marker", bytes, {"A.TXT", "B.TXT"}});
  }
  return cases;
}

TEST(ArjBadInput, DamagedArchivesEnd) {
  for (const Damage& c : DamagedArchives()) {
    const ReaderWalk listing = ListArj(c.bytes, c.bytes.size());
    ASSERT_TRUE(listing.accepted) << c.what;
    std::vector<std::string> names;
    for (const auto& e : listing.entries) names.emplace_back(e.Name.View());
    EXPECT_EQ(names, c.names) << c.what;
  }
}

// Random damage to a real archive: every walk ends, within one step per
// 11 bytes of file (each header moves the walk on by at least that much).
TEST(ArjBadInput, RandomDamageEnds) {
  const std::vector<std::uint8_t> whole = ReadFileBytes(DataPath("arj/methods_dos.arj"));
  std::mt19937 random(20260101);
  for (int round = 0; round < 1500; ++round) {
    std::vector<std::uint8_t> bytes = whole;
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < flips; ++i) {
      // Damage falls mostly on the headers, where it matters.
      const std::size_t at = random() % 2 ? random() % 128 : random() % bytes.size();
      bytes[at] = static_cast<std::uint8_t>(random());
    }
    const ReaderWalk listing = ListArj(bytes, bytes.size() / 11 + 2);
    EXPECT_LE(listing.entries.size(), bytes.size() / 11 + 1) << round;
  }
}

}  // namespace
