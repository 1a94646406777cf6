// SPDX-License-Identifier: BSD-2-Clause
// The metadata archives keep beside what the listing shows: comments, host
// systems, attributes, Unix modes, per-entry encryption and exact UTC
// times, as the library gives them. One table of cases: archives made at
// test time by Debian's zip, arj and jlha (the facts are how they were
// made: the file's mode and time, the zone zip ran in, the comments
// given), RAR archives built byte by byte, and real archives of the shared
// corpora, whose values were read with peers (7zz l -slt, lsar -j,
// zipinfo -v, unzip -z).
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "support/peer_tools.hpp"
#include "support/support.hpp"
#include "taloris/lister.hpp"

using namespace testing_support;

namespace {

constexpr std::int64_t kMadeAt = 1589749343;  // 2020-05-17T21:02:23Z, the time the made files get
constexpr std::int64_t kFolderMadeAt = 1546398245;  // 2019-01-02T03:04:05Z

struct EntryFacts {
  std::string name;
  std::string comment;  // the stored bytes
  std::string_view host;
  std::optional<std::uint32_t> attributes;
  std::optional<std::uint32_t> unixMode;
  bool encrypted = false;
  std::optional<std::int64_t> utcTime;
};

struct Case {
  std::string label;
  // A shell command run in a fresh folder that makes `archive` there, or
  // empty for an archive of the shared corpora (`archive` is its path
  // there) or of `bytes`.
  std::string make;
  std::string archive;
  std::vector<std::uint8_t> bytes;
  std::string archiveComment;
  std::string_view archiveHost;
  std::vector<EntryFacts> entries;  // the entries named, in the archive's order
};

// A file of six bytes, its mode 0640, modified at kMadeAt, and a folder
// modified at kFolderMadeAt.
const std::string kFiles =
    "echo hello > a.txt && touch -d @1589749343 a.txt && chmod 640 a.txt && mkdir d && chmod 755 d && "
    "touch -d @1546398245 d && ";

// RAR 2.x blocks, each with its header CRC (the low half of the CRC-32 of
// the rest), as RAR checks them.
void AddBlock(ByteBuilder& b, const ByteBuilder& afterCrc) {
  b.U16(Crc32(afterCrc.bytes()) & 0xFFFF).Append(afterCrc.bytes());
}

// A comment block holding `comment` as stored (method 0x30) or as if
// packed (any other method: its bytes cannot be read as text).
ByteBuilder CommentBlock(std::string_view comment, std::uint8_t method) {
  ByteBuilder inner;
  inner.U8(0x75).U16(0).U16(13 + static_cast<std::uint32_t>(comment.size()));
  inner.U16(static_cast<std::uint32_t>(comment.size())).U8(20).U8(method).U16(Crc32(comment) & 0xFFFF);
  inner.Text(comment);
  ByteBuilder block;
  AddBlock(block, inner);
  return block;
}

ByteBuilder FileBlock(std::string_view name, std::string_view data, std::uint8_t host, std::uint32_t attributes,
                      std::uint16_t flags, const ByteBuilder* comment) {
  const auto commentSize = static_cast<std::uint32_t>(comment != nullptr ? comment->bytes().size() : 0);
  ByteBuilder inner;
  inner.U8(0x74).U16(0x8000 | flags).U16(32 + static_cast<std::uint32_t>(name.size()) + commentSize);
  inner.U32(static_cast<std::uint32_t>(data.size())).U32(static_cast<std::uint32_t>(data.size())).U8(host);
  inner.U32(Crc32(data)).U32(0x50B1'1041).U8(20).U8(0x30).U16(static_cast<std::uint32_t>(name.size()));
  inner.U32(attributes).Text(name);
  if (comment != nullptr) inner.Append(comment->bytes());
  ByteBuilder block;
  AddBlock(block, inner);
  block.Text(data);
  return block;
}

// An archive comment in the archive header and file comments in the file
// headers, as RAR 2.x writes them: one stored, one packed.
std::vector<std::uint8_t> RarWithComments() {
  const ByteBuilder archiveComment = CommentBlock("Call the Cave BBS\r\n", 0x30);
  const ByteBuilder fileComment = CommentBlock("FILE NOTE", 0x30);
  const ByteBuilder packedComment = CommentBlock("\x12\x34\x56", 0x33);
  ByteBuilder b;
  b.Text(std::string_view("Rar!\x1A\x07\x00", 7));
  ByteBuilder header;
  header.U8(0x73).U16(0x0002).U16(13 + static_cast<std::uint32_t>(archiveComment.bytes().size())).U16(0).U32(0);
  header.Append(archiveComment.bytes());
  AddBlock(b, header);
  b.Append(FileBlock("NOTED.TXT", "hello", 0, 0x21, 0x0008, &fileComment).bytes());
  b.Append(FileBlock("PACKED.TXT", "hello", 2, 0x20, 0x0008 | 0x0004, &packedComment).bytes());
  b.Append(FileBlock("unix.sh", "hello", 3, 0100755, 0, nullptr).bytes());
  AddBlock(b, ByteBuilder().U8(0x7B).U16(0x4000).U16(7));
  return b.bytes();
}

// LHA headers built byte by byte, as LHA for Unix writes them: level 0
// with its extension area ('U', version 0, Unix time, mode, user, group),
// level 1 with the OS id 'U' and extended headers for a comment (0x3F),
// the mode (0x50) and the Unix time (0x54). lsar -j reads the level-1
// header's OS, mode, time and comment as built; the level-0 area is laid
// out as lhasa reads it.
std::vector<std::uint8_t> LhaHeader(std::uint8_t level, std::string_view name, std::string_view data,
                                    const std::vector<std::vector<std::uint8_t>>& extended,
                                    const std::vector<std::uint8_t>& tail) {
  std::size_t extendedSize = 0;
  for (const auto& header : extended) extendedSize += header.size() + 2;
  ByteBuilder h;
  h.U8(0).U8(0).Text("-lh0-").U32(static_cast<std::uint32_t>(data.size() + extendedSize));
  h.U32(static_cast<std::uint32_t>(data.size())).U32(0x50B1'1041).U8(0x20).U8(level);
  h.U8(static_cast<std::uint32_t>(name.size())).Text(name).U16(Crc16(data)).Append(tail);
  // Each extended header: its type and data, then the size of the next;
  // its size counts its type, data and that field.
  for (const auto& header : extended) h.U16(static_cast<std::uint32_t>(header.size() + 2)).Append(header);
  if (level == 1) h.U16(0);
  std::vector<std::uint8_t> bytes = h.bytes();
  // HeadSize counts from byte 2: level 0 to the end of the extension area,
  // level 1 to the size of the first extended header.
  const std::size_t headSize = level == 1 ? 22 + name.size() + 2 + 3 - 2 : bytes.size() - 2;
  bytes[0] = static_cast<std::uint8_t>(headSize);
  std::uint8_t sum = 0;
  for (std::size_t i = 2; i < 2 + headSize; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  bytes[1] = sum;
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

std::vector<std::uint8_t> LhaFromUnix() {
  const std::uint32_t time = static_cast<std::uint32_t>(kMadeAt);
  std::vector<std::uint8_t> archive = LhaHeader(
      0, "ZERO.TXT", "hello", {}, ByteBuilder().Text("U").U8(0).U32(time).U16(0100600).U16(1000).U16(100).bytes());
  const std::vector<std::vector<std::uint8_t>> extended = {
      ByteBuilder().U8(0x3F).Text("Call the Cave BBS").bytes(),
      ByteBuilder().U8(0x50).U16(0100644).bytes(),
      ByteBuilder().U8(0x54).U32(time).bytes(),
  };
  const std::vector<std::uint8_t> one = LhaHeader(1, "ONE.TXT", "world", extended, ByteBuilder().Text("U").bytes());
  archive.insert(archive.end(), one.begin(), one.end());
  archive.push_back(0);
  return archive;
}

// A ZOO archive built byte by byte: a header of 42 bytes whose type 1
// holds the archive comment's position and length, an entry whose fixed
// part holds its comment's, the null entry, then both comments (lsar -j
// reads the entry's comment as built).
std::vector<std::uint8_t> ZooWithComments() {
  constexpr std::uint32_t kTag = 0xFDC4A7DC;
  constexpr std::uint32_t kHeaderSize = 42;
  constexpr std::uint32_t kEntrySize = 51;
  const std::string_view archiveComment = "Call the Cave BBS\n";
  const std::string_view entryComment = "FILE NOTE\n";
  const std::string_view data = "hello";
  const std::uint32_t nullEntry = kHeaderSize + kEntrySize + static_cast<std::uint32_t>(data.size());
  const std::uint32_t archiveCommentAt = nullEntry + kEntrySize;
  const auto entryCommentAt = archiveCommentAt + static_cast<std::uint32_t>(archiveComment.size());
  const auto entry = [&](std::uint32_t next, std::uint32_t dataAt, std::uint32_t commentAt,
                         std::string_view comment, std::string_view name, std::string_view bytes) {
    ByteBuilder b;
    b.U32(kTag).U8(1).U8(0).U32(next).U32(dataAt).U16(0x16E9).U16(0x5961).U16(0x1234);
    b.U32(static_cast<std::uint32_t>(bytes.size())).U32(static_cast<std::uint32_t>(bytes.size()));
    b.U8(2).U8(1).U8(0).U8(0).U32(commentAt).U16(static_cast<std::uint32_t>(comment.size()));
    b.Text(name).Zeros(13 - name.size()).Text(bytes);
    return b.bytes();
  };
  ByteBuilder b;
  b.Text(std::string_view("ZOO 2.10 Archive.\x1A\0\0", 20)).U32(kTag).U32(kHeaderSize).U32(0u - kHeaderSize);
  b.U8(2).U8(0).U8(1).U32(archiveCommentAt).U16(static_cast<std::uint32_t>(archiveComment.size())).U8(0);
  b.Append(entry(nullEntry, kHeaderSize + kEntrySize, entryCommentAt, entryComment, "HELLO.TXT", data));
  b.Append(entry(0, 0, 0, "", "", ""));
  b.Text(archiveComment).Text(entryComment);
  return b.bytes();
}

std::vector<Case> Cases() {
  return {
      // The DOS stamp is the local time of the zone zip ran in (one hour
      // ahead), rounded up to two seconds; the extended timestamp is exact.
      {"zip on Unix, comments, a zone ahead of UTC",
       kFiles + "TZ=CET-1 zip -q -r t.zip a.txt d && echo 'entry note' | TZ=CET-1 zip -q -c t.zip a.txt && "
                "printf 'BBS ADVERT' | TZ=CET-1 zip -q -z t.zip",
       "t.zip",
       {},
       "BBS ADVERT",
       {},
       {{"a.txt", "entry note", "Unix", 0, 0100640, false, kMadeAt},
        {"d/", "", "Unix", 0x10, 040755, false, kFolderMadeAt}}},
      {"zip -P: encrypted", kFiles + "zip -q -P secret e.zip a.txt", "e.zip", {}, "", {},
       {{"a.txt", "", "Unix", 0, 0100640, true, kMadeAt}}},
      {"zip -X: no extra fields, no exact time", kFiles + "zip -q -X x.zip a.txt", "x.zip", {}, "", {},
       {{"a.txt", "", "Unix", 0, 0100640, false, std::nullopt}}},
      {"zip -k: an MS-DOS host", kFiles + "zip -q -k k.zip a.txt", "k.zip", {}, "", {},
       {{"A.TXT", "", "MS-DOS", 0, std::nullopt, false, kMadeAt}}},
      // arj on Linux stores Unix times and the file's permission bits below
      // a mark of its own (lsar: 4512, 0x11A0): the mode is 0640.
      {"arj on Unix, comments",
       kFiles + "printf 'ARCHIVE ADVERT\\n' > acmt && printf 'FILE NOTE\\n' > fcmt && arj a -i -y t.arj a.txt && "
                "arj c -i -y t.arj -zacmt && arj c -i -y t.arj a.txt -jzfcmt",
       "t.arj",
       {},
       "ARCHIVE ADVERT\n",
       "Unix",
       {{"a.txt", "FILE NOTE\n", "Unix", std::nullopt, 0640, false, kMadeAt}}},
      {"arj -g: garbled", kFiles + "arj a -i -y -gsecret g.arj a.txt", "g.arj", {}, "", "Unix",
       {{"a.txt", "", "Unix", std::nullopt, 0640, true, kMadeAt}}},
      {"arj -2d: an MS-DOS host", kFiles + "arj a -i -y -2d d.arj a.txt", "d.arj", {}, "", "MS-DOS",
       {{"a.txt", "", "MS-DOS", 0x20, std::nullopt, false, std::nullopt}}},
      // jlha writes no OS id (0); level 2 keeps a Unix time.
      {"jlha level 2", kFiles + "jlha a2q t.lzh a.txt", "t.lzh", {}, "", {},
       {{"a.txt", "", {}, 0x20, std::nullopt, false, kMadeAt}}},
      {"jlha level 1", kFiles + "jlha a1q t.lzh a.txt", "t.lzh", {}, "", {},
       {{"a.txt", "", {}, 0x20, std::nullopt, false, std::nullopt}}},
      {"LHA for Unix, levels 0 and 1", "", "unix.lzh", LhaFromUnix(), "", {},
       {{"ZERO.TXT", "", "Unix", 0x20, 0100600, false, kMadeAt},
        {"ONE.TXT", "Call the Cave BBS", "Unix", 0x20, 0100644, false, kMadeAt}}},
      {"ZOO comments", "", "notes.zoo", ZooWithComments(), "Call the Cave BBS\n", {},
       {{"HELLO.TXT", "FILE NOTE\n", {}, std::nullopt, std::nullopt, false, std::nullopt}}},
      // Built: a stored comment is read, a packed one cannot be.
      {"RAR 2.x comments", "", "built.rar", RarWithComments(), "Call the Cave BBS\r\n", {},
       {{"NOTED.TXT", "FILE NOTE", "MS-DOS", 0x21, std::nullopt, false, std::nullopt},
        {"PACKED.TXT", "", "Win32", 0x20, std::nullopt, true, std::nullopt},
        {"unix.sh", "", "Unix", std::nullopt, 0100755, false, std::nullopt}}},
      // unzip -z; zipinfo -v and 7zz: Unix 100644, UT times.
      {"libzip archive and file comments", "", "corpus2/zip/libzip_testcomment13.zip", {},
       "This is the archive comment for the file.\r\n\r\nLong.\r\n\r\nLonger.\r\n", {},
       {{"file1", "", "Unix", 0, 0100644, false, 1144608147},
        {"file3", "Third one.", "Unix", 0, 0100644, false, 1144608158}}},
      // 7zz: FAT host, attribute A, NTFS time 2025-07-19 17:50:26.64 UTC,
      // which only the central directory holds.
      {"an NTFS time in the central directory", "", "corpus2/zip/sharpc_entrycomment.zip", {}, "", {},
       {{"test.txt", "This is a comment on test.txt", "MS-DOS", 0x20, std::nullopt, false, 1752947426}}},
      // lsar -j: RAROS, RARAttributes, XADIsEncrypted.
      {"RAR 3 from Unix, encrypted", "", "corpus/rar/rarfile_rar3-comment-psw.rar", {}, "", {},
       {{"file1.txt", "", "Unix", std::nullopt, 0100644, true, std::nullopt}}},
      {"RAR 3 from Windows, read-only", "", "corpus/rar/rarfile_rar3-readonly-win.rar", {}, "", {},
       {{"ro_dir\\ro_file.txt", "", "Win32", 0x21, std::nullopt, false, std::nullopt},
        {"ro_dir", "", "Win32", 0x11, std::nullopt, false, std::nullopt}}},
      {"RAR 2 from Unix", "", "corpus/rar/rarfile_rar2-unix-owner.rar", {}, "", {},
       {{"file.txt", "", "Unix", std::nullopt, 0100664, false, std::nullopt}}},
  };
}

class ArchiveMetadata : public testing::TestWithParam<Case> {};

TEST_P(ArchiveMetadata, AsTheArchiveStoresIt) {
  const Case& c = GetParam();
  TempDir dir;
  std::string path;
  if (!c.make.empty()) {
    for (const char* tool : {"zip", "arj", "jlha"}) {
      if (c.make.find(std::string(tool) + " ") != std::string::npos) SKIP_UNLESS_TOOL(tool);
    }
    const CommandResult made = RunShell("cd '" + dir.path() + "' && (" + c.make + ") >/dev/null 2>&1");
    ASSERT_EQ(made.exitCode, 0) << c.make;
    path = dir.File(c.archive);
  } else if (!c.bytes.empty()) {
    path = dir.File(c.archive);
    WriteFileBytes(path, c.bytes);
  } else {
    SKIP_UNLESS_CORPUS(c.archive.substr(0, c.archive.find('/')));
    path = CorpusPath(c.archive.substr(c.archive.find('/') + 1), c.archive.substr(0, c.archive.find('/')));
  }
  taloris::Lister lister;
  taloris::OpenResult opened = lister.Open(path);
  ASSERT_TRUE(opened.has_value()) << path;
  taloris::Archive& archive = *opened;
  EXPECT_EQ(archive.Facts().comment, c.archiveComment);
  EXPECT_EQ(archive.Facts().host_os, c.archiveHost);
  std::size_t next = 0;
  for (const taloris::Entry& entry : archive) {
    if (next == c.entries.size() || entry.name != c.entries[next].name) continue;
    const EntryFacts& expected = c.entries[next++];
    SCOPED_TRACE(expected.name);
    EXPECT_EQ(entry.comment, expected.comment);
    EXPECT_EQ(entry.host_os, expected.host);
    EXPECT_EQ(entry.attributes, expected.attributes);
    EXPECT_EQ(entry.unix_mode, expected.unixMode);
    EXPECT_EQ(entry.encrypted, expected.encrypted);
    EXPECT_EQ(entry.utc_time, expected.utcTime);
  }
  EXPECT_EQ(next, c.entries.size()) << "entries not found in order";
}

INSTANTIATE_TEST_SUITE_P(Cases, ArchiveMetadata, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char c : info.param.label) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

// The local stamp stays as stored beside the exact time: zip in a zone one
// hour ahead stores 22:02:24 (its DOS stamp counts two seconds, rounded
// up), where the extended timestamp, as 7zz shows it, says 21:02:23 UTC.
TEST(ArchiveMetadataTimes, TheDosStampStaysBesideTheExactTime) {
  SKIP_UNLESS_TOOL("zip");
  TempDir dir;
  ASSERT_EQ(RunShell("cd '" + dir.path() + "' && (" + kFiles + "TZ=CET-1 zip -q t.zip a.txt) >/dev/null 2>&1").exitCode,
            0);
  taloris::Lister lister;
  taloris::OpenResult opened = lister.Open(dir.File("t.zip"));
  ASSERT_TRUE(opened.has_value());
  const taloris::Entry& entry = *opened->begin();
  EXPECT_EQ(entry.time.kind, taloris::TimeKind::Dos);
  EXPECT_EQ((std::vector<int>{entry.time.year, entry.time.month, entry.time.day, entry.time.hour, entry.time.minute,
                              entry.time.second}),
            (std::vector<int>{2020, 5, 17, 22, 2, 24}));
  EXPECT_EQ(entry.utc_time, kMadeAt);
}

// A lister that does not ask for the metadata reads no central directory
// for it: the ZIP's entries keep their local facts only.
TEST(ArchiveMetadataTimes, ListersMayGoWithout) {
  SKIP_UNLESS_CORPUS("corpus2");
  taloris::ListerOptions options;
  options.metadata = false;
  taloris::Lister lister(taloris::BuildProfile::Dos, options);
  taloris::OpenResult opened = lister.Open(CorpusPath("zip/libzip_testcomment13.zip", "corpus2"));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->Facts().comment, "");
  for (const taloris::Entry& entry : *opened) {
    EXPECT_EQ(entry.comment, "");
    EXPECT_EQ(entry.host_os, "");
    EXPECT_TRUE(entry.utc_time.has_value()) << "the local extra field is read all the same";
  }
}

}  // namespace

namespace {

// A level-3 LHA header (32-bit sizes) whose comment header holds 100,000
// bytes: the comment is cut to 64 KiB, the most any other header holds.
TEST(ArchiveMetadataHostile, AHugeLhaCommentIsCutToItsArea) {
  constexpr std::uint32_t kCommentSize = 100'000;
  constexpr std::uint32_t kExtendedSize = 1 + kCommentSize + 4;  // type, comment, size of the next
  ByteBuilder b;
  b.U16(4).Text("-lh0-").U32(0).U32(0).U32(1589749343).U8(0x20).U8(3).U16(0).Text("U");
  b.U32(32 + kExtendedSize).U32(kExtendedSize);  // the whole header's size, the first extended header's
  b.U8(0x3F).Text(std::string(kCommentSize, 'c')).U32(0);
  b.U8(0);  // the end mark
  taloris::Lister lister;
  taloris::OpenResult opened = lister.Open(b.bytes(), "huge.lzh");
  ASSERT_TRUE(opened.has_value());
  std::size_t entries = 0;
  for (const taloris::Entry& entry : *opened) {
    ++entries;
    EXPECT_EQ(entry.comment, std::string(0xFFFF, 'c'));
  }
  EXPECT_EQ(entries, 1u);
}

}  // namespace
