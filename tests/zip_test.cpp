// SPDX-License-Identifier: BSD-2-Clause
// The ZIP reader on hand-built archives: detection windows, version facts,
// the authenticity mark, method names and damaged headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_files.hpp"
#include "archive/registry.hpp"
#include "formats/zip.hpp"
#include "platform/memory_files.hpp"
#include "support/reader_walk.hpp"
#include "support/support.hpp"
#include "support/zip_builder.hpp"

using namespace taloris;
using namespace testing_support;

namespace {

// Detects and scans `bytes` as file "T.ZIP" through the in-memory backend;
// the registry holds all readers, as in the program.
class ZipReaderTest : public ::testing::Test {
 protected:
  // Clearing first leaves only the new bytes under "T.ZIP". Null means that no reader accepted
  // them. The tests do not free the handler, and read what they need from it before the next call.
  CompressorObject* Detect(const std::vector<std::uint8_t>& bytes) {
    memory_.Clear();
    memory_.AddFile("T.ZIP", bytes);
    CompressorObject* handler = nullptr;
    return files_.lister().DetectArchive("T.ZIP", handler) ? handler : nullptr;
  }

  // The listing walk of the handler detection chose (the shared walk).
  std::vector<EntryRecord> Walk(CompressorObject& handler) {
    // The walk reads the file that the last Detect put into memory_, so it has to follow that
    // call.
    ReaderWalk walk;
    WalkDetected(handler, walk, 1000);
    return walk.entries;
  }

  // The backend must stay declared before files_, which is constructed from it.
  platform::MemoryFileBackend memory_;
  testing_support::TestFiles files_{memory_};
};

TEST_F(ZipReaderTest, SelfExtractorWindowEdges) {
  const std::vector<std::uint8_t> zip = BuildZip({{.name = "A.TXT"}});
  const struct {
    std::size_t stub;
    // The edges tell that a stub is accepted from 14000 bytes up to, but not including, 16000.
    bool found;
  } cases[] = {{13999, false}, {14000, true}, {15999, true}, {16000, false}};
  for (const auto& c : cases) {
    ByteBuilder file;
    file.Append(ExeStub(c.stub)).Append(zip);
    CompressorObject* handler = Detect(file.bytes());
    EXPECT_EQ(handler != nullptr, c.found) << c.stub;
    if (handler == nullptr) continue;
    // The archive starts right behind the stub, so the header position equals the stub's length.
    EXPECT_EQ(handler->HeaderPos, c.stub);
    EXPECT_TRUE(handler->SelfExtractor);
    ASSERT_EQ(Walk(*handler).size(), 1u);
  }
}

TEST_F(ZipReaderTest, ProgramWithoutArchiveIsRefusedWithTheMarkLeftSet) {
  ZipObject zip;
  std::vector<std::uint8_t> buffer = ExeStub(kDetectBufferSize);
  EXPECT_FALSE(zip.IsThisTypeFile(buffer, 100));
  EXPECT_TRUE(zip.SelfExtractor);
  // A plain archive must start with the local header signature.
  std::vector<std::uint8_t> endRecordOnly = ByteBuilder().Text("PK\x05\x06").Zeros(18).bytes();
  // The record is 4 + 18 = 22 bytes; resize fills the rest of the detection buffer with zeros.
  endRecordOnly.resize(kDetectBufferSize);
  EXPECT_FALSE(zip.IsThisTypeFile(endRecordOnly, 22));
  // The same object still carried the mark from the first call, so this shows that detection sets
  // it anew each time.
  EXPECT_FALSE(zip.SelfExtractor);
}

TEST_F(ZipReaderTest, VersionFactsComeFromTheFirstCentralHeader) {
  // The pairs 20/10 and 10/20 show that neither the higher nor the last version wins. 0x0114 is
  // 276, so the name shows 27.6 from the whole number, while MinVersion keeps only the low byte,
  // 0x14.
  const struct {
    std::uint16_t first;
    std::uint16_t second;
    const char* name;
    int minVersion;
  } cases[] = {
      {20, 10, "PK(un)zip 2.0", 20},  {10, 20, "PK(un)zip 1.0", 10}, {10, 10, "PK(un)zip 1.0", 10},
      {9, 9, "PK(un)zip 0.9", 9},     {45, 20, "PK(un)zip 4.5", 45}, {100, 10, "PK(un)zip 10.0", 100},
      {0x0114, 0, "PK(un)zip 27.6", 0x14},
  };
  for (const auto& c : cases) {
    CompressorObject* handler = Detect(BuildZip({{.name = "A", .versionNeeded = c.first}, {.name = "B", .versionNeeded = c.second}}));
    ASSERT_NE(handler, nullptr);
    // The version facts are checked after the walk, since the first central header lies behind the
    // last entry.
    EXPECT_EQ(Walk(*handler).size(), 2u);
    EXPECT_EQ(handler->CompressorName.View(), c.name);
    EXPECT_EQ(handler->MinVersion, c.minVersion) << c.first << "/" << c.second;
  }
}

TEST_F(ZipReaderTest, AuthenticityBlockMarksEveryEntry) {
  const std::vector<ZipMember> entries = {{.name = "A"}, {.name = "B"}};
  // A block with id 7, length 2 and two bytes of body; the next one differs in its id and must
  // leave no mark.
  const auto av = ByteBuilder().U16(0x0007).U16(2).U16(0).bytes();
  const auto other = ByteBuilder().U16(0x5455).U16(1).U8(0).bytes();
  const struct {
    std::vector<std::uint8_t> extra;
    const char* mark;
  } cases[] = {{av, "-AV"}, {other, ""}, {{}, ""}};
  for (const auto& c : cases) {
    std::vector<ZipMember> marked = entries;
    marked[0].centralExtra = c.extra;  // the first central header's extra field
    CompressorObject* handler = Detect(BuildZip(marked));
    ASSERT_NE(handler, nullptr);
    // "B" has no such block of its own, yet must carry the mark, because the first central header
    // decides for the whole archive.
    for (const EntryRecord& entry : Walk(*handler)) EXPECT_EQ(entry.SecurityMark.View(), c.mark);
  }
}

TEST_F(ZipReaderTest, MethodNames) {
  // The texts are padded to ten characters, the width of the listing's column. Numbers without a
  // name, up to 1000, which does not fit into a byte, give "Unknown".
  const struct {
    std::uint16_t method;
    const char* text;
  } cases[] = {{0, "Stored    "},  {1, "Shrunk    "},  {2, "Reduced 1 "}, {5, "Reduced 4 "},
               {6, "Imploded  "},  {7, "Tokenized "},  {8, "DeflateN  "}, {9, "Deflate64 "},
               {10, "Unknown   "}, {12, "BZip2     "}, {14, "LZMA      "}, {93, "Zstandard "},
               {95, "XZ        "}, {98, "PPMd      "}, {99, "Unknown   "}, {1000, "Unknown   "}};
  std::vector<ZipMember> entries;
  for (const auto& c : cases) entries.push_back({.name = "F", .method = c.method});
  CompressorObject* handler = Detect(BuildZip(entries));
  ASSERT_NE(handler, nullptr);
  const std::vector<EntryRecord> listed = Walk(*handler);
  // Entries are compared with cases by index, so the counts must match before the loop.
  ASSERT_EQ(listed.size(), std::size(cases));
  for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i].Method.View(), cases[i].text);
}

TEST_F(ZipReaderTest, EntryFieldsNamesAndPaths) {
  const std::string longName(300, 'n');
  CompressorObject* handler = Detect(BuildZip({{.name = "README.TXT", .crc = 0x0000ABCD, .data = "hello"},
                                               {.name = "DOCS/A.TXT"},
                                               {.name = longName}}));
  ASSERT_NE(handler, nullptr);
  const std::vector<EntryRecord> listed = Walk(*handler);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].Name.View(), "README.TXT");
  EXPECT_EQ(listed[0].OriginalSize, 5u);
  EXPECT_EQ(listed[0].CompressedSize, 5u);
  EXPECT_EQ(listed[0].CRC.View(), "0000ABCD");
  EXPECT_EQ(listed[0].DateTime.View(), "14:00:00 01-Jan-2001");
  // The 300-character name is cut to its first 127 characters.
  EXPECT_EQ(listed[2].Name.View(), std::string(127, 'n'));
}

TEST_F(ZipReaderTest, DamagedArchivesEndQuietly) {
  const std::vector<std::uint8_t> zip = BuildZip({{.name = "FIRST.TXT"}, {.name = "SECOND-LONGER-NAME.TXT"}});
  // The first entry takes 30 bytes of fixed header, 9 of name and 3 of default data, so the second
  // header is at 42. The cut below at 42 + 48 = 90 keeps 18 of the second name's 22 characters.
  const std::size_t secondHeader = 30 + 9 + 3;
  // Cut inside the second entry's name (whose first 16 bytes are still
  // there): only the first is listed, and the version facts stay unknown.
  std::vector<std::uint8_t> cut(zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(secondHeader + 46 + 2));
  CompressorObject* handler = Detect(cut);
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(Walk(*handler).size(), 1u);
  EXPECT_EQ(handler->MinVersion, 0);
  EXPECT_EQ(handler->CompressorName.View(), "PK(un)zip");
  // A huge compressed size steps far past the end: the walk ends there.
  std::vector<std::uint8_t> huge = zip;
  ByteBuilder patch;
  // Offset 18 is the compressed size in the first local header. The entry is still listed with the
  // size it claims; only the step behind it fails.
  patch.Append(huge).PatchU32(18, 0xFFFFFFFF);
  handler = Detect(patch.bytes());
  ASSERT_NE(handler, nullptr);
  const std::vector<EntryRecord> listed = Walk(*handler);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].CompressedSize, 0xFFFFFFFFu);
  // An unknown kind behind the first entry ends the walk.
  ByteBuilder unknown;
  // The two bytes after "PK" tell the kind of header, so "PK" itself stays in place.
  unknown.Append(zip).PatchU16(secondHeader + 2, 0x0909);
  handler = Detect(unknown.bytes());
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(Walk(*handler).size(), 1u);
}

}  // namespace

namespace {

TEST(ZipTerminalSafety, ControlBytesInNamesShowAsGlyphs) {
  TempDir dir;
  // The name holds escape, bell, backspace and carriage return, which would act on a terminal if
  // printed raw.
  WriteFileBytes(dir.File("EVIL.ZIP"), BuildZip({{.name = "\x1B[2J\x07\x08\x0D.T"}}));
  const std::string output = RunExecutable(VELQUIST_EXE, {dir.File("EVIL.ZIP")}).output;
  EXPECT_NE(output.find("    ←[2J•◘♪.T    \n"), std::string::npos) << output;
  // The glyphs are UTF-8 bytes from 0x80 up, negative where char is signed, so the cast is needed
  // before comparing with 0x20.
  for (const char c : output) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}

}  // namespace
