// SPDX-License-Identifier: BSD-2-Clause
// The ARC/PAK/ARC7 reader: real archives against peer tools, hand-made
// headers for what no archiver writes, detection windows and damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "library/lister_core.hpp"
#include "archive/registry.hpp"
#include "formats/arc.hpp"
#include "support/peer_tools.hpp"
#include "support/support.hpp"
#include "support/lsar_entries.hpp"
#include "support/reader_support.hpp"
#include "support/reader_walk.hpp"

using namespace testing_support;
using taloris::ArcObject;

namespace {

// Checks the ARC reader at three levels: walks by an ArcObject over bytes or files, detection
// through ListerCore, and the printed output of two executables. Archives come from disk or from a
// ByteBuilder, where AddEntry lays down a header with its data and AddEndMarker closes the list.
// WalkBytes and WalkFile each run a new ArcObject and give back a ReaderWalk, which is compared
// with expected rows or with what lsar and nomarch report for the same archive. An ASSERT that
// fails in a comparing helper leaves that helper only, so the calling test goes on.
constexpr std::uint16_t DosDate(int year, int month, int day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Seconds are kept in steps of two, so an odd second would come back one lower; the tests give
// even seconds for that reason. 04:05:06 packs as (4 << 11) | (5 << 5) | 3 = 8355.
constexpr std::uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// The defaults make a valid stored entry with no data, so a test names just the fields it is
// about. Designated initializers must follow the order of declaration here, which is also the
// order in the header.
struct ArcFields {
  std::uint8_t method = 2;
  std::string name = "FILE.TXT";
  std::uint32_t packedSize = 0;
  // The year counts from 1980: (16 << 9) | (12 << 5) | 31 = 0x219F. Entries that set no date are
  // expected as 31-Dec-1996, 23:59:58.
  std::uint16_t date = DosDate(1996, 12, 31);
  std::uint16_t time = DosTime(23, 59, 58);
  std::uint16_t crc = 0x1234;
  std::uint32_t origSize = 0;
};

// One entry header, each field at its offset, then `packedSize` bytes of
// data: 29 bytes, or 25 for method 1, whose header (the first ARC's stored
// form) ends before the original size.
void AddEntry(ByteBuilder& archive, const ArcFields& fields) {
  // The builder may already hold earlier entries, so the header's length is measured from here and
  // not from the start of the archive.
  const std::size_t start = archive.size();
  archive.U8(0x1A);                                           // 0  marker
  archive.U8(fields.method);                                  // 1  method
  // The name may have at most 13 characters; a longer one would make the unsigned subtraction wrap
  // to a huge count of zeros. A name of exactly 13 fills the field and leaves no NUL behind it.
  archive.Text(fields.name).Zeros(13 - fields.name.size());   // 2  name, 13 bytes
  archive.U32(fields.packedSize);                             // 15 compressed size
  archive.U16(fields.date);                                   // 19 date
  archive.U16(fields.time);                                   // 21 time
  archive.U16(fields.crc);                                    // 23 CRC-16
  if (fields.method != 1) archive.U32(fields.origSize);       // 25 original size
  // Measured before the data goes in, so that it covers the header alone: 1 + 1 + 13 + 4 + 2 + 2 +
  // 2 = 25, and 4 more for the original size.
  EXPECT_EQ(archive.size() - start, fields.method == 1 ? 25u : 29u);
  // The data is really written, so the next header stands where packedSize says. A size near 4 GiB
  // therefore cannot go through this function; the damaged-input test writes such a header by
  // hand.
  archive.Zeros(fields.packedSize);
}

// Method 0 after the marker byte ends the list, which is why no entry is built with method 0.
void AddEndMarker(ByteBuilder& archive) { archive.U8(0x1A).U8(0); }

// A new reader for each walk keeps a name or position found in one archive from showing up in the
// next.
ReaderWalk WalkBytes(const std::vector<std::uint8_t>& bytes) {
  ArcObject reader;
  return MemoryArchive(bytes, "test.arc").Walk(reader);
}

ReaderWalk WalkFile(const std::string& path) {
  ArcObject reader;
  return WalkReader(reader, path);
}

// The texts are compared with their padding: the method is ten characters wide and the CRC is four
// hex digits followed by four spaces.
struct ExpectedEntry {
  std::string name;
  std::uint64_t originalSize;
  std::string method;
  std::uint64_t compressedSize;
  std::string dateTime;
  std::string crc;
};

void ExpectEntries(const ReaderWalk& listing, const std::vector<ExpectedEntry>& expected) {
  // Stops here when the counts differ, because the loop indexes both lists with one counter.
  ASSERT_EQ(listing.entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const taloris::EntryRecord& entry = listing.entries[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(entry.Name.View(), expected[i].name);
    EXPECT_EQ(entry.OriginalSize, expected[i].originalSize);
    EXPECT_EQ(entry.Method.View(), expected[i].method);
    EXPECT_EQ(entry.CompressedSize, expected[i].compressedSize);
    EXPECT_EQ(entry.DateTime.View(), expected[i].dateTime);
    EXPECT_EQ(entry.CRC.View(), expected[i].crc);
    // No expected row has a field for the mark; it must be empty for every entry compared here.
    EXPECT_EQ(entry.SecurityMark.View(), "");
  }
}

std::vector<std::string> ArchivesIn(const std::string& folder) {
  std::vector<std::string> paths;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    // The comparison is case-sensitive, so a file ending in ".ARC" is left out. Subfolders are not
    // entered.
    const std::string ext = item.path().extension().string();
    if (ext == ".arc" || ext == ".pak") paths.push_back(item.path().string());
  }
  // A directory iterator gives its items in no specified order; sorting makes the runs, and the
  // order of their failures, repeatable.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The method texts a listing shows, by ARC method number.
std::string MethodText(int method) {
  switch (method) {
    // Both stored methods show one text although their headers differ in length, so the text alone
    // cannot tell them apart.
    case 1: case 2: return "Stored    ";
    case 3: return "Packed    ";
    case 4: return "Squeezed  ";
    case 5: case 6: case 7: case 8: return "Crunched  ";
    // These strings are matched letter for letter against the reader's own, spelling and trailing
    // spaces included.
    case 9: return "Squased   ";
    case 10: return "Crushed   ";
    case 11: return "Distill   ";
    // Takes in 12 to 255, which ShowsMethodTexts walks through one by one.
    default: return "Unknown   ";
  }
}

// Shared by the three tests that compare whole listings. Being a std::string, it also lets the
// literals around it be joined with +.
const std::string kColumns =
    "Orig   Methode    Comp   Time     Date        CRC      Name             Sec\n"
    "══════ ══════════ ══════ ════════ ═══════════ ════════ ════════════════ ═══\n";

}  // namespace

// Made with Debian's arc (tests/data/arc/MANIFEST.md); sizes, methods and
// CRCs as `arc v` and `nomarch -lv` show them, times as set by `touch -d`.
TEST(ArcReader, ListsArchiveOfSeveralMethods) {
  const ReaderWalk listing = WalkFile(DataPath("arc/debian_methods.arc"));
  ASSERT_TRUE(listing.accepted);
  EXPECT_FALSE(listing.selfExtractor);
  EXPECT_EQ(listing.firstHeader, 0u);
  EXPECT_EQ(listing.scan.headerPos, 0u);
  EXPECT_EQ(listing.scan.compressorName, "ARC/PAK/ARC7");
  ExpectEntries(listing, {
      {"hello.txt", 14, "Stored    ", 14, "12:34:56 15-Mar-1994", "009E    "},
      {"huff.txt", 600, "Squeezed  ", 224, "03:04:06 02-Jan-1993", "8BD9    "},
      {"repeat.txt", 2001, "Crunched  ", 103, "08:00:10 01-Jun-1995", "C309    "},
      {"runs.txt", 44, "Packed    ", 7, "23:59:58 31-Dec-1996", "02D3    "},
  });
  // The same repeat.txt packed by another method: original size 2001 and CRC C309 stay as above,
  // while the method and the compressed size (102 against 103) change.
  ExpectEntries(WalkFile(DataPath("arc/debian_squashed.arc")),
                {{"repeat.txt", 2001, "Squased   ", 102, "08:00:10 01-Jun-1995", "C309    "}});
}

void ExpectAgreementWithLsar(const std::string& folder) {
  for (const std::string& path : ArchivesIn(folder)) {
    SCOPED_TRACE(path);
    const std::vector<LsarEntry> peer = LsarEntries(path);
    // Without this, a peer that printed nothing and a reader that listed nothing would count as
    // agreeing.
    ASSERT_FALSE(peer.empty());
    const ReaderWalk listing = WalkFile(path);
    ASSERT_TRUE(listing.accepted);
    ASSERT_EQ(listing.entries.size(), peer.size());
    for (std::size_t i = 0; i < peer.size(); ++i) {
      const taloris::EntryRecord& entry = listing.entries[i];
      EXPECT_EQ(entry.Name.View(), peer[i].at("XADFileName"));
      EXPECT_EQ(entry.OriginalSize, std::stoull(peer[i].at("XADFileSize")));
      EXPECT_EQ(entry.CompressedSize, std::stoull(peer[i].at("XADCompressedSize")));
      // The peer gives the method as a number, so it goes through MethodText before it is compared
      // with the listing's padded text.
      EXPECT_EQ(entry.Method.View(), MethodText(std::stoi(peer[i].at("ARCMethod"))));
      EXPECT_EQ(entry.CRC.View(), Crc16Text(peer[i].at("ARCCRC16")));
      EXPECT_EQ(entry.DateTime.View(), LsarDateToListing(peer[i].at("XADLastModificationDate")));
    }
  }
}

// nomarch -lv: name, "N (Method)", compressed and original size, date and
// time to the minute, CRC; names in lower case.
void ExpectAgreementWithNomarch(const std::string& folder) {
  for (const std::string& path : ArchivesIn(folder)) {
    SCOPED_TRACE(path);
    const ReaderWalk listing = WalkFile(path);
    ASSERT_TRUE(listing.accepted);
    // Standard error is dropped so that just the listing lines are counted as entries, and the
    // quotes keep a path with spaces in one piece.
    std::istringstream peer(RunShell("nomarch -lv '" + path + "' 2>/dev/null").output);
    std::size_t index = 0;
    for (std::string line; std::getline(peer, line); ++index) {
      // Catches a peer that lists more entries than the reader, before the index would run past
      // the end.
      ASSERT_LT(index, listing.entries.size()) << line;
      const taloris::EntryRecord& entry = listing.entries[index];
      std::istringstream fields(line);
      std::string name, methodWord, date, time, crc;
      int method = 0;
      std::uint64_t packed = 0, original = 0;
      // The stream splits at white space, so "N (Method)" gives a number and one word. The
      // compressed size comes before the original one, the reverse of the order in ExpectedEntry.
      fields >> name >> method >> methodWord >> packed >> original >> date >> time >> crc;
      std::string lowerName(entry.Name.View());
      // The cast to unsigned char is needed because tolower is undefined for negative values,
      // which a plain char above 0x7F may have.
      for (char& c : lowerName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(lowerName, name);
      EXPECT_EQ(entry.Method.View(), MethodText(method));
      EXPECT_EQ(entry.CompressedSize, packed);
      EXPECT_EQ(entry.OriginalSize, original);
      // The peer prints the bare four digits, the reader's field is eight wide: "009E" has to
      // equal "009E    ".
      EXPECT_EQ(std::string(entry.CRC.View()), crc + "    ");
      // The first five characters are the hour and minute: "12:34:56 15-Mar-1994" gives "12:34".
      // The date that was read is not compared here.
      EXPECT_EQ(std::string(entry.DateTime.View()).substr(0, 5), time);
    }
    // The other half of the count check: a peer that lists fewer entries than the reader ends the
    // loop early and fails here.
    EXPECT_EQ(index, listing.entries.size());
  }
}

TEST(ArcReader, AgreesWithLsarOnEveryArchive) {
  SKIP_UNLESS_TOOL("lsar");
  ExpectAgreementWithLsar(DataPath("arc"));
}

TEST(ArcReader, AgreesWithNomarchOnEveryArchive) {
  SKIP_UNLESS_TOOL("nomarch");
  ExpectAgreementWithNomarch(DataPath("arc"));
}

// ARC, PAK and ARC7 archives of other projects: crunched, squashed,
// crushed, distilled, encrypted, and one made on CP/M.
TEST(ArcCorpus, AgreesWithLsarOnEveryArchive) {
  SKIP_UNLESS_TOOL("lsar");
  SKIP_UNLESS_CORPUS("corpus");
  ExpectAgreementWithLsar(CorpusPath("arc"));
}

TEST(ArcCorpus, AgreesWithNomarchOnEveryArchive) {
  SKIP_UNLESS_TOOL("nomarch");
  SKIP_UNLESS_CORPUS("corpus");
  ExpectAgreementWithNomarch(CorpusPath("arc"));
}

TEST(ArcReader, ListsEndToEndInBothBuilds) {
  const std::string expected =
      "\n\nFilename    : debian_methods.arc\n"
      "├ Compressor: ARC/PAK/ARC7 (MinVersion: unknown)\n"
      "└ Platform  : IBM or compatible\n\n" +
      kColumns +
      "    14 Stored         14 12:34:56 15-Mar-1994 009E         hello.txt    \n"
      "   600 Squeezed      224 03:04:06 02-Jan-1993 8BD9         huff.txt     \n"
      "  2001 Crunched      103 08:00:10 01-Jun-1995 C309         repeat.txt   \n"
      "    44 Packed          7 23:59:58 31-Dec-1996 02D3         runs.txt     \n";
  // Both executables are held to the same text, so a change that alters the listing of one alone
  // fails here.
  for (const char* exe : {VELQUIST_EXE, VELQUIST_OS2_EXE}) {
    SCOPED_TRACE(exe);
    const CommandResult result = RunExecutable(exe, {DataPath("arc/debian_methods.arc")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(WithoutBanner(result.output), expected);
  }
}

// "MZ" stub, then "it?" and a NUL with their first byte at `signatureAt`,
// then a real archive, whose first header is the signature's 0x1A.
std::vector<std::uint8_t> SelfExtractor(std::size_t signatureAt) {
  ByteBuilder file;
  // The signature's text and its NUL take four bytes, so the archive that follows begins at
  // signatureAt + 4.
  file.Append(ExeStub(signatureAt)).Text("it?").U8(0);
  file.Append(ReadFileBytes(DataPath("arc/debian_methods.arc")));
  return file.bytes();
}

TEST(ArcReader, FindsSelfExtractorInsideItsWindowOnly) {
  struct Case {
    std::size_t signatureAt;
    bool accepted;
  };
  // The first two cases and the last two each straddle an edge: the signature may begin at 8400 up
  // to and including 8999, and one byte outside on either side is refused.
  for (const Case c : {Case{8399, false}, Case{8400, true}, Case{8999, true}, Case{9000, false}}) {
    SCOPED_TRACE(c.signatureAt);
    const ReaderWalk listing = WalkBytes(SelfExtractor(c.signatureAt));
    EXPECT_EQ(listing.accepted, c.accepted);
    if (!c.accepted) continue;
    EXPECT_TRUE(listing.selfExtractor);
    // The position is that of the first entry header and not of the signature: a signature at 8400
    // gives 8404.
    EXPECT_EQ(listing.firstHeader, c.signatureAt + 4);
    EXPECT_EQ(listing.scan.headerPos, c.signatureAt + 4);
    ASSERT_EQ(listing.entries.size(), 4u);
    // Reaching the fourth entry shows that every step of the walk was taken from the shifted
    // start.
    EXPECT_EQ(listing.entries[3].Name.View(), "runs.txt");
  }
}

TEST(ArcReader, ListsSelfExtractorAtWindowEdgeEndToEnd) {
  TempDir dir;
  // 8999 is the last position accepted, so the first header lies at 9003. The walk-level test
  // covers the same edge; this one carries it through to the printed "(SelfExtractor)".
  WriteFileBytes(dir.File("ARCSFX.EXE"), SelfExtractor(8999));
  const std::string expected =
      "\n\nFilename    : ARCSFX.EXE\n"
      "├ Compressor: ARC/PAK/ARC7  (SelfExtractor) (MinVersion: unknown)\n"
      "└ Platform  : IBM or compatible\n\n" +
      kColumns +
      "    14 Stored         14 12:34:56 15-Mar-1994 009E         hello.txt    \n"
      "   600 Squeezed      224 03:04:06 02-Jan-1993 8BD9         huff.txt     \n"
      "  2001 Crunched      103 08:00:10 01-Jun-1995 C309         repeat.txt   \n"
      "    44 Packed          7 23:59:58 31-Dec-1996 02D3         runs.txt     \n";
  EXPECT_EQ(WithoutBanner(RunExecutable(VELQUIST_EXE, {dir.File("ARCSFX.EXE")}).output), expected);
}

// Files that begin 0x1A "HP" or 0x1A "ST" are HYP archives and are left to
// the HYP reader; the test applies to the head of the file only.
TEST(ArcReader, DeclinesHypHeadsAtTheStartOnly) {
  struct Case {
    std::vector<std::uint8_t> head;
    bool accepted;
  };
  // Both letters must match as a pair: "HQ", "SP" and "PH" share letters with the HYP heads and
  // are still taken. A lone 0x1A is enough to be accepted, while another first byte or an empty
  // file is not.
  const std::vector<Case> cases = {
      {{0x1A, 'H', 'P', 0x00}, false}, {{0x1A, 'S', 'T', 0x00}, false}, {{0x1A, 'H', 'Q', 0x00}, true},
      {{0x1A, 'S', 'P', 0x00}, true},  {{0x1A, 'P', 'H', 0x00}, true},  {{0x1A, 0x00}, true},
      {{0x1A}, true},                  {{0x1B, 0x02}, false},           {{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.head));
    const ReaderWalk listing = WalkBytes(c.head);
    EXPECT_EQ(listing.accepted, c.accepted);
    // No head here is longer than four bytes, far short of a 25-byte header, so even an accepted
    // one lists nothing.
    EXPECT_TRUE(listing.entries.empty());
    if (c.accepted) {
      EXPECT_EQ(listing.scan.compressorName, "ARC/PAK/ARC7");
    }
  }

  // Behind a self-extractor the header found is not tested for HYP.
  ByteBuilder sfx;
  // 8400 is inside the signature window, so the letters "HP" at the header are the only thing that
  // could cause a refusal. The 40 zeros leave room for a full 29-byte header.
  sfx.Append(ExeStub(8400)).Text("it?").U8(0).U8(0x1A).Text("HP").Zeros(40);
  EXPECT_TRUE(WalkBytes(sfx.bytes()).accepted);
}

TEST(ArcReader, ShowsMethodTexts) {
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end. Method 0 is left out since it marks the end of the archive.
  for (int method = 1; method <= 255; ++method) {
    SCOPED_TRACE(method);
    ByteBuilder archive;
    AddEntry(archive, {.method = static_cast<std::uint8_t>(method)});
    AddEndMarker(archive);
    const ReaderWalk listing = WalkBytes(archive.bytes());
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].Method.View(), MethodText(method));
  }
}

// PAK writes method 10 and ARC7 method 11; the last such entry of the walk
// names the archive.
TEST(ArcReader, NamesPakAndArc7ByTheLastTellingMethod) {
  struct Case {
    std::vector<std::uint8_t> methods;
    std::string name;
  };
  // A method that tells nothing does not undo an earlier one: 2, 10, 3 stays "PAK". Between two
  // telling ones the later wins, so 11, 2, 10 is "PAK" and 10, 10, 11, 2 is "ARC7".
  const std::vector<Case> cases = {
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, "ARC/PAK/ARC7"},
      {{2, 10, 3}, "PAK"},
      {{10, 10, 11, 2}, "ARC7"},
      {{11, 2, 10}, "PAK"},
      {{12, 200}, "ARC/PAK/ARC7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteBuilder archive;
    // Three bytes of data make the walk depend on the compressed size: a step of the header's
    // length alone would land in zeros and not on the next marker.
    for (const std::uint8_t method : c.methods) AddEntry(archive, {.method = method, .packedSize = 3});
    AddEndMarker(archive);
    // The reader is made here, not inside WalkBytes, because its own CompressorName is looked at
    // after the walk.
    ArcObject reader;
    TempDir dir;
    WriteFileBytes(dir.File("kind.arc"), archive.bytes());
    const ReaderWalk listing = WalkReader(reader, dir.File("kind.arc"));
    EXPECT_EQ(listing.scan.compressorName, c.name);
    EXPECT_EQ(listing.entries.size(), c.methods.size());
    // The listing walk ends with the name the scan found.
    EXPECT_EQ(reader.CompressorName.View(), c.name);
  }
}

TEST(ArcReader, TakesFieldsFromTheirOffsets) {
  ByteBuilder archive;
  // Each field has a value of its own, so a wrong offset shows. The name fills all 13 bytes
  // without a NUL, and the original size is the largest 32-bit value, which a signed read would
  // turn negative.
  AddEntry(archive, {.method = 8, .name = "ABCDEFGHIJKLM", .packedSize = 5, .date = DosDate(2001, 2, 3),
                     .time = DosTime(4, 5, 6), .crc = 0xBEEF, .origSize = 0xFFFFFFFF});
  // This entry is found only if the five data bytes before it were skipped. Its CRC 0x000A checks
  // that leading zeros are kept in the text.
  AddEntry(archive, {.method = 2, .name = "B", .packedSize = 0, .crc = 0x000A, .origSize = 0});
  AddEndMarker(archive);
  ExpectEntries(WalkBytes(archive.bytes()),
                {{"ABCDEFGHIJKLM", 0xFFFFFFFFu, "Crunched  ", 5, "04:05:06 03-Feb-2001", "BEEF    "},
                 {"B", 0, "Stored    ", 0, "23:59:58 31-Dec-1996", "000A    "}});
}

TEST(ArcReader, EndsQuietlyOnDamagedInput) {
  // A header cut short yields no entry, whatever part of it is there.
  for (std::size_t kept = 0; kept < 29; ++kept) {
    SCOPED_TRACE(kept);
    ByteBuilder archive;
    AddEntry(archive, {.method = 2, .packedSize = 0});
    std::vector<std::uint8_t> bytes = archive.bytes();
    bytes.resize(kept);
    const ReaderWalk listing = WalkBytes(bytes);
    EXPECT_TRUE(listing.entries.empty());
    // With no bytes kept the file is refused; from the first byte on, the 0x1A is there. The name
    // is therefore checked just for lengths that were accepted.
    if (listing.accepted) {
      EXPECT_EQ(listing.scan.compressorName, "ARC/PAK/ARC7");
    }
  }

  // A size that runs past the end, or past every position, lists the entry
  // and ends the walk.
  for (const std::uint32_t packed : {0x7FFFFFFFu, 0xFFFFFFFFu}) {
    ByteBuilder archive;
    // Written by hand because AddEntry would also write the data. "BIG" and ten zeros fill the
    // 13-byte name, and the whole is a 29-byte header. In 32-bit arithmetic 29 + 0xFFFFFFFF wraps
    // to 28, back inside this header, so the next position needs a wider type.
    archive.U8(0x1A).U8(10).Text("BIG").Zeros(10).U32(packed).U16(0).U16(0).U16(0).U32(1);
    const ReaderWalk listing = WalkBytes(archive.bytes());
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].CompressedSize, packed);
    // Method 10 makes the name a second witness: the scan that names the archive must have counted
    // this entry too.
    EXPECT_EQ(listing.scan.compressorName, "PAK");
  }

  // A real archive cut at every length lists a prefix of its entries.
  const std::vector<std::uint8_t> whole = ReadFileBytes(DataPath("arc/debian_methods.arc"));
  const ReaderWalk full = WalkBytes(whole);
  // The bound is inclusive, so the last round walks the uncut archive and the first an empty one.
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    SCOPED_TRACE(length);
    const ReaderWalk cut = WalkBytes({whole.begin(), whole.begin() + static_cast<long>(length)});
    // Asserted first because the loop uses the cut walk's indexes on the full list.
    ASSERT_LE(cut.entries.size(), full.entries.size());
    for (std::size_t i = 0; i < cut.entries.size(); ++i) {
      EXPECT_EQ(cut.entries[i].Name.View(), full.entries[i].Name.View());
    }
  }
}

// Detection asks the readers in order: ZIP, LHA, ARJ, SQZ, ARC, HYP, DWC,
// MDCD, ZOO, RAR; a file two of them would take goes to the earlier one.
TEST(ArcReader, TakesSelfExtractorsThatZooWouldTakeToo) {
  ByteBuilder file;
  file.Append(ExeStub(2400)).Append(ReadFileBytes(SamplePath("DEMO.ZOO")));
  // Pads up to offset 8400, the start of the ARC window. The stub and the ZOO sample together must
  // not pass 8400 bytes, or the unsigned subtraction would wrap.
  file.Append(std::vector<std::uint8_t>(8400 - file.size(), 0)).Text("it?").U8(0);
  file.Append(ReadFileBytes(DataPath("arc/debian_methods.arc")));
  TempDir dir;
  WriteFileBytes(dir.File("BOTH.EXE"), file.bytes());

  // Goes through the lister's detection rather than an ArcObject, since the order in which readers
  // are asked is what is tested.
  taloris::ListerCore lister(taloris::kDosProfile);
  taloris::CompressorObject* handler = nullptr;
  ASSERT_TRUE(lister.DetectArchive(dir.File("BOTH.EXE"), handler));
  EXPECT_EQ(taloris::KindOfSlot(lister.AcceptedSlot()).kind, taloris::Kind::Arc);
  // The signature at 8400 plus its four bytes: the handler points at the ARC header, not at the
  // ZOO data behind the stub.
  EXPECT_EQ(handler->HeaderPos, 8404u);
}

namespace {

// Method 1 headers are 25 bytes long and hold no original size.
// The archive is built byte by byte; nomarch and lsar read the same
// entries from it.
std::vector<std::uint8_t> OldStoredArchive() {
  ByteBuilder archive;
  // The next header lies at 25 + 16 = 41. Taking this header for 29 bytes would look at 45 and
  // miss the marker, so each later entry depends on the shorter length.
  AddEntry(archive, {.method = 1, .name = "OLD.TXT", .packedSize = 16, .date = DosDate(1985, 3, 4),
                     .time = DosTime(10, 20, 30), .crc = 0x1234});
  AddEntry(archive, {.method = 2, .name = "NEW.TXT", .packedSize = 14, .date = DosDate(1990, 5, 6),
                     .time = DosTime(1, 2, 4), .crc = 0xABCD, .origSize = 14});
  // An empty method-1 entry between two 29-byte headers: it starts at 84 and the next at 109, so
  // the length must be chosen anew for each entry.
  AddEntry(archive, {.method = 1, .name = "EMPTY", .packedSize = 0, .crc = 0});
  AddEntry(archive, {.method = 8, .name = "LAST.DAT", .packedSize = 3, .crc = 0x0F0F, .origSize = 99});
  AddEndMarker(archive);
  return archive.bytes();
}

TEST(ArcReader, ReadsMethodOneHeadersAsTwentyFiveBytes) {
  const ReaderWalk listing = WalkBytes(OldStoredArchive());
  ASSERT_TRUE(listing.accepted);
  // With no original size in the header, a method-1 entry shows its compressed size in both
  // places, 16 and 16 for OLD.TXT. LAST.DAT has the field again and shows 99 against 3.
  ExpectEntries(listing, {{"OLD.TXT", 16, "Stored    ", 16, "10:20:30 04-Mar-1985", "1234    "},
                          {"NEW.TXT", 14, "Stored    ", 14, "01:02:04 06-May-1990", "ABCD    "},
                          {"EMPTY", 0, "Stored    ", 0, "23:59:58 31-Dec-1996", "0000    "},
                          {"LAST.DAT", 99, "Crunched  ", 3, "23:59:58 31-Dec-1996", "0F0F    "}});
  EXPECT_EQ(listing.scan.compressorName, "ARC/PAK/ARC7");

  // A method-1 header cut short yields nothing; 25 bytes of it are enough.
  ByteBuilder lone;
  // No end marker follows, so the 25-byte header is the whole file, and the last round of the loop
  // below cuts nothing off.
  AddEntry(lone, {.method = 1, .name = "A", .packedSize = 0});
  for (std::size_t kept = 0; kept <= 25; ++kept) {
    SCOPED_TRACE(kept);
    std::vector<std::uint8_t> bytes = lone.bytes();
    bytes.resize(kept);
    EXPECT_EQ(WalkBytes(bytes).entries.size(), kept == 25 ? 1u : 0u);
  }
}

TEST(ArcReader, MethodOneAgreesWithPeers) {
  TempDir dir;
  const std::string path = dir.File("old.arc");
  WriteFileBytes(path, OldStoredArchive());
  const ReaderWalk listing = WalkFile(path);
  // Each tool is asked for separately inside one test, so a machine with just one of them still
  // makes that comparison.
  if (HaveTool("lsar")) {
    const std::vector<LsarEntry> peer = LsarEntries(path);
    ASSERT_EQ(peer.size(), listing.entries.size());
    for (std::size_t i = 0; i < peer.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(peer[i].at("XADFileName"), listing.entries[i].Name.View());
      EXPECT_EQ(std::stoull(peer[i].at("XADFileSize")), listing.entries[i].OriginalSize);
      EXPECT_EQ(std::stoull(peer[i].at("XADCompressedSize")), listing.entries[i].CompressedSize);
      EXPECT_EQ(LsarDateToListing(peer[i].at("XADLastModificationDate")), listing.entries[i].DateTime.View());
      EXPECT_EQ(Crc16Text(peer[i].at("ARCCRC16")), listing.entries[i].CRC.View());
    }
  }
  if (HaveTool("nomarch")) {
    // "name <tab>method (text) packed original date time CRC", one line an entry.
    std::istringstream lines(RunShell("nomarch -lv '" + path + "' 2>/dev/null").output);
    std::string line;
    std::size_t index = 0;
    for (; std::getline(lines, line); ++index) {
      SCOPED_TRACE(line);
      ASSERT_LT(index, listing.entries.size());
      // Reading starts behind the tab, past the name. In a line without a tab, find gives npos and
      // adding 1 wraps to 0, so the line is read from its start.
      std::istringstream fields(line.substr(line.find('\t') + 1));
      std::string method, text;
      std::uint64_t original = 0, packed = 0;
      fields >> method >> text >> packed >> original;
      EXPECT_EQ(original, listing.entries[index].OriginalSize);
      EXPECT_EQ(packed, listing.entries[index].CompressedSize);
    }
    // Together with the assertion in the loop this makes the counts equal: that one catches extra
    // lines, this one missing lines.
    EXPECT_EQ(index, listing.entries.size());
  }
}

TEST(ArcReader, MethodOneEndToEndInBothBuilds) {
  TempDir dir;
  WriteFileBytes(dir.File("OLD.ARC"), OldStoredArchive());
  // OLD.TXT and EMPTY repeat their compressed size in the first column, since their headers hold
  // no original size; the other two rows print the size from the header.
  const std::string expected =
      "\n\nFilename    : OLD.ARC\n"
      "├ Compressor: ARC/PAK/ARC7 (MinVersion: unknown)\n"
      "└ Platform  : IBM or compatible\n\n" +
      kColumns +
      "    16 Stored         16 10:20:30 04-Mar-1985 1234         OLD.TXT      \n"
      "    14 Stored         14 01:02:04 06-May-1990 ABCD         NEW.TXT      \n"
      "     0 Stored          0 23:59:58 31-Dec-1996 0000         EMPTY        \n"
      "    99 Crunched        3 23:59:58 31-Dec-1996 0F0F         LAST.DAT     \n";
  for (const char* exe : {VELQUIST_EXE, VELQUIST_OS2_EXE}) {
    SCOPED_TRACE(exe);
    const CommandResult result = RunExecutable(exe, {dir.File("OLD.ARC")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(WithoutBanner(result.output), expected);
  }
}

}  // namespace
