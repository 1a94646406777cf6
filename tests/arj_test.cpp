// SPDX-License-Identifier: BSD-2-Clause
// The ARJ reader on hand-made archives: detection limits, self-extractor
// windows, the main header's facts, the fields of an entry, and how
// extended headers and long names are read.
#include <gtest/gtest.h>

#include "arj_support.hpp"
#include "archive/format.hpp"
#include "support/peer_tools.hpp"

using namespace arj_testing;
using testing_support::ReaderWalk;
using testing_support::ByteBuilder;
using testing_support::CorpusPath;
using testing_support::ReadFileBytes;
using testing_support::ExeStub;

namespace {

// The head of a file as detection hands it over: zero behind the bytes.
std::vector<std::uint8_t> Head(const std::vector<std::uint8_t>& bytes) { return testing_support::HeadOf(bytes).bytes; }

struct Detection {
  bool accepted;
  bool selfExtractor;
  std::uint64_t headerPos;
};

Detection Detect(const std::vector<std::uint8_t>& bytes) {
  taloris::ArjObject arj;
  const std::vector<std::uint8_t> head = Head(bytes);
  const bool accepted = arj.IsThisTypeFile(taloris::Bytes(head), static_cast<std::uint32_t>(bytes.size()));
  return {accepted, arj.SelfExtractor, arj.HeaderPos};
}

// The first 5 bytes of a header: id, BasicHeaderSize, FirstHeaderSize.
std::vector<std::uint8_t> HeaderStart(std::uint32_t basicSize, std::uint32_t firstSize) {
  return ByteBuilder().U8(0x60).U8(0xEA).U16(basicSize).U8(firstSize).bytes();
}

// A file that is an "MZ" stub with header starts at the given offsets.
std::vector<std::uint8_t> StubWithHeaders(std::size_t size,
                                          const std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>>& at) {
  std::vector<std::uint8_t> file = ExeStub(size);
  for (const auto& [offset, header] : at) std::copy(header.begin(), header.end(), file.begin() + offset);
  return file;
}

TEST(ArjDetection, HeaderTestLimits) {
  struct Case {
    std::uint32_t basicSize;
    std::uint32_t firstSize;
    bool accepted;
  };
  const Case cases[] = {
      {285, 30, true},   // name and comment of 255 bytes
      {286, 30, false},  // 256 bytes
      {255, 0, true},
      {256, 0, false},
      {510, 255, true},  // the largest header that can pass
      {511, 255, false},
      {30, 30, true},
      {29, 30, false},  // first part longer than the header: the difference wraps
      {0, 0, true},
      // The size limit: 2899 is below it and 2900 is not, but FirstHeaderSize
      // is one byte, so any size from 511 up already fails the name rule.
      {2899, 255, false},
      {2900, 255, false},
  };
  for (const Case& c : cases) {
    const Detection d = Detect(HeaderStart(c.basicSize, c.firstSize));
    EXPECT_EQ(d.accepted, c.accepted) << c.basicSize << "/" << c.firstSize;
    EXPECT_FALSE(d.selfExtractor);
    EXPECT_EQ(d.headerPos, 0u);
  }
}

// Every size and first-part size against the two rules, stated apart.
TEST(ArjDetection, HeaderTestSweep) {
  std::vector<std::uint8_t> head = Head(HeaderStart(0, 0));
  taloris::ArjObject arj;
  for (std::uint32_t basicSize = 0; basicSize <= 3000; ++basicSize) {
    for (std::uint32_t firstSize = 0; firstSize <= 255; firstSize += 5) {
      head[2] = static_cast<std::uint8_t>(basicSize & 0xFF);
      head[3] = static_cast<std::uint8_t>(basicSize >> 8);
      head[4] = static_cast<std::uint8_t>(firstSize);
      const bool sizeRule = basicSize < 2900;
      const bool nameRule = basicSize >= firstSize && basicSize - firstSize < 256;
      ASSERT_EQ(arj.IsThisTypeFile(taloris::Bytes(head), 5), sizeRule && nameRule)
          << basicSize << "/" << firstSize;
    }
  }
}

TEST(ArjDetection, WrongIdOrPlainMzIsRefused) {
  EXPECT_FALSE(Detect(ByteBuilder().U8(0xEA).U8(0x60).U16(40).U8(30).bytes()).accepted);
  const Detection stubOnly = Detect(ExeStub(20000));
  EXPECT_FALSE(stubOnly.accepted);
  EXPECT_TRUE(stubOnly.selfExtractor);
}

// A valid header start alone in a 20000-byte stub; windows [6000, 6300),
// [14000, 15000), [10950, 17000).
TEST(ArjSelfExtractor, WindowEdges) {
  struct Case {
    std::size_t offset;
    bool found;
  };
  const Case cases[] = {
      {5999, false}, {6000, true},  {6299, true},  {6300, false}, {10949, false}, {10950, true},
      {13999, true}, {14000, true}, {14999, true}, {15000, true}, {16999, true},  {17000, false},
  };
  for (const Case& c : cases) {
    const Detection d = Detect(StubWithHeaders(20000, {{c.offset, HeaderStart(40, 30)}}));
    EXPECT_EQ(d.accepted, c.found) << c.offset;
    EXPECT_TRUE(d.selfExtractor) << c.offset;
    EXPECT_EQ(d.headerPos, c.found ? c.offset : 0u) << c.offset;
  }
}

// A real archive behind stubs at and just outside each window edge. Just
// outside, the main header is missed but the local header behind it may
// lie in a window: then that header is taken for the main header, and the
// walk finds no entry behind it.
TEST(ArjSelfExtractor, RealArchiveAtWindowEdges) {
  SKIP_UNLESS_CORPUS("corpus");
  const std::vector<std::uint8_t> archive = ReadFileBytes(CorpusPath("arj/corkami_mini_arj.arj"));
  const std::size_t firstLocal = LocalHeaderStarts(archive).at(0);
  ASSERT_EQ(firstLocal, 53u);  // 4 + BasicHeaderSize 43 + 6
  const std::size_t kRefused = 0;
  struct Case {
    std::size_t stub;
    std::size_t headerPos;  // kRefused: not accepted
  };
  const Case cases[] = {
      {5999, 5999 + firstLocal},   {6000, 6000},   {6299, 6299},   {6300, kRefused},
      {10949, 10949 + firstLocal}, {10950, 10950}, {13999, 13999 + firstLocal},
      {14000, 14000},              {14999, 14999}, {15000, 15000}, {16999, 16999},
      {17000, kRefused},
  };
  for (const Case& c : cases) {
    const ReaderWalk listing = ListArj(Concat(ExeStub(c.stub), archive));
    EXPECT_TRUE(listing.selfExtractor);
    EXPECT_EQ(listing.accepted, c.headerPos != kRefused) << c.stub;
    if (!listing.accepted) continue;
    EXPECT_EQ(listing.firstHeader, c.headerPos) << c.stub;
    const bool atMain = c.headerPos == c.stub;
    ASSERT_EQ(listing.entries.size(), atMain ? 1u : 0u) << c.stub;
    if (atMain) {
      EXPECT_EQ(listing.entries[0].Name.View(), "arj.txt");
    }
  }
}

TEST(ArjSelfExtractor, WindowOrder) {
  struct Case {
    std::size_t first;
    std::size_t second;
    std::size_t winner;
  };
  const Case cases[] = {
      {12000, 14500, 14500},  // [14000, 15000) is searched before [10950, 17000)
      {6100, 14500, 6100},    // [6000, 6300) comes first
      {11000, 16000, 11000},  // both only in the last window: the lower one
      {14100, 14900, 14100},
  };
  for (const Case& c : cases) {
    const Detection d =
        Detect(StubWithHeaders(20000, {{c.first, HeaderStart(40, 30)}, {c.second, HeaderStart(40, 30)}}));
    EXPECT_TRUE(d.accepted);
    EXPECT_EQ(d.headerPos, c.winner) << c.first << " " << c.second;
  }
}

// Only the first match is tried; a valid header behind it does not help.
TEST(ArjSelfExtractor, FailedFirstMatchRefuses) {
  const auto bad = HeaderStart(2900, 30);
  const auto good = HeaderStart(40, 30);
  EXPECT_FALSE(Detect(StubWithHeaders(20000, {{6100, bad}, {6200, good}})).accepted);
  EXPECT_FALSE(Detect(StubWithHeaders(20000, {{6100, bad}, {14000, good}})).accepted);
  EXPECT_FALSE(Detect(StubWithHeaders(20000, {{14500, bad}, {12000, good}})).accepted);
  // A bare id that fails the test: the first match is what counts.
  EXPECT_FALSE(Detect(StubWithHeaders(20000, {{14000, {0x60, 0xEA, 0xFF, 0xFF}}, {14100, good}})).accepted);
  const Detection refused = Detect(StubWithHeaders(20000, {{6100, bad}}));
  EXPECT_TRUE(refused.selfExtractor);
  EXPECT_EQ(refused.headerPos, 0u);
}

// A signature split by the window end still matches: only its first byte
// must lie inside.
TEST(ArjSelfExtractor, SignatureMayReachPastWindowEnd) {
  const Detection d = Detect(StubWithHeaders(20000, {{6299, HeaderStart(40, 30)}}));
  EXPECT_TRUE(d.accepted);
  EXPECT_EQ(d.headerPos, 6299u);
}

TEST(ArjMainHeader, SecurityEnvelopeAndVersion) {
  struct Case {
    std::uint8_t mainFlags;
    std::uint8_t localFlags;
    bool secured;
  };
  const Case cases[] = {
      {0x00, 0x00, false}, {0x02, 0x00, true},  {0x40, 0x00, true},  {0x42, 0x00, true},
      {0x10, 0x00, false}, {0x01, 0x00, false}, {0x00, 0x42, false}, {0xBD, 0x00, false},
  };
  for (const Case& c : cases) {
    HeaderSpec entry;
    entry.flags = c.localFlags;
    const ReaderWalk listing = ListArj(MakeArchive(MainHeader(c.mainFlags, 3), {entry, entry}));
    ASSERT_EQ(listing.entries.size(), 2u);
    EXPECT_EQ(listing.scan.securityEnvelope, c.secured) << int(c.mainFlags);
    EXPECT_EQ(listing.scan.minVersion, 3);
    for (const auto& e : listing.entries) EXPECT_EQ(e.SecurityMark.View(), c.secured ? "-SE" : "");
  }
}

// The scan reads the main header and the first local header only; while
// listing, every local header after the first raises the version.
TEST(ArjMainHeader, MinVersionRule) {
  struct Case {
    std::uint8_t main;
    std::vector<std::uint8_t> locals;
    std::uint8_t afterScan;
    std::uint8_t afterWalk;
  };
  const Case cases[] = {
      {1, {9, 5}, 1, 5},      // the first local header is not looked at
      {1, {2, 3, 2}, 1, 3},
      {6, {1, 2}, 6, 6},      // never lowered
      {2, {2, 200}, 2, 200},  // unsigned compare
      {0, {}, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<HeaderSpec> entries;
    for (const std::uint8_t version : c.locals) {
      HeaderSpec entry;
      entry.extractVersion = version;
      entries.push_back(entry);
    }
    const ReaderWalk listing = ListArj(MakeArchive(MainHeader(0, c.main), entries));
    EXPECT_EQ(listing.entries.size(), c.locals.size());
    EXPECT_EQ(listing.scan.minVersion, c.afterScan) << int(c.main);
    EXPECT_EQ(listing.end.minVersion, c.afterWalk) << int(c.main);
  }
}

TEST(ArjMainHeader, NoEntriesStillGivesVersionAndSecurity) {
  const ReaderWalk listing = ListArj(MakeArchive(MainHeader(0x40, 4), {}));
  EXPECT_TRUE(listing.accepted);
  EXPECT_TRUE(listing.entries.empty());
  EXPECT_EQ(listing.scan.minVersion, 4);
  EXPECT_TRUE(listing.scan.securityEnvelope);
}

TEST(ArjEntry, Fields) {
  HeaderSpec entry;
  entry.name = "DOCS\\READ.ME";
  entry.method = 3;
  entry.dateTime = (std::uint32_t{(1996 - 1980) << 9 | 1 << 5 | 1} << 16) | (12 << 11 | 34 << 5 | 56 / 2);
  entry.packedSize = 1234;
  entry.origSize = 0xFFFFFFFF;
  entry.crc = 0x0A0B0C0D;
  const ReaderWalk listing = ListArj(MakeArchive(MainHeader(), {entry}));
  ASSERT_EQ(listing.entries.size(), 1u);
  const taloris::EntryRecord& e = listing.entries[0];
  EXPECT_EQ(e.Name.View(), "DOCS\\READ.ME");
  EXPECT_EQ(e.OriginalSize, 0xFFFFFFFFu);
  EXPECT_EQ(e.CompressedSize, 1234u);
  EXPECT_EQ(e.Method.View(), "ARJ 3     ");
  EXPECT_EQ(e.CRC.View(), "0A0B0C0D");
  EXPECT_EQ(e.DateTime.View(), "12:34:56 01-Jan-1996");
  EXPECT_EQ(e.SecurityMark.View(), "");
}

TEST(ArjEntry, MethodTable) {
  const std::pair<std::uint8_t, std::string_view> rows[] = {
      {0, "Stored    "}, {1, "ARJ 1     "}, {2, "ARJ 2     "}, {3, "ARJ 3     "},
      {4, "ARJ 4     "}, {5, "Unknown   "}, {9, "Unknown   "}, {255, "Unknown   "},
  };
  for (const auto& [method, text] : rows) {
    HeaderSpec entry;
    entry.method = method;
    const ReaderWalk listing = ListArj(MakeArchive(MainHeader(), {entry}));
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].Method.View(), text) << int(method);
  }
}

// Unix hosts store a Unix time stamp (shown in local time; tests run in
// UTC); every other host a DOS date-time.
TEST(ArjEntry, HostDecidesTheTimeStamp) {
  constexpr std::uint32_t kUnixStamp = 981173106;  // 2001-02-03 04:05:06 UTC
  // The same 32 bits as a DOS date-time: date 0x3A7B (2009, month 3, day
  // 27), time 0x8372 (16:27, 18 x 2 seconds).
  constexpr std::string_view kUnixStampAsDos = "16:27:36 27-Mar-2009";
  struct Case {
    std::uint8_t host;
    std::uint32_t stamp;
    std::string_view text;
  };
  const Case cases[] = {
      {2, kUnixStamp, "04:05:06 03-Feb-2001"},
      {2, 0, "00:00:00 01-Jan-1970"},
      {0, kUnixStamp, kUnixStampAsDos},
      {11, kUnixStamp, kUnixStampAsDos},
      {3, kUnixStamp, kUnixStampAsDos},
      {0, 0, "00:00:00 00-\?\?\?-1980"},
  };
  for (const Case& c : cases) {
    HeaderSpec entry;
    entry.hostOS = c.host;
    entry.dateTime = c.stamp;
    const ReaderWalk listing = ListArj(MakeArchive(MainHeader(), {entry}));
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].DateTime.View(), c.text) << int(c.host);
  }
}

TEST(ArjEntry, NamesAndComments) {
  struct Case {
    std::string name;
    std::string comment;
    std::string shown;
  };
  const std::string longName(200, 'N');
  const std::string longComment(300, 'c');
  const Case cases[] = {
      {"A/B.TXT", "", "A/B.TXT"},
      {"A\\B.TXT", "", "A\\B.TXT"},
      {"PLAIN.TXT", "see dir/file", "PLAIN.TXT"},
      {longName, "", longName.substr(0, 127)},
      {"X.TXT", longComment + "/", "X.TXT"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    HeaderSpec entry;
    entry.name = c.name;
    entry.comment = c.comment;
    const ReaderWalk listing = ListArj(MakeArchive(MainHeader(), {entry}));
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].Name.View(), c.shown);
  }
}

// A name and comment of more than 255 bytes are cut to the area; the walk
// still steps over the whole header.
TEST(ArjEntry, LongNameAndCommentAreCut) {
  HeaderSpec entry;
  entry.name = std::string(400, 'L');
  entry.comment = std::string(400, 'C');
  entry.packedSize = 10;
  HeaderSpec next;
  next.name = "NEXT.TXT";
  const ReaderWalk listing = ListArj(MakeArchive(MainHeader(), {entry, next}));
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(listing.entries[0].Name.View(), std::string(127, 'L'));
  EXPECT_EQ(listing.entries[1].Name.View(), "NEXT.TXT");
}

// The name follows the first part of the header, whatever its size (the
// archives in tests/data have main headers of 34 bytes and local headers
// of 46, which carry the access and creation stamps).
TEST(ArjEntry, LongerFirstPart) {
  for (const std::uint8_t firstSize : {30, 34, 46, 100}) {
    HeaderSpec entry;
    entry.firstSize = firstSize;
    entry.name = "FIRST.TXT";
    entry.packedSize = 3;
    HeaderSpec next = entry;
    next.name = "SECOND.TXT";
    HeaderSpec main = MainHeader();
    main.firstSize = firstSize;
    const ReaderWalk listing = ListArj(MakeArchive(main, {entry, next}));
    ASSERT_EQ(listing.entries.size(), 2u) << int(firstSize);
    EXPECT_EQ(listing.entries[0].Name.View(), "FIRST.TXT");
    EXPECT_EQ(listing.entries[1].Name.View(), "SECOND.TXT");
  }
}

// Extended headers (2-byte size, data, 4-byte CRC, until a size of 0) are
// stepped over, behind the main header and behind local headers.
TEST(ArjEntry, ExtendedHeadersAreSteppedOver) {
  HeaderSpec main = MainHeader();
  main.extHeaders = {12};
  HeaderSpec first;
  first.name = "ONE.TXT";
  first.packedSize = 7;
  first.extHeaders = {1, 300, 65535};
  HeaderSpec second;
  second.name = "TWO.TXT";
  second.extHeaders = {4};
  HeaderSpec third;
  third.name = "THREE.TXT";
  const ReaderWalk listing = ListArj(MakeArchive(main, {first, second, third}));
  ASSERT_EQ(listing.entries.size(), 3u);
  EXPECT_EQ(listing.entries[0].Name.View(), "ONE.TXT");
  EXPECT_EQ(listing.entries[1].Name.View(), "TWO.TXT");
  EXPECT_EQ(listing.entries[2].Name.View(), "THREE.TXT");
}

}  // namespace
