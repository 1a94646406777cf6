// SPDX-License-Identifier: BSD-2-Clause
// MDCD reader: no tool here makes MDCD archives and no public sample was
// found, so every archive is built byte by byte from the 122-byte header
// layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/mdcd.hpp"
#include "support/reader_support.hpp"
#include "support/support.hpp"

using namespace testing_support;
using taloris::EntryRecord;
using taloris::MdcdObject;

namespace {

// One archive entry as a test wants it, with defaults that make a plain listable file, so a case
// names just the fields it is about. Cases use designated initializers, which C++ accepts only in
// declaration order, so reordering these members breaks the calls.
struct MdcdEntry {
  std::uint8_t method = 1;
  std::uint32_t orig = 10;
  std::uint32_t packed = 4;
  std::uint16_t attr = 0x20;
  // The high half is the date and the low half the time: 0x1A5C is year 13 after 1980, month 2,
  // day 28, and 0x6000 is hour 12.
  std::uint32_t dateTime = 0x1A5C'6000;  // 12:00:00 28-Feb-1993
  std::uint16_t crc = 0xABCD;
  std::string name = "FILE.TXT";
  std::string path{};
  // Length bytes; by default the text's own length.
  int nameLength = -1;
  int pathLength = -1;
};

// A length byte, then the text in a field of `fieldSize` bytes (the length
// byte included), zero-filled.
void AddField(ByteBuilder& b, const std::string& text, int length, std::size_t fieldSize) {
  // The length byte is written as asked, even when it disagrees with the text; that is how a case
  // builds a field whose length byte lies.
  b.U8(length < 0 ? static_cast<std::uint32_t>(text.size()) : static_cast<std::uint32_t>(length));
  // One byte of the field is already spent on the length, so a name keeps at most 12 characters
  // and a path 67. The zero fill then holds the header at 122 bytes whatever the text.
  const std::string kept = text.substr(0, fieldSize - 1);
  b.Text(kept).Zeros(fieldSize - 1 - kept.size());
}

// Header: "MDmd", 20 bytes not read, method, original size, packed size,
// attributes, date-time, CRC, name field (13), path field (68); the data.
void AddEntry(ByteBuilder& b, const MdcdEntry& e, std::string_view data = {}) {
  b.Text("MDmd").Zeros(20).U8(e.method).U32(e.orig).U32(e.packed).U16(e.attr).U32(e.dateTime).U16(e.crc);
  AddField(b, e.name, e.nameLength, 13);
  AddField(b, e.path, e.pathLength, 68);
  // Without data, `packed` zero bytes stand in, so the next header lies where the packed size
  // says. Given data is written as it is, and its length must equal `packed` or the next header is
  // misplaced.
  if (data.empty()) {
    b.Zeros(e.packed);
  } else {
    b.Text(data);
  }
}

// Entries follow each other directly and nothing closes the archive: it ends with the last entry's
// data.
std::vector<std::uint8_t> MdcdArchive(const std::vector<MdcdEntry>& entries) {
  ByteBuilder b;
  for (const MdcdEntry& e : entries) AddEntry(b, e);
  return b.bytes();
}

// samples/DEMO.MD: two stored text files, one in a folder; each CRC is the
// CRC-16 (polynomial 0xA001) of the file's bytes.
std::vector<std::uint8_t> DemoArchive() {
  ByteBuilder b;
  // The sizes count the CR and LF too: 54 characters and 2 make 56.
  AddEntry(b, {.method = 0, .orig = 56, .packed = 56, .crc = 0xEB5E, .name = "README.TXT"},
           "This archive was built by hand for Velquist's samples.\r\n");
  AddEntry(b, {.method = 0, .orig = 31, .packed = 31, .crc = 0x2B78, .name = "HELLO.TXT", .path = "DOCS\\"},
           "Hello from a DOS-era archive.\r\n");
  return b.bytes();
}

struct Listed {
  bool accepted = false;
  std::vector<EntryRecord> entries;
};

// The shared walk.
Listed ListMdcd(const std::vector<std::uint8_t>& bytes) {
  MdcdObject mdcd;
  const ReaderWalk walk = MemoryArchive(bytes).Walk(mdcd);
  return {walk.accepted, walk.entries};
}

}  // namespace

// Ties the sample file to the builder byte for byte, so a change to the header layout or the demo
// texts needs a new DEMO.MD as well.
TEST(MdcdSample, IsTheBuilderArchive) {
  EXPECT_EQ(ReadFileBytes(std::string(SAMPLES_DIR) + "/DEMO.MD"), DemoArchive());
}

TEST(MdcdEndToEnd, ListsTheDemoArchiveInBothBuilds) {
  TempDir dir;
  WriteFileBytes(dir.File("DEMO.MD"), DemoArchive());
  // One text serves both builds because both names fit 8.3, where cutting and long names give the
  // same column. The folder DOCS shows only as the "...\" prefix.
  const std::string expected = std::string(
                                   "\n\n"
                                   "Filename    : DEMO.MD\n"
                                   "├ Compressor: MDCD (MinVersion: unknown)\n"
                                   "└ Platform  : IBM or compatible\n"
                                   "\n") +
                               std::string(kColumnLines) +
                               "    56 Stored         56 12:00:00 28-Feb-1993 EB5E         README.TXT   \n"
                               "    31 Stored         31 12:00:00 28-Feb-1993 2B78     ...\\HELLO.TXT    \n";
  for (const char* exe : {VELQUIST_EXE, VELQUIST_OS2_EXE}) {
    SCOPED_TRACE(exe);
    const CommandResult result = RunExecutable(exe, {dir.File("DEMO.MD")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(WithoutBanner(result.output), expected);
  }
}

TEST(MdcdDetection, ByTheFourLettersInTheirCase) {
  struct Case {
    std::string head;
    bool accepted;
  };
  // The bare four letters are accepted, so detection does not ask for a whole header; one letter
  // fewer is refused.
  const Case cases[] = {
      {"MDmd", true}, {"MDmd and more", true}, {"MDMD", false}, {"mdmd", false},
      {"MDm", false}, {"xMDmd", false},        {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    MemoryArchive archive(ByteBuilder().Text(c.head).bytes());
    MdcdObject mdcd;
    // A leftover position from earlier use. The offer must put it back to 0, for refused archives
    // as well as accepted ones.
    mdcd.HeaderPos = 500;
    EXPECT_EQ(archive.OfferTo(mdcd), c.accepted);
    EXPECT_EQ(mdcd.HeaderPos, 0u);
  }
}

TEST(MdcdDetection, AllReadersGiveMdcdItsArchives) {
  EXPECT_EQ(MemoryArchive(DemoArchive()).DetectedKind(), taloris::Kind::Mdcd);
}

TEST(MdcdEntries, PathAndNameJoined) {
  struct Case {
    std::string path;
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"SUB\\", "A.TXT", "SUB\\A.TXT"},
      {"", "A.TXT", "A.TXT"},
      {"ONE\\TWO\\", "ABCDEFGH.XYZ", "ONE\\TWO\\ABCDEFGH.XYZ"},
      {"NOSEP", "X", "NOSEPX"},  // nothing is put between them
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const Listed listed = ListMdcd(MdcdArchive({{.name = c.name, .path = c.path}}));
    ASSERT_EQ(listed.entries.size(), 1u);
    EXPECT_EQ(listed.entries[0].Name.View(), c.shown);
  }
}

// Lengths of 13 and 68 are the first ones too large, as the length byte takes one place of each
// field. Within range the byte rules, not the zero fill: length 1 turns "AB" into "A". The second
// entry shows that a false length does not shift the next header.
TEST(MdcdEntries, LengthBytesBeyondTheirFieldAreCutToIt) {
  const std::string path67(67, 'P');
  struct Case {
    MdcdEntry entry;
    std::string shown;
  };
  const Case cases[] = {
      {{.name = "ABCDEFGH.XYZ", .nameLength = 200}, "ABCDEFGH.XYZ"},
      {{.name = "ABCDEFGH.XYZ", .nameLength = 13}, "ABCDEFGH.XYZ"},
      {{.name = "A.TXT", .path = path67, .pathLength = 255}, path67 + "A.TXT"},
      {{.name = "A.TXT", .path = path67, .pathLength = 68}, path67 + "A.TXT"},
      {{.name = "AB", .nameLength = 1}, "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const Listed listed = ListMdcd(MdcdArchive({c.entry, {.name = "NEXT"}}));
    ASSERT_EQ(listed.entries.size(), 2u);
    EXPECT_EQ(listed.entries[0].Name.View(), c.shown);
    EXPECT_EQ(listed.entries[1].Name.View(), "NEXT");
  }
}

TEST(MdcdEntries, MethodTextsAndDirectories) {
  struct Case {
    std::uint8_t method;
    std::uint16_t attr;
    const char* text;
  };
  // Attribute bit 0x10 marks a directory and wins over any method, known or not. 0x0130 contains
  // that bit and 0x0100 does not, so other bits must not matter.
  const Case cases[] = {
      {0, 0x20, "Stored    "}, {1, 0x20, "LZW13     "}, {2, 0x20, "Unknown   "}, {255, 0x00, "Unknown   "},
      {0, 0x10, "<DIR>     "}, {1, 0x0130, "<DIR>     "}, {7, 0x10, "<DIR>     "}, {1, 0x0100, "LZW13     "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Listed listed = ListMdcd(MdcdArchive({{.method = c.method, .attr = c.attr}}));
    ASSERT_EQ(listed.entries.size(), 1u);
    EXPECT_EQ(listed.entries[0].Method.View(), c.text);
  }
}

TEST(MdcdEntries, FieldsFromTheirOffsets) {
  // The date-time is packed by hand: year 20 after 1980, month 6, day 15 in the high half, hour 8
  // and minute 30 in the low half. The CRC 0x00F1 checks that leading zeros are kept, and the
  // largest original size that it is not taken as signed.
  const Listed listed = ListMdcd(MdcdArchive({{.orig = 0xFFFF'FFFF,
                                               .packed = 3,
                                               .dateTime = (((20u << 9) | (6u << 5) | 15u) << 16) | (8u << 11) | (30u << 5),
                                               .crc = 0x00F1}}));
  ASSERT_EQ(listed.entries.size(), 1u);
  const EntryRecord& entry = listed.entries[0];
  EXPECT_EQ(entry.OriginalSize, 0xFFFF'FFFFu);
  EXPECT_EQ(entry.CompressedSize, 3u);
  EXPECT_EQ(entry.DateTime.View(), "08:30:00 15-Jun-2000");
  EXPECT_EQ(entry.CRC.View(), "00F1    ");
  EXPECT_EQ(entry.SecurityMark.View(), "");
}

TEST(MdcdWalk, ScanReadsNothing) {
  MemoryArchive archive(MdcdArchive({{}, {}}));
  MdcdObject mdcd;
  ASSERT_TRUE(archive.OfferTo(mdcd));
  // Counted after the offer, so that files opened by detection are not charged to the scan.
  const std::size_t opensBefore = archive.backend().files.OpenCount();
  mdcd.ScanArchive();
  EXPECT_EQ(archive.backend().files.OpenCount(), opensBefore);
  EXPECT_EQ(mdcd.HeaderPos, 0u);
}

TEST(MdcdWalk, OneEntryListsExactlyOne) {
  EXPECT_EQ(NamesOf(ListMdcd(MdcdArchive({{.name = "ONLY"}})).entries), std::vector<std::string>{"ONLY"});
}

TEST(MdcdWalk, EachArchiveIsReadFromItsStart) {
  // One reader object serves both archives on purpose: a position kept from the first would make
  // the second lose entries or list none.
  MdcdObject mdcd;
  for (const char* name : {"FIRST", "SECOND"}) {
    SCOPED_TRACE(name);
    MemoryArchive archive(MdcdArchive({{.name = name}, {.name = "MORE"}}));
    ASSERT_TRUE(archive.OfferTo(mdcd));
    EXPECT_EQ(NamesOf(archive.List(mdcd)), (std::vector<std::string>{name, "MORE"}));
  }
}

TEST(MdcdBadInput, TruncationAtEveryOffsetEndsQuietly) {
  const std::vector<std::uint8_t> whole = MdcdArchive({{.packed = 5}, {.packed = 0}, {.packed = 2}});
  // Where each of the three headers ends: 122, 249 and 371. An entry counts once its header is
  // whole, even if its data is cut off, so 248 bytes list one entry and 249 list two.
  const std::size_t headerEnds[] = {122, 122 + 5 + 122, 122 + 5 + 122 + 122};
  for (const auto& cut : Truncations(whole)) {
    SCOPED_TRACE(cut.size());
    const Listed listed = ListMdcd(cut);
    // Fewer than four bytes cannot hold the signature. From 4 to 121 bytes the archive is accepted
    // but lists nothing.
    if (cut.size() < 4) {
      EXPECT_FALSE(listed.accepted);
      continue;
    }
    std::size_t expected = 0;
    for (const std::size_t end : headerEnds) expected += end <= cut.size() ? 1 : 0;
    EXPECT_EQ(listed.entries.size(), expected);
  }
}

TEST(MdcdBadInput, EveryByteSetToAnExtremeEndsQuietly) {
  for (const auto& variant : Mutations(MdcdArchive({{.packed = 3, .path = "SUB\\"}, {.packed = 1}}))) {
    const Listed listed = ListMdcd(variant);
    // Just an upper bound, since a changed signature or packed size may end the walk early. The
    // 248 bytes have room for two headers of 122.
    EXPECT_LE(listed.entries.size(), 2u);
  }
}

TEST(MdcdBadInput, HugePackedSizeEndsTheWalk) {
  ByteBuilder b;
  // Built with no data, then patched, so that the huge size is claimed without being written.
  // Offset 29 is the packed size: 4 signature bytes, 20 unread, 1 method and 4 original size come
  // before it.
  AddEntry(b, {.packed = 0, .name = "BIG"});
  b.PatchU32(29, 0xFFFF'FFFF);
  // Starts at offset 122, right behind the first header. The claimed data would end at 122 +
  // 0xFFFFFFFF, which is past 32 bits and would wrap to 121, so the walk has to stop there instead
  // of finding this entry.
  AddEntry(b, {.name = "NEVER"});
  EXPECT_EQ(NamesOf(ListMdcd(b.bytes()).entries), std::vector<std::string>{"BIG"});
}
