// SPDX-License-Identifier: BSD-2-Clause
// Archives inside archives in the catalogue: which members are looked
// into, the chain of steps their records carry, the depth and size limits,
// and an error record for each bad member while the walk goes on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/bytes.hpp"
#include "support/peer_tools.hpp"
#include "support/support.hpp"
#include "support/zip_builder.hpp"
#include "taloris/catalog.hpp"
#include "taloris/lister.hpp"

namespace {

using taloris::catalog::Nested;
using taloris::catalog::Options;
using taloris::catalog::RecordType;
using testing_support::DataPath;

// A record as a line: its type, its chain of steps ("ZIP:MID.ZIP/..."),
// and its entry's listing line, archive kind or reason.
struct Line {
  // The callback that fills a Line sets text by type: an Archive gets its kind's name, an Entry
  // its listing line, an Error or Unopened its message, and a File keeps it empty.
  RecordType type;
  std::string inside;
  std::string text;
};

// Steps are joined from the outermost inwards, so an archive two levels down reads
// "ZIP:MID.ZIP/ZIP:INNER.ARJ". A record with no steps gives the empty string.
std::string Chain(const taloris::catalog::Record& record) {
  std::string chain;
  for (const auto& step : record.inside) {
    if (!chain.empty()) chain += '/';
    chain += step.kind + ":" + step.name;
  }
  return chain;
}

// The records of one walk in the order they were reported, with the summary the walk returned.
struct Catalogue {
  std::vector<Line> lines;
  taloris::catalog::FileSummary summary;

  // The chain must match in full: entries of "ZIP:MID.ZIP/ZIP:INNER.ARJ" are not counted under
  // "ZIP:MID.ZIP". The order of the walk is kept, since callers compare the result with a whole
  // listing, element by element.
  std::vector<std::string> EntriesInside(const std::string& chain) const {
    std::vector<std::string> entries;
    for (const Line& line : lines) {
      if (line.type == RecordType::Entry && line.inside == chain) entries.push_back(line.text);
    }
    return entries;
  }
  std::vector<Line> Of(RecordType type) const {
    std::vector<Line> found;
    for (const Line& line : lines) {
      if (line.type == type) found.push_back(line);
    }
    return found;
  }
};

Catalogue CatalogueOf(const std::string& path, Options options = {}) {
  options.listing_lines = true;
  taloris::Lister lister(options.profile, {.listing_lines = true});
  Catalogue result;
  result.summary = taloris::catalog::CatalogPath(lister, path, options, [&](const taloris::catalog::Record& record) {
    Line line{record.type, Chain(record), {}};
    switch (record.type) {
      case RecordType::Archive: line.text = std::string(taloris::KindName(record.facts->kind)); break;
      case RecordType::Entry: line.text = record.entry->listing_line; break;
      case RecordType::File: break;
      case RecordType::Error:
      case RecordType::Unopened: line.text = record.error->message; break;
      case RecordType::Volume: return;  // the image tests look at volumes
    }
    result.lines.push_back(line);
  });
  return result;
}

std::vector<std::string> ListingOf(const std::string& path) {
  taloris::Lister lister(taloris::BuildProfile::Dos, {.listing_lines = true});
  taloris::OpenResult opened = lister.Open(path);
  std::vector<std::string> lines;
  // A failed open gives an empty list, not a test failure. Callers assert that the list is not
  // empty, or two empty lists would pass as equal.
  if (!opened) return lines;
  for (const taloris::Entry& entry : *opened) lines.push_back(entry.listing_line);
  return lines;
}

// Every archive member of the fixtures, catalogued where it lies, has the
// entries of the same member extracted by unzip and listed as a file.
TEST(NestedCatalog, MembersListAsThePeerExtractedFiles) {
  SKIP_UNLESS_TOOL("unzip");
  testing_support::TempDir dir;
  struct Case {
    const char* fixture;
    std::vector<std::string> members;  // unzip's path of each, in turn
  };
  const Case cases[] = {
      {"nested/kinds.zip", {"INNER.ZIP", "INNER.ARJ", "INNER.LZH", "INNER.ARC"}},
      {"nested/stored.zip", {"INNER.ZIP"}},
  };
  for (const Case& c : cases) {
    const Catalogue catalogue = CatalogueOf(DataPath(c.fixture));
    EXPECT_FALSE(catalogue.summary.failed) << c.fixture;
    // The host archive has a record as well, hence the one more: 4 + 1 = 5 for kinds.zip and 1 + 1
    // = 2 for stored.zip.
    EXPECT_EQ(catalogue.Of(RecordType::Archive).size(), c.members.size() + 1) << c.fixture;
    for (const std::string& member : c.members) {
      // Both fixtures hold an INNER.ZIP and share this directory. The shell's redirection
      // truncates the file, so the second extraction replaces the first before it is listed.
      const std::string extracted = dir.File(member);
      ASSERT_EQ(testing_support::RunShell("unzip -p '" + DataPath(c.fixture) + "' " + member + " > " + extracted).exitCode,
                0);
      const std::vector<std::string> expected = ListingOf(extracted);
      ASSERT_FALSE(expected.empty()) << member;
      EXPECT_EQ(catalogue.EntriesInside("ZIP:" + member), expected) << c.fixture << " " << member;
    }
  }
}

// One archive of each of the ten kinds (the samples), packed by zip -9
// into one ZIP: every member is looked into by its name and lists as the
// sample itself does, whether zip deflated it or kept it stored.
TEST(NestedCatalog, EachKindInsideAZipListsAsItself) {
  SKIP_UNLESS_TOOL("zip");
  const testing_support::TempDir dir;
  const std::vector<std::string> samples = {"DEMO.ZIP", "DEMO.LZH", "DEMO.ARJ", "DEMO.SQZ", "DEMO.ARC",
                                            "DEMO.HYP", "DEMO.DWC", "DEMO.MD",  "DEMO.ZOO", "DEMO.RAR"};
  std::string files;
  for (const std::string& sample : samples) files += " '" + testing_support::SamplePath(sample) + "'";
  const std::string all = dir.File("ALL.ZIP");
  // The -j drops the directories of the samples' paths. Without it the members' names, and so the
  // chains looked up below, would hold more than "DEMO.ZIP" and the like.
  ASSERT_EQ(testing_support::RunShell("zip -q -X -j -9 '" + all + "'" + files).exitCode, 0);
  const Catalogue catalogue = CatalogueOf(all);
  EXPECT_FALSE(catalogue.summary.failed);
  EXPECT_EQ(catalogue.Of(RecordType::Archive).size(), samples.size() + 1);
  for (const std::string& sample : samples) {
    const std::vector<std::string> expected = ListingOf(testing_support::SamplePath(sample));
    ASSERT_FALSE(expected.empty()) << sample;
    EXPECT_EQ(catalogue.EntriesInside("ZIP:" + sample), expected) << sample;
  }
}

// Three settings are tried on fixtures whose contents are known: no nesting, every member tried,
// and a depth limit that cuts a chain of two steps after its first.
TEST(NestedCatalog, ChoiceOfMembersAndDepth) {
  const std::string kinds = DataPath("nested/kinds.zip");
  const std::string depth3 = DataPath("nested/depth3.zip");
  Options none;
  none.nested = Nested::Off;
  // With nesting off the host's own record is the one that remains.
  EXPECT_EQ(CatalogueOf(kinds, none).Of(RecordType::Archive).size(), 1u);

  // NUMBERS.TXT is tried too, and is no archive: no record of its own.
  Options all;
  all.nested = Nested::All;
  const Catalogue everything = CatalogueOf(kinds, all);
  // The host and its four INNER members make five, as under the default choice. Trying the text
  // file must add neither an archive nor an error, or every plain file would mark a catalogue as
  // failed.
  EXPECT_EQ(everything.Of(RecordType::Archive).size(), 5u);
  EXPECT_TRUE(everything.Of(RecordType::Error).empty());

  const Catalogue deep = CatalogueOf(depth3);
  // The default depth reaches the second step: MID.ZIP is the first, and INNER.ARJ inside it is
  // the second.
  EXPECT_EQ(deep.EntriesInside("ZIP:MID.ZIP/ZIP:INNER.ARJ").size(), 2u);
  EXPECT_FALSE(deep.summary.failed);

  Options shallow;
  // Depth counts the steps below the host file. MID.ZIP at depth 1 is still opened, while
  // INNER.ARJ would be depth 2 and gets an error record in place of its entries.
  shallow.max_depth = 1;
  const Catalogue cut = CatalogueOf(depth3, shallow);
  ASSERT_EQ(cut.Of(RecordType::Error).size(), 1u);
  // The error carries the chain of the member that was refused, not of the archive that holds it,
  // so a reader can tell which one was left out.
  EXPECT_EQ(cut.Of(RecordType::Error)[0].inside, "ZIP:MID.ZIP/ZIP:INNER.ARJ");
  EXPECT_NE(cut.Of(RecordType::Error)[0].text.find("deeper than the limit of 1"), std::string::npos);
  EXPECT_TRUE(cut.summary.failed);
  EXPECT_EQ(cut.EntriesInside("ZIP:MID.ZIP").size(), 1u) << "the level within the limit is listed";
}

// A ZIP of a member of kinds.zip as it is, under another name and method.
testing_support::ZipMember Member(const std::string& name, std::uint16_t method, std::string data,
                                  std::uint32_t crc, std::uint64_t originalSize) {
  // Nothing is computed or compared here, so a test can state a CRC or size that does not fit the
  // data. For method 8 the data must already be a raw deflate stream. The packed size is not set,
  // and a test that needs a false one sets it afterwards.
  testing_support::ZipMember member;
  member.name = name;
  member.method = method;
  member.data = std::move(data);
  member.crc = crc;
  member.originalSize = originalSize;
  return member;
}

// The raw deflate stream of INNER.ARJ in kinds.zip and its facts.
struct Deflated {
  // The data is still packed, while crc and size describe what it unpacks to. That lets a test put
  // the same stream into a new ZIP without a compressor.
  std::string data;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

// Walks the local headers from the start of the file, which needs the packed sizes to stand in
// them. If the name is not found the result has no data and size 0, which the check for 261 bytes
// in the error test catches.
Deflated InnerArjOfKinds() {
  const std::vector<std::uint8_t> zip = testing_support::ReadFileBytes(DataPath("nested/kinds.zip"));
  const taloris::Bytes bytes(zip);
  // The length is tested first so that the fixed 30 bytes can be read. The number is the signature
  // of a local header; the central directory begins with another one, which ends the loop.
  for (std::size_t at = 0; at + 30 <= zip.size() && taloris::Le32(bytes, at) == 0x04034B50;) {
    const std::uint16_t nameLength = taloris::Le16(bytes, at + 26);
    const std::string name(reinterpret_cast<const char*>(zip.data() + at + 30), nameLength);
    // The name follows the 30 fixed bytes and the extra field follows the name. A 9-byte name with
    // no extra field would put the data of a header at 0 at offset 39.
    const std::size_t data = at + 30 + nameLength + taloris::Le16(bytes, at + 28);
    const std::uint32_t packed = taloris::Le32(bytes, at + 18);
    if (name == "INNER.ARJ") {
      return {std::string(reinterpret_cast<const char*>(zip.data() + data), packed), taloris::Le32(bytes, at + 14),
              taloris::Le32(bytes, at + 22)};
    }
    // The next local header begins right after the packed data.
    at = data + packed;
  }
  return {};
}

TEST(NestedCatalog, EachBadMemberGetsAnErrorRecordAndTheWalkGoesOn) {
  const Deflated arj = InnerArjOfKinds();
  ASSERT_EQ(arj.size, 261u) << "INNER.ARJ as unzip -v shows it";
  std::string damaged = arj.data;
  // The low three bits of 0x07 are all set: the first marks the final block, the other two give
  // type 3, which deflate reserves.
  damaged[0] = '\x07';  // a block of the reserved type
  struct Case {
    const char* what;
    testing_support::ZipMember member;
    std::uint64_t limit;
    const char* reason;
  };
  // Each row differs from a good member in one respect. The limit stays at 1 MiB where another
  // fault is wanted, so that the size check does not answer first: the bomb states 100 bytes and
  // unpacks to 261, far below the limit. The row for the limit states 5000 against 1000.
  const Case cases[] = {
      {"CRC mismatch", Member("BAD.ARJ", 8, arj.data, arj.crc ^ 0x80, arj.size), 1 << 20, "CRC-32 mismatch"},
      {"inflate error", Member("BAD.ARJ", 8, damaged, arj.crc, arj.size), 1 << 20, "invalid block type"},
      {"over the size limit", Member("BAD.ARJ", 8, arj.data, arj.crc, 5000), 1000, "over the limit of 1000"},
      {"a bomb: more than stated", Member("BAD.ARJ", 8, arj.data, arj.crc, 100), 1 << 20, "past its stated size"},
      {"stored data past the end", Member("BAD.ARJ", 0, "", arj.crc, 1 << 20), 1 << 20, "past the end"},
  };
  testing_support::TempDir dir;
  for (const Case& c : cases) {
    testing_support::ZipMember bad = c.member;
    // The stored row has no data at all, so its packed size is made to claim 1 MiB, far beyond the
    // end of this small file.
    if (bad.method == 0) bad.compressedSize = 1 << 20;
    const std::string path = dir.File("bad.zip");
    // The bad member comes first, so that entries found in GOOD.ARJ show the walk went past it.
    testing_support::WriteFileBytes(
        path, testing_support::BuildZip({bad, Member("GOOD.ARJ", 8, arj.data, arj.crc, arj.size)}));
    Options options;
    options.max_member_size = c.limit;
    const Catalogue catalogue = CatalogueOf(path, options);
    const std::vector<Line> errors = catalogue.Of(RecordType::Error);
    ASSERT_EQ(errors.size(), 1u) << c.what;
    EXPECT_EQ(errors[0].inside, "ZIP:BAD.ARJ") << c.what;
    EXPECT_NE(errors[0].text.find(c.reason), std::string::npos) << c.what << ": " << errors[0].text;
    EXPECT_TRUE(catalogue.summary.failed) << c.what;
    // The stored row is left out because the 1 MiB it claims covers GOOD.ARJ as well. The other
    // rows keep their true packed extent.
    if (bad.method != 0) {
      EXPECT_EQ(catalogue.EntriesInside("ZIP:GOOD.ARJ").size(), 2u) << c.what << ": the next member";
    }
  }
}

TEST(NestedCatalog, AMemberOfAnotherMethodIsNamedUnopened) {
  const Deflated arj = InnerArjOfKinds();
  testing_support::TempDir dir;
  const std::string path = dir.File("deflate64.zip");
  // Method 9 (deflate64): no decoder here.
  testing_support::WriteFileBytes(path, testing_support::BuildZip({Member("OLD.ARJ", 9, arj.data, arj.crc, arj.size)}));
  const Catalogue catalogue = CatalogueOf(path);
  const std::vector<Line> unopened = catalogue.Of(RecordType::Unopened);
  ASSERT_EQ(unopened.size(), 1u);
  EXPECT_EQ(unopened[0].inside, "ZIP:OLD.ARJ");
  EXPECT_NE(unopened[0].text.find("Deflate64"), std::string::npos) << unopened[0].text;
  EXPECT_FALSE(catalogue.summary.failed);
}

// A ZIP self-extractor (a program whose ZIP starts inside the window of
// 14000 to 16000 bytes) stored as SETUP.EXE in a ZIP.
TEST(NestedCatalog, ASelfExtractorInsideIsFoundOnlyUnderAll) {
  // The inner ZIP follows 15000 bytes of stub, in the middle of the window, so it does not start
  // at offset 0 of the member.
  const testing_support::ZipLayout sfx = testing_support::LayOutZip(
      {{.name = "README.TXT", .data = "hello"}}, {.stubSize = 15000, .offsetBase = 0});
  testing_support::TempDir dir;
  const std::string path = dir.File("holder.zip");
  testing_support::WriteFileBytes(
      path, testing_support::BuildZip({Member("SETUP.EXE", 0, std::string(sfx.bytes.begin(), sfx.bytes.end()), 0,
                                              sfx.bytes.size())}));
  // By default members are chosen by name, and .EXE is not among the extensions, so the program is
  // not looked into.
  EXPECT_TRUE(CatalogueOf(path).EntriesInside("ZIP:SETUP.EXE").empty());
  Options all;
  all.nested = Nested::All;
  const Catalogue catalogue = CatalogueOf(path, all);
  ASSERT_EQ(catalogue.EntriesInside("ZIP:SETUP.EXE").size(), 1u);
  EXPECT_NE(catalogue.EntriesInside("ZIP:SETUP.EXE")[0].find("README.TXT"), std::string::npos)
      << catalogue.EntriesInside("ZIP:SETUP.EXE")[0];
}

// The run's count of archives is of archive records: those inside archives
// and images count, the image itself does not.
TEST(NestedCatalog, TheRunCountsArchivesInsideArchivesAndImages) {
  SKIP_UNLESS_TOOL("genisoimage");
  using testing_support::ZipMember;
  const std::vector<std::uint8_t> inner = testing_support::BuildZip({ZipMember{.name = "A.TXT", .data = "a"}});
  const std::string innerBytes(inner.begin(), inner.end());
  testing_support::TempDir dir;
  ASSERT_EQ(testing_support::RunShell("mkdir " + dir.File("tree") + " " + dir.File("in")).exitCode, 0);
  for (const char* name : {"tree/ONE.ZIP", "tree/TWO.ZIP", "tree/THREE.ZIP"}) {
    testing_support::WriteFileBytes(dir.File(name), inner);
  }
  ASSERT_EQ(testing_support::RunShell("genisoimage -quiet -o " + dir.File("in/cd.iso") + " " + dir.File("tree")).exitCode,
            0);
  testing_support::WriteFileBytes(
      dir.File("in/outer.zip"),
      testing_support::BuildZip({ZipMember{.name = "INNER.ZIP", .data = innerBytes},
                                 ZipMember{.name = "B.TXT", .data = "b"}}));
  Options options;
  options.progress = true;
  const taloris::catalog::RunSummary summary =
      taloris::catalog::Run({dir.File("in")}, options, [](const taloris::catalog::Record&) { return true; });
  EXPECT_EQ(summary.files, 2u);
  EXPECT_EQ(summary.archives, 5u);  // three in the image, the outer ZIP and the one in it
  EXPECT_EQ(summary.entries, 6u);
}

}  // namespace
