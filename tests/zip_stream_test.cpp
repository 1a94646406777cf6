// SPDX-License-Identifier: BSD-2-Clause
// ZIP archives written by streaming tools: entries whose sizes and CRC
// follow their data (general-purpose bit 3, with data descriptors of any
// length), Zip64 sizes, and self-extractors of such archives. Every entry
// must be listed with its true facts, as unzip -Zv gives them; a damaged
// central directory leaves the plain walk over the local headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "formats/zip.hpp"
#include "formats/zip_directory.hpp"
#include "platform/memory_files.hpp"
#include "support/peer_tools.hpp"
#include "support/reader_walk.hpp"
#include "support/test_files.hpp"
#include "support/support.hpp"
#include "support/zip_builder.hpp"

using namespace testing_support;

namespace {

struct Facts {
  std::string name;
  std::uint64_t originalSize = 0;
  std::uint64_t compressedSize = 0;
  std::string crc;
  std::string dateTime;
  bool operator==(const Facts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Facts& facts) {
  return out << "{" << facts.name << ", " << facts.originalSize << ", " << facts.compressedSize << ", "
             << facts.crc << ", " << facts.dateTime << "}";
}

struct Listing {
  bool accepted = false;
  std::vector<Facts> entries;
};

// The ZIP reader alone over the file at `path` (the shared walk), with the
// entries' facts kept.
Listing ListWithReader(const std::string& path, testing_support::TestFiles* files = nullptr) {
  taloris::ZipObject zip;
  const ReaderWalk walk = WalkReader(zip, path, files);
  Listing listing;
  listing.accepted = walk.accepted;
  for (const taloris::EntryRecord& entry : walk.entries) {
    listing.entries.push_back({std::string(entry.Name.View()), entry.OriginalSize, entry.CompressedSize,
                               std::string(entry.CRC.View()), std::string(entry.DateTime.View())});
  }
  return listing;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string AfterKey(const std::string& line, std::string_view key) {
  std::string rest = line.substr(line.find(key) + key.size());
  rest.erase(0, rest.find_first_not_of(' '));
  return rest;
}

// unzip -Zv's "2021 Mar 4 05:06:08" as "05:06:08 04-Mar-2021".
std::string DateTimeText(const std::string& unzipDate) {
  char month[8] = {};
  int year = 0, day = 0;
  char time[16] = {};
  if (std::sscanf(unzipDate.c_str(), "%d %7s %d %15s", &year, month, &day, time) != 4) return unzipDate;
  static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const bool known = std::string_view(month).size() == 3 && kMonths.find(month) % 3 == 0 &&
                     kMonths.find(month) != std::string::npos;
  char text[32];
  std::snprintf(text, sizeof text, "%s %02d-%s-%04d", time, day, known ? month : "???", year);
  return text;
}

// The entries as unzip -Zv gives them (names from unzip -Z1), in the order
// of their local headers.
std::vector<Facts> UnzipFacts(const std::string& path) {
  const std::vector<std::string> names = Lines(RunShell("unzip -Z1 '" + path + "' 2>/dev/null").output);
  struct Placed {
    std::uint64_t offset = 0;
    Facts facts;
  };
  std::vector<Placed> placed;
  for (const std::string& line : Lines(RunShell("TZ=UTC unzip -Zv '" + path + "' 2>/dev/null").output)) {
    const std::string trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    const auto has = [&](std::string_view key) { return trimmed.starts_with(key); };
    if (has("offset of local header from start of archive:")) {
      placed.push_back({std::stoull(AfterKey(trimmed, ":")), {}});
      if (placed.size() <= names.size()) placed.back().facts.name = names[placed.size() - 1];
    } else if (placed.empty()) {
      continue;
    } else if (has("file last modified on (DOS date/time):")) {
      placed.back().facts.dateTime = DateTimeText(AfterKey(trimmed, "):"));
    } else if (has("32-bit CRC value (hex):")) {
      std::string crc = AfterKey(trimmed, ":");
      std::transform(crc.begin(), crc.end(), crc.begin(), ::toupper);
      placed.back().facts.crc = crc;
    } else if (has("compressed size:")) {
      placed.back().facts.compressedSize = std::stoull(AfterKey(trimmed, ":"));
    } else if (has("uncompressed size:")) {
      placed.back().facts.originalSize = std::stoull(AfterKey(trimmed, ":"));
    }
  }
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.offset < b.offset; });
  std::vector<Facts> facts;
  for (const Placed& entry : placed) facts.push_back(entry.facts);
  return facts;
}

// The Debian-made archive written to a pipe, as unzip -Zv lists it.
const std::vector<Facts> kPipeFacts = {
    {"dir/", 0, 0, "00000000", "05:06:08 04-Mar-2021"},
    {"dir/b.txt", 100, 6, "5E0E5D8F", "05:06:08 04-Mar-2021"},
    {"dir/empty.txt", 0, 0, "00000000", "05:06:08 04-Mar-2021"},
    {"dir/sub/", 0, 0, "00000000", "05:06:08 04-Mar-2021"},
    {"dir/sub/zeros.bin", 3000, 20, "DA865B0D", "05:06:08 04-Mar-2021"},
    {"dir/sub/c.txt", 3, 5, "352441C2", "05:06:08 04-Mar-2021"},
    {"dir/numbers.txt", 8893, 4200, "5AF99DA9", "05:06:08 04-Mar-2021"},
    {"dir/a.txt", 12, 14, "AF083B2D", "05:06:08 04-Mar-2021"},
};

// ---------------------------------------------------------------------------
// Hand-made archives.

constexpr std::uint16_t kTime = DosTime(10, 20, 30);
constexpr std::uint16_t kDate = DosDate(2019, 7, 14);
constexpr const char* kDateTime = "10:20:30 14-Jul-2019";

struct MadeEntry {
  std::string name;
  std::string data;
  std::uint32_t crc;
  std::uint64_t originalSize;
};

// Three entries whose data never begins with "PK", so a walk that lands on
// data ends there.
const std::vector<MadeEntry> kJarEntries = {
    {"a.txt", "deflated-a-bytes", 0x11223344, 40},
    {"META-INF/b.txt", "bb", 0xA5A5A5A5, 2},
    {"c.bin", "cccccccccccccccccccccccccccccc", 0x0BADF00D, 1000},
};

using MadeArchive = ZipLayout;

// The layout a jar tool writes: bit 3, zero sizes and CRC in the local
// headers, 12-byte descriptors without signature behind the data. The
// directory's offsets are counted from `offsetBase` (the archive's start in
// a self-extractor whose offsets were not adjusted, else 0).
MadeArchive JarStyleArchive(const std::vector<MadeEntry>& entries, std::size_t prefixSize = 0,
                            std::size_t offsetBase = 0) {
  std::vector<ZipMember> members;
  for (const MadeEntry& entry : entries) {
    members.push_back({.name = entry.name, .versionNeeded = 20, .method = 8, .crc = entry.crc, .data = entry.data,
                       .time = kTime, .date = kDate, .flags = 0x0008, .originalSize = entry.originalSize,
                       .descriptor = ZipDescriptor::Plain});
  }
  return LayOutZip(members, {.stubSize = prefixSize, .offsetBase = offsetBase});
}

std::vector<Facts> JarFacts() {
  std::vector<Facts> facts;
  for (const MadeEntry& entry : kJarEntries) {
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", entry.crc);
    facts.push_back({entry.name, entry.originalSize, entry.data.size(), crc, kDateTime});
  }
  return facts;
}

// What the plain walk over the local headers alone shows of the jar-style
// archive: its first entry, with the local header's zero facts.
const std::vector<Facts> kJarPlainWalk = {{"a.txt", 0, 0, "00000000", kDateTime}};

std::string WriteTemp(const TempDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = dir.File(name);
  WriteFileBytes(path, bytes);
  return path;
}

// Two Zip64 entries claiming more than 4 GiB: "big.bin" with its sizes in
// the local header's Zip64 block (stepped over by its true compressed size),
// and "huge.bin" with bit 3, a 24-byte descriptor and its facts, local
// offset included, in the central header's Zip64 block. The end record
// escapes all its fields; the Zip64 end record and locator hold them.
struct Zip64Made {
  std::vector<std::uint8_t> bytes;
  std::size_t locatorAt = 0;
};

constexpr std::uint64_t kBigOriginal = 6'000'000'000;
constexpr std::uint64_t kHugeOriginal = 9'876'543'210;
constexpr std::uint64_t kHugeCompressed = 5'000'000'000;

Zip64Made ForgedZip64Archive() {
  constexpr std::uint32_t kEscape = 0xFFFFFFFF;
  const std::string bigData = "0123456789";
  const ZipMember big{.name = "big.bin", .versionNeeded = 45, .method = 0, .crc = 0xCAFEBABE, .data = bigData,
                      .time = kTime, .date = kDate, .versionMadeBy = 45, .originalSize = kBigOriginal,
                      .localExtra = Zip64Block({kBigOriginal, bigData.size()}),
                      .centralExtra = Zip64Block({kBigOriginal, bigData.size()}), .localSizesStored = kEscape,
                      .centralSizesStored = kEscape};
  ZipMember huge{.name = "huge.bin", .versionNeeded = 45, .method = 8, .crc = 0x12345678, .data = "zzzzzzz",
                 .time = kTime, .date = kDate, .versionMadeBy = 45, .flags = 0x0008,
                 .compressedSize = kHugeCompressed, .originalSize = kHugeOriginal, .localExtra = Zip64Block({0, 0}),
                 .descriptor = ZipDescriptor::Signed64, .localSizesStored = kEscape, .centralSizesStored = kEscape,
                 .centralOffsetStored = kEscape};

  ByteBuilder out;
  AppendZipLocal(out, big);
  const std::uint64_t hugeAt = out.size();
  AppendZipLocal(out, huge);
  huge.centralExtra = Zip64Block({kHugeOriginal, kHugeCompressed, hugeAt});
  const std::uint64_t directoryAt = out.size();
  AppendZipCentral(out, big, 0);
  AppendZipCentral(out, huge, hugeAt);
  const std::uint64_t zip64EndAt = out.size();
  AppendZip64End(out, 2, zip64EndAt - directoryAt, directoryAt);
  Zip64Made made;
  made.locatorAt = out.size();
  AppendZip64Locator(out, zip64EndAt);
  AppendZipEnd(out, 0xFFFF, kEscape, kEscape);
  made.bytes = out.bytes();
  return made;
}

const std::vector<Facts> kZip64Facts = {
    {"big.bin", kBigOriginal, 10, "CAFEBABE", kDateTime},
    {"huge.bin", kHugeOriginal, kHugeCompressed, "12345678", kDateTime},
};

// ---------------------------------------------------------------------------

void ExpectListingsLikeUnzip(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const Listing listing = ListWithReader(path);
    EXPECT_TRUE(listing.accepted);
    const std::vector<Facts> expected = UnzipFacts(path);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(listing.entries, expected);
  }
}

TEST(ZipStream, ListsEveryArchiveLikeUnzip) {
  SKIP_UNLESS_TOOL("unzip");
  std::vector<std::string> paths;
  for (const char* file : {"stream_encrypted.zip", "stream_pipe.zip", "stream_stdin.zip", "stream_stdin_pipe.zip"}) {
    paths.push_back(DataPath(std::string("zip/") + file));
  }
  ExpectListingsLikeUnzip(paths);
}

TEST(ZipStreamCorpus, ListsEveryArchiveLikeUnzip) {
  SKIP_UNLESS_TOOL("unzip");
  SKIP_UNLESS_CORPUS("corpus");
  std::vector<std::string> paths;
  for (const char* file : {"corkami_mini_zip.zip", "libarchive_compat_zip_1.zip", "libarchive_zip_bzip2.zipx",
                           "libarchive_zip_comment_stored_1.zip", "libarchive_zip_length_at_end.zip",
                           "libarchive_zip_lzma.zipx", "libarchive_zip_msdos.zip", "libarchive_zip_ppmd8.zipx",
                           "libarchive_zip_traditional_encryption.zip", "libarchive_zip_zip64a.zip"}) {
    paths.push_back(CorpusPath(std::string("zip/") + file));
  }
  ExpectListingsLikeUnzip(paths);
}

TEST(ZipStream, HandMadeArchivesAgreeWithUnzip) {
  SKIP_UNLESS_TOOL("unzip");
  TempDir dir;
  for (const auto& [name, bytes] : {std::pair{"jar.zip", JarStyleArchive(kJarEntries).bytes},
                                    std::pair{"zip64.zip", ForgedZip64Archive().bytes}}) {
    SCOPED_TRACE(name);
    const std::string path = WriteTemp(dir, name, bytes);
    EXPECT_EQ(ListWithReader(path).entries, UnzipFacts(path));
  }
}

TEST(ZipStream, DebianStreamedArchivesListEveryEntry) {
  // Facts of the fixtures as unzip -Zv lists them.
  EXPECT_EQ(ListWithReader(DataPath("zip/stream_pipe.zip")).entries, kPipeFacts);
  const Facts stdinEntry{"-", 8893, 4200, "5AF99DA9", "09:56:30 21-Dec-2026"};
  EXPECT_EQ(ListWithReader(DataPath("zip/stream_stdin.zip")).entries, std::vector<Facts>{stdinEntry});
  EXPECT_EQ(ListWithReader(DataPath("zip/stream_stdin_pipe.zip")).entries, std::vector<Facts>{stdinEntry});
  const std::vector<Facts> encrypted = ListWithReader(DataPath("zip/stream_encrypted.zip")).entries;
  ASSERT_EQ(encrypted.size(), 8u);
  EXPECT_EQ(encrypted[6], (Facts{"dir/numbers.txt", 8893, 4212, "5AF99DA9", "05:06:08 04-Mar-2021"}));
  EXPECT_EQ(encrypted[7], (Facts{"dir/a.txt", 12, 24, "AF083B2D", "05:06:08 04-Mar-2021"}));
}

TEST(ZipStream, ListsArchivesWrittenToPipesAtTestTime) {
  SKIP_UNLESS_TOOL("zip");
  SKIP_UNLESS_TOOL("unzip");
  TempDir dir;
  const std::string folder = dir.File("tree");
  ASSERT_EQ(RunShell("mkdir -p '" + folder + "/d/e' && cd '" + folder + "' && seq 1 5000 > d/n.txt && "
                     "printf 'hi' > d/e/h.txt && : > d/zero && touch -d '2020-01-02 03:04:06 UTC' d/n.txt d/e/h.txt d/zero && "
                     "TZ=UTC zip -q -r -X - d | cat > ../pipe.zip && "
                     "cat d/n.txt | TZ=UTC zip -q -X - - > ../stdin.zip && "
                     "TZ=UTC zip -q -r -X -P pw ../enc.zip d")
                .exitCode,
            0);
  for (const char* name : {"pipe.zip", "stdin.zip", "enc.zip"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    const std::vector<Facts> expected = UnzipFacts(path);
    EXPECT_GE(expected.size(), 1u);
    EXPECT_EQ(ListWithReader(path).entries, expected);
  }
}

TEST(ZipStreamCorpus, PrefixedArchivesWithoutProgramStubStayRefused) {
  SKIP_UNLESS_CORPUS("corpus");
  for (const char* file : {"libarchive_zip_padded1.zip", "libarchive_zip_sfx_prefix.bin"}) {
    EXPECT_FALSE(ListWithReader(CorpusPath(std::string("zip/") + file)).accepted) << file;
  }
}

TEST(ZipStream, JarStyleDescriptorsWithoutSignature) {
  TempDir dir;
  const Listing listing = ListWithReader(WriteTemp(dir, "jar.zip", JarStyleArchive(kJarEntries).bytes));
  EXPECT_TRUE(listing.accepted);
  EXPECT_EQ(listing.entries, JarFacts());
}

TEST(ZipStream, Zip64SizesOverFourGibibytesPrintWhole) {
  TempDir dir;
  WriteTemp(dir, "zip64.zip", ForgedZip64Archive().bytes);
  EXPECT_EQ(ListWithReader(dir.File("zip64.zip")).entries, kZip64Facts);
  const CommandResult result = RunExecutable(VELQUIST_EXE, {"zip64.zip"}, dir.path());
  const std::string expected =
      "\n\n"
      "Filename    : zip64.zip\n"
      "├ Compressor: PK(un)zip 4.5 (MinVersion: 45)\n"
      "└ Platform  : IBM or compatible\n"
      "\n"
      "Orig   Methode    Comp   Time     Date        CRC      Name             Sec\n"
      "══════ ══════════ ══════ ════════ ═══════════ ════════ ════════════════ ═══\n"
      "6000000000 Stored         10 10:20:30 14-Jul-2019 CAFEBABE     big.bin      \n"
      "9876543210 DeflateN   5000000000 10:20:30 14-Jul-2019 12345678     huge.bin     \n";
  EXPECT_EQ(WithoutBanner(result.output), expected);
}

TEST(ZipStream, StreamedArchiveListingEndToEnd) {
  const CommandResult result = RunExecutable(VELQUIST_EXE, {"stream_pipe.zip"}, DataPath("zip"));
  EXPECT_EQ(WithoutBanner(result.output),
            "\n\n"
            "Filename    : stream_pipe.zip\n"
            "├ Compressor: PK(un)zip 1.0 (MinVersion: 10)\n"
            "└ Platform  : IBM or compatible\n"
            "\n"
            "Orig   Methode    Comp   Time     Date        CRC      Name             Sec\n"
            "══════ ══════════ ══════ ════════ ═══════════ ════════ ════════════════ ═══\n"
            "     0 Stored          0 05:06:08 04-Mar-2021 00000000 ...\\             \n"
            "   100 DeflateN        6 05:06:08 04-Mar-2021 5E0E5D8F ...\\b.txt        \n"
            "     0 Stored          0 05:06:08 04-Mar-2021 00000000 ...\\empty.txt    \n"
            "     0 Stored          0 05:06:08 04-Mar-2021 00000000 ...\\             \n"
            "  3000 DeflateN       20 05:06:08 04-Mar-2021 DA865B0D ...\\zeros.bin    \n"
            "     3 DeflateN        5 05:06:08 04-Mar-2021 352441C2 ...\\c.txt        \n"
            "  8893 DeflateN     4200 05:06:08 04-Mar-2021 5AF99DA9 ...\\numbers.txt  \n"
            "    12 DeflateN       14 05:06:08 04-Mar-2021 AF083B2D ...\\a.txt        \n");
}

// ---------------------------------------------------------------------------
// Self-extractors: a 14500-byte program stub in front of a streamed archive,
// its directory's offsets adjusted to the file or left relative to the
// archive's start.

constexpr std::size_t kStubSize = 14500;

TEST(ZipStream, SelfExtractorOfJarStyleArchive) {
  TempDir dir;
  for (const bool adjusted : {false, true}) {
    SCOPED_TRACE(adjusted ? "offsets adjusted" : "offsets from the archive's start");
    const MadeArchive made = JarStyleArchive(kJarEntries, kStubSize, adjusted ? 0 : kStubSize);
    const Listing listing = ListWithReader(WriteTemp(dir, "sfx.exe", made.bytes));
    EXPECT_TRUE(listing.accepted);
    EXPECT_EQ(listing.entries, JarFacts());
  }
}

TEST(ZipStream, SelfExtractorOfDebianStreamedArchive) {
  TempDir dir;
  std::vector<std::uint8_t> bytes = ExeStub(kStubSize);
  const std::vector<std::uint8_t> archive = ReadFileBytes(DataPath("zip/stream_pipe.zip"));
  bytes.insert(bytes.end(), archive.begin(), archive.end());
  const std::string plain = WriteTemp(dir, "plain.exe", bytes);
  EXPECT_EQ(ListWithReader(plain).entries, kPipeFacts);

  // A Zip64 archive whose locator, too, points from the archive's start.
  std::vector<std::uint8_t> zip64 = ExeStub(kStubSize);
  const std::vector<std::uint8_t> stdinPipe = ReadFileBytes(DataPath("zip/stream_stdin_pipe.zip"));
  zip64.insert(zip64.end(), stdinPipe.begin(), stdinPipe.end());
  EXPECT_EQ(ListWithReader(WriteTemp(dir, "zip64.exe", zip64)).entries,
            (std::vector<Facts>{{"-", 8893, 4200, "5AF99DA9", "09:56:30 21-Dec-2026"}}));

  SKIP_UNLESS_TOOL("zip");
  const std::string adjusted = WriteTemp(dir, "adjusted.exe", bytes);
  ASSERT_EQ(RunShell("zip -q -A '" + adjusted + "'").exitCode, 0);
  ASSERT_NE(ReadFileBytes(adjusted), bytes) << "zip -A changed nothing";
  EXPECT_EQ(ListWithReader(adjusted).entries, kPipeFacts);
}

// ---------------------------------------------------------------------------
// Damaged directories: the walk falls back to the local headers alone.

struct Damage {
  const char* what;
  void (*apply)(MadeArchive& made);
  std::vector<Facts> expected;
};

void PatchU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}
void PatchU16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 2; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

// Offsets of the second central header and of end-record fields.
std::size_t SecondCentral(const MadeArchive& made) { return made.directoryAt + 46 + kJarEntries[0].name.size(); }
constexpr std::size_t kEndCount = 10, kEndSize = 12, kEndOffset = 16, kEndComment = 20;
constexpr std::size_t kCentralNameLength = 28, kCentralLocalOffset = 42;

TEST(ZipStream, DamagedDirectoryFallsBackToThePlainWalk) {
  const std::vector<Damage> damages = {
      {"cut inside the directory", [](MadeArchive& m) { m.bytes.resize(m.directoryAt + 60); }, kJarPlainWalk},
      {"cut inside the end record", [](MadeArchive& m) { m.bytes.resize(m.endAt + 15); }, kJarPlainWalk},
      {"directory size past the file's start",
       [](MadeArchive& m) { PatchU32(m.bytes, m.endAt + kEndSize, 0x7FFFFFF0); }, kJarPlainWalk},
      {"directory offset past the file",
       [](MadeArchive& m) { PatchU32(m.bytes, m.endAt + kEndOffset, 0xFFFFFF00); }, kJarPlainWalk},
      {"directory size one short", [](MadeArchive& m) {
         const std::size_t size = m.endAt - m.directoryAt - 1;
         PatchU32(m.bytes, m.endAt + kEndSize, static_cast<std::uint32_t>(size));
       }, kJarPlainWalk},
      {"comment longer than the file",
       [](MadeArchive& m) { PatchU16(m.bytes, m.endAt + kEndComment, 200); }, kJarPlainWalk},
      {"local offsets out of order", [](MadeArchive& m) {
         PatchU32(m.bytes, SecondCentral(m) + kCentralLocalOffset, 0);
       }, kJarPlainWalk},
      {"local offset inside the directory", [](MadeArchive& m) {
         PatchU32(m.bytes, SecondCentral(m) + kCentralLocalOffset, static_cast<std::uint32_t>(m.directoryAt));
       }, kJarPlainWalk},
      {"local offset far outside the file", [](MadeArchive& m) {
         PatchU32(m.bytes, SecondCentral(m) + kCentralLocalOffset, 0xFFFFFFF0);
       }, kJarPlainWalk},
      {"name running past the directory", [](MadeArchive& m) {
         PatchU16(m.bytes, SecondCentral(m) + kCentralNameLength, 0xFFFF);
       }, kJarPlainWalk},
      {"central signature broken", [](MadeArchive& m) { m.bytes.at(SecondCentral(m) + 3) = 0; }, kJarPlainWalk},
      {"Zip64 escapes without a Zip64 end record", [](MadeArchive& m) {
         PatchU32(m.bytes, m.endAt + kEndOffset, 0xFFFFFFFF);
       }, kJarPlainWalk},
      // The count only sizes the table, which the directory's bytes cap.
      {"absurd entry count", [](MadeArchive& m) {
         PatchU16(m.bytes, m.endAt + kEndCount - 2, 0xFFFF);
         PatchU16(m.bytes, m.endAt + kEndCount, 0xFFFF);
       }, JarFacts()},
  };
  TempDir dir;
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    MadeArchive made = JarStyleArchive(kJarEntries);
    damage.apply(made);
    const Listing listing = ListWithReader(WriteTemp(dir, "damaged.zip", made.bytes));
    EXPECT_TRUE(listing.accepted);
    EXPECT_EQ(listing.entries, damage.expected);
  }
}

TEST(ZipStream, DamagedZip64EndRecordsFallBack) {
  TempDir dir;
  const auto listed = [&](std::vector<std::uint8_t> bytes) {
    return ListWithReader(WriteTemp(dir, "zip64.zip", bytes)).entries;
  };
  // Without the directory, "huge.bin" shows its local header's Zip64 sizes
  // (0) and is the last entry the walk reaches.
  const std::vector<Facts> plainWalk = {kZip64Facts[0], {"huge.bin", 0, 0, "00000000", kDateTime}};
  Zip64Made made = ForgedZip64Archive();

  std::vector<std::uint8_t> locatorGone = made.bytes;
  locatorGone.at(made.locatorAt + 2) = 0;
  EXPECT_EQ(listed(locatorGone), plainWalk);

  std::vector<std::uint8_t> locatorAstray = made.bytes;
  PatchU32(locatorAstray, made.locatorAt + 8, 0xFFFFFF00);
  PatchU32(locatorAstray, made.locatorAt + 12, 0x7FFFFFFF);
  EXPECT_EQ(listed(locatorAstray), kZip64Facts) << "the Zip64 end record right in front of the locator is found";

  std::vector<std::uint8_t> recordGone = locatorAstray;
  recordGone.at(made.locatorAt - 56 + 3) = 0;
  EXPECT_EQ(listed(recordGone), plainWalk);

  std::vector<std::uint8_t> cut = made.bytes;
  cut.resize(cut.size() - 30);
  EXPECT_EQ(listed(cut), plainWalk);
}

TEST(ZipStream, EveryCutOfAStreamedArchiveEndsQuietly) {
  TempDir dir;
  const MadeArchive made = JarStyleArchive(kJarEntries);
  for (std::size_t size = 4; size < made.bytes.size(); ++size) {
    const std::vector<std::uint8_t> cut(made.bytes.begin(), made.bytes.begin() + static_cast<std::ptrdiff_t>(size));
    const Listing listing = ListWithReader(WriteTemp(dir, "cut.zip", cut));
    EXPECT_LE(listing.entries.size(), kJarEntries.size()) << size;
  }
}

// ---------------------------------------------------------------------------
// The directory is read once per walk, and only when an entry needs it.

// Counts the directory's loads, whatever block sizes the layers read in:
// each load starts by searching the file's tail for the end record, and no
// other read reaches the last byte (the walk's last header read stops
// inside the directory, which is longer than that read for these archives).
class DirectoryLoadCounter final : public taloris::platform::FileBackend {
 public:
  explicit DirectoryLoadCounter(taloris::platform::FileBackend& inner) : inner_(inner) {}
  int Open(const std::string& path, int flags, taloris::platform::FileHandle& handle) override {
    return inner_.Open(path, flags, handle);
  }
  std::int64_t ReadAt(taloris::platform::FileHandle handle, void* buffer, std::size_t size,
                      std::uint64_t offset) override {
    std::uint64_t fileSize = 0;
    if (inner_.Size(handle, fileSize) == 0 && offset < fileSize && size >= fileSize - offset) ++loads;
    return inner_.ReadAt(handle, buffer, size, offset);
  }
  int Size(taloris::platform::FileHandle handle, std::uint64_t& size) override { return inner_.Size(handle, size); }
  void Close(taloris::platform::FileHandle handle) override { inner_.Close(handle); }
  int loads = 0;

 private:
  taloris::platform::FileBackend& inner_;
};

struct LoadsAndEntries {
  int loads = 0;
  std::size_t entries = 0;
};

LoadsAndEntries DirectoryLoadsOfListing(const std::string& path) {
  DirectoryLoadCounter counting(taloris::platform::PosixFileBackend());
  testing_support::TestFiles files(counting);
  const std::size_t entries = ListWithReader(path, &files).entries.size();
  return {counting.loads, entries};
}

TEST(ZipStream, DirectoryIsLoadedOncePerWalkOnlyWhenNeeded) {
  TempDir dir;
  const auto entries = [](int count) {
    std::vector<MadeEntry> made;
    for (int i = 0; i < count; ++i) made.push_back({"f" + std::to_string(i), "data", 0x01020304u + i, 9});
    return made;
  };
  const std::vector<MadeEntry> many = entries(40);
  const std::vector<MadeEntry> more = entries(400);
  // A read that reaches the end of the file is the end record's search or
  // the directory's load. Both archives are larger than the end search's
  // first reach, so each walk makes the same reads whatever the number of
  // entries.
  const LoadsAndEntries forty = DirectoryLoadsOfListing(WriteTemp(dir, "forty.zip", JarStyleArchive(many).bytes));
  const LoadsAndEntries fourHundred =
      DirectoryLoadsOfListing(WriteTemp(dir, "four-hundred.zip", JarStyleArchive(more).bytes));
  // Every entry of these archives needs the directory, and is listed from it.
  EXPECT_EQ(forty.entries, many.size());
  EXPECT_EQ(fourHundred.entries, more.size());
  EXPECT_EQ(DirectoryLoadsOfListing(WriteTemp(dir, "three.zip", JarStyleArchive(kJarEntries).bytes)).entries,
            kJarEntries.size());
  EXPECT_GT(forty.loads, 0);
  EXPECT_EQ(fourHundred.loads, forty.loads) << "loaded once per walk, not once per entry";
  EXPECT_EQ(DirectoryLoadsOfListing(DataPath("spine/DEMO.ZIP")).loads, 0)
      << "no entry of an ordinary archive needs the directory";
}

// ---------------------------------------------------------------------------

TEST(ZipStream, Zip64BlockHoldsOnlyTheEscapedFields) {
  using taloris::Zip64Fields;
  constexpr std::uint64_t kEscape = 0xFFFFFFFF;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> extra;
    Zip64Fields before;
    Zip64Fields after;
  };
  const std::vector<Case> cases = {
      {"both sizes", ByteBuilder().U16(1).U16(16).U64(5).U64(6).bytes(), {kEscape, kEscape, 0}, {5, 6, 0}},
      {"compressed size only", ByteBuilder().U16(1).U16(8).U64(7).bytes(), {10, kEscape, 0}, {10, 7, 0}},
      {"offset only", ByteBuilder().U16(1).U16(8).U64(9).bytes(), {1, 2, kEscape}, {1, 2, 9}},
      {"all three and a disk", ByteBuilder().U16(1).U16(28).U64(1).U64(2).U64(3).U32(0).bytes(),
       {kEscape, kEscape, kEscape}, {1, 2, 3}},
      {"behind another block", ByteBuilder().U16(0x5455).U16(5).Zeros(5).U16(1).U16(8).U64(4).bytes(),
       {kEscape, 3, 0}, {4, 3, 0}},
      {"block too short for the field", ByteBuilder().U16(1).U16(4).U32(1).bytes(), {kEscape, 3, 0}, {kEscape, 3, 0}},
      {"block longer than the extra field", ByteBuilder().U16(1).U16(16).U64(4).bytes(), {kEscape, 3, 0},
       {kEscape, 3, 0}},
      {"no Zip64 block", ByteBuilder().U16(0x7875).U16(0).bytes(), {kEscape, kEscape, 0}, {kEscape, kEscape, 0}},
      {"empty", {}, {kEscape, 1, 0}, {kEscape, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Zip64Fields fields = c.before;
    taloris::TakeZip64Fields(c.extra, fields);
    EXPECT_EQ(fields.originalSize, c.after.originalSize);
    EXPECT_EQ(fields.compressedSize, c.after.compressedSize);
    EXPECT_EQ(fields.localOffset, c.after.localOffset);
  }
}

}  // namespace
