// SPDX-License-Identifier: BSD-2-Clause
// The RAR reader on archives built byte by byte: detection and the
// self-extractor windows, the block walk, archive flags, folders, methods,
// MinVersion, HasPaths, and hostile input.
#include <gtest/gtest.h>

#include <cerrno>
#include <random>

#include "support/test_files.hpp"
#include "rar_listing.hpp"
#include "support/peer_tools.hpp"
#include "support/support.hpp"

using namespace testing_support;
using namespace rar_testing;

namespace {

// Builds RAR archives in memory, hands them to the reader, and compares what detection, the scan
// and the listing report with values worked out from the bytes written. The two-file archive here
// is the common good input: tests list it as it stands, put it behind an executable stub, or copy
// it and alter marker bytes. ListRar runs detection and the walk in one go and returns a record of
// both, so most tests only build and compare. The last tests drive RarObject directly in its
// required order of detection, scan and listing, or run the finished program on a file.
const std::vector<std::uint8_t> kTwoFiles = Archive({
    {.name = "FIRST.TXT", .originalSize = 5, .crc = 0x12345678, .dataSize = 5},
    {.name = "SECOND.TXT", .method = 0x33, .originalSize = 100, .crc = 0xCAFEBABE, .dataSize = 40},
});

// Puts the archive straight behind a stub of stubSize bytes, so its marker sits at offset
// stubSize. The window tests rely on that: the size passed in is the offset expected back as
// firstHeader.
std::vector<std::uint8_t> Glued(std::size_t stubSize, const std::vector<std::uint8_t>& archive) {
  std::vector<std::uint8_t> bytes = ExeStub(stubSize);
  bytes.insert(bytes.end(), archive.begin(), archive.end());
  return bytes;
}

// Keeps the order of the listing, so one comparison with a vector checks the count, the names and
// their order together.
std::vector<std::string> Names(const ReaderWalk& listing) {
  std::vector<std::string> names;
  for (const auto& entry : listing.entries) names.push_back(Name(entry));
  return names;
}

// A block whose first two bytes are the low half of the CRC-32 of the rest,
// as RAR 2 and 3 check their headers.
void AddCheckedBlock(ByteBuilder& b, const ByteBuilder& afterCrc) {
  // The checksum goes in front of the bytes it covers, so a caller has to finish the rest of the
  // header in a builder of its own before calling this.
  b.U16(Crc32(afterCrc.bytes()) & 0xFFFF).Append(afterCrc.bytes());
}

// samples/DEMO.RAR, as RAR 2.0 stores files from MS-DOS: the marker, the
// archive header, a file, a file in a folder, the folder (dictionary bits
// 111, attribute 0x10), the end-of-archive block; every header's CRC and
// every file's CRC-32 right.
std::vector<std::uint8_t> DemoArchive() {
  // One file block of the sample. The header's size fields and CRC are worked out from data, so
  // editing the text keeps the block consistent, though the file on disk then has to change with
  // it. dateTime holds the DOS date in its high half and the time in its low half: 0x22A6 is year
  // 17 after 1980, month 5, day 6, and 0x3905 is 7 hours, 8 minutes and 5 two-second units, giving
  // 07:08:10.
  struct Block {
    std::string name;
    std::string data;
    std::uint16_t flags;
    std::uint32_t attributes;
    std::uint32_t dateTime;
  };
  const Block blocks[] = {
      {"HELLO.TXT", "Hello from a RAR archive.\r\n", kLongBlock, 0x20, 0x22A6'3905u},  // 07:08:10 06-May-1997
      {"DOCS\\README.TXT", "Stored in a folder, kept as it was.\r\n", kLongBlock, 0x20, 0x2422'1883u},
      {"DOCS", "", kLongBlock | 0x00E0, 0x10, 0x2422'1883u},  // 03:04:06 02-Jan-1998
  };
  ByteBuilder b;
  Marker(b);
  // The size field counts the two CRC bytes that AddCheckedBlock adds: 2 + 1 + 2 + 2 + 2 + 4 = 13.
  AddCheckedBlock(b, ByteBuilder().U8(kArchiveHeaderType).U16(0).U16(13).U16(0).U32(0));
  for (const Block& block : blocks) {
    const auto size = static_cast<std::uint32_t>(block.data.size());
    ByteBuilder head;
    // 32 is the fixed part of a file header with its CRC included, and the name comes on top, so
    // HELLO.TXT gives 32 + 9 = 41. The data is not counted here; its length stands in the first of
    // the two size fields.
    head.U8(kFileType).U16(block.flags).U16(static_cast<std::uint32_t>(32 + block.name.size()));
    // The data is stored, so packed and original size are the same number. The folder has no data
    // and gets 0 for both sizes and for the CRC.
    head.U32(size).U32(size).U8(kMsDos).U32(block.data.empty() ? 0 : Crc32(block.data)).U32(block.dateTime);
    head.U8(20).U8(0x30).U16(static_cast<std::uint32_t>(block.name.size())).U32(block.attributes).Text(block.name);
    // The header is closed with its checksum before the data is added, because the data lies
    // outside both the header size and the header CRC.
    AddCheckedBlock(b, head);
    b.Text(block.data);
  }
  // A bare block head with nothing behind it: 2 CRC bytes, 1 type, 2 flags and 2 size make the 7
  // given as its size.
  AddCheckedBlock(b, ByteBuilder().U8(kEndType).U16(0x4000).U16(7));
  return b.bytes();
}

}  // namespace

TEST(RarSample, IsTheBuilderArchive) {
  // Ties the file on disk to the builder, so that what the peer test shows for DemoArchive() holds
  // for the sample as well. A change to either one alone fails here.
  EXPECT_EQ(ReadFileBytes(SamplePath("DEMO.RAR")), DemoArchive());
}

// Two peers read the sample as built: lsar checks every header and data
// CRC, bsdtar lists the same names, sizes and dates.
TEST(RarSample, PeersAcceptTheSample) {
  // Both tools are external programs, so the test is skipped on a machine that lacks either one.
  SKIP_UNLESS_TOOL("lsar");
  SKIP_UNLESS_TOOL("bsdtar");
  TempDir dir;
  WriteFileBytes(dir.File("DEMO.RAR"), DemoArchive());
  const CommandResult tested = RunShell("lsar -t '" + dir.File("DEMO.RAR") + "' 2>&1");
  EXPECT_EQ(tested.exitCode, 0) << tested.output;
  // The three that pass are the two files and the folder, which has a block of its own.
  EXPECT_NE(tested.output.find("3 passed, 0 failed."), std::string::npos) << tested.output;
  // The time zone is fixed because the listing shows dates, which could otherwise shift by a day
  // with the machine's local zone.
  const CommandResult listed = RunShell("TZ=UTC bsdtar -tvf '" + dir.File("DEMO.RAR") + "' 2>&1");
  // The sizes are the text lengths with CR and LF counted, 25 + 2 = 27 and 35 + 2 = 37. The
  // backslash stored in the second name comes out as a slash.
  EXPECT_EQ(listed.output,
            "-rw-r--r--  0 0      0          27 May  6  1997 HELLO.TXT\n"
            "-rw-r--r--  0 0      0          37 Jan  2  1998 DOCS/README.TXT\n"
            "drwxr-xr-x  0 0      0           0 Jan  2  1998 DOCS\n");
}

TEST(RarDetection, PlainArchiveNeedsTheWholeMarkerAtOffsetZero) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool accepted;
  };
  // One leading zero byte moves the marker to offset 1, with the archive otherwise unchanged.
  std::vector<std::uint8_t> shifted{0};
  shifted.insert(shifted.end(), kTwoFiles.begin(), kTwoFiles.end());
  std::vector<std::uint8_t> rar5 = kTwoFiles;
  // The RAR 5 marker is one byte longer. Byte 6 turns from 0x00 into 0x01 and a 0x00 is inserted
  // behind it, so the first six bytes still agree and only the seventh tells the two formats
  // apart.
  rar5[6] = 0x01;
  rar5.insert(rar5.begin() + 7, 0x00);
  std::vector<std::uint8_t> wrongByte = kTwoFiles;
  wrongByte[5] = 0x08;
  const Case cases[] = {
      {"marker at 0", kTwoFiles, true},
      {"marker at 1", shifted, false},
      {"RAR 5 marker (0x01 0x00 at the end)", rar5, false},
      {"sixth byte differs", wrongByte, false},
      {"RAR 1.4 signature", {'R', 'E', '~', '^', 0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    const ReaderWalk listing = ListRar(c.bytes);
    EXPECT_EQ(listing.accepted, c.accepted) << c.what;
    // None of these inputs begins with an executable stub, so the self-extractor flag stays false
    // and the header position stays 0 whether or not the archive is accepted.
    EXPECT_FALSE(listing.selfExtractor) << c.what;
    EXPECT_EQ(listing.firstHeader, 0u) << c.what;
  }
}

// The marker is looked for in two half-open windows, 6000 up to 7500 and 9000 up to 9500. Each
// limit is tried from both sides: 7499 is found and 7500 is not, and 8999 falls in the gap between
// the windows.
TEST(RarDetection, SelfExtractorWindowsAtAndOutsideTheirEdges) {
  struct Case {
    std::size_t stub;
    bool accepted;
  };
  const Case cases[] = {
      {5999, false}, {6000, true},  {7499, true}, {7500, false}, {8999, false},
      {9000, true},  {9499, true},  {9500, false}, {12000, false},
  };
  for (const Case& c : cases) {
    const ReaderWalk listing = ListRar(Glued(c.stub, kTwoFiles));
    // The flag is set by the stub alone, so it is true even for the offsets where no archive is
    // accepted.
    EXPECT_TRUE(listing.selfExtractor) << c.stub;
    ASSERT_EQ(listing.accepted, c.accepted) << c.stub;
    // A refused file has no header position or entries to compare, so only the accepted offsets go
    // on.
    if (!c.accepted) continue;
    EXPECT_EQ(listing.firstHeader, c.stub);
    EXPECT_EQ(Names(listing), (std::vector<std::string>{"FIRST.TXT", "SECOND.TXT"})) << c.stub;
  }
}

TEST(RarDetection, RarFiveBehindAStubIsRefused) {
  std::vector<std::uint8_t> rar5 = kTwoFiles;
  rar5[6] = 0x01;
  rar5.insert(rar5.begin() + 7, 0x00);
  // One offset from each window, since both have to tell the seventh marker byte apart.
  EXPECT_FALSE(ListRar(Glued(6000, rar5)).accepted);
  EXPECT_FALSE(ListRar(Glued(9000, rar5)).accepted);
}

TEST(RarDetection, TheFirstMatchIsTakenWithoutFurtherTest) {
  // A stray marker at 6000 with nothing behind it but zeros comes before a
  // real archive at 9000: the stray one is taken, its walk meets a block
  // of size 0 and ends without an entry.
  std::vector<std::uint8_t> bytes = ExeStub(9000);
  // The length is given because the marker ends in a zero byte, which a string_view made from the
  // bare literal would leave out.
  const std::string_view marker("Rar!\x1A\x07\x00", 7);
  std::copy(marker.begin(), marker.end(), bytes.begin() + 6000);
  // The stub is exactly 9000 bytes long, so the good archive starts on the first offset of the
  // second window and would be accepted if the search went on.
  bytes.insert(bytes.end(), kTwoFiles.begin(), kTwoFiles.end());
  const ReaderWalk listing = ListRar(bytes);
  ASSERT_TRUE(listing.accepted);
  EXPECT_EQ(listing.firstHeader, 6000u);
  EXPECT_TRUE(listing.entries.empty());
  EXPECT_TRUE(listing.ended);
}

TEST(RarDetection, APartialMarkerIsPassedOverInsideTheWindow) {
  std::vector<std::uint8_t> bytes = ExeStub(6500);
  // Six bytes match and the seventh is 0x01 instead of 0x00. The search has to carry on behind
  // such a near match and reach the real marker at 6500, still inside the first window.
  const std::string_view partial("Rar!\x1A\x07\x01", 7);
  std::copy(partial.begin(), partial.end(), bytes.begin() + 6000);
  bytes.insert(bytes.end(), kTwoFiles.begin(), kTwoFiles.end());
  const ReaderWalk listing = ListRar(bytes);
  ASSERT_TRUE(listing.accepted);
  EXPECT_EQ(listing.firstHeader, 6500u);
  EXPECT_EQ(listing.entries.size(), 2u);
}

TEST(RarEntries, FieldsOfAFileBlock) {
  const ReaderWalk listing = ListRar(kTwoFiles);
  ASSERT_EQ(listing.entries.size(), 2u);
  const auto& first = listing.entries[0];
  EXPECT_EQ(Name(first), "FIRST.TXT");
  EXPECT_EQ(first.OriginalSize, 5u);
  // The packed size is taken from the data the builder wrote, 5 bytes here and 40 for the second
  // file, whose original size of 100 shows that the two fields are read separately.
  EXPECT_EQ(first.CompressedSize, 5u);
  // Method texts are padded with spaces to ten characters, the width of their column in the
  // listing, so comparisons have to include the blanks.
  EXPECT_EQ(Method(first), "Storing   ");
  EXPECT_EQ(first.CRC, "12345678");
  // kTwoFiles gives no date, so this is the builder's default.
  EXPECT_EQ(first.DateTime, "12:34:56 01-Jan-1996");
  EXPECT_EQ(first.SecurityMark, "");
  const auto& second = listing.entries[1];
  EXPECT_EQ(second.OriginalSize, 100u);
  EXPECT_EQ(second.CompressedSize, 40u);
  EXPECT_EQ(Method(second), "Normal    ");
  EXPECT_EQ(second.CRC, "CAFEBABE");
}

TEST(RarEntries, MethodTable) {
  // The codes 0x30 to 0x35 have names. The rows 0x2F and 0x36 sit just outside that range, and
  // 0x00 and 0xFF are the ends of the byte.
  const std::pair<std::uint8_t, const char*> rows[] = {
      {0x30, "Storing   "}, {0x31, "Fastest   "}, {0x32, "Fast      "}, {0x33, "Normal    "},
      {0x34, "Good      "}, {0x35, "Best      "}, {0x36, "Unknown   "}, {0x2F, "Unknown   "},
      {0x00, "Unknown   "}, {0xFF, "Unknown   "},
  };
  for (const auto& [code, text] : rows) {
    const ReaderWalk listing = ListRar(Archive({{.name = "A", .method = code}}));
    ASSERT_EQ(listing.entries.size(), 1u);
    // The code is turned into an int so that a failure prints a number and not a raw character.
    EXPECT_EQ(Method(listing.entries[0]), text) << int{code};
  }
}

// Two independent rules make a folder. All three bits of 0xE0 in the block flags do so on any host
// tried here, while 0xC0 alone does not. Attribute bit 0x10 counts only for the MS-DOS, OS/2 and
// Windows hosts, because in a Unix mode the same bit is a permission: 0xA1FF contains 0x10 and
// still lists as a file. The mode 0x41ED lacks that bit, so the first case rests on the dictionary
// bits alone.
TEST(RarEntries, FoldersByDictionaryBitsOrByDosAttributes) {
  struct Case {
    const char* what;
    std::uint16_t flags;
    std::uint8_t host;
    std::uint32_t attributes;
    bool folder;
  };
  const Case cases[] = {
      {"dictionary bits 0xE0, Unix host", kLongBlock | 0xE0, kUnix, 0x41ED, true},
      {"dictionary bits 0xE0, DOS host, no attribute", kLongBlock | 0xE0, kMsDos, 0x00, true},
      {"MS-DOS host, attribute 0x10", kLongBlock, kMsDos, 0x10, true},
      {"OS/2 host, attribute 0x10", kLongBlock, kOs2, 0x10, true},
      {"Windows host, attribute 0x30", kLongBlock, kWindows, 0x30, true},
      {"Unix host, mode with bit 0x10 (a link)", kLongBlock, kUnix, 0xA1FF, false},
      {"Unix host, attribute 0x10", kLongBlock, kUnix, 0x10, false},
      {"host 4, attribute 0x10", kLongBlock, 4, 0x10, false},
      {"dictionary bits 0xC0 only", kLongBlock | 0xC0, kUnix, 0x81A4, false},
      {"Windows host, plain file", kLongBlock, kWindows, 0x20, false},
  };
  for (const Case& c : cases) {
    const ReaderWalk listing =
        ListRar(Archive({{.name = "D", .flags = c.flags, .hostOS = c.host, .attributes = c.attributes}}));
    ASSERT_EQ(listing.entries.size(), 1u) << c.what;
    EXPECT_EQ(Method(listing.entries[0]), c.folder ? "<DIR>     " : "Storing   ") << c.what;
  }
}

TEST(RarEntries, MinVersionIsTheHighestAfterTheScan) {
  struct Case {
    std::vector<std::uint8_t> versions;
    std::uint8_t afterScan;
    std::vector<std::uint8_t> whileListing;
  };
  // The scan sees the whole archive and ends on the maximum. The listing starts over and raises
  // the value entry by entry, so versions 20, 29, 15 give 29 after the scan but 20, 29, 29 while
  // listing. As a signed byte 200 would be -56 and lose against 20.
  const Case cases[] = {
      {{20, 29, 15}, 29, {20, 29, 29}},
      {{29, 15}, 29, {29, 29}},
      {{15}, 15, {15}},
      {{200, 20}, 200, {200, 200}},  // an unsigned compare
  };
  for (const Case& c : cases) {
    std::vector<RarFile> files;
    for (const std::uint8_t version : c.versions) files.push_back({.name = "F", .version = version});
    const ReaderWalk listing = ListRar(Archive(files));
    EXPECT_EQ(listing.scan.minVersion, c.afterScan);
    EXPECT_EQ(MinVersionsAfterEach(listing), c.whileListing);
  }
}

TEST(RarEntries, ArchiveFlags) {
  struct Case {
    std::uint16_t flags;
    bool solid, locked, envelope;
  };
  // Bit 0x04 means locked, 0x08 solid and 0x20 the security envelope. 0x2C is the three together,
  // and 0x1D3 sets other bits while leaving these three clear, so it must change nothing.
  const Case cases[] = {
      {0x00, false, false, false}, {0x04, false, true, false}, {0x08, true, false, false},
      {0x20, false, false, true},  {0x2C, true, true, true},   {0x1D3, false, false, false},
  };
  for (const Case& c : cases) {
    const ReaderWalk listing = ListRar(Archive({{.name = "A"}, {.name = "B"}}, c.flags));
    EXPECT_EQ(listing.scan.solid, c.solid) << c.flags;
    EXPECT_EQ(listing.scan.locked, c.locked) << c.flags;
    EXPECT_EQ(listing.scan.securityEnvelope, c.envelope) << c.flags;
    ASSERT_EQ(listing.entries.size(), 2u);
    // The envelope is a property of the archive, yet it is shown on each entry's line, so both
    // entries have to carry the mark.
    for (const auto& entry : listing.entries) EXPECT_EQ(entry.SecurityMark, c.envelope ? "-SE" : "") << c.flags;
  }
}

TEST(RarEntries, EncryptedFollowsTheEntryJustRead) {
  const ReaderWalk listing = ListRar(Archive({
      {.name = "A", .flags = kLongBlock | 0x04},
      {.name = "B"},
      {.name = "C", .flags = kLongBlock | 0x04},
  }));
  // The flag is set anew for each entry and does not stick: B, between two encrypted files, turns
  // it off again.
  EXPECT_EQ(EncryptedAfterEach(listing), (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(listing.scan.encrypted);  // the last entry's, after the scan
}

TEST(RarWalk, OtherBlocksAreSteppedOverWithAddSize) {
  ByteBuilder b;
  Marker(b);
  // Stands before the archive header, so the walk must not insist on the archive header coming
  // right after the marker.
  OtherBlock(b, kCommentType, 0, 20);                        // head only
  ArchiveHeader(b, 0x20);
  // The head of 11 bytes is the usual 7 plus 4 for AddSize, and the 300 data bytes come on top, so
  // the next block lies 311 bytes further on. Stepping by the head size alone would land inside
  // the data.
  OtherBlock(b, 0x7A, kLongBlock, 11, 300, 300);             // sub-block with data
  FileBlock(b, {.name = "ONE", .dataSize = 3});
  OtherBlock(b, 0x7A, kLongBlock | 0x01, 30, 4097, 4097);    // more data
  ArchiveHeader(b, 0x00);                                    // a later one changes nothing
  OtherBlock(b, 0x00, 0, 7);                                 // unknown type
  FileBlock(b, {.name = "TWO"});
  OtherBlock(b, kEndType, 0x4000, 7);
  const ReaderWalk listing = ListRar(b.bytes());
  EXPECT_EQ(Names(listing), (std::vector<std::string>{"ONE", "TWO"}));
  // The first archive header set 0x20 and the second has flags 0. The envelope must still be on,
  // both after the scan and for the entry that follows the second header.
  EXPECT_TRUE(listing.scan.securityEnvelope);
  for (const auto& entry : listing.entries) EXPECT_EQ(entry.SecurityMark, "-SE");
}

TEST(RarWalk, NamesAreCutToTheAreaAndTheEntry) {
  // Longer than the 127 characters an entry can hold. The second file is there to show that the
  // step to the next block uses the stored header size and not the shortened name.
  const std::string longName(300, 'N');
  const ReaderWalk listing = ListRar(Archive({{.name = longName, .dataSize = 2}, {.name = "NEXT"}}));
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(Name(listing.entries[0]), std::string(127, 'N'));
  EXPECT_EQ(Name(listing.entries[1]), "NEXT");
  // A zero byte ends the stored name.
  const ReaderWalk zero = ListRar(Archive({{.name = std::string("AB\0CD", 5)}}));
  ASSERT_EQ(zero.entries.size(), 1u);
  EXPECT_EQ(Name(zero.entries[0]), "AB");
}

TEST(RarWalk, ArchiveWithoutFileBlocksListsNothing) {
  ByteBuilder b;
  Marker(b);
  ArchiveHeader(b, 0x08);
  OtherBlock(b, kEndType, 0x4000, 7);
  const ReaderWalk listing = ListRar(b.bytes());
  ASSERT_TRUE(listing.accepted);
  EXPECT_TRUE(listing.entries.empty());
  // The flags come from the archive header, so they are known even when no file block follows.
  // MinVersion comes from file blocks and stays 0.
  EXPECT_TRUE(listing.scan.solid);
  EXPECT_EQ(listing.scan.minVersion, 0);
}

TEST(RarWalk, BlocksThatDoNotMoveForwardEndTheWalk) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> names;
  };
  // Wraps the blocks under test between a good start and a file called NEVER. If the walk got past
  // the bad block by any route, that name would show up in the listing and fail the comparison.
  const auto build = [](auto&& blocks) {
    ByteBuilder b;
    Marker(b);
    ArchiveHeader(b);
    blocks(b);
    FileBlock(b, {.name = "NEVER"});
    return b.bytes();
  };
  const Case cases[] = {
      {"other block of size 0", build([](ByteBuilder& b) {
         FileBlock(b, {.name = "A"});
         // A size of 0 leaves the next position equal to the current one, so the walk would read
         // this block for ever if it did not stop. The entry before it stays listed.
         OtherBlock(b, 0x7A, 0, 0);
       }),
       {"A"}},
      {"other block of size 0 with AddSize 0", build([](ByteBuilder& b) {
         OtherBlock(b, 0x7A, kLongBlock, 0, 0);
       }),
       {}},
      {"file block of size 0 and no data is listed once",
       build([](ByteBuilder& b) { FileBlock(b, {.name = "Z", .headSize = 0}); }), {"Z"}},
      {"AddSize that wraps to the block in 32 bits", build([](ByteBuilder& b) {
         // 11 + 0xFFFFFFF5 is 0x100000000, which is 0 when kept in 32 bits, so a 32-bit sum would
         // point back at this same block.
         OtherBlock(b, 0x7A, kLongBlock, 11, 0xFFFFFFF5);
       }),
       {}},
      {"PackedSize that wraps to the block in 32 bits", build([](ByteBuilder& b) {
         // The header is 32 + 1 = 33 bytes and 0xFFFFFFDF is 2^32 - 33, so the sum again wraps to
         // 0. W itself is read before the step is taken and so appears once.
         FileBlock(b, {.name = "W", .packedSize = 0xFFFFFFDF});
       }),
       {"W"}},
      {"sizes of 0xFFFFFFFF", build([](ByteBuilder& b) {
         // In 32 bits 33 + 0xFFFFFFFF would be 32, one byte short of the header's own end, and in
         // full width it lies far beyond the file. F is expected as the only entry.
         FileBlock(b, {.name = "F", .packedSize = 0xFFFFFFFF});
       }),
       {"F"}},
  };
  for (const Case& c : cases) {
    const ReaderWalk listing = ListRar(c.bytes);
    ASSERT_TRUE(listing.accepted) << c.what;
    EXPECT_TRUE(listing.ended) << c.what;
    EXPECT_EQ(Names(listing), c.names) << c.what;
  }
}

TEST(RarWalk, TruncatedAtEveryLengthListsAPrefixOfTheEntries) {
  ByteBuilder b;
  Marker(b);
  ArchiveHeader(b, 0x20);
  FileBlock(b, {.name = "DIR\\ONE.TXT", .dataSize = 9});
  OtherBlock(b, 0x7A, kLongBlock, 11, 5, 5);
  FileBlock(b, {.name = "TWO.TXT", .method = 0x35, .version = 29});
  FileBlock(b, {.name = "THREE", .dataSize = 1});
  const std::vector<std::uint8_t>& whole = b.bytes();
  // The uncut archive supplies the names, and each shorter copy must list the first few of them in
  // the same order.
  const std::vector<std::string> all = Names(ListRar(whole));
  ASSERT_EQ(all.size(), 3u);
  // A file header and name wholly present make an entry; anything less none.
  const std::size_t completeAt[] = {20 + 32 + 11, 20 + 32 + 11 + 9 + 16 + 32 + 7, whole.size() - 1};
  // Runs from the empty file up to and including the full length, so both ends of the range are
  // tried.
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    const ReaderWalk listing = ListRar(cut);
    EXPECT_EQ(listing.accepted, length >= 6) << length;  // the zero fill supplies the marker's last byte
    EXPECT_TRUE(listing.ended) << length;
    // Counts the entries whose header and name fit in the cut. The first needs 20 bytes of marker
    // and archive header plus 32 + 11, that is 63. The second adds 9 data bytes, the 16-byte
    // sub-block and 32 + 7, that is 127. The third needs all but its single data byte.
    std::size_t expected = 0;
    while (expected < 3 && length >= completeAt[expected]) ++expected;
    EXPECT_EQ(Names(listing), std::vector<std::string>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(expected)))
        << length;
  }
}

TEST(RarWalk, RandomDamageAlwaysEnds) {
  // Bytes of a good archive overwritten at random: every walk ends, and
  // lists at most one entry per block head's worth of file.
  std::mt19937 generator(1996);
  const std::vector<std::uint8_t> good = Archive({
      {.name = "A\\B.TXT", .dataSize = 30},
      {.name = "C.TXT", .flags = kLongBlock | 0xE0},
      {.name = "D.TXT", .dataSize = 12},
  });
  // The generator has a fixed seed, so the rounds are the same on each run and a reported round
  // number can be reproduced.
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> bytes = good;
    const int damage = 1 + static_cast<int>(generator() % 6);
    for (int i = 0; i < damage; ++i) {
      // Damage starts at offset 7, behind the marker, which is why each round may demand that the
      // archive is accepted.
      const std::size_t at = 7 + generator() % (bytes.size() - 7);
      // About a third of the bytes become 0xFF, which makes huge sizes and full flag fields far
      // more frequent than evenly spread values would.
      bytes[at] = static_cast<std::uint8_t>(generator() % 3 == 0 ? 0xFF : generator());
    }
    const ReaderWalk listing = ListRar(bytes);
    ASSERT_TRUE(listing.accepted);
    ASSERT_TRUE(listing.ended) << round;
    // A block head takes 7 bytes, so a walk that moves forward cannot meet more blocks than the
    // size divided by 7.
    EXPECT_LE(listing.entries.size(), bytes.size() / 7) << round;
  }
}

TEST(RarWalk, UnreadableArchiveListsNothing) {
  // Detection saw the marker, but the file can no longer be opened (a
  // failure the walk ends with), or reads deliver nothing: no entry, the
  // file is closed again.
  for (const bool failOpen : {true, false}) {
    taloris::platform::MemoryFileBackend backend;
    // The file exists but is empty, so in the round without the open failure it opens and its
    // reads deliver nothing.
    backend.AddFile("gone.rar", {});
    if (failOpen) backend.FailOpen("gone.rar", EACCES);
    testing_support::TestFiles files(backend);
    // Detection works on this buffer and not on the file, so it can succeed on the good archive's
    // bytes although the file under that name holds none of them.
    std::vector<std::uint8_t> head(taloris::kDetectBufferSize, 0);
    std::copy(kTwoFiles.begin(), kTwoFiles.end(), head.begin());
    taloris::RarObject rar;
    files.Lend(rar);
    rar.FileName = "gone.rar";
    ASSERT_TRUE(rar.IsThisTypeFile(taloris::Bytes(head), static_cast<std::uint32_t>(kTwoFiles.size())));
    rar.ScanArchive();
    // The failed scan must leave the position on the first header, because the listing starts from
    // there.
    EXPECT_EQ(rar.HeaderPos, 0u);
    const taloris::WalkStep step = rar.FindFirstEntry();
    // The two causes stay distinct: a failed open is reported as an I/O error with its errno,
    // while a file that merely runs out is an ordinary end with error 0.
    EXPECT_EQ(step.end, failOpen ? taloris::StepEnd::IoError : taloris::StepEnd::End) << failOpen;
    EXPECT_EQ(step.error, failOpen ? EACCES : 0);
    EXPECT_EQ(backend.OpenNow(), 0u) << failOpen;
  }
}

TEST(RarObjectState, ResetAndScanLeaveTheWalkAtTheStart) {
  taloris::platform::MemoryFileBackend backend;
  const std::vector<std::uint8_t> flagged = Archive({{.name = "X", .version = 29}}, 0x2C);
  backend.AddFile("a.rar", flagged);
  backend.AddFile("b.exe", Glued(9000, kTwoFiles));
  testing_support::TestFiles files(backend);
  const auto headOf = [](const std::vector<std::uint8_t>& bytes) { return testing_support::HeadOf(bytes).bytes; };
  // One object serves both archives on purpose, since the test is about what the first one leaves
  // behind for the second.
  taloris::RarObject rar;
  files.Lend(rar);
  rar.FileName = "a.rar";
  const auto headA = headOf(flagged);
  ASSERT_TRUE(rar.IsThisTypeFile(taloris::Bytes(headA), static_cast<std::uint32_t>(flagged.size())));
  rar.ScanArchive();
  EXPECT_TRUE(rar.Solid && rar.Locked && rar.SecurityEnvelope);
  EXPECT_EQ(rar.MinVersion, 29);
  EXPECT_EQ(rar.CompressorName, "RAR");

  // The next archive starts from the constructor's defaults.
  rar.FileName = "b.exe";
  const auto headB = headOf(Glued(9000, kTwoFiles));
  ASSERT_TRUE(rar.IsThisTypeFile(taloris::Bytes(headB), 9000 + static_cast<std::uint32_t>(kTwoFiles.size())));
  // Checked before the second scan, so it is detection itself that has to clear the flags and the
  // version learnt from the first archive.
  EXPECT_FALSE(rar.Solid || rar.Locked || rar.SecurityEnvelope);
  EXPECT_EQ(rar.MinVersion, 0);
  EXPECT_TRUE(rar.SelfExtractor);
  EXPECT_EQ(rar.HeaderPos, 9000u);
  rar.ScanArchive();
  // The scan walks the whole archive and then has to put the position back on the first header, or
  // the listing would start at the end.
  EXPECT_EQ(rar.HeaderPos, 9000u);
  EXPECT_TRUE(rar.ArchiveNote.Empty());
}

TEST(RarEndToEnd, HostileArchivePrintsOnlyTheEntriesRead) {
  // A self-extractor whose archive has a block of size 0 after its first
  // entry: the information block, one entry line, nothing else.
  ByteBuilder b;
  Marker(b);
  ArchiveHeader(b, 0x20);
  FileBlock(b, {.name = "DIR\\PROGRAM.EXE", .method = 0x35, .version = 29, .originalSize = 70000,
                .crc = 0x0BADF00D, .dataSize = 12});
  // The scan meets this block too, so MinVersion 29 in the expected text comes from the one file
  // in front of it.
  OtherBlock(b, 0x7A, 0, 0);
  FileBlock(b, {.name = "NEVER.TXT"});
  TempDir dir;
  // 7499 is the last offset at which the first window still finds the marker.
  WriteFileBytes(dir.File("HOSTILE.EXE"), Glued(7499, b.bytes()));
  // The folder part of the name is shortened to three dots in the listing, and the mark at the end
  // of the line comes from archive flag 0x20.
  const std::string expected =
      "\n"
      "\n"
      "Filename    : HOSTILE.EXE\n"
      "├ Compressor: RAR  (SelfExtractor) (MinVersion: 29)\n"
      "└ Platform  : IBM or compatible\n"
      "\n"
      "Orig   Methode    Comp   Time     Date        CRC      Name             Sec\n"
      "══════ ══════════ ══════ ════════ ═══════════ ════════ ════════════════ ═══\n"
      " 70000 Best           12 12:34:56 01-Jan-1996 0BADF00D ...\\PROGRAM.EXE  -SE\n";
  // The program runs inside the folder and gets the bare name, so the Filename line does not
  // depend on the temporary path.
  const CommandResult result = RunExecutable(VELQUIST_EXE, {"HOSTILE.EXE"}, dir.path());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(WithoutBanner(result.output), expected);
}
