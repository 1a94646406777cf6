// SPDX-License-Identifier: BSD-2-Clause
// The ZOO reader: real archives against lsar, hand-made directory chains
// for what no sample holds (deleted entries, empty files, bad links),
// detection windows and damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "library/lister_core.hpp"
#include "archive/registry.hpp"
#include "formats/zoo.hpp"
#include "support/peer_tools.hpp"
#include "support/support.hpp"
#include "support/lsar_entries.hpp"
#include "support/reader_support.hpp"
#include "support/reader_walk.hpp"

using namespace testing_support;
using taloris::ZooObject;

namespace {

constexpr std::uint16_t DosDate(int year, int month, int day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr std::uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

constexpr std::uint32_t kZooTag = 0xFDC4A7DC;
constexpr std::size_t kArchiveHeaderSize = 34;
constexpr std::size_t kDirEntrySize = 51;
const std::string kArchiveText("ZOO 2.10 Archive.\x1A\0\0", 20);

struct ZooFields {
  std::uint8_t method = 1;
  std::string name = "FILE.TXT";
  std::uint16_t date = DosDate(1991, 7, 9);
  std::uint16_t time = DosTime(11, 11, 42);
  std::uint16_t crc = 0x1234;
  std::uint32_t origSize = 100;
  std::uint32_t packedSize = 50;
  std::uint8_t deleted = 0;
};

void AddArchiveHeader(ByteBuilder& archive, const std::string& text, std::uint32_t firstEntryPos) {
  archive.Text(text).Zeros(20 - text.size());  // 0  header text
  archive.U32(kZooTag);                        // 20 tag
  archive.U32(firstEntryPos);                  // 24 first directory entry
  archive.U32(0u - firstEntryPos);             // 28 its complement
  archive.U8(2).U8(0);                         // 32 version
  EXPECT_EQ(archive.size(), kArchiveHeaderSize);
}

// The fixed 51 bytes of a directory entry, each field at its offset.
void AddDirEntry(ByteBuilder& archive, const ZooFields& fields, std::uint32_t next) {
  const std::size_t start = archive.size();
  archive.U32(kZooTag);                                       // 0  tag
  archive.U8(2);                                              // 4  entry type
  archive.U8(fields.method);                                  // 5  method
  archive.U32(next);                                          // 6  next entry
  archive.U32(0);                                             // 10 data position
  archive.U16(fields.date);                                   // 14 date
  archive.U16(fields.time);                                   // 16 time
  archive.U16(fields.crc);                                    // 18 CRC-16
  archive.U32(fields.origSize);                               // 20 original size
  archive.U32(fields.packedSize);                             // 24 compressed size
  archive.U8(2).U8(1);                                        // 28 version
  archive.U8(fields.deleted);                                 // 30 deleted
  archive.Zeros(7);                                           // 31 structure, comment
  archive.Text(fields.name).Zeros(13 - fields.name.size());   // 38 name, 13 bytes
  EXPECT_EQ(archive.size() - start, kDirEntrySize);
}

// The entry at which the archiver's chain ends: all zero, link 0.
void AddNullEntry(ByteBuilder& archive) {
  AddDirEntry(archive, {.method = 0, .name = "", .date = 0, .time = 0, .crc = 0, .origSize = 0, .packedSize = 0}, 0);
}

std::uint32_t EntryPos(std::size_t index) {
  return static_cast<std::uint32_t>(kArchiveHeaderSize + kDirEntrySize * index);
}

// Header, then the entries one after the other, each linked to the next,
// then the null entry.
ByteBuilder BuildZoo(const std::vector<ZooFields>& entries, const std::string& text = kArchiveText) {
  ByteBuilder archive;
  AddArchiveHeader(archive, text, EntryPos(0));
  for (std::size_t i = 0; i < entries.size(); ++i) AddDirEntry(archive, entries[i], EntryPos(i + 1));
  AddNullEntry(archive);
  return archive;
}

constexpr std::size_t kNextEntryPosOffset = 6;

ReaderWalk WalkBytes(const std::vector<std::uint8_t>& bytes) {
  ZooObject reader;
  return MemoryArchive(bytes, "test.zoo").Walk(reader);
}

ReaderWalk WalkFile(const std::string& path) {
  ZooObject reader;
  return WalkReader(reader, path);
}

std::vector<std::string> Names(const ReaderWalk& listing) {
  std::vector<std::string> names;
  for (const taloris::EntryRecord& entry : listing.entries) names.emplace_back(entry.Name.View());
  return names;
}

std::string MethodText(int method) {
  switch (method) {
    case 0: return "Stored";
    case 1: return "LZW-compr.";
    case 2: return "LZH       ";
    default: return "Unknown   ";
  }
}

const std::string kColumns =
    "Orig   Methode    Comp   Time     Date        CRC      Name             Sec\n"
    "══════ ══════════ ══════ ════════ ═══════════ ════════ ════════════════ ═══\n";

// samples/DEMO.ZOO, laid out as zoo 2.10 writes stored files: the 42-byte
// archive header, then per file a directory entry of type 2 (the 51 fixed
// bytes and 15 of the variable part: no long name, no folder), the data
// leader "@)#(" and NUL, and the data; last the null entry. Each directory
// entry carries the CRC-16 of its own bytes (that field zero), each file
// the CRC-16 of its data.
struct DemoFile {
  std::string name;
  std::string text;
  std::uint16_t date;
  std::uint16_t time;
};

const DemoFile kDemoFiles[] = {
    {"readme.txt", "A ZOO archive made by Velquist's tests.\r\n", DosDate(1991, 7, 9), DosTime(11, 11, 42)},
    {"hello.txt", "Hello from the sample folder.\r\n", DosDate(1992, 2, 29), DosTime(23, 59, 58)},
};

constexpr std::size_t kDemoHeaderSize = 42;
constexpr std::size_t kDemoEntrySize = 51 + 15;
const std::string kDataLeader("@)#(\0", 5);

// One directory entry; `vflag` area and all that zoo leaves zero is zero.
std::vector<std::uint8_t> DemoEntry(std::uint8_t method, const std::string& name, std::uint32_t next,
                                    std::uint32_t dataPos, std::uint16_t date, std::uint16_t time,
                                    std::uint16_t crc, std::uint32_t size, bool null) {
  ByteBuilder entry;
  entry.U32(kZooTag).U8(2).U8(method).U32(next).U32(dataPos);  // 0  tag, type, method, links
  entry.U16(date).U16(time).U16(crc).U32(size).U32(size);      // 14 stamp, data CRC, sizes
  entry.U8(null ? 0 : 1).U8(0);                                // 28 version needed: 1.0
  entry.U8(0).U8(0).U32(0).U16(0);                             // 30 deleted, structure, comment
  entry.Text(name).Zeros(13 - name.size());                    // 38 name
  const std::uint16_t variable = null ? 0 : 10;
  entry.U16(variable).U8(null ? 0 : 0x7F).U16(0);              // 51 variable length, no time zone, dir CRC
  entry.Zeros(variable);                                       // 56 name and folder lengths 0, system 0, ...
  std::vector<std::uint8_t> bytes = entry.bytes();
  const std::uint16_t ownCrc = Crc16(bytes);
  bytes[54] = static_cast<std::uint8_t>(ownCrc);
  bytes[55] = static_cast<std::uint8_t>(ownCrc >> 8);
  return bytes;
}

std::vector<std::uint8_t> DemoArchive() {
  ByteBuilder archive;
  archive.Text(kArchiveText).U32(kZooTag).U32(kDemoHeaderSize).U32(0u - static_cast<std::uint32_t>(kDemoHeaderSize));
  archive.U8(2).U8(0).U8(1).U32(0).U16(0).U8(3);  // version 2.0, type 1, no comment
  EXPECT_EQ(archive.size(), kDemoHeaderSize);
  for (const DemoFile& file : kDemoFiles) {
    const std::size_t dataPos = archive.size() + kDemoEntrySize + kDataLeader.size();
    const auto next = static_cast<std::uint32_t>(dataPos + file.text.size());
    archive.Append(DemoEntry(0, file.name, next, static_cast<std::uint32_t>(dataPos), file.date, file.time,
                             Crc16(file.text), static_cast<std::uint32_t>(file.text.size()), false));
    archive.Text(kDataLeader).Text(file.text);
  }
  archive.Append(DemoEntry(0, "", 0, 0, 0, 0, 0, 0, true));
  return archive.bytes();
}

}  // namespace

TEST(ZooSample, IsTheBuilderArchive) {
  EXPECT_EQ(ReadFileBytes(SamplePath("DEMO.ZOO")), DemoArchive());
}

// lsar reads the sample's directory as built and finds each file's data
// whole: the CRC-16 of every file checks.
TEST(ZooSample, PassesLsarsIntegrityTest) {
  SKIP_UNLESS_TOOL("lsar");
  TempDir dir;
  WriteFileBytes(dir.File("DEMO.ZOO"), DemoArchive());
  const CommandResult result = RunShell("lsar -t '" + dir.File("DEMO.ZOO") + "' 2>&1");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("readme.txt... OK."), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("hello.txt... OK."), std::string::npos) << result.output;
}

// lsar reads the same chain; the short name is the 13-byte field.
void ExpectAgreementWithLsar(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::vector<LsarEntry> peer = LsarEntries(path);
    ASSERT_FALSE(peer.empty());
    const ReaderWalk listing = WalkFile(path);
    ASSERT_TRUE(listing.accepted);
    EXPECT_EQ(listing.scan.compressorName, "ZOO 2.10");
    ASSERT_EQ(listing.entries.size(), peer.size());
    for (std::size_t i = 0; i < peer.size(); ++i) {
      const taloris::EntryRecord& entry = listing.entries[i];
      EXPECT_EQ(entry.Name.View(), peer[i].at("ZooShortnameData"));
      EXPECT_EQ(entry.OriginalSize, std::stoull(peer[i].at("XADFileSize")));
      EXPECT_EQ(entry.CompressedSize, std::stoull(peer[i].at("XADCompressedSize")));
      EXPECT_EQ(entry.Method.View(), MethodText(std::stoi(peer[i].at("ZooMethod"))));
      EXPECT_EQ(entry.CRC.View(), Crc16Text(peer[i].at("ZooCRC16")));
      EXPECT_EQ(entry.DateTime.View(), LsarDateToListing(peer[i].at("XADLastModificationDate")));
      EXPECT_EQ(listing.facts[i].Deleted, peer[i].at("ZooIsDeleted") != "0");
      // The whole name holds the folder the entry keeps apart; the listing
      // shows the name alone.
      EXPECT_EQ(listing.facts[i].Name, peer[i].at("XADFileName"));
    }
  }
}

TEST(ZooReader, AgreesWithLsarOnTheSample) {
  SKIP_UNLESS_TOOL("lsar");
  ExpectAgreementWithLsar({SamplePath("DEMO.ZOO")});
}

TEST(ZooCorpus, AgreesWithLsarOnEveryArchive) {
  SKIP_UNLESS_TOOL("lsar");
  SKIP_UNLESS_CORPUS("corpus");
  std::vector<std::string> paths;
  for (const auto& item : std::filesystem::directory_iterator(CorpusPath("zoo"))) {
    if (item.path().extension() == ".zoo") paths.push_back(item.path().string());
  }
  std::sort(paths.begin(), paths.end());
  ExpectAgreementWithLsar(paths);
}

// The sample of the ZOO 2.10 sources: one LZH entry, as lsar -l shows it
// (readme, 7972 bytes, 1991-07-09 11:11:42, CRC 47679 = BA3F, 410 packed).
TEST(ZooCorpus, ListsEndToEndInBothBuilds) {
  SKIP_UNLESS_CORPUS("corpus");
  const std::string expected =
      "\n\nFilename    : zoo_sample.zoo\n"
      "├ Compressor: ZOO 2.10 (MinVersion: unknown)\n"
      "└ Platform  : IBM or compatible\n\n" +
      kColumns + "  7972 LZH           410 11:11:42 09-Jul-1991 BA3F         readme       \n";
  for (const char* exe : {VELQUIST_EXE, VELQUIST_OS2_EXE}) {
    SCOPED_TRACE(exe);
    const CommandResult result = RunExecutable(exe, {CorpusPath("zoo/zoo_sample.zoo")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(WithoutBanner(result.output), expected);
  }
}

// "MZ" stub of `signatureAt` bytes, then the archive at `path`; every
// position in it counts from the signature.
std::vector<std::uint8_t> SelfExtractor(std::size_t signatureAt, const std::string& path) {
  ByteBuilder file;
  file.Append(ExeStub(signatureAt)).Append(ReadFileBytes(path));
  return file.bytes();
}

TEST(ZooCorpus, FindsSelfExtractorInsideItsWindowOnly) {
  SKIP_UNLESS_CORPUS("corpus");
  struct Case {
    std::size_t signatureAt;
    bool accepted;
  };
  for (const Case c : {Case{2399, false}, Case{2400, true}, Case{2499, true}, Case{2500, false}}) {
    SCOPED_TRACE(c.signatureAt);
    const ReaderWalk listing = WalkBytes(SelfExtractor(c.signatureAt, CorpusPath("zoo/zoo_sample.zoo")));
    EXPECT_EQ(listing.accepted, c.accepted);
    if (!c.accepted) continue;
    EXPECT_TRUE(listing.selfExtractor);
    EXPECT_EQ(listing.firstHeader, c.signatureAt);
    EXPECT_EQ(listing.scan.headerPos, c.signatureAt);
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].Name.View(), "readme");
    EXPECT_EQ(listing.entries[0].CompressedSize, 410u);
  }
}

// The stored sample of unarc-rs behind a stub: "Stored" is the one method
// text without padding, so its line is four characters shorter.
TEST(ZooCorpus, ListsSelfExtractorAtWindowEdgeEndToEnd) {
  SKIP_UNLESS_CORPUS("corpus");
  TempDir dir;
  WriteFileBytes(dir.File("ZOOSFX.EXE"), SelfExtractor(2499, CorpusPath("zoo/unarc_store.zoo")));
  const std::string expected =
      "\n\nFilename    : ZOOSFX.EXE\n"
      "├ Compressor: ZOO 2.10  (SelfExtractor) (MinVersion: unknown)\n"
      "└ Platform  : IBM or compatible\n\n" +
      kColumns + " 11357 Stored  11357 23:08:26 16-May-2024 B065         license      \n";
  EXPECT_EQ(WithoutBanner(RunExecutable(VELQUIST_EXE, {dir.File("ZOOSFX.EXE")}).output), expected);
}

TEST(ZooReader, AcceptsOnlyTheSignatureAtTheStart) {
  struct Case {
    std::string head;
    bool accepted;
  };
  for (const Case& c : {Case{"", false}, Case{"ZO", false}, Case{"ZOO", true}, Case{"ZOOX", true},
                        Case{"zoo", false}, Case{" ZOO", false}, Case{"MZZOO", false}}) {
    SCOPED_TRACE(c.head);
    const ReaderWalk listing = WalkBytes({c.head.begin(), c.head.end()});
    EXPECT_EQ(listing.accepted, c.accepted);
    // An archive header cut short lists nothing and names nothing.
    EXPECT_TRUE(listing.entries.empty());
    if (c.accepted) {
      EXPECT_EQ(listing.scan.compressorName, "ZOO");
    }
  }
}

TEST(ZooReader, TakesFieldsFromTheirOffsets) {
  const ByteBuilder archive = BuildZoo({
      {.method = 2, .name = "ABCDEFGHIJKLM", .date = DosDate(2001, 2, 3), .time = DosTime(4, 5, 6),
       .crc = 0xBEEF, .origSize = 0xFFFFFFFF, .packedSize = 0x80000000},
      {.method = 1, .name = "OLD.TXT", .crc = 0x000A, .origSize = 7, .packedSize = 5, .deleted = 1},
  });
  const ReaderWalk listing = WalkBytes(archive.bytes());
  ASSERT_TRUE(listing.accepted);
  EXPECT_EQ(listing.scan.compressorName, "ZOO 2.10");
  ASSERT_EQ(listing.entries.size(), 2u);
  const taloris::EntryRecord& first = listing.entries[0];
  EXPECT_EQ(first.Name.View(), "ABCDEFGHIJKLM");
  EXPECT_EQ(first.OriginalSize, 0xFFFFFFFFu);
  EXPECT_EQ(first.CompressedSize, 0x80000000u);
  EXPECT_EQ(first.Method.View(), "LZH       ");
  EXPECT_EQ(first.CRC.View(), "BEEF    ");
  EXPECT_EQ(first.DateTime.View(), "04:05:06 03-Feb-2001");
  EXPECT_FALSE(listing.facts[0].Deleted);
  // A deleted entry is listed like the others; only its facts tell.
  const taloris::EntryRecord& deleted = listing.entries[1];
  EXPECT_EQ(deleted.Name.View(), "OLD.TXT");
  EXPECT_EQ(deleted.Method.View(), "LZW-compr.");
  EXPECT_EQ(deleted.CRC.View(), "000A    ");
  EXPECT_EQ(deleted.DateTime.View(), "11:11:42 09-Jul-1991");
  EXPECT_TRUE(listing.facts[1].Deleted);
}

TEST(ZooReader, ShowsMethodTexts) {
  for (const int method : {0, 1, 2, 3, 4, 127, 255}) {
    SCOPED_TRACE(method);
    const ReaderWalk listing = WalkBytes(BuildZoo({{.method = static_cast<std::uint8_t>(method)}}).bytes());
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].Method.View(), MethodText(method));
  }
}

// The compressor name is the first 8 bytes of the header text, as they are.
TEST(ZooReader, NamesTheArchiveByItsOwnText) {
  const std::string text("ZOO\0\x01\xFFxyzTAIL", 12);
  const ReaderWalk listing = WalkBytes(BuildZoo({}, text).bytes());
  ASSERT_TRUE(listing.accepted);
  EXPECT_TRUE(listing.entries.empty());
  EXPECT_EQ(listing.scan.compressorName, text.substr(0, 8));
}

// The chain ends at the null entry (link 0), which is not listed; an empty
// file, compressed size 0, that links onwards is listed with what follows.
TEST(ZooReader, EndsTheChainAtTheNullEntryOnly) {
  const ReaderWalk listing = WalkBytes(BuildZoo({
      {.name = "FIRST"},
      {.method = 0, .name = "EMPTY", .origSize = 0, .packedSize = 0},
      {.name = "LAST"},
  }).bytes());
  EXPECT_EQ(Names(listing), (std::vector<std::string>{"FIRST", "EMPTY", "LAST"}));
  EXPECT_EQ(listing.entries[1].CompressedSize, 0u);
  EXPECT_EQ(listing.entries[1].Method.View(), "Stored");

  // An entry with a size but link 0 is the end mark all the same.
  ByteBuilder archive;
  AddArchiveHeader(archive, kArchiveText, EntryPos(0));
  AddDirEntry(archive, {.name = "ONE"}, EntryPos(1));
  AddDirEntry(archive, {.name = "MARK"}, 0);
  AddDirEntry(archive, {.name = "BEYOND"}, EntryPos(3));
  EXPECT_EQ(Names(WalkBytes(archive.bytes())), (std::vector<std::string>{"ONE"}));
}

// A link that does not lead past the entry just read ends the walk after
// that entry; a link past the end of the file ends it quietly.
TEST(ZooReader, EndsWalkOnLinksThatDoNotMoveForward) {
  struct Case {
    std::string what;
    std::uint32_t secondLink;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"back to the first", EntryPos(0), {"A", "B"}},
      {"to itself", EntryPos(1), {"A", "B"}},
      {"into the archive header", 1, {"A", "B"}},
      {"past the end of the file", 0x7FFFFFF0, {"A", "B"}},
      {"to the largest position", 0xFFFFFFFF, {"A", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteBuilder archive = BuildZoo({{.name = "A"}, {.name = "B"}, {.name = "C"}});
    archive.PatchU32(EntryPos(1) + kNextEntryPosOffset, c.secondLink);
    EXPECT_EQ(Names(WalkBytes(archive.bytes())), c.names);
  }
}

TEST(ZooReader, EndsQuietlyOnTruncatedArchives) {
  // The archive header's first entry position points past the end.
  ByteBuilder archive;
  AddArchiveHeader(archive, kArchiveText, 0x10000);
  EXPECT_TRUE(WalkBytes(archive.bytes()).entries.empty());

  // Cut at every length, a chain lists a prefix of its entries; no cut
  // lists an entry whose 51 bytes are not all there.
  const std::vector<std::uint8_t> whole = BuildZoo({{.name = "A"}, {.name = "B"}, {.name = "C"}}).bytes();
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    SCOPED_TRACE(length);
    const ReaderWalk cut = WalkBytes({whole.begin(), whole.begin() + static_cast<long>(length)});
    const std::size_t complete = length < kArchiveHeaderSize ? 0 : (length - kArchiveHeaderSize) / kDirEntrySize;
    EXPECT_EQ(cut.entries.size(), std::min<std::size_t>(complete, 3));
  }
}

// A stub with "ZOO" in its window and no other archive reaches the ZOO
// reader, the ninth that detection asks.
TEST(ZooReader, ReceivesSelfExtractorsFromDetection) {
  TempDir dir;
  WriteFileBytes(dir.File("ZOOSFX.EXE"), SelfExtractor(2450, SamplePath("DEMO.ZOO")));
  taloris::ListerCore lister(taloris::kDosProfile);
  taloris::CompressorObject* handler = nullptr;
  ASSERT_TRUE(lister.DetectArchive(dir.File("ZOOSFX.EXE"), handler));
  EXPECT_EQ(taloris::KindOfSlot(lister.AcceptedSlot()).kind, taloris::Kind::Zoo);
  EXPECT_EQ(handler->HeaderPos, 2450u);
}
