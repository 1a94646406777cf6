// SPDX-License-Identifier: BSD-2-Clause
// SQZ reader: real archives of a public test suite, and archives built here
// byte by byte from the record layout (archive header, blocks, file headers).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/sqz.hpp"
#include "support/peer_tools.hpp"
#include "support/reader_support.hpp"
#include "support/support.hpp"

using namespace testing_support;
using taloris::EntryRecord;
using taloris::SqzObject;

namespace {

// Archive header: "HLSQZ", a version byte, a byte not read, the flags.
ByteBuilder SqzArchive(std::uint8_t flags = 0) {
  // Comes to 5 + 1 + 1 + 1 = 8 bytes, so the first block or file header lies at offset 8 of the
  // archive. The flags are the last byte.
  ByteBuilder b;
  b.Text("HLSQZ").U8('1').U8(0).U8(flags);
  return b;
}

// The values of one file header, with defaults that make a valid entry, so a test names only the
// fields it is about. packed also decides how many zero bytes of data AddFile writes, which keeps
// the next record where the header says it is.
struct SqzFile {
  std::string name = "FILE.TXT";
  std::uint8_t method = 1;
  std::uint32_t packed = 4;
  std::uint32_t orig = 10;
  std::uint32_t dateTime = 0x2C21'6000;  // 12:00:00 01-Jan-2002
  std::uint8_t attr = 0x20;
  std::uint32_t crc = 0x1234'5678;
};

// File header of length N = 18 + name size (N + 2 bytes), then the data.
void AddFile(ByteBuilder& b, const SqzFile& f) {
  // 18 is the count of fixed bytes behind the first two: 1 + 4 + 4 + 4 + 1 + 4. The length is a
  // single byte, so a name can have at most 255 - 18 = 237 characters. A name must also have at
  // least one, because first bytes from 1 to 18 introduce blocks and 0 is the end record. The
  // second byte is left 0 rather than summed, and the reader lists such headers all the same.
  b.U8(static_cast<std::uint32_t>(18 + f.name.size())).U8(0).U8(f.method).U32(f.packed).U32(f.orig);
  b.U32(f.dateTime).U8(f.attr).U32(f.crc).Text(f.name).Zeros(f.packed);
}

void AddBlock(ByteBuilder& b, std::uint8_t kind, std::string_view data) {
  // The size counts the data only, so a block takes 3 bytes more than it says and an empty one is
  // 3 bytes long.
  b.U8(kind).U16(static_cast<std::uint32_t>(data.size())).Text(data);
}

// A volume-label block: 9 data bytes that are not read, then the label.
void AddVolumeLabel(ByteBuilder& b, std::string_view label) {
  // The nine filler bytes are 0x01 and not text, so a reader that started the label too early
  // would show them in the note.
  AddBlock(b, 5, std::string(9, '\x01') + std::string(label));
}

void AddEnd(ByteBuilder& b) { b.U8(0); }

// samples/DEMO.SQZ, as real archives are laid out: the archive header
// (flags 0x03), per file a header whose second byte is the sum of the
// header's remaining bytes, then the stored data; last a kind-3 block
// holding "HLSQZ" and the end record.
std::vector<std::uint8_t> DemoArchive() {
  // One stored file of the sample. Both sizes, the CRC and the header sum are worked out from text
  // and name when the archive is built.
  struct File {
    std::string name;
    std::string text;
    std::uint32_t dateTime;
  };
  // The high half of each number is the date and the low half the time. 0x1E6E is year 15 after
  // 1980, month 3, day 14, and 0x792D is 15 hours, 9 minutes and 13 two-second units, giving
  // 15:09:26.
  const File files[] = {
      {"README.TXT", "A Squeeze archive made by Velquist's tests.\r\n", 0x1E6E'792Du},  // 15:09:26 14-Mar-1995
      {"HELLO.TXT", "Hello again, from SQZ.\r\n", 0x215F'33C0u},                     // 06:30:00 31-Oct-1996
  };
  ByteBuilder b = SqzArchive(0x03);
  for (const File& f : files) {
    const auto size = static_cast<std::uint32_t>(f.text.size());
    // Holds the header without its first two bytes, because the length and the sum written into
    // those two are both taken from what follows them.
    ByteBuilder header;
    header.U8(0).U32(size).U32(size).U32(f.dateTime).U8(0x20).U32(Crc32(f.text)).Text(f.name);
    std::uint32_t sum = 0;
    for (const std::uint8_t byte : header.bytes()) sum += byte;
    // The size of this builder is the stored length itself: README.TXT gives 18 + 10 = 28. Only
    // the low 8 bits of the sum fit in the second byte.
    b.U8(static_cast<std::uint32_t>(header.size())).U8(sum & 0xFF).Append(header.bytes()).Text(f.text);
  }
  AddBlock(b, 3, "HLSQZ");
  AddEnd(b);
  return b.bytes();
}

// A copy of the results that tests compare, so they can go on using them after the reader and the
// archive are gone.
struct Listed {
  bool accepted = false;
  std::vector<EntryRecord> entries;
  bool securityEnvelope = false;
  bool encrypted = false;
  std::string note;
};

// Runs detection and then the listing on a fresh reader. A refused archive returns the defaults,
// with no entries and an empty note, and the reader's other fields are not looked at.
Listed ListSqz(const std::vector<std::uint8_t>& bytes) {
  MemoryArchive archive(bytes);
  SqzObject sqz;
  Listed listed;
  listed.accepted = archive.OfferTo(sqz);
  if (!listed.accepted) return listed;
  listed.entries = archive.List(sqz);
  // These are taken after the listing because the walk itself can still change them: a volume
  // label may stand behind the last file and replace the note.
  listed.securityEnvelope = sqz.SecurityEnvelope;
  listed.encrypted = sqz.Encrypted;
  listed.note = std::string(sqz.ArchiveNote.View());
  return listed;
}

// The listing of unarc_store.sqz. Its one file header at offset 8: length
// 0x1C, method 0, packed and original size 0x2C5D (11357), date-time
// 0x58B0B90D (16 May 2024 23:08:26), attributes 0x20, CRC 0x7B5D04BC, name
// "..\LICENSE"; a kind-3 block and the end record follow the data.
const std::string kStoreListing = std::string(
                                      "\n\n"
                                      "Filename    : unarc_store.sqz\n"
                                      "├ Compressor: Squeeze (MinVersion: unknown)\n"
                                      "└ Platform  : IBM or compatible\n"
                                      "\n") +
                                  std::string(kColumnLines) +
                                  " 11357 Stored      11357 23:08:26 16-May-2024 7B5D04BC ...\\LICENSE      \n";

}  // namespace

TEST(SqzSample, IsTheBuilderArchive) {
  // Keeps the sample on disk and the builder the same, so a change to one has to be made to the
  // other.
  EXPECT_EQ(ReadFileBytes(SamplePath("DEMO.SQZ")), DemoArchive());
}

TEST(SqzRealArchives, ListTheirOneFile) {
  // The archives come from an outside collection, so the test is skipped where that is not
  // installed.
  SKIP_UNLESS_CORPUS("corpus");
  // Bytes 10..27 of each archive: method, packed size, and the fields that
  // all five share (original size 11357, 16 May 2024 23:08:26, CRC
  // 0x7B5D04BC); each ends in a kind-3 block and the end record.
  struct Case {
    const char* file;
    const char* method;
    std::uint64_t packed;
    const char* name;
  };
  const Case cases[] = {
      {"sqz/unarc_license_m1.sqz", "Meth. 1   ", 3935, "LICENSE"},
      {"sqz/unarc_license_m2.sqz", "Meth. 2   ", 3936, "LICENSE"},
      {"sqz/unarc_license_m3.sqz", "Meth. 3   ", 3932, "LICENSE"},
      {"sqz/unarc_license_m4.sqz", "Meth. 4   ", 3932, "LICENSE"},
      {"sqz/unarc_store.sqz", "Stored    ", 11357, "..\\LICENSE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Listed listed = ListSqz(ReadFileBytes(CorpusPath(c.file)));
    ASSERT_TRUE(listed.accepted);
    ASSERT_EQ(listed.entries.size(), 1u);
    const EntryRecord& entry = listed.entries[0];
    // The reader gives the name exactly as stored, with its "..\" in front. Shortening a path to
    // three dots happens later, when the line is printed.
    EXPECT_EQ(entry.Name.View(), c.name);
    EXPECT_EQ(entry.Method.View(), c.method);
    EXPECT_EQ(entry.CompressedSize, c.packed);
    EXPECT_EQ(entry.OriginalSize, 11357u);
    EXPECT_EQ(entry.CRC.View(), "7B5D04BC");
    EXPECT_EQ(entry.DateTime.View(), "23:08:26 16-May-2024");
    EXPECT_EQ(entry.SecurityMark.View(), "");
    // Flags byte 0x03: neither the envelope (4) nor encryption (8).
    EXPECT_FALSE(listed.securityEnvelope);
    EXPECT_FALSE(listed.encrypted);
    EXPECT_EQ(listed.note, "");
  }
}

TEST(SqzEndToEnd, ListsTheStoredArchiveInBothBuilds) {
  SKIP_UNLESS_CORPUS("corpus");
  // The program is built in two variants, and both must print the same text for the same archive.
  for (const char* exe : {VELQUIST_EXE, VELQUIST_OS2_EXE}) {
    SCOPED_TRACE(exe);
    const CommandResult result = RunExecutable(exe, {CorpusPath("sqz/unarc_store.sqz")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(WithoutBanner(result.output), kStoreListing);
  }
}

TEST(SqzEndToEnd, SelfExtractorWindowEdges) {
  SKIP_UNLESS_CORPUS("corpus");
  const std::vector<std::uint8_t> archive = ReadFileBytes(CorpusPath("sqz/unarc_store.sqz"));
  // The expected text is derived from the plain listing by two replacements, so the tests differ
  // only where a self-extractor is meant to differ: the added word and the file name.
  std::string selfExtractorListing = kStoreListing;
  const std::string plain = "Squeeze (MinVersion";
  selfExtractorListing.replace(selfExtractorListing.find(plain), plain.size(),
                               "Squeeze  (SelfExtractor) (MinVersion");
  // 15 is the length of "unarc_store.sqz", the name being replaced.
  selfExtractorListing.replace(selfExtractorListing.find("unarc_store.sqz"), 15, "SFX.EXE");

  struct Case {
    std::size_t stub;
    bool listed;
  };
  // The signature is searched for from offset 20550 up to but not including 25000. The cases are
  // the two limits and their outer or inner neighbours.
  for (const Case c : {Case{20549, false}, Case{20550, true}, Case{24999, true}, Case{25000, false}}) {
    SCOPED_TRACE(c.stub);
    TempDir dir;
    WriteFileBytes(dir.File("SFX.EXE"), ByteBuilder().Append(ExeStub(c.stub)).Append(archive).bytes());
    for (const char* exe : {VELQUIST_EXE, VELQUIST_OS2_EXE}) {
      SCOPED_TRACE(exe);
      const CommandResult result = RunExecutable(exe, {dir.File("SFX.EXE")});
      // A file that no reader accepts prints just an empty line behind the banner.
      EXPECT_EQ(WithoutBanner(result.output), c.listed ? selfExtractorListing : "\n");
    }

    // The same bytes again, this time given to the reader directly, to see the state the printed
    // text does not show.
    MemoryArchive memory(ByteBuilder().Append(ExeStub(c.stub)).Append(archive).bytes());
    SqzObject sqz;
    EXPECT_EQ(memory.OfferTo(sqz), c.listed);
    // Depends on the stub alone, so it is true for the refused offsets as well. HeaderPos is
    // compared only when an archive was found.
    EXPECT_TRUE(sqz.SelfExtractor);
    if (c.listed) {
      EXPECT_EQ(sqz.HeaderPos, c.stub);
    }
  }
}

TEST(SqzDetection, PlainArchivesByTheirFirstFiveBytes) {
  struct Case {
    std::string head;
    bool accepted;
  };
  // Only the five letters at offset 0 decide, with case and order exact. The version byte behind
  // them is not tested, since 0x01 and the end of the file both pass, and one byte in front of the
  // signature is enough to refuse it.
  const Case cases[] = {
      {"HLSQZ", true},  {"HLSQZ\x01\x02\x03 anything", true}, {"HLSQ", false},
      {"hLSQZ", false}, {"HLSQY", false},                      {"XHLSQZ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    MemoryArchive archive(ByteBuilder().Text(c.head).bytes());
    SqzObject sqz;
    EXPECT_EQ(archive.OfferTo(sqz), c.accepted);
    EXPECT_FALSE(sqz.SelfExtractor);
    EXPECT_EQ(sqz.HeaderPos, 0u);
  }
}

TEST(SqzDetection, AllReadersGiveSqzItsArchives) {
  ByteBuilder b = SqzArchive();
  AddFile(b, {});
  AddEnd(b);
  // Goes through the choice among the formats rather than straight to SqzObject, so it would also
  // notice another reader claiming the archive.
  EXPECT_EQ(MemoryArchive(b.bytes()).DetectedKind(), taloris::Kind::Sqz);
}

TEST(SqzFlags, EnvelopeMarksEveryEntryAndEncryptionIsNoted) {
  struct Case {
    std::uint8_t flags;
    bool envelope;
    bool encrypted;
  };
  // Bit 0x04 is the envelope and 0x08 the encryption. 0xF3 sets the other six bits, which must
  // have no effect on either.
  for (const Case c : {Case{0x00, false, false}, Case{0x04, true, false}, Case{0x08, false, true},
                       Case{0x0C, true, true}, Case{0xF3, false, false}}) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    ByteBuilder b = SqzArchive(c.flags);
    AddFile(b, {.name = "A"});
    AddFile(b, {.name = "B"});
    AddEnd(b);
    const Listed listed = ListSqz(b.bytes());
    ASSERT_EQ(listed.entries.size(), 2u);
    // The envelope is stored once for the archive but has to appear on each entry, so two files
    // are listed.
    for (const EntryRecord& entry : listed.entries) EXPECT_EQ(entry.SecurityMark.View(), c.envelope ? "-SE" : "");
    EXPECT_EQ(listed.securityEnvelope, c.envelope);
    EXPECT_EQ(listed.encrypted, c.encrypted);

    // An archive that ends at once still gives its flags.
    ByteBuilder empty = SqzArchive(c.flags);
    // With the end record directly behind the archive header there is no entry to read, yet the
    // flags have to be taken over.
    AddEnd(empty);
    const Listed nothing = ListSqz(empty.bytes());
    EXPECT_TRUE(nothing.entries.empty());
    EXPECT_EQ(nothing.securityEnvelope, c.envelope);
    EXPECT_EQ(nothing.encrypted, c.encrypted);
  }
}

TEST(SqzRecords, BlocksOfEveryKindAreSkippedBeforeBetweenAndAfterFiles) {
  ByteBuilder b = SqzArchive();
  // Gives kind 1 one byte of data, kind 2 two bytes and so on up to 18, so a step that ignored the
  // size field would soon land on the wrong byte. 18 is the highest kind, because a larger first
  // byte is the length of a file header.
  for (std::uint8_t kind = 1; kind <= 18; ++kind) AddBlock(b, kind, std::string(kind, 'b'));
  AddFile(b, {.name = "ONE", .packed = 7});
  AddBlock(b, 18, "");
  AddBlock(b, 1, std::string(300, 'x'));  // longer than one record read
  // Without data the next header follows at once, so the walk has to step by the header length
  // alone.
  AddFile(b, {.name = "TWO", .packed = 0});
  AddFile(b, {.name = "THREE", .packed = 1});
  AddBlock(b, 3, "HLSQZ");
  AddEnd(b);
  // The first of these bytes, 't', is 116 and would read as the length of a file header, so a walk
  // that ran past the end record would probably list a fourth entry.
  b.Text("trailing bytes after the end record");
  const Listed listed = ListSqz(b.bytes());
  EXPECT_EQ(NamesOf(listed.entries), (std::vector<std::string>{"ONE", "TWO", "THREE"}));
  // The kind-5 block among them is a volume label too short for any text.
  EXPECT_EQ(listed.note, "Vol. Label: ");
}

TEST(SqzEntries, MethodTextsAndDirectories) {
  struct Case {
    std::uint8_t method;
    std::uint8_t attr;
    const char* text;
  };
  // Methods 0 to 4 have texts and anything above is unknown, with 5 and 255 as the ends of that
  // range. Attribute bit 0x10 takes precedence over the method, even over an unknown one such as
  // 9, and other bits beside it, as in 0x30, make no difference.
  const Case cases[] = {
      {0, 0x20, "Stored    "}, {1, 0x20, "Meth. 1   "}, {2, 0x00, "Meth. 2   "}, {3, 0x01, "Meth. 3   "},
      {4, 0x20, "Meth. 4   "}, {5, 0x20, "Unknown   "}, {255, 0x20, "Unknown   "}, {0, 0x10, "<DIR>     "},
      {2, 0x30, "<DIR>     "}, {9, 0x10, "<DIR>     "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.method));
    ByteBuilder b = SqzArchive();
    AddFile(b, {.method = c.method, .attr = c.attr});
    AddEnd(b);
    const Listed listed = ListSqz(b.bytes());
    ASSERT_EQ(listed.entries.size(), 1u);
    EXPECT_EQ(listed.entries[0].Method.View(), c.text);
  }
}

TEST(SqzEntries, FieldsComeFromTheirOffsets) {
  ByteBuilder b = SqzArchive();
  // Each field gets a value of its own, so two swapped offsets cannot cancel out. The original
  // size is the largest 32-bit number and must not come out negative. The time has 31 hours, which
  // no clock shows but its five bits can hold, and it is printed as stored. The seconds are 29 * 2
  // = 58.
  AddFile(b, {.name = "SUB\\NAME.EXT",
              .packed = 3,
              .orig = 0xFFFF'FFFF,
              .dateTime = 0x0021'0000 | (31u << 11) | (59u << 5) | 29u,  // 31:59:58 01-Jan-1980
              .crc = 0xA1B2'C3D4});
  AddEnd(b);
  MemoryArchive archive(b.bytes());
  SqzObject sqz;
  ASSERT_TRUE(archive.OfferTo(sqz));
  const std::vector<EntryRecord> entries = archive.List(sqz);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name.View(), "SUB\\NAME.EXT");
  EXPECT_EQ(entries[0].OriginalSize, 0xFFFF'FFFFu);
  EXPECT_EQ(entries[0].CompressedSize, 3u);
  EXPECT_EQ(entries[0].CRC.View(), "A1B2C3D4");
  EXPECT_EQ(entries[0].DateTime.View(), "31:59:58 01-Jan-1980");
  EXPECT_EQ(sqz.CompressorName.View(), "Squeeze");
}

TEST(SqzEntries, NameLengthFollowsTheHeaderLength) {
  struct Case {
    std::size_t nameSize;  // N - 18
    std::size_t shown;
  };
  // 127 characters is the most an entry keeps, so 127 and 128 stand on either side of the cut. 237
  // is the longest name possible, since 18 + 237 = 255 fills the length byte.
  for (const Case c : {Case{1, 1}, Case{127, 127}, Case{128, 127}, Case{237, 127}}) {
    SCOPED_TRACE(c.nameSize);
    std::string name;
    // The letters run through the alphabet, so a name read from a wrong offset would differ from
    // the expected one even if its length were right.
    for (std::size_t i = 0; i < c.nameSize; ++i) name += static_cast<char>('A' + i % 26);
    ByteBuilder b = SqzArchive();
    AddFile(b, {.name = name});
    AddFile(b, {.name = "NEXT"});
    AddEnd(b);
    const Listed listed = ListSqz(b.bytes());
    ASSERT_EQ(listed.entries.size(), 2u);
    EXPECT_EQ(listed.entries[0].Name.View(), name.substr(0, c.shown));
    // The step to the next header uses the stored length and not the shortened name, otherwise
    // this file would not be found.
    EXPECT_EQ(listed.entries[1].Name.View(), "NEXT");
  }
}

TEST(SqzVolumeLabel, ShownAfterItsPrefixAndCutTo132) {
  const std::string label120(120, 'L');
  struct Case {
    std::string first;
    std::string second;
    std::string note;
  };
  // The prefix "Vol. Label: " has 12 characters and the note holds 132, which leaves 120 for the
  // label, so XYZ is cut off. With two labels the later one replaces the earlier, and an empty
  // label still leaves the prefix.
  const Case cases[] = {
      {"MY DISK", "", "Vol. Label: MY DISK"},
      {label120, "", "Vol. Label: " + label120},
      {label120 + "XYZ", "", "Vol. Label: " + label120},
      {"FIRST", "SECOND", "Vol. Label: SECOND"},
      {"", "", "Vol. Label: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    ByteBuilder b = SqzArchive();
    AddVolumeLabel(b, c.first);
    AddFile(b, {.name = "A"});
    // An empty second label in the table means that no second block is written at all.
    if (!c.second.empty()) AddVolumeLabel(b, c.second);
    AddEnd(b);
    const Listed listed = ListSqz(b.bytes());
    EXPECT_EQ(listed.entries.size(), 1u);
    EXPECT_EQ(listed.note, c.note);
  }
}

TEST(SqzVolumeLabel, ShortOrCutLabelsShowTheBytesThatAreThere) {
  {
    // Fewer than 9 data bytes: no label text at all.
    ByteBuilder b = SqzArchive();
    // The label would begin behind the ninth byte, so a block of four has none. The file behind it
    // must still be found, 3 + 4 bytes further on.
    AddBlock(b, 5, "1234");
    AddFile(b, {.name = "A"});
    AddEnd(b);
    const Listed listed = ListSqz(b.bytes());
    EXPECT_EQ(listed.note, "Vol. Label: ");
    EXPECT_EQ(listed.entries.size(), 1u);
  }
  {
    // The label block claims 9 + 20 bytes, the file ends after 5 of them.
    ByteBuilder b = SqzArchive();
    // Written by hand because AddBlock would store the true size. Of the 29 bytes claimed only 14
    // are there, nine unread ones and five of text.
    b.U8(5).U16(9 + 20).Text("123456789").Text("LABEL");
    const Listed listed = ListSqz(b.bytes());
    EXPECT_EQ(listed.note, "Vol. Label: LABEL");
    EXPECT_TRUE(listed.entries.empty());
  }
}

TEST(SqzVolumeLabel, ShownInTheInformationBlock) {
  ByteBuilder b = SqzArchive();
  AddVolumeLabel(b, "BACKUP 1");
  AddFile(b, {.name = "A.TXT", .method = 0, .packed = 10, .orig = 10, .crc = 0xDEADBEEF});
  AddEnd(b);
  TempDir dir;
  WriteFileBytes(dir.File("LABEL.SQZ"), b.bytes());
  // The label adds a line to the block, so it takes over the closing corner and the Platform line
  // changes to a branch.
  const std::string expected = std::string(
                                   "\n\n"
                                   "Filename    : LABEL.SQZ\n"
                                   "├ Compressor: Squeeze (MinVersion: unknown)\n"
                                   "├ Platform  : IBM or compatible\n"
                                   "└ Vol. Label: BACKUP 1\n"
                                   "\n") +
                               std::string(kColumnLines) +
                               "    10 Stored         10 12:00:00 01-Jan-2002 DEADBEEF     A.TXT        \n";
  EXPECT_EQ(WithoutBanner(RunExecutable(VELQUIST_EXE, {dir.File("LABEL.SQZ")}).output), expected);
}

TEST(SqzVolumeLabel, NextArchiveStartsWithoutIt) {
  ByteBuilder labelled = SqzArchive();
  AddVolumeLabel(labelled, "OLD");
  AddEnd(labelled);
  ByteBuilder plain = SqzArchive(0x04);
  AddEnd(plain);
  // Shared by both archives, so anything the first one leaves behind would show up in the second.
  SqzObject sqz;
  {
    MemoryArchive archive(labelled.bytes());
    ASSERT_TRUE(archive.OfferTo(sqz));
    archive.List(sqz);
    EXPECT_EQ(sqz.ArchiveNote.View(), "Vol. Label: OLD");
  }
  MemoryArchive archive(plain.bytes());
  ASSERT_TRUE(archive.OfferTo(sqz));
  // Checked once before and once after the listing: detection has to clear the old note, and the
  // walk over an archive without a label must not bring one back.
  EXPECT_EQ(sqz.ArchiveNote.View(), "");
  archive.List(sqz);
  EXPECT_EQ(sqz.ArchiveNote.View(), "");
  // The second archive's own flags are still read, so clearing the note does not stand in for
  // reading the header.
  EXPECT_TRUE(sqz.SecurityEnvelope);
}

TEST(SqzWalk, ScanPutsHeaderPosBack) {
  ByteBuilder b = SqzArchive();
  AddFile(b, {.name = "A"});
  AddFile(b, {.name = "DIR\\B"});
  AddEnd(b);
  // 20600 lies inside the self-extractor window. A start other than 0 makes a scan that merely
  // reset the position to the beginning of the file fail.
  MemoryArchive archive(ByteBuilder().Append(ExeStub(20600)).Append(b.bytes()).bytes());
  SqzObject sqz;
  ASSERT_TRUE(archive.OfferTo(sqz));
  sqz.ScanArchive();
  // The scan has read to the end by now, and the listing starts from HeaderPos, so it has to be
  // back on the archive header.
  EXPECT_EQ(sqz.HeaderPos, 20600u);
  ASSERT_TRUE(sqz.FindFirstEntry().IsEntry());
  EXPECT_EQ(sqz.Facts.Name, "A");
  // After a step HeaderPos already points at the record behind the entry's data, while Facts
  // describe the entry just read. Here that is 20600 + 33 = 20633.
  EXPECT_EQ(sqz.HeaderPos, 20600u + 8 + 21 + 4);  // header N + 2 = 21, data 4
  ASSERT_TRUE(sqz.FindNextEntry().IsEntry());
  EXPECT_EQ(sqz.Facts.Name, "DIR\\B");
  const std::uint64_t endRecord = sqz.HeaderPos;
  const taloris::WalkStep end = sqz.FindNextEntry();
  EXPECT_EQ(end.end, taloris::StepEnd::End);
  EXPECT_TRUE(end.endMarkSeen);
  // Reaching the end record does not move the position past it.
  EXPECT_EQ(sqz.HeaderPos, endRecord);
}

TEST(SqzBadInput, TruncationAtEveryOffsetEndsQuietly) {
  ByteBuilder b = SqzArchive();
  std::vector<std::size_t> headerEnds;  // a file header is listed once its N + 2 bytes are there
  AddVolumeLabel(b, "LBL");
  AddFile(b, {.name = "FIRST", .packed = 5});
  // The five data bytes are subtracted because an entry needs only its header. The second file has
  // no data, so there the two ends coincide.
  headerEnds.push_back(b.size() - 5);
  AddBlock(b, 7, "xyz");
  AddFile(b, {.name = "SECOND", .packed = 0});
  headerEnds.push_back(b.size());
  AddFile(b, {.name = "THIRD", .packed = 2});
  headerEnds.push_back(b.size() - 2);
  AddEnd(b);
  for (const auto& cut : Truncations(b.bytes())) {
    SCOPED_TRACE(cut.size());
    const Listed listed = ListSqz(cut);
    // Below five bytes the signature is incomplete and the file is refused. From five on it is
    // accepted, even before the version and flags bytes are there.
    if (cut.size() < 5) {
      EXPECT_FALSE(listed.accepted);
      continue;
    }
    std::size_t expected = 0;
    // Counts the headers that lie wholly inside the cut, which is the number of entries the reader
    // must list for that length.
    for (const std::size_t end : headerEnds) expected += end <= cut.size() ? 1 : 0;
    EXPECT_EQ(listed.entries.size(), expected);
  }
}

TEST(SqzBadInput, EveryByteSetToAnExtremeEndsQuietly) {
  // Both flags, a label, a block with data and two files, so the altered bytes fall in each sort
  // of record the reader knows.
  ByteBuilder b = SqzArchive(0x0C);
  AddVolumeLabel(b, "LBL");
  AddFile(b, {.name = "FIRST", .packed = 5});
  AddBlock(b, 7, "xyz");
  AddFile(b, {.name = "SECOND", .packed = 1});
  AddEnd(b);
  for (const auto& variant : Mutations(b.bytes())) {
    const Listed listed = ListSqz(variant);  // ends, within its read budget
    // Damaged input has no fixed right answer, so only a limit is checked: no more entries than
    // the file has bytes.
    EXPECT_LE(listed.entries.size(), variant.size());
  }
}

TEST(SqzBadInput, HugeSizesAndEmptyFilesEndTheWalk) {
  {
    ByteBuilder b = SqzArchive();
    AddFile(b, {.name = "BIG", .packed = 0});
    // The first file header is at offset 8, and the packed size follows its length, sum and method
    // bytes, hence 8 + 3. The entry is listed with its header intact, but the step behind its
    // claimed data leaves the file, so the next name is not reached.
    b.PatchU32(8 + 3, 0xFFFF'FFFF);  // packed size points far past the end
    AddFile(b, {.name = "NEVER"});
    AddEnd(b);
    EXPECT_EQ(NamesOf(ListSqz(b.bytes()).entries), std::vector<std::string>{"BIG"});
  }
  {
    ByteBuilder b = SqzArchive();
    // The block claims 65535 bytes where five follow, so the next record would lie beyond the end
    // and the walk has to stop without an entry.
    b.U8(1).U16(0xFFFF).Text("short");
    EXPECT_TRUE(ListSqz(b.bytes()).entries.empty());
  }
  {
    // A self-extractor whose archive starts at its last byte.
    std::vector<std::uint8_t> bytes = ExeStub(20550);
    // The signature starts on the first offset of the window and is the last thing in the file.
    // The five letters suffice for detection, and the listing then finds no records.
    for (const char c : std::string_view("HLSQZ")) bytes.push_back(static_cast<std::uint8_t>(c));
    const Listed listed = ListSqz(bytes);
    EXPECT_TRUE(listed.accepted);
    EXPECT_TRUE(listed.entries.empty());
  }
  {
    // Nothing but blocks of three bytes to the end of a long file.
    ByteBuilder b = SqzArchive();
    // Each block moves the walk on by just 3 bytes, 15000 in all, and there is no end record, so
    // the walk must stop at the end of the file by itself.
    for (int i = 0; i < 5000; ++i) AddBlock(b, 2, "");
    EXPECT_TRUE(ListSqz(b.bytes()).entries.empty());
  }
}
