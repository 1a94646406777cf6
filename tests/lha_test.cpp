// SPDX-License-Identifier: BSD-2-Clause
// The LHA reader: detection and its self-extractor windows, header levels,
// names from extended headers, malformed input, and whole listings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/walk.hpp"
#include "lha_helpers.hpp"
#include "support/test_files.hpp"
#include "support/lsar_entries.hpp"
#include "support/peer_tools.hpp"
#include "support/reader_walk.hpp"

using namespace testing_support;
using lha_test::Concat;
using lha_test::ListLhaBytes;
using lha_test::ListLhaFile;
using Bytes8 = std::vector<std::uint8_t>;

namespace {

Bytes8 DataFile(const std::string& name) { return ReadFileBytes(DataPath("lha/" + name)); }
Bytes8 CorpusFile(const std::string& name) { return ReadFileBytes(CorpusPath("lha/" + name)); }

std::vector<std::string> Names(const ReaderWalk& listing) {
  std::vector<std::string> names;
  for (const taloris::EntryRecord& entry : listing.entries) names.emplace_back(entry.Name.View());
  return names;
}

// --- Hand-made headers -------------------------------------------------------

constexpr std::uint32_t kDos1996 = 0x20216491;  // 01-Jan-1996 12:36:34

// A level-0 header: HeadSize counts from offset 2 up to the CRC. Its data
// (zero bytes) follows when PackedSize is a small size.
Bytes8 Level0(std::string_view name, std::uint32_t packed) {
  ByteBuilder b;
  b.U8(22 + name.size()).U8(0).Text("-lh0-").U32(packed).U32(packed).U32(kDos1996).U8(0x20).U8(0);
  b.U8(name.size()).Text(name).U16(0x1234);
  if (packed <= 4096) b.Zeros(packed);
  return b.bytes();
}

// A level-1 base header (name in it, OS id 'M'), followed by `extended`
// (whose first size is `firstSize`), whose bytes PackedSize counts.
Bytes8 Level1(std::string_view name, std::uint32_t dataSize, std::uint16_t firstSize, const Bytes8& extended,
              std::uint32_t packedOverride = 0) {
  ByteBuilder b;
  const std::uint32_t packed = packedOverride != 0 ? packedOverride : dataSize + extended.size();
  b.U8(25 + name.size()).U8(0).Text("-lh0-").U32(packed).U32(dataSize).U32(kDos1996).U8(0x20).U8(1);
  b.U8(name.size()).Text(name).U16(0x1234).U8('M').U16(firstSize).Append(extended).Zeros(dataSize);
  return b.bytes();
}

// A level-2 header of `headerSize` bytes with `extended` headers (its first
// size `firstSize`), zero padding up to the size, and `dataSize` data bytes.
Bytes8 Level2(std::uint16_t headerSize, std::uint16_t firstSize, const Bytes8& extended, std::uint32_t dataSize,
              std::uint32_t packedOverride = 0) {
  ByteBuilder b;
  const std::uint32_t packed = packedOverride != 0 ? packedOverride : dataSize;
  b.U16(headerSize).Text("-lh0-").U32(packed).U32(dataSize).U32(820499697).U8(0x20).U8(2);
  b.U16(0x4321).U8('U').U16(firstSize).Append(extended);
  while (b.size() < headerSize) b.U8(0);
  b.Zeros(dataSize);
  return b.bytes();
}

// One extended header with 16-bit sizes: type, data, size of the next.
Bytes8 Extended16(std::uint8_t type, std::string_view data, std::uint16_t nextSize) {
  return ByteBuilder().U8(type).Text(data).U16(nextSize).bytes();
}

std::uint16_t Size16(std::string_view data) { return static_cast<std::uint16_t>(data.size() + 3); }

// --- Detection -----------------------------------------------------------------

Bytes8 Buffer(std::initializer_list<std::pair<std::size_t, std::string_view>> texts, std::size_t size = 4096) {
  Bytes8 bytes(size, 0);
  for (const auto& [at, text] : texts) std::copy(text.begin(), text.end(), bytes.begin() + at);
  return bytes;
}

TEST(LhaDetect, Table) {
  struct Case {
    const char* what;
    Bytes8 bytes;
    bool accepted;
    bool selfExtractor;
    std::uint64_t headerPos;
  };
  const Case cases[] = {
      {"plain -lh5- header", Buffer({{2, "-lh5-"}}), true, false, 0},
      {"only bytes 2, 3 and 6 count", Buffer({{2, "-l\x01\x02-"}}), true, false, 0},
      {"byte 3 not 'l'", Buffer({{2, "-Lh5-"}}), false, false, 0},
      {"byte 6 not '-'", Buffer({{2, "-lh5x"}}), false, false, 0},
      {"PMarc method", Buffer({{2, "-pm2-"}}), false, false, 0},
      {"MZ, -lh at 1999 (last in window)", Buffer({{0, "MZ"}, {1999, "-lh5-"}}), true, true, 1997},
      {"MZ, -lh at 2000 (outside)", Buffer({{0, "MZ"}, {2000, "-lh5-"}}), false, true, 0},
      {"MZ, -lz at 999 (last in window)", Buffer({{0, "MZ"}, {999, "-lz5-"}}), true, true, 997},
      {"MZ, -lz at 1000 (outside), no -lh", Buffer({{0, "MZ"}, {1000, "-lz5-"}}), false, true, 0},
      {"MZ, -lz at 1000 (outside), -lh at 1500", Buffer({{0, "MZ"}, {1000, "-lz5-"}, {1500, "-lh5-"}}), true,
       true, 1498},
      {"MZ, -lz at 900 is searched before -lh at 500", Buffer({{0, "MZ"}, {500, "-lh5-"}, {900, "-lz5-"}}), true,
       true, 898},
      {"LARC V at 999 makes a self-extractor", Buffer({{2, "-lz4-"}, {999, "LARC V"}}), true, true, 0},
      {"LARC V at 1000 does not", Buffer({{2, "-lz4-"}, {1000, "LARC V"}}), true, false, 0},
      {"LARC V, -lz at 596 (LArc .COM)", Buffer({{0, "\xE9\x03"}, {533, "LARC V"}, {596, "-lz4-"}}), true, true,
       594},
      {"LARC V, no method text", Buffer({{533, "LARC V"}}), false, true, 0},
      {"match at offset 1: header before the file", Buffer({{1, "-lz4-"}, {100, "LARC V"}}), true, true,
       taloris::kNoPosition},
      {"match at offset 0", Buffer({{0, "-lz4-"}, {100, "LARC V"}}), true, true, taloris::kNoPosition},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReaderWalk listing = ListLhaBytes(c.bytes);
    EXPECT_EQ(listing.accepted, c.accepted);
    EXPECT_EQ(listing.selfExtractor, c.selfExtractor);
    EXPECT_EQ(listing.firstHeader, c.headerPos);
    // A header placed before the file start yields no entry.
    if (c.headerPos == taloris::kNoPosition) {
      EXPECT_TRUE(listing.entries.empty());
    }
  }
}

struct WindowCase {
  std::string archive;
  std::size_t stub;
  bool accepted;
};

void ExpectSelfExtractorWindows(const std::vector<WindowCase>& cases) {
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.archive + " behind " + std::to_string(c.stub));
    const Bytes8 archive = ReadFileBytes(c.archive);
    const ReaderWalk plain = ListLhaBytes(archive);
    const ReaderWalk listing = ListLhaBytes(c.stub == 0 ? archive : Concat(ExeStub(c.stub), archive));
    EXPECT_EQ(listing.accepted, c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(listing.selfExtractor, c.stub != 0);
    EXPECT_EQ(listing.firstHeader, c.stub);
    ASSERT_EQ(listing.entries.size(), plain.entries.size());
    for (std::size_t i = 0; i < plain.entries.size(); ++i) {
      EXPECT_EQ(listing.entries[i].Name.View(), plain.entries[i].Name.View());
      EXPECT_EQ(listing.entries[i].CompressedSize, plain.entries[i].CompressedSize);
    }
  }
}

// A real archive behind an "MZ" stub of chosen length, with its method text
// just inside and just outside each window.
TEST(LhaDetect, SelfExtractorWindowsOnRealArchives) {
  const std::string h1 = DataPath("lha/jlha_h1.lzh");
  ExpectSelfExtractorWindows({
      {h1, 0, true},           // -lh at 2 of the plain archive
      {h1, 1997, true},        // -lh at 1999
      {h1, 1998, false},       // -lh at 2000
  });
}

TEST(LhaCorpusDetect, SelfExtractorWindowsOnRealArchives) {
  SKIP_UNLESS_CORPUS("corpus");
  const std::string larc = CorpusPath("lha/lhasa_larc333_lz5.lzs");
  ExpectSelfExtractorWindows({
      {larc, 997, true},   // -lz at 999
      {larc, 998, false},  // -lz at 1000, and no -lh in [0, 2000)
  });
}

// The corpus self-extractors; where each keeps its archive is in the
// manifest (offsets of the first "-lh"/"-lz" and "LARC V").
TEST(LhaDetect, CorpusSelfExtractors) {
  SKIP_UNLESS_CORPUS("corpus");
  struct Case {
    const char* file;
    bool accepted;
    std::uint64_t headerPos;
    std::size_t entries;
  };
  const Case cases[] = {
      {"lhasa_lha213_sfx.exe", true, 1636, 1},     // MZ, -lh at 1638
      {"lhasa_lha255e_sfx.exe", true, 1702, 1},    // MZ, -lh at 1704
      {"lhasa_larc333_sfx.com", true, 594, 1},     // no MZ; LARC V at 533, -lz at 596
      {"lhasa_lharc113_sfx.com", false, 0, 0},     // no MZ, no LARC V
      {"lhasa_lh2_222_sfx.exe", false, 0, 0},      // MZ, -lh at 22963
      {"lhasa_lhmelt_winsfx_213.exe", false, 0, 0},  // MZ, -lh at 14972
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ReaderWalk listing = ListLhaFile(CorpusPath(std::string("lha/") + c.file));
    EXPECT_EQ(listing.accepted, c.accepted);
    if (!c.accepted) continue;
    EXPECT_TRUE(listing.selfExtractor);
    EXPECT_EQ(listing.firstHeader, c.headerPos);
    EXPECT_EQ(listing.entries.size(), c.entries);
  }
}

// --- Header levels -------------------------------------------------------------

struct CompressorNameCase {
  const char* what;
  Bytes8 bytes;
  const char* compressorName;
};

void ExpectCompressorNames(const std::vector<CompressorNameCase>& cases) {
  for (const CompressorNameCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ReaderWalk listing = ListLhaBytes(c.bytes);
    ASSERT_TRUE(listing.accepted);
    EXPECT_EQ(listing.scan.compressorName, c.compressorName);
    EXPECT_EQ(listing.scan.minVersion, 0u);
    EXPECT_EQ(listing.scan.headerPos, listing.firstHeader);
    EXPECT_FALSE(listing.entries.empty());
  }
}

// "LHA" once any header has level 1 or higher; MinVersion is never given.
TEST(LhaLevels, CompressorNameAndMinVersion) {
  ExpectCompressorNames({
      {"level 0 only (jlha -0)", DataFile("jlha_h0.lzh"), "LHArc/LA"},
      {"level 1 (jlha -1)", DataFile("jlha_h1.lzh"), "LHA"},
      {"level 2 (jlha -2)", DataFile("jlha_h2.lzh"), "LHA"},
      {"level 0, then level 1", Concat(Level0("A", 1), Level1("B", 1, 0, {})), "LHA"},
      {"level 1, then level 0", Concat(Level1("B", 1, 0, {}), Level0("A", 1)), "LHA"},
  });
}

TEST(LhaCorpusLevels, CompressorNameAndMinVersion) {
  SKIP_UNLESS_CORPUS("corpus");
  ExpectCompressorNames({
      {"LArc", CorpusFile("lhasa_larc333_lz5.lzs"), "LHArc/LA"},
      {"level 3", CorpusFile("lhasa_lha_os2_208_h3_lh5.lzh"), "LHA"},
  });
}

struct NamesCase {
  std::string path;
  std::vector<std::string> names;
  std::vector<std::string> methods;
};

void ExpectNamesAndMethods(const std::vector<NamesCase>& cases) {
  for (const NamesCase& c : cases) {
    SCOPED_TRACE(c.path);
    const ReaderWalk listing = ListLhaFile(c.path);
    ASSERT_TRUE(listing.accepted);
    EXPECT_EQ(Names(listing), c.names);
    std::vector<std::string> methods;
    for (const taloris::EntryRecord& entry : listing.entries) methods.emplace_back(entry.Method.View());
    EXPECT_EQ(methods, c.methods);
  }
}

// Names as stored, with folders from extended headers (0xFF shown as '\');
// the method text as stored, or "<DIR>     " for the DOS folder attribute.
TEST(LhaLevels, NamesAndMethods) {
  ExpectNamesAndMethods({
      {DataPath("lha/jlha_h0.lzh"), {"README.TXT", "DOCS\\FOX.TXT", "ONE.BIN"}, {"-lh0-", "-lh5-", "-lh0-"}},
      {DataPath("lha/jlha_h1.lzh"), {"README.TXT", "DOCS\\", "DOCS\\FOX.TXT", "ONE.BIN"}, {"-lh0-", "-lhd-", "-lh5-", "-lh0-"}},
      {DataPath("lha/jlha_h2.lzh"),
       {"README.TXT", "DOCS\\", "DOCS\\FOX.TXT", "NOTES-LONGNAME.TEXT", "ONE.BIN"},
       {"-lh0-", "-lhd-", "-lh5-", "-lh0-", "-lh0-"}},
  });
}

TEST(LhaCorpusLevels, NamesAndMethods) {
  SKIP_UNLESS_CORPUS("corpus");
  ExpectNamesAndMethods({
      // Level 2 whose folder header does not end in a separator.
      {CorpusPath("lha/lhasa_lha_amiga_122_level2.lzh"), {"subdir\\subdir2\\hello.txt"}, {"-lh0-"}},
      // Level 3: the attribute extended header marks the folders.
      {CorpusPath("lha/libarchive_lha_header3.lzh"), {"dir\\", "dir2\\", "file1", "file2"}, {"<DIR>     ", "<DIR>     ", "-lh5-", "-lh5-"}},
      // Level 0 headers with an extension area behind the CRC (HeadSize 38
      // for a 4-character name): each is stepped over whole.
      {CorpusPath("lha/libarchive_lha_header0.lzh"),
       {"dir\\", "dir2\\", "dir2\\symlink1|..\\file1", "dir2\\symlink2|..\\file2", "file1", "file2"},
       {"<DIR>     ", "<DIR>     ", "<DIR>     ", "<DIR>     ", "-lh5-", "-lh5-"}},
  });
}

// Level 2 keeps the Unix time stamp's odd seconds; level 0 has DOS 2-second
// steps (DOCS/FOX.TXT was touched at 08:09:11).
TEST(LhaLevels, DateTimes) {
  EXPECT_EQ(ListLhaFile(DataPath("lha/jlha_h0.lzh")).entries.at(1).DateTime.View(), "08:09:10 15-Jul-1995");
  EXPECT_EQ(ListLhaFile(DataPath("lha/jlha_h2.lzh")).entries.at(2).DateTime.View(), "08:09:11 15-Jul-1995");
}

// A name longer than 120 characters is cut to 120; the walk still steps by
// the stored length and reads the next header.
TEST(LhaLevels, LongNameIsCutAndTheWalkGoesOn) {
  const std::string longName(200, 'N');
  const ReaderWalk listing = ListLhaBytes(Concat(Level0(longName, 3), Level0("NEXT.TXT", 0)));
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(listing.entries[0].Name.View(), std::string(120, 'N'));
  EXPECT_EQ(listing.entries[1].Name.View(), "NEXT.TXT");
}

// Level 1: name (0x01) and folder (0x02) extended headers, and the
// compressed size without the extended headers that PackedSize counts.
TEST(LhaLevels, Level1ExtendedHeaders) {
  const Bytes8 extended =
      Concat(Extended16(0x01, "LONG-NAME.TXT", Size16("A\xFF" "B\xFF")), Extended16(0x02, "A\xFF" "B\xFF", 0));
  const ReaderWalk listing = ListLhaBytes(Level1("SHORT.TXT", 10, Size16("LONG-NAME.TXT"), extended));
  ASSERT_EQ(listing.entries.size(), 1u);
  EXPECT_EQ(listing.entries[0].Name.View(), "A\\B\\LONG-NAME.TXT");
  EXPECT_EQ(listing.entries[0].CompressedSize, 10u);
  EXPECT_EQ(listing.entries[0].OriginalSize, 10u);
}

// Level 2 with a header size whose low byte is zero (256 bytes): its first
// byte is not the end mark.
TEST(LhaLevels, Level2HeaderSizeWithZeroLowByte) {
  const Bytes8 archive = Concat(Level2(256, Size16("A.TXT"), Extended16(0x01, "A.TXT", 0), 4), {0});
  ASSERT_EQ(archive[0], 0);
  const ReaderWalk listing = ListLhaBytes(archive);
  ASSERT_EQ(listing.entries.size(), 1u);
  EXPECT_EQ(listing.entries[0].Name.View(), "A.TXT");
  EXPECT_EQ(listing.entries[0].CRC.View(), "4321    ");
  EXPECT_EQ(listing.entries[0].DateTime.View(), "12:34:57 01-Jan-1996");  // Unix time 820499697 in UTC
}

// --- Malformed input -----------------------------------------------------------

// Every prefix of real archives: the walk ends, and what it lists is the
// start of the whole archive's listing (a header cut short yields nothing).
void ExpectPrefixesListed(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const Bytes8 whole = ReadFileBytes(path);
    const ReaderWalk full = ListLhaBytes(whole);
    std::size_t previous = 0;
    for (std::size_t length = 0; length <= whole.size(); ++length) {
      const ReaderWalk cut = ListLhaBytes(Bytes8(whole.begin(), whole.begin() + length));
      ASSERT_TRUE(cut.ended) << length;
      ASSERT_LE(cut.entries.size(), full.entries.size()) << length;
      ASSERT_GE(cut.entries.size(), previous) << length;
      previous = cut.entries.size();
      for (std::size_t i = 0; i < cut.entries.size(); ++i) {
        ASSERT_EQ(cut.entries[i].Name.View(), full.entries[i].Name.View()) << length;
        ASSERT_EQ(cut.entries[i].CompressedSize, full.entries[i].CompressedSize) << length;
        ASSERT_EQ(cut.entries[i].CRC.View(), full.entries[i].CRC.View()) << length;
      }
    }
    EXPECT_EQ(previous, full.entries.size());
  }
}

TEST(LhaBadInput, TruncatedAtEveryLength) {
  ExpectPrefixesListed({DataPath("lha/jlha_h0.lzh"), DataPath("lha/jlha_h1.lzh"), DataPath("lha/jlha_h2.lzh")});
}

TEST(LhaCorpusBadInput, TruncatedAtEveryLength) {
  SKIP_UNLESS_CORPUS("corpus");
  ExpectPrefixesListed({CorpusPath("lha/lhasa_lha_os2_208_h3_lh5.lzh"), CorpusPath("lha/libarchive_lha_header0.lzh"),
                        CorpusPath("lha/libarchive_lha_header3.lzh")});
}

TEST(LhaBadInput, HostileHeaders) {
  struct Case {
    const char* what;
    Bytes8 bytes;
    std::vector<std::string> names;
  };
  const Bytes8 next = Level0("NEXT", 0);
  Bytes8 zeroHeadSize = Concat(Level1("A", 0, 0, {}), next);
  zeroHeadSize[0] = 0;
  const Case cases[] = {
      {"level 0, PackedSize 0xFFFFFFFF", Concat(Level0("A", 0xFFFFFFFF), next), {"A"}},
      {"level 1, PackedSize 0xFFFFFFFF", Concat(Level1("A", 0, 0, {}, 0xFFFFFFFF), next), {"A"}},
      {"level 1, extended header cut short by the end of the file", Level1("A", 0, 0xFFFF, {'x'}, 0xFFFFFFFF),
       {}},
      {"level 1, extended header larger than PackedSize", Concat(Level1("A", 0, 0xFFFF, {'x'}), next),
       {"A", "NEXT"}},
      {"level 1, extended size 2 (shorter than its fields)",
       Concat(Level1("A", 0, 2, Extended16(0x01, "B", 0)), next), {"A", "NEXT"}},
      {"level 2, header size 0", Concat(Level2(0, 0, {}, 0), next), {}},
      {"level 2, header size 25 (shorter than its fields)", Concat(Level2(25, 0, {}, 0), next), {}},
      {"level 2, PackedSize 0xFFFFFFFF", Concat(Level2(26, 0, {}, 0, 0xFFFFFFFF), next), {""}},
      {"level 2, extended header past its header size",
       Concat(Level2(30, 40, Bytes8(4, 0), 0), next), {"", "NEXT"}},
      {"level 3, header size 0",
       ByteBuilder().U16(4).Text("-lh0-").U32(0).U32(0).U32(0).U8(0x20).U8(3).U16(0).U8('M').U32(0).U32(0).bytes(),
       {}},
      {"level 3, header size 0xFFFFFFFF",
       Concat(ByteBuilder().U16(4).Text("-lh0-").U32(0).U32(0).U32(0).U8(0x20).U8(3).U16(0).U8('M')
                  .U32(0xFFFFFFFF).U32(0).bytes(), next),
       {""}},
      {"zero HeadSize ends the walk before a whole header", Concat(Concat(Level0("A", 0), {0}), next), {"A"}},
      {"zero HeadSize of a level-1 header", zeroHeadSize, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReaderWalk listing = ListLhaBytes(c.bytes);
    ASSERT_TRUE(listing.accepted);
    EXPECT_TRUE(listing.ended);
    EXPECT_EQ(Names(listing), c.names);
  }
}

// A self-extractor whose first "-lh" is text of its program, not a header:
// the walk reads what stands there and ends, and the listing holds nothing
// but its information block and the entries read.
TEST(LhaBadInput, SelfExtractorFirstMatchIsNoHeader) {
  Bytes8 stub = ExeStub(1200);
  std::fill(stub.begin() + 2, stub.end(), 'A');
  const std::string text = "Extracts -lh5- archives";
  std::copy(text.begin(), text.end(), stub.begin() + 300);
  const TempDir dir;
  WriteFileBytes(dir.File("SFX.EXE"), Concat(stub, DataFile("jlha_h1.lzh")));

  const ReaderWalk listing = ListLhaFile(dir.File("SFX.EXE"));
  ASSERT_TRUE(listing.accepted);
  EXPECT_EQ(listing.firstHeader, 307u);
  EXPECT_TRUE(listing.ended);

  const std::string output = WithoutBanner(RunInProcess(taloris::BuildProfile::Dos, {dir.File("*.EXE")}));
  const std::string ruleEnd = "═══\n";
  const std::size_t rule = output.find(ruleEnd);
  ASSERT_NE(rule, std::string::npos);
  const std::string tail = output.substr(rule + ruleEnd.size());
  EXPECT_EQ(static_cast<std::size_t>(std::count(tail.begin(), tail.end(), '\n')), listing.entries.size());
}

// --- Whole listings ----------------------------------------------------------------

// The level-2 fixture: sizes, CRCs and names from how it was made (see the
// manifest) and from 7-Zip's listing; times as touched, in UTC.
constexpr const char* kH2Head =
    "\n"
    "\n"
    "Filename    : jlha_h2.lzh\n"
    "├ Compressor: LHA (MinVersion: unknown)\n"
    "└ Platform  : IBM or compatible\n"
    "\n"
    "Orig   Methode    Comp   Time     Date        CRC      Name             Sec\n"
    "══════ ══════════ ══════ ════════ ═══════════ ════════ ════════════════ ═══\n"
    "    30 -lh0-     30 12:34:56 01-Jan-1996 D2C0         README.TXT   \n"
    "     0 -lhd-      0 23:59:58 31-Dec-1994 0000     ...\\             \n"
    "  1800 -lh5-     63 08:09:11 15-Jul-1995 AB54     ...\\FOX.TXT      \n";

TEST(LhaEndToEnd, Level2ListingInBothBuilds) {
  const std::string dosTail =
      "    42 -lh0-     42 01:46:41 09-Sep-2001 6627         NOTES-LO.TEX \n"
      "     1 -lh0-      1 23:59:58 31-Dec-1994 2200         ONE.BIN      \n";
  const std::string os2Tail =
      "    42 -lh0-     42 01:46:41 09-Sep-2001 6627         NOTES-LONGNAME.TEXT \n"
      "     1 -lh0-      1 23:59:58 31-Dec-1994 2200         ONE.BIN      \n";
  const std::string dataDir = DataPath("lha");
  const CommandResult dos = RunExecutable(VELQUIST_EXE, {"jlha_h2.lzh"}, dataDir);
  const CommandResult os2 = RunExecutable(VELQUIST_OS2_EXE, {"jlha_h2.lzh"}, dataDir);
  EXPECT_EQ(dos.exitCode, 0);
  EXPECT_EQ(os2.exitCode, 0);
  EXPECT_EQ(WithoutBanner(dos.output), std::string(kH2Head) + dosTail);
  EXPECT_EQ(WithoutBanner(os2.output), std::string(kH2Head) + os2Tail);
}

TEST(LhaEndToEnd, SelfExtractorLine) {
  const TempDir dir;
  WriteFileBytes(dir.File("DEMO.EXE"), Concat(ExeStub(1997), DataFile("jlha_h0.lzh")));
  const std::string output = WithoutBanner(RunExecutable(VELQUIST_EXE, {"DEMO.EXE"}, dir.path()).output);
  EXPECT_NE(output.find("├ Compressor: LHArc/LA  (SelfExtractor) (MinVersion: unknown)\n"), std::string::npos);
  EXPECT_NE(output.find("    30 -lh0-     30 12:34:56 01-Jan-1996 D2C0         README.TXT   \n"), std::string::npos);
}

}  // namespace

namespace {

// LHA for Unix and for the Macintosh write 0xFF between folders in
// level-0 and level-1 names. Headers with their checksums, as those write
// them, so that peers read them too.
Bytes8 Checksummed(std::uint8_t level, std::string_view name) {
  ByteBuilder body;
  body.Text("-lh0-").U32(0).U32(0).U32(kDos1996).U8(0x20).U8(level).U8(name.size()).Text(name).U16(0);
  if (level == 1) body.U8('U').U16(0);
  std::uint8_t sum = 0;
  for (const std::uint8_t b : body.bytes()) sum = static_cast<std::uint8_t>(sum + b);
  return ByteBuilder().U8(body.size()).U8(sum).Append(body.bytes()).bytes();
}

Bytes8 SeparatorArchive() {
  return Concat(Concat(Concat(Checksummed(0, "DIR1\xFF" "FILE.TXT"), Checksummed(0, "TOP.TXT")),
                       Checksummed(1, "A\xFF" "B\xFF" "C.DAT")),
                {0});
}

TEST(LhaLevels, FfSeparatorsShowAsBackslashes) {
  const ReaderWalk listing = ListLhaBytes(SeparatorArchive());
  EXPECT_EQ(Names(listing), (std::vector<std::string>{"DIR1\\FILE.TXT", "TOP.TXT", "A\\B\\C.DAT"}));
}

TEST(LhaLevels, FfSeparatorsAgreeWithLsar) {
  if (!HaveTool("lsar")) GTEST_SKIP() << "lsar is not installed";
  const TempDir dir;
  WriteFileBytes(dir.File("ff.lzh"), SeparatorArchive());
  const ReaderWalk listing = ListLhaFile(dir.File("ff.lzh"));
  const std::vector<LsarEntry> peer = LsarEntries(dir.File("ff.lzh"));
  ASSERT_EQ(peer.size(), listing.entries.size());
  for (std::size_t i = 0; i < peer.size(); ++i) {
    std::string name = peer[i].at("XADFileName");
    std::replace(name.begin(), name.end(), '/', '\\');
    EXPECT_EQ(name, listing.entries[i].Name.View());
  }
}

TEST(LhaEndToEnd, FfSeparatorsInBothBuilds) {
  const TempDir dir;
  WriteFileBytes(dir.File("FF.LZH"), SeparatorArchive());
  const std::string expected =
      "\n\nFilename    : FF.LZH\n"
      "├ Compressor: LHA (MinVersion: unknown)\n"
      "└ Platform  : IBM or compatible\n\n"
      "Orig   Methode    Comp   Time     Date        CRC      Name             Sec\n"
      "══════ ══════════ ══════ ════════ ═══════════ ════════ ════════════════ ═══\n"
      "     0 -lh0-      0 12:36:34 01-Jan-1996 0000     ...\\FILE.TXT     \n"
      "     0 -lh0-      0 12:36:34 01-Jan-1996 0000         TOP.TXT      \n"
      "     0 -lh0-      0 12:36:34 01-Jan-1996 0000     ...\\C.DAT        \n";
  for (const char* exe : {VELQUIST_EXE, VELQUIST_OS2_EXE}) {
    SCOPED_TRACE(exe);
    const CommandResult result = RunExecutable(exe, {"FF.LZH"}, dir.path());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(WithoutBanner(result.output), expected);
  }
}

}  // namespace
