// SPDX-License-Identifier: BSD-2-Clause
// HYP reader: real archives of a public test suite, and archives built here
// byte by byte from the header layout (22 fixed bytes, the name, the data).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/hyp.hpp"
#include "support/peer_tools.hpp"
#include "support/reader_support.hpp"
#include "support/support.hpp"

using namespace testing_support;
using taloris::EntryRecord;
using taloris::HypObject;

namespace {

// One entry's header values with defaults, so a test sets just the fields it is about. The
// designated initialisers used below must follow this declaration order, which is also the order
// of the fields in the file. With the defaults AddEntry appends 22 + 8 + 3 = 33 bytes.
struct HypEntry {
  std::string kind = "HP";
  std::uint8_t version = 0x26;
  std::uint32_t packed = 3;
  std::uint32_t orig = 9;
  std::uint16_t time = 0x6000;  // 12:00:00
  std::uint16_t date = 0x2C21;  // 01-Jan-2002
  std::uint32_t crc = 0x0102'0304;
  std::uint8_t attr = 0x20;
  std::string name = "FILE.TXT";
};

// Appends one whole entry, so repeated calls put entries back to back. The fixed part is 1 + 2 + 1
// + 4 + 4 + 2 + 2 + 4 + 1 + 1 = 22 bytes, and the name's length must fit in one byte. The data are
// `packed` zero bytes, unrelated to `crc`, which is enough for tests that read headers and step
// over data.
void AddEntry(ByteBuilder& b, const HypEntry& e) {
  b.U8(0x1A).Text(e.kind).U8(e.version).U32(e.packed).U32(e.orig).U16(e.time).U16(e.date).U32(e.crc);
  b.U8(e.attr).U8(static_cast<std::uint32_t>(e.name.size())).Text(e.name).Zeros(e.packed);
}

// The check value Hyper keeps of an entry's plain bytes: per byte, add it,
// then shift left by one (what real archives' stored entries hold).
std::uint32_t HyperCheck(std::string_view bytes) {
  std::uint32_t check = 0;
  // The cast keeps bytes from 0x80 up from being sign-extended where char is signed. For "a\r\n"
  // the steps are (0 + 97) * 2 = 194, (194 + 13) * 2 = 414 and (414 + 10) * 2 = 848, which is
  // 0x350.
  for (const char byte : bytes) check = (check + static_cast<std::uint8_t>(byte)) << 1;
  return check;
}

// samples/DEMO.HYP: two stored ('ST') text files, version 2.5, archive
// attribute, each with its check value.
std::vector<std::uint8_t> DemoArchive() {
  struct File {
    std::string name;
    std::string text;
    std::uint16_t time;
    std::uint16_t date;
  };
  const File files[] = {
      {"README.TXT", "Hello from HYP.\r\n", 0x6001, 0x1A81},   // 12:00:02 01-Apr-1993
      {"HELLO.TXT", "Stored, not packed.\r\n", 0x43C0, 0x1D98},  // 08:30:00 24-Dec-1994
  };
  ByteBuilder b;
  for (const File& f : files) {
    const auto size = static_cast<std::uint32_t>(f.text.size());
    b.U8(0x1A).Text("ST").U8(0x25).U32(size).U32(size).U16(f.time).U16(f.date).U32(HyperCheck(f.text));
    b.U8(0x20).U8(static_cast<std::uint32_t>(f.name.size())).Text(f.name).Text(f.text);
  }
  return b.bytes();
}

struct Listed {
  bool accepted = false;
  std::vector<EntryRecord> entries;
  std::string compressorName;
};

// Offers the bytes to the reader, lists them, and then reads the compressor's name, whose version
// comes from the first header. A rejected archive comes back with no entries and an empty name.
// The name is copied into its own string because `hyp` ends with this call.
Listed ListHyp(const std::vector<std::uint8_t>& bytes) {
  MemoryArchive archive(bytes);
  HypObject hyp;
  Listed listed;
  listed.accepted = archive.OfferTo(hyp);
  if (!listed.accepted) return listed;
  listed.entries = archive.List(hyp);
  listed.compressorName = std::string(hyp.CompressorName.View());
  return listed;
}

}  // namespace

TEST(HypSample, IsTheBuilderArchive) {
  EXPECT_EQ(ReadFileBytes(SamplePath("DEMO.HYP")), DemoArchive());
}

// The check values of the stored entries of a real archive: "a\r\n"
// holds 0x350, "aa\r\n" 0x960.
TEST(HypSample, CheckValueAsRealArchivesKeepIt) {
  EXPECT_EQ(HyperCheck("a\r\n"), 0x350u);
  EXPECT_EQ(HyperCheck("aa\r\n"), 0x960u);
}

TEST(HypRealArchives, ListLikeTheirHeaders) {
  SKIP_UNLESS_CORPUS("corpus");
  // Header bytes, from offset 0 of each entry: 1A, kind letters, version
  // 0x25, packed size, original size, time, date, CRC, attributes 0x20,
  // name length, name. All entries date from May 2024.
  struct Row {
    const char* name;
    const char* method;
    std::uint64_t packed;
    std::uint64_t orig;
    const char* dateTime;
    const char* crc;
  };
  struct Case {
    const char* file;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      {"hyp/unarc_license.hyp",
       {{"LICENSE", "Compressed", 4140, 11357, "23:08:26 16-May-2024", "B93693EA"}}},
      {"hyp/unarc_stored.hyp",
       {{"A", "Stored    ", 3, 3, "17:19:48 17-May-2024", "00000350"},
        {"B", "Compressed", 10, 14, "17:20:44 17-May-2024", "0001A32C"},
        {"C", "Stored    ", 4, 4, "17:21:42 17-May-2024", "00000960"}}},
      // The suite's "invalid" file is a well-formed header whose data does
      // not match its CRC; only the directory is read here.
      {"hyp/unarc_invalid.hyp", {{"A", "Stored    ", 3, 3, "17:19:48 17-May-2024", "00000350"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Listed listed = ListHyp(ReadFileBytes(CorpusPath(c.file)));
    ASSERT_TRUE(listed.accepted);
    EXPECT_EQ(listed.compressorName, "Hyper 2.5");
    // An assert, not an expect: with a different count the loop below could index past the listed
    // entries.
    ASSERT_EQ(listed.entries.size(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const EntryRecord& entry = listed.entries[i];
      const Row& row = c.rows[i];
      EXPECT_EQ(entry.Name.View(), row.name);
      EXPECT_EQ(entry.Method.View(), row.method);
      EXPECT_EQ(entry.CompressedSize, row.packed);
      EXPECT_EQ(entry.OriginalSize, row.orig);
      EXPECT_EQ(entry.DateTime.View(), row.dateTime);
      EXPECT_EQ(entry.CRC.View(), row.crc);
      EXPECT_EQ(entry.SecurityMark.View(), "");
    }
  }
}

TEST(HypEndToEnd, ListsTheStoredArchiveInBothBuilds) {
  SKIP_UNLESS_CORPUS("corpus");
  // The whole output after the banner is compared, so column widths and trailing blanks count. A
  // line gives the original size before the method and the packed size after it: B shows 14, then
  // 10.
  const std::string expected = std::string(
                                   "\n\n"
                                   "Filename    : unarc_stored.hyp\n"
                                   "├ Compressor: Hyper 2.5 (MinVersion: unknown)\n"
                                   "└ Platform  : IBM or compatible\n"
                                   "\n") +
                               std::string(kColumnLines) +
                               "     3 Stored          3 17:19:48 17-May-2024 00000350     A            \n"
                               "    14 Compressed     10 17:20:44 17-May-2024 0001A32C     B            \n"
                               "     4 Stored          4 17:21:42 17-May-2024 00000960     C            \n";
  for (const char* exe : {VELQUIST_EXE, VELQUIST_OS2_EXE}) {
    SCOPED_TRACE(exe);
    const CommandResult result = RunExecutable(exe, {CorpusPath("hyp/unarc_stored.hyp")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(WithoutBanner(result.output), expected);
  }
}

TEST(HypDetection, TheTwoSignatures) {
  struct Case {
    std::string head;
    bool accepted;
  };
  // A \x escape takes in as many hex digits as follow, so these strings work because H, S, P and h
  // are not hex digits. A letter from A to F right after 1A would become part of the number.
  const Case cases[] = {
      {"\x1AHP", true}, {"\x1AST", true},  {"\x1AHPxyz", true}, {"\x1Ahp", false}, {"\x1ASt", false},
      {"\x1APK", false}, {"\x1AH", false}, {"\x1A", false},     {"HP", false},     {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    MemoryArchive archive(ByteBuilder().Text(c.head).bytes());
    HypObject hyp;
    // A position left over from earlier use must be reset to 0 by the offer, for refused input as
    // well.
    hyp.HeaderPos = 1234;
    EXPECT_EQ(archive.OfferTo(hyp), c.accepted);
    EXPECT_EQ(hyp.HeaderPos, 0u);
  }
}

TEST(HypDetection, AllReadersGiveHypBothSignatures) {
  // ARC, asked before HYP, also takes files that start with 0x1A but
  // leaves these two to HYP.
  for (const char* kind : {"HP", "ST"}) {
    SCOPED_TRACE(kind);
    ByteBuilder b;
    AddEntry(b, {.kind = kind});
    EXPECT_EQ(MemoryArchive(b.bytes()).DetectedKind(), taloris::Kind::Hyp);
  }
}

TEST(HypEntries, MethodFromKindLettersAndDirectories) {
  struct Case {
    const char* kind;
    std::uint8_t attr;
    const char* method;
  };
  // The directory bit 0x10 wins over the letters: 0x31 is 0x20 + 0x10 + 0x01. Without it, capital
  // ST means stored, and the other letters here, even lower-case st, list as compressed.
  const Case cases[] = {
      {"ST", 0x20, "Stored    "}, {"HP", 0x20, "Compressed"}, {"XY", 0x00, "Compressed"},
      {"st", 0x20, "Compressed"}, {"ST", 0x10, "<DIR>     "}, {"HP", 0x31, "<DIR>     "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // The first header's letters are tested by detection only; later headers
    // may carry any letters.
    ByteBuilder b;
    AddEntry(b, {.kind = "HP", .name = "FIRST"});
    AddEntry(b, {.kind = c.kind, .attr = c.attr, .name = "SECOND"});
    const Listed listed = ListHyp(b.bytes());
    ASSERT_EQ(listed.entries.size(), 2u);
    EXPECT_EQ(listed.entries[1].Method.View(), c.method);
  }
}

TEST(HypEntries, VersionNameFromTheFirstHeader) {
  struct Case {
    std::uint8_t version;
    const char* name;
  };
  // The version byte prints as two hex digits with a dot between them: 0x1B has high half 1 and
  // low half B, so it gives 1.B.
  for (const Case c : {Case{0x26, "Hyper 2.6"}, Case{0x1B, "Hyper 1.B"}, Case{0x00, "Hyper 0.0"},
                       Case{0xFF, "Hyper F.F"}}) {
    SCOPED_TRACE(c.name);
    ByteBuilder b;
    AddEntry(b, {.version = c.version});
    AddEntry(b, {.version = 0x99});  // later headers do not change it
    EXPECT_EQ(ListHyp(b.bytes()).compressorName, c.name);
  }
}

TEST(HypEntries, FieldsAndCrcByteOrder) {
  ByteBuilder b;
  // The time holds seconds halved, so 29 reads back as 58; the year counts from 1980, so 19 is
  // 1999. The largest original size must come out as an unsigned number, not as -1.
  AddEntry(b, {.packed = 2,
               .orig = 0xFFFF'FFFF,
               .time = (23u << 11) | (59u << 5) | 29u,
               .date = (19u << 9) | (12u << 5) | 31u,
               .crc = 0xA1B2'C3D4,
               .name = "SUB\\X.DAT"});
  MemoryArchive archive(b.bytes());
  HypObject hyp;
  ASSERT_TRUE(archive.OfferTo(hyp));
  const std::vector<EntryRecord> entries = archive.List(hyp);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name.View(), "SUB\\X.DAT");
  EXPECT_EQ(entries[0].OriginalSize, 0xFFFF'FFFFu);
  EXPECT_EQ(entries[0].CompressedSize, 2u);
  EXPECT_EQ(entries[0].DateTime.View(), "23:59:58 31-Dec-1999");
  // The last CRC byte in file order (0xA1) gives the first two digits.
  EXPECT_EQ(entries[0].CRC.View(), "A1B2C3D4");
}

TEST(HypEntries, LongNameIsCutButTheWalkStepsOverAllOfIt) {
  std::string name(200, 'N');
  name[150] = '\\';  // past what the listing's name keeps
  ByteBuilder b;
  AddEntry(b, {.packed = 5, .name = name});
  AddEntry(b, {.name = "NEXT"});
  MemoryArchive archive(b.bytes());
  HypObject hyp;
  ASSERT_TRUE(archive.OfferTo(hyp));
  hyp.ScanArchive();
  ASSERT_TRUE(hyp.FindFirstEntry().IsEntry());
  EXPECT_EQ(hyp.Facts.Name, name);
  EntryRecord listed;
  GetEntry(hyp, listed);
  EXPECT_EQ(listed.Name.View(), std::string(127, 'N'));
  // Once an entry is found, HeaderPos already points at the following header: 22 + 200 + 5 = 227.
  // Stepping by the cut name's length would give 154, a place inside the name.
  EXPECT_EQ(hyp.HeaderPos, 22u + 200 + 5);
  ASSERT_TRUE(hyp.FindNextEntry().IsEntry());
  EXPECT_EQ(hyp.Facts.Name, "NEXT");
  EXPECT_FALSE(hyp.FindNextEntry().IsEntry());
}

TEST(HypWalk, ScanReadsOnlyTheFirstHeaderAndPutsEverythingBack) {
  ByteBuilder b;
  AddEntry(b, {.version = 0x26});
  AddEntry(b, {});
  MemoryArchive archive(b.bytes());
  HypObject hyp;
  ASSERT_TRUE(archive.OfferTo(hyp));
  const std::size_t readsBefore = archive.backend().reads;
  hyp.ScanArchive();
  EXPECT_EQ(archive.backend().reads, readsBefore + 1);
  // HeaderPos back at 0 lets the walk after the scan start with the first entry.
  EXPECT_EQ(hyp.HeaderPos, 0u);
  EXPECT_EQ(hyp.CompressorName.View(), "Hyper 2.6");
}

TEST(HypWalk, OneEntryListsExactlyOne) {
  ByteBuilder b;
  AddEntry(b, {.name = "ONLY"});
  EXPECT_EQ(NamesOf(ListHyp(b.bytes()).entries), std::vector<std::string>{"ONLY"});
}

TEST(HypWalk, EachArchiveIsReadFromItsStart) {
  // One reader object serves both archives, so a position or name left from the first would show
  // up in the second listing.
  HypObject hyp;
  for (const char* name : {"FIRST.ARC", "SECOND.ARC"}) {
    SCOPED_TRACE(name);
    ByteBuilder b;
    AddEntry(b, {.name = name});
    AddEntry(b, {.name = "MORE"});
    MemoryArchive archive(b.bytes());
    ASSERT_TRUE(archive.OfferTo(hyp));
    EXPECT_EQ(NamesOf(archive.List(hyp)), (std::vector<std::string>{name, "MORE"}));
  }
}

TEST(HypBadInput, TruncationAtEveryOffsetEndsQuietly) {
  ByteBuilder b;
  std::vector<std::size_t> headerEnds;  // an entry is listed once its 22 + n bytes are there
  // The three headers end at 25, at 29 + 25 = 54 and at 54 + 22 = 76. The data bytes are
  // subtracted below because an entry whose data are cut off is still listed.
  AddEntry(b, {.packed = 4, .name = "ONE"});
  headerEnds.push_back(b.size() - 4);
  AddEntry(b, {.packed = 0, .name = "TWO"});
  headerEnds.push_back(b.size());
  AddEntry(b, {.packed = 1, .name = ""});
  headerEnds.push_back(b.size() - 1);
  for (const auto& cut : Truncations(b.bytes())) {
    SCOPED_TRACE(cut.size());
    const Listed listed = ListHyp(cut);
    if (cut.size() < 3) {
      EXPECT_FALSE(listed.accepted);
      continue;
    }
    std::size_t expected = 0;
    // Counts the headers that are whole in this cut: at 60 bytes, 25 and 54 fit and 76 does not,
    // so two entries are expected.
    for (const std::size_t end : headerEnds) expected += end <= cut.size() ? 1 : 0;
    EXPECT_EQ(listed.entries.size(), expected);
    // The version comes with the first header, whole or not at all.
    EXPECT_EQ(listed.compressorName, expected > 0 ? "Hyper 2.6" : "Hyper");
  }
}

TEST(HypBadInput, EveryByteSetToAnExtremeEndsQuietly) {
  ByteBuilder b;
  AddEntry(b, {.packed = 4, .name = "ONE"});
  AddEntry(b, {.packed = 2, .name = "TWO\\X"});
  for (const auto& variant : Mutations(b.bytes())) {
    const Listed listed = ListHyp(variant);
    // A changed byte may make the archive unrecognised or end the walk early, so the count may
    // drop, but it must not exceed the two headers built.
    EXPECT_LE(listed.entries.size(), 2u);
  }
}

TEST(HypBadInput, HugePackedSizeEndsTheWalk) {
  ByteBuilder b;
  AddEntry(b, {.packed = 0, .name = "BIG"});
  // The packed size sits at offset 4, after 0x1A, two letters and the version. It is patched
  // afterwards because AddEntry would append that many zeros. Added to the header's end at 25 in
  // 32 bits, it would wrap to 24, so the walk has to notice that the next header lies past the
  // end.
  b.PatchU32(4, 0xFFFF'FFFF);
  AddEntry(b, {.name = "NEVER"});
  EXPECT_EQ(NamesOf(ListHyp(b.bytes()).entries), std::vector<std::string>{"BIG"});
}
