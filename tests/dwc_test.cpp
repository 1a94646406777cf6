// SPDX-License-Identifier: BSD-2-Clause
// DWC reader: no tool here makes DWC archives and no public sample was
// found, so every archive is built byte by byte from the layout at the end
// of the file (34-byte directory entries, then the 27-byte trailer).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/dwc.hpp"
#include "platform/file.hpp"
#include "support/reader_support.hpp"
#include "support/support.hpp"

using namespace testing_support;
using taloris::DwcObject;
using taloris::EntryRecord;

namespace {

struct DwcEntry {
  std::string name = "FILE.TXT";
  std::uint32_t orig = 10;
  std::uint32_t stamp = 0x2D0A'1E00;
  std::uint32_t packed = 4;
  std::uint8_t method = 1;
  std::uint16_t crc = 0xABCD;
};

// Directory entry: name area of 13 bytes, original size, time stamp, packed
// size, 4 bytes not read, method, 2 bytes not read, CRC.
void AddEntry(ByteBuilder& b, const DwcEntry& e) {
  b.Text(e.name.substr(0, 13)).Zeros(13 - std::min<std::size_t>(e.name.size(), 13));
  b.U32(e.orig).U32(e.stamp).U32(e.packed).Zeros(4).U8(e.method).Zeros(2).U16(e.crc);
}

// Trailer: 20 bytes not read, the entry count, "DWC".
void AddTrailer(ByteBuilder& b, std::uint32_t count) { b.Zeros(20).U32(count).Text("DWC"); }

// An archive: data bytes in front, then the directory and the trailer.
std::vector<std::uint8_t> DwcArchive(const std::vector<DwcEntry>& entries, std::size_t dataBytes = 0) {
  ByteBuilder b;
  b.Zeros(dataBytes);
  for (const DwcEntry& e : entries) AddEntry(b, e);
  AddTrailer(b, static_cast<std::uint32_t>(entries.size()));
  return b.bytes();
}

// samples/DEMO.DWC: three text files, their plain bytes in front of the
// directory; each CRC is the CRC-16 (polynomial 0xA001) of those bytes.
std::vector<std::uint8_t> DemoArchive() {
  const std::string texts[] = {
      "This archive was built by hand for Velquist's samples.\r\n",
      "Hello from a DOS-era archive.\r\n",
      "Directory at the end, trailer last.\r\n",
  };
  const DwcEntry entries[] = {
      {.name = "README.TXT", .orig = 56, .packed = 56, .method = 1, .crc = 0xEB5E},
      {.name = "HELLO.TXT", .orig = 31, .packed = 31, .method = 2, .crc = 0x2B78},
      {.name = "NOTES.TXT", .orig = 37, .packed = 37, .method = 3, .crc = 0xF296},
  };
  ByteBuilder b;
  for (const std::string& text : texts) b.Text(text);
  for (const DwcEntry& e : entries) AddEntry(b, e);
  AddTrailer(b, 3);
  return b.bytes();
}

std::string DemoListing(std::string_view fileName, bool selfExtractor) {
  return "\n\nFilename    : " + std::string(fileName) +
         "\n"
         "├ Compressor: DWC" +
         (selfExtractor ? "  (SelfExtractor)" : "") +
         " (MinVersion: unknown)\n"
         "└ Platform  : IBM or compatible\n"
         "\n" +
         std::string(kColumnLines) +
         "    56 Meth. 1        56  Unsupported format  EB5E         README.TXT   \n"
         "    31 Meth. 2        31  Unsupported format  2B78         HELLO.TXT    \n"
         "    37 Meth. 3        37  Unsupported format  F296         NOTES.TXT    \n";
}

struct Listed {
  bool accepted = false;
  bool selfExtractor = false;
  std::vector<EntryRecord> entries;
};

Listed ListDwc(const std::vector<std::uint8_t>& bytes) {
  MemoryArchive archive(bytes);
  DwcObject dwc;
  Listed listed;
  listed.accepted = archive.OfferTo(dwc);
  listed.selfExtractor = dwc.SelfExtractor;
  if (listed.accepted) listed.entries = archive.List(dwc);
  return listed;
}

}  // namespace

TEST(DwcSample, IsTheBuilderArchive) {
  EXPECT_EQ(ReadFileBytes(std::string(SAMPLES_DIR) + "/DEMO.DWC"), DemoArchive());
}

TEST(DwcEndToEnd, ListsPlainAndBehindAProgramInBothBuilds) {
  TempDir dir;
  WriteFileBytes(dir.File("DEMO.DWC"), DemoArchive());
  WriteFileBytes(dir.File("DEMO.EXE"), ByteBuilder().Append(ExeStub(3000)).Append(DemoArchive()).bytes());
  for (const char* exe : {VELQUIST_EXE, VELQUIST_OS2_EXE}) {
    SCOPED_TRACE(exe);
    const CommandResult plain = RunExecutable(exe, {dir.File("DEMO.DWC")});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(WithoutBanner(plain.output), DemoListing("DEMO.DWC", false));
    EXPECT_EQ(WithoutBanner(RunExecutable(exe, {dir.File("DEMO.EXE")}).output), DemoListing("DEMO.EXE", true));
  }
}

TEST(DwcDetection, ByTheLastThreeBytes) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool accepted;
    bool selfExtractor;
  };
  const Case cases[] = {
      {ByteBuilder().Text("DWC").bytes(), true, false},
      {ByteBuilder().Text("anything at all DWC").bytes(), true, false},
      {ByteBuilder().Text("MZ").Zeros(40000).Text("DWC").bytes(), true, true},
      {ByteBuilder().Text("MZDWC").bytes(), true, true},
      {ByteBuilder().Text("DW").bytes(), false, false},
      {ByteBuilder().Text("DWC ").bytes(), false, false},
      {ByteBuilder().Text("dwc").bytes(), false, false},
      {ByteBuilder().Text("DWC").Zeros(100).bytes(), false, false},
      {ByteBuilder().Text("ZMDWC").bytes(), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    MemoryArchive archive(c.bytes);
    DwcObject dwc;
    EXPECT_EQ(archive.OfferTo(dwc), c.accepted);
    EXPECT_EQ(dwc.SelfExtractor, c.selfExtractor);
    EXPECT_EQ(archive.backend().files.OpenNow(), 0u);
  }
}

TEST(DwcDetection, EveryOpenIsReadOnly) {
  MemoryArchive archive(DemoArchive());
  DwcObject dwc;
  ASSERT_TRUE(archive.OfferTo(dwc));
  archive.List(dwc);
  ASSERT_GT(archive.backend().files.OpenCount(), 2u);
  for (const int flags : archive.backend().files.OpenFlags()) {
    EXPECT_EQ(flags, taloris::platform::ReadOnlyOpenFlags());
  }
}

TEST(DwcDetection, ReadersAskedEarlierKeepTheirFiles) {
  // DWC's test is weak (three bytes at the end), so a file that an earlier
  // reader recognises by its head stays with that reader; MDCD is asked
  // after DWC.
  struct Case {
    std::string head;
    taloris::Kind kind;
  };
  const Case cases[] = {
      {"PK\x03\x04", taloris::Kind::Zip}, {"HLSQZ", taloris::Kind::Sqz}, {"\x1AHP", taloris::Kind::Hyp},
      {"\x1AST", taloris::Kind::Hyp},     {"MDmd", taloris::Kind::Dwc},  {"plain", taloris::Kind::Dwc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    ByteBuilder b;
    b.Text(c.head).Zeros(60);
    AddEntry(b, {});
    AddTrailer(b, 1);
    EXPECT_EQ(MemoryArchive(b.bytes()).DetectedKind(), c.kind);
  }
}

TEST(DwcEntries, DirectoryOrderAndExactCount) {
  for (const std::size_t count : {1u, 3u, 20u}) {
    SCOPED_TRACE(count);
    std::vector<DwcEntry> entries;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
      entries.push_back({.name = "F" + std::to_string(i) + ".DAT"});
      names.push_back(entries.back().name);
    }
    EXPECT_EQ(NamesOf(ListDwc(DwcArchive(entries, 100)).entries), names);
  }
}

TEST(DwcEntries, FieldsFromTheirOffsets) {
  const Listed listed = ListDwc(DwcArchive(
      {{.name = "ABCDEFGH.XYZ", .orig = 0xFFFF'FFFF, .stamp = 0x1234'5678, .packed = 77, .method = 2, .crc = 0x0A0B}}));
  ASSERT_EQ(listed.entries.size(), 1u);
  const EntryRecord& entry = listed.entries[0];
  EXPECT_EQ(entry.Name.View(), "ABCDEFGH.XYZ");  // 12 characters and the zero fill the area
  EXPECT_EQ(entry.OriginalSize, 0xFFFF'FFFFu);
  EXPECT_EQ(entry.CompressedSize, 77u);
  EXPECT_EQ(entry.Method.View(), "Meth. 2   ");
  EXPECT_EQ(entry.CRC.View(), "0A0B    ");
  EXPECT_EQ(entry.DateTime.View(), " Unsupported format ");
  EXPECT_EQ(entry.SecurityMark.View(), "");
}

TEST(DwcEntries, NamesStopAtTheirZeroOrTheArea) {
  struct Case {
    std::string stored;
    std::string shown;
  };
  const Case cases[] = {
      {"A", "A"},
      {std::string("AB\0CD", 5), "AB"},
      {"", ""},
      {"THIRTEENCHARS", "THIRTEENCHARS"},  // no zero: the area ends the name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const Listed listed = ListDwc(DwcArchive({{.name = c.stored}, {.name = "NEXT"}}));
    ASSERT_EQ(listed.entries.size(), 2u);
    EXPECT_EQ(listed.entries[0].Name.View(), c.shown);
    EXPECT_EQ(listed.entries[1].Name.View(), "NEXT");
  }
}

TEST(DwcEntries, MethodTexts) {
  struct Case {
    std::uint8_t method;
    const char* text;
  };
  for (const Case c : {Case{1, "Meth. 1   "}, Case{2, "Meth. 2   "}, Case{3, "Meth. 3   "}, Case{0, "Unknown   "},
                       Case{4, "Unknown   "}, Case{255, "Unknown   "}}) {
    SCOPED_TRACE(static_cast<int>(c.method));
    const Listed listed = ListDwc(DwcArchive({{.method = c.method}}));
    ASSERT_EQ(listed.entries.size(), 1u);
    EXPECT_EQ(listed.entries[0].Method.View(), c.text);
  }
}

TEST(DwcWalk, ScanThenWalkStartsAtTheFirstEntry) {
  MemoryArchive archive(DwcArchive({{.name = "ONE"}, {.name = "TWO"}}, 5));
  DwcObject dwc;
  ASSERT_TRUE(archive.OfferTo(dwc));
  dwc.HeaderPos = 99;
  dwc.ScanArchive();
  EXPECT_EQ(dwc.HeaderPos, 99u);
  EXPECT_TRUE(dwc.FindFirstEntry().IsEntry());
  EXPECT_EQ(dwc.Facts.Name, "ONE");
  EXPECT_EQ(dwc.HeaderPos, 5u + 34);
  EXPECT_TRUE(dwc.FindNextEntry().IsEntry());
  EXPECT_EQ(dwc.Facts.Name, "TWO");
  const taloris::WalkStep end = dwc.FindNextEntry();
  EXPECT_EQ(end.end, taloris::StepEnd::End);
  EXPECT_FALSE(end.endMarkSeen);
}

TEST(DwcBadInput, DirectoriesThatDoNotFitListNothing) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::size_t entries;
  };
  ByteBuilder exact;  // 27 + 34 x 2 is the whole file
  AddEntry(exact, {.name = "A"});
  AddEntry(exact, {.name = "B"});
  AddTrailer(exact, 2);
  ByteBuilder countZero;
  AddEntry(countZero, {});
  AddTrailer(countZero, 0);
  ByteBuilder oneTooMany;
  AddEntry(oneTooMany, {});
  AddEntry(oneTooMany, {});
  AddTrailer(oneTooMany, 3);
  ByteBuilder hugeCount;
  AddEntry(hugeCount, {});
  AddTrailer(hugeCount, 0xFFFF'FFFF);
  ByteBuilder overflowCount;  // 34 x count wraps to a small value in 32 bits
  AddEntry(overflowCount, {});
  AddTrailer(overflowCount, 0x7878'7879);
  const Case cases[] = {
      {"exact fit", exact.bytes(), 2},
      {"count 0", countZero.bytes(), 0},
      {"count past the start", oneTooMany.bytes(), 0},
      {"count 2^32 - 1", hugeCount.bytes(), 0},
      {"count that wraps", overflowCount.bytes(), 0},
      {"only the signature", ByteBuilder().Text("DWC").bytes(), 0},
      {"33 bytes", ByteBuilder().Zeros(30).Text("DWC").bytes(), 0},
      {"trailer alone, count 1", ByteBuilder().Zeros(7).Zeros(20).U32(1).Text("DWC").bytes(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Listed listed = ListDwc(c.bytes);
    EXPECT_TRUE(listed.accepted);
    EXPECT_EQ(listed.entries.size(), c.entries);
  }
}

TEST(DwcBadInput, EveryByteSetToAnExtremeEndsQuietly) {
  for (const auto& variant : Mutations(DwcArchive({{.name = "A"}, {.name = "B"}}, 3))) {
    const Listed listed = ListDwc(variant);
    EXPECT_LE(listed.entries.size(), 2u);
  }
}

TEST(DwcBadInput, CutsAtEitherEndEndQuietly) {
  const std::vector<std::uint8_t> whole = DwcArchive({{.name = "A"}, {.name = "B"}, {.name = "C"}}, 10);
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    // Cut at the end: the trailer is gone, or a count no longer fits.
    const Listed front(ListDwc({whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)}));
    EXPECT_LE(front.entries.size(), 3u);
    // Cut at the front: the whole directory lists while it fits.
    const Listed back(ListDwc({whole.begin() + static_cast<std::ptrdiff_t>(cut), whole.end()}));
    EXPECT_EQ(back.entries.size(), cut <= 10 ? 3u : 0u);
  }
}
