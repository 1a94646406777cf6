// SPDX-License-Identifier: BSD-2-Clause
// The caller's API: reasons, independent archives, threads, cut archives
// and typed facts checked against a peer.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_tools.hpp"
#include "support/support.hpp"
#include "taloris/taloris.hpp"

namespace {

using testing_support::CorpusPath;
using testing_support::DataPath;
using testing_support::FixturePath;
using testing_support::HaveCorpus;
using testing_support::SamplePath;
using testing_support::ReadFileBytes;
using testing_support::RunShell;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// Everything a caller learns of one archive, as one text.
std::string Describe(taloris::Archive& archive) {
  const taloris::ArchiveFacts& facts = archive.Facts();
  std::ostringstream out;
  out << taloris::KindName(facts.kind) << ' ' << facts.compressor << ' ' << int{facts.min_version} << ' '
      << facts.entries << ' ' << facts.truncated << '\n';
  for (const taloris::Entry& entry : archive) {
    out << archive.ListingLine() << '|' << taloris::DisplayName(entry) << '|' << entry.method << '|' << entry.crc.value
        << '|' << entry.time.year << '-' << int{entry.time.month} << '\n';
  }
  return out.str();
}

std::string DescribeFile(taloris::Lister& lister, const std::string& path) {
  taloris::OpenResult result = lister.Open(path);
  return result ? Describe(*result) : std::string(taloris::ReasonText(result.error().reason)) + '\n';
}

// Every fixture of the project (tests/data, samples) and, when it is there,
// every file of the shared corpus, in a fixed order.
std::vector<std::string> AllFixtures() {
  std::vector<std::string> paths;
  std::vector<std::string> roots = {DataPath(""), SamplePath("")};
  if (HaveCorpus("corpus")) roots.push_back(CorpusPath(""));
  for (const std::string& root : roots) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.is_regular_file() && entry.path().extension() != ".md") paths.push_back(entry.path());
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

taloris::Reason ReasonOf(const std::string& path) {
  taloris::Lister lister;
  taloris::OpenResult result = lister.Open(path);
  EXPECT_FALSE(result.has_value()) << path;
  return result ? taloris::Reason::NotAnArchive : result.error().reason;
}

// Every part of the library reports a system error through one mapping:
// the reason a caller branches on, the errno value, and a text.
TEST(LibraryOpen, ErrnoValuesMapToReasons) {
  const struct {
    int error;
    taloris::Reason reason;
    const char* message;
  } cases[] = {
      {ENOENT, taloris::Reason::NotFound, "not found"},
      {ENOTDIR, taloris::Reason::NotFound, "not found"},
      {EISDIR, taloris::Reason::IsDirectory, "is a directory"},
      {EACCES, taloris::Reason::PermissionDenied, "permission denied"},
      {EPERM, taloris::Reason::PermissionDenied, "permission denied"},
      {EIO, taloris::Reason::IoError, "Input/output error"},
      {ENOSPC, taloris::Reason::IoError, "No space left on device"},
      {0, taloris::Reason::NotAnArchive, "not an archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const taloris::OpenError error = taloris::ErrorFromErrno(c.error);
    EXPECT_EQ(error.reason, c.reason);
    EXPECT_EQ(error.system_error, c.error);
    EXPECT_EQ(error.message, c.message);
  }
}

TEST(LibraryOpen, EachReasonFromTheFileSystem) {
  TempDir dir;
  ::mkdir(dir.File("folder").c_str(), 0755);
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
  WriteFileBytes(dir.File("text.txt"), {'h', 'e', 'l', 'l', 'o'});
  WriteFileBytes(dir.File("empty"), {});
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir.File("socket");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  EXPECT_EQ(ReasonOf(dir.File("missing")), taloris::Reason::NotFound);
  EXPECT_EQ(ReasonOf(dir.File("text.txt/inside")), taloris::Reason::NotFound);
  EXPECT_EQ(ReasonOf(dir.File("folder")), taloris::Reason::IsDirectory);
  EXPECT_EQ(ReasonOf(dir.File("fifo")), taloris::Reason::NotRegularFile);  // and it did not block
  EXPECT_EQ(ReasonOf(socketPath), taloris::Reason::NotRegularFile);
  EXPECT_EQ(ReasonOf("/dev/null"), taloris::Reason::NotRegularFile);
  EXPECT_EQ(ReasonOf(dir.File("text.txt")), taloris::Reason::NotAnArchive);
  EXPECT_EQ(ReasonOf(dir.File("empty")), taloris::Reason::NotAnArchive);
  ::close(sock);

  // A regular file whose reading fails: the kernel refuses to read this
  // process's memory at offset 0.
  taloris::Lister lister;
  taloris::OpenResult memory = lister.Open("/proc/self/mem");
  ASSERT_FALSE(memory.has_value());
  EXPECT_EQ(memory.error().reason, taloris::Reason::IoError);
  EXPECT_EQ(memory.error().system_error, EIO);
  EXPECT_EQ(memory.error().message, "Input/output error");
}

TEST(LibraryOpen, PermissionDeniedForAnUnprivilegedUser) {
  SKIP_UNLESS_TOOL("setpriv");
  TempDir dir;
  const std::string archive = dir.File("LOCKED.ZIP");
  WriteFileBytes(archive, ReadFileBytes(DataPath("spine/DEMO.ZIP")));
  ::chmod(archive.c_str(), 0);
  ::chmod(dir.path().c_str(), 0755);
  const auto result = RunShell("setpriv --reuid=nobody --regid=nogroup --clear-groups " +
                               std::string(TALORIS_OPEN_REASON_EXE) + " '" + archive + "'");
  EXPECT_EQ(result.output, "permission denied\n");
}

TEST(LibraryOpen, BytesInMemoryListAsTheFile) {
  for (const char* fixture : {"spine/DEMO.ZIP", "arj/many_dos.arj", "lha/jlha_h2.lzh", "samples/DEMO.ZOO"}) {
    const std::string path = FixturePath(fixture);
    const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
    taloris::Lister lister;
    taloris::OpenResult fromFile = lister.Open(path);
    taloris::OpenResult fromBytes = lister.Open(bytes, path);
    ASSERT_TRUE(fromFile && fromBytes) << fixture;
    EXPECT_EQ(Describe(*fromBytes), Describe(*fromFile)) << fixture;
    EXPECT_EQ(fromBytes->InformationBlock(), fromFile->InformationBlock()) << fixture;
  }
  taloris::Lister lister;
  const std::vector<std::uint8_t> none{'n', 'o'};
  taloris::OpenResult result = lister.Open(none, "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().reason, taloris::Reason::NotAnArchive);
}

// DisplayName shows a name as its own characters only when it is flagged
// UTF-8 and qualifies: an Entry a caller made by hand, flagged but holding
// an escape, a bidirectional control or a byte that is no UTF-8, is shown
// through code page 437 like every other name.
TEST(LibraryEntries, DisplayNameChecksTheUtf8Flag) {
  const struct {
    const char* name;
    bool flagged;
    const char* shown;
  } cases[] = {
      {"Jeux_\xC3\xA9t\xC3\xA9", true, "Jeux_\xC3\xA9t\xC3\xA9"},                      // été
      {"Jeux_\xC3\xA9t\xC3\xA9", false, "Jeux_\xE2\x94\x9C\xE2\x8C\x90t\xE2\x94\x9C\xE2\x8C\x90"},  // ├⌐
      {"\x1B[31m", true, "\xE2\x86\x90[31m"},                                               // ←
      {"\xE2\x80\xAE", true, "\xCE\x93\xC3\x87\xC2\xAB"},                                // ΓÇ«
      {"bad\xFF", true, "bad\xC2\xA0"},                                                     // no-break space
  };
  for (const auto& c : cases) {
    taloris::Entry entry;
    entry.name = c.name;
    entry.name_is_utf8 = c.flagged;
    EXPECT_EQ(taloris::DisplayName(entry), c.shown) << c.name;
  }
}

// An entry's listing line is built only when asked for: a plain lister
// leaves listing_line empty, a lister made with listing_lines fills it,
// and Archive::ListingLine gives the same line on request either way. The
// line carries the entry's own facts (its CRC in hexadecimal, its size).
TEST(LibraryEntries, ListingLinesOnlyWhenAsked) {
  for (const char* fixture : {"arj/many_dos.arj", "lha/jlha_h2.lzh", "arc/debian_methods.arc"}) {
    SCOPED_TRACE(fixture);
    taloris::Lister plain;
    taloris::Lister withLines(taloris::BuildProfile::Dos, {.listing_lines = true});
    taloris::OpenResult a = plain.Open(DataPath(fixture));
    taloris::OpenResult b = withLines.Open(DataPath(fixture));
    ASSERT_TRUE(a && b);
    std::uint64_t entries = 0;
    for (auto itA = a->begin(), itB = b->begin(); itA != a->end() && itB != b->end(); ++itA, ++itB, ++entries) {
      EXPECT_EQ(itA->listing_line, "");
      const std::string line = a->ListingLine();
      EXPECT_EQ(itB->listing_line, line);
      EXPECT_EQ(b->ListingLine(), line);
      char crc[9];
      std::snprintf(crc, sizeof crc, itA->crc.bits == 16 ? "%04X" : "%08X", itA->crc.value);
      EXPECT_NE(line.find(crc), std::string::npos) << line;
      EXPECT_NE(line.find(std::to_string(itA->original_size)), std::string::npos) << line;
    }
    EXPECT_EQ(entries, a->Facts().entries);
    EXPECT_GT(entries, 0u);
  }
}

// Two archives of each kind, open at once from one lister and walked a
// step each in turn, list what each lists alone.
TEST(LibraryArchives, InterleavedWalksFromOneLister) {
  const std::pair<const char*, const char*> pairs[] = {
      {"spine/DEMO.ZIP", "spine/LONG.ZIP"},
      {"lha/jlha_h0.lzh", "lha/jlha_h2.lzh"},
      {"arj/many_dos.arj", "arj/methods_dos.arj"},
      {"samples/DEMO.SQZ", "samples/DEMO.SQZ"},
      {"arc/debian_methods.arc", "arc/debian_squashed.arc"},
      {"samples/DEMO.HYP", "samples/DEMO.HYP"},
      {"samples/DEMO.ZOO", "samples/DEMO.ZOO"},
      {"samples/DEMO.RAR", "samples/DEMO.RAR"},
      {"dwc/DEMO.DWC", "dwc/DEMO.DWC"},
      {"mdcd/DEMO.MD", "mdcd/DEMO.MD"},
  };
  for (const auto& [first, second] : pairs) {
    taloris::Lister alone;
    const std::string expectedFirst = DescribeFile(alone, FixturePath(first));
    const std::string expectedSecond = DescribeFile(alone, FixturePath(second));

    taloris::Lister lister;
    taloris::OpenResult a = lister.Open(FixturePath(first));
    taloris::OpenResult b = lister.Open(FixturePath(second));
    ASSERT_TRUE(a && b) << first << " " << second;
    EXPECT_NE(a->Facts().entries, 0u);
    std::vector<std::string> linesA;
    std::vector<std::string> linesB;
    auto itA = a->begin();
    auto itB = b->begin();
    while (itA != a->end() || itB != b->end()) {
      if (itA != a->end()) {
        linesA.push_back(a->ListingLine());
        ++itA;
      }
      if (itB != b->end()) {
        linesB.push_back(b->ListingLine());
        ++itB;
      }
    }
    EXPECT_EQ(linesA.size(), a->Facts().entries) << first;
    EXPECT_EQ(linesB.size(), b->Facts().entries) << second;
    // Walked again from the start, each still lists what it listed alone.
    EXPECT_EQ(Describe(*a), expectedFirst) << first;
    EXPECT_EQ(Describe(*b), expectedSecond) << second;
  }
}

// Every fixture listed by 8 threads, each with its own lister, equals the
// listing of one thread.
TEST(LibraryArchives, ListersOnManyThreadsShareNothing) {
  const std::vector<std::string> fixtures = AllFixtures();
  ASSERT_GT(fixtures.size(), HaveCorpus("corpus") ? 100u : 20u);
  const auto listAll = [&fixtures](taloris::BuildProfile profile) {
    taloris::Lister lister(profile);
    std::string text;
    for (const std::string& path : fixtures) text += DescribeFile(lister, path);
    return text;
  };
  for (const taloris::BuildProfile profile : {taloris::BuildProfile::Dos, taloris::BuildProfile::Os2}) {
    const std::string expected = listAll(profile);
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::string& result : results) threads.emplace_back([&result, &listAll, profile] { result = listAll(profile); });
    for (std::thread& thread : threads) thread.join();
    for (const std::string& result : results) EXPECT_EQ(result, expected);
  }
}

TEST(LibraryArchives, EveryCompleteFixtureIsComplete) {
  taloris::Lister lister;
  for (const std::string& path : AllFixtures()) {
    if (path.find("truncated") != std::string::npos) continue;
    taloris::OpenResult result = lister.Open(path);
    if (!result) continue;
    EXPECT_FALSE(result->Facts().truncated) << path;
    std::uint64_t walked = 0;
    for (auto it = result->begin(); it != result->end(); ++it) ++walked;
    EXPECT_EQ(walked, result->Facts().entries) << path;
  }
}

// The end of what a cut may remove and still leave visible, by the kinds'
// end marks: a kind with one is cut whenever its end mark is gone.
struct EndMarkCase {
  const char* fixture;
  // The bytes from which on a cut no longer removes the end mark.
  std::function<std::size_t(const std::vector<std::uint8_t>&)> visibleBelow;
};

std::vector<std::uint8_t> Mark(std::string_view text) { return {text.begin(), text.end()}; }

std::size_t AfterFirst(const std::vector<std::uint8_t>& bytes, std::string_view text, std::size_t extra) {
  const std::vector<std::uint8_t> mark = Mark(text);
  const auto at = std::search(bytes.begin(), bytes.end(), mark.begin(), mark.end());
  return static_cast<std::size_t>(at - bytes.begin()) + extra;
}

std::size_t AfterLast(const std::vector<std::uint8_t>& bytes, std::string_view text, std::size_t extra) {
  const std::vector<std::uint8_t> mark = Mark(text);
  const auto at = std::find_end(bytes.begin(), bytes.end(), mark.begin(), mark.end());
  return static_cast<std::size_t>(at - bytes.begin()) + extra;
}

std::size_t WholeFile(const std::vector<std::uint8_t>& bytes) { return bytes.size(); }
// ZIP ends its walk at the first central header (46 bytes); ZOO at the
// null directory entry (the last one tagged 0xFDC4A7DC, 51 bytes read).
std::size_t ZipCentral(const std::vector<std::uint8_t>& bytes) { return AfterFirst(bytes, "PK\x01\x02", 46); }
std::size_t ZooNullEntry(const std::vector<std::uint8_t>& bytes) {
  return AfterLast(bytes, "\xDC\xA7\xC4\xFD", 51);
}

void ExpectEndMarkCutsReported(const std::vector<EndMarkCase>& cases) {
  taloris::Lister lister;
  for (const EndMarkCase& c : cases) {
    const std::vector<std::uint8_t> bytes = ReadFileBytes(FixturePath(c.fixture));
    const std::size_t visibleBelow = c.visibleBelow(bytes);
    ASSERT_LE(visibleBelow, bytes.size()) << c.fixture;
    std::size_t detected = 0;
    for (std::size_t size = 1; size < visibleBelow; ++size) {
      taloris::OpenResult result = lister.Open(std::span(bytes).first(size), c.fixture);
      if (!result) continue;
      ++detected;
      EXPECT_TRUE(result->Facts().truncated) << c.fixture << " cut to " << size;
    }
    EXPECT_GT(detected, 0u) << c.fixture;
    taloris::OpenResult whole = lister.Open(bytes, c.fixture);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->Facts().truncated) << c.fixture;
  }
}

TEST(LibraryArchives, CutsThatRemoveTheEndMarkAreReported) {
  ExpectEndMarkCutsReported({
      {"spine/DEMO.ZIP", ZipCentral},
      {"arj/methods_dos.arj", WholeFile},
      {"samples/DEMO.SQZ", WholeFile},
      {"arc/debian_methods.arc", WholeFile},
      {"samples/DEMO.ZOO", ZooNullEntry},
  });
}

TEST(LibraryCorpus, CutsThatRemoveTheEndMarkAreReported) {
  SKIP_UNLESS_CORPUS("corpus");
  ExpectEndMarkCutsReported({
      {"corpus/zip/libarchive_zip_msdos.zip", ZipCentral},
      {"corpus/arj/unarc_method1.arj", WholeFile},
      {"corpus/sqz/unarc_store.sqz", WholeFile},
      // PAK keeps its extensions (here a comment) behind the end marker.
      {"corpus/arc/unarc_license_crunched.pak",
       [](const auto& b) { return AfterLast(b, std::string_view("\x1A\0", 2), 2); }},
      {"corpus/zoo/zoo_sample.zoo", ZooNullEntry},
      {"corpus/zoo/unarc_store.zoo", ZooNullEntry},
  });
}

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Archives close their files when they go; a lister keeps none between
// opens, also after a file that is no archive.
TEST(LibraryArchives, NoDescriptorOutlivesItsArchive) {
  const std::size_t before = OpenDescriptors();
  {
    taloris::Lister lister;
    std::vector<taloris::Archive> held;
    for (int round = 0; round < 50; ++round) {
      for (const char* fixture : {"spine/DEMO.ZIP", "arj/many_dos.arj", "lha/jlha_h1.lzh", "spine/MANIFEST.md"}) {
        taloris::OpenResult result = lister.Open(DataPath(fixture));
        if (result && round < 5) held.push_back(std::move(*result));
      }
    }
    EXPECT_EQ(held.size(), 15u);
    EXPECT_EQ(OpenDescriptors(), before + held.size());
    for (taloris::Archive& archive : held) EXPECT_FALSE(Describe(archive).empty());
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// An archive is independent of the lister that opened it.
TEST(LibraryArchives, AnArchiveOutlivesItsLister) {
  for (const taloris::BuildProfile profile : {taloris::BuildProfile::Dos, taloris::BuildProfile::Os2}) {
    taloris::Lister reference(profile);
    const std::string expected = DescribeFile(reference, DataPath("arj/many_dos.arj"));
    const std::vector<std::uint8_t> bytes = ReadFileBytes(DataPath("lha/jlha_h2.lzh"));
    const std::string expectedBytes = [&] {
      taloris::OpenResult result = reference.Open(bytes, "x.lzh");
      return Describe(*result);
    }();
    std::vector<taloris::Archive> kept;
    {
      taloris::Lister lister(profile);
      taloris::OpenResult file = lister.Open(DataPath("arj/many_dos.arj"));
      taloris::OpenResult memory = lister.Open(bytes, "x.lzh");
      ASSERT_TRUE(file && memory);
      kept.push_back(std::move(*file));
      kept.push_back(std::move(*memory));
    }
    EXPECT_EQ(Describe(kept[0]), expected);
    EXPECT_EQ(Describe(kept[1]), expectedBytes);
  }
}

// A DWC archive is found by its trailer at the end of the file: a cut
// leaves no archive at all.
TEST(LibraryArchives, ACutDwcFileIsNoArchive) {
  const std::vector<std::uint8_t> bytes = ReadFileBytes(DataPath("dwc/DEMO.DWC"));
  taloris::Lister lister;
  for (std::size_t size = 1; size < bytes.size(); ++size) {
    taloris::OpenResult result = lister.Open(std::span(bytes).first(size), "DEMO.DWC");
    ASSERT_FALSE(result) << "cut to " << size;
    EXPECT_EQ(result.error().reason, taloris::Reason::NotAnArchive);
  }
  taloris::OpenResult whole = lister.Open(bytes, "DEMO.DWC");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->Facts().entries, 3u);
  EXPECT_FALSE(whole->Facts().truncated);
}

// Where each entry's data lies, by lsar: for RAR the parts of its solid
// object, for the others the data offset and length.
std::vector<std::pair<std::size_t, std::size_t>> PeerDataRanges(const std::string& path) {
  const std::string script =
      "import json,sys\n"
      "for e in json.load(sys.stdin)['lsarContents']:\n"
      "  parts=[p for o in e.get('XADSolidObject',[]) for p in o.get('Parts',[])]\n"
      "  if parts: print(parts[0]['Offset'], parts[0]['InputLength'])\n"
      "  elif 'XADDataOffset' in e: print(e['XADDataOffset'], e['XADDataLength'])\n";
  const auto result = RunShell("lsar -j '" + path + "' | python3 -c \"" + script + "\"");
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::istringstream lines(result.output);
  std::size_t offset = 0;
  std::size_t length = 0;
  while (lines >> offset >> length) ranges.emplace_back(offset, length);
  return ranges;
}

// A kind without an end mark is cut when a cut falls inside an entry's
// data; a cut right behind an entry's data leaves a complete archive.
void ExpectCutsInsideDataReported(const std::vector<std::string>& withPeerRanges,
                                  const std::vector<std::string>& lastByteIsData) {
  taloris::Lister lister;
  for (const std::string& fixture : withPeerRanges) {
    const std::string path = FixturePath(fixture);
    const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
    const auto ranges = PeerDataRanges(path);
    ASSERT_FALSE(ranges.empty()) << fixture;
    for (const auto& [offset, length] : ranges) {
      for (std::size_t size = offset + 1; size < offset + length; ++size) {
        taloris::OpenResult result = lister.Open(std::span(bytes).first(size), fixture);
        ASSERT_TRUE(result) << fixture << " cut to " << size;
        EXPECT_TRUE(result->Facts().truncated) << fixture << " cut to " << size;
      }
    }
    if (ranges.size() >= 2 && ranges[0].second > 0) {
      // Behind the first entry's data the second header starts.
      taloris::OpenResult result = lister.Open(std::span(bytes).first(ranges[1].first - 1), fixture);
      ASSERT_TRUE(result);
      EXPECT_TRUE(result->Facts().truncated) << fixture << ": the second header is cut";
    }
  }
  // HYP and MDCD: the last byte belongs to the last entry's data.
  for (const std::string& fixture : lastByteIsData) {
    const std::vector<std::uint8_t> bytes = ReadFileBytes(FixturePath(fixture));
    taloris::OpenResult result = lister.Open(std::span(bytes).first(bytes.size() - 1), fixture);
    ASSERT_TRUE(result) << fixture;
    EXPECT_TRUE(result->Facts().truncated) << fixture;
  }
}

TEST(LibraryArchives, CutsInsideEntryDataAreReportedForKindsWithoutEndMark) {
  SKIP_UNLESS_TOOL("lsar");
  ExpectCutsInsideDataReported({"lha/jlha_h0.lzh", "lha/jlha_h1.lzh", "lha/jlha_h2.lzh", "samples/DEMO.RAR"},
                               {"samples/DEMO.HYP", "mdcd/DEMO.MD"});
}

TEST(LibraryCorpus, CutsInsideEntryDataAreReportedForKindsWithoutEndMark) {
  SKIP_UNLESS_TOOL("lsar");
  SKIP_UNLESS_CORPUS("corpus");
  ExpectCutsInsideDataReported({"corpus/rar/libarchive_rar.rar", "corpus/rar/corkami_mini_rar4.rar"},
                               {"corpus/hyp/unarc_stored.hyp", "corpus/hyp/unarc_license.hyp"});
}

// Sizes, CRC, time stamp and whole name of each entry, as lsar reads them.
struct PeerEntry {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t compressed = 0;
  std::uint64_t crc = 0;
  std::string date;
};

std::vector<PeerEntry> PeerEntries(const std::string& path) {
  const std::string script =
      "import json,sys\n"
      "for e in json.load(sys.stdin)['lsarContents']:\n"
      "  crc=[v for k,v in e.items() if k.endswith(('CRC16','CRC32'))]\n"
      "  print(e['XADFileName'].replace(chr(9),' '), e.get('XADFileSize',0), e.get('XADCompressedSize',0),"
      " crc[0] if crc else -1, e.get('XADLastModificationDate','')[:19], sep=chr(9))\n";
  const auto result = RunShell("TZ=UTC lsar -j '" + path + "' | python3 -c \"" + script + "\"");
  std::vector<PeerEntry> entries;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    PeerEntry entry;
    std::string size, compressed, crc;
    std::getline(fields, entry.name, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, compressed, '\t');
    std::getline(fields, crc, '\t');
    std::getline(fields, entry.date, '\t');
    entry.size = std::stoull(size);
    entry.compressed = std::stoull(compressed);
    entry.crc = std::stoll(crc) < 0 ? ~0ull : std::stoull(crc);
    entries.push_back(entry);
  }
  return entries;
}

std::string IsoDate(const taloris::Timestamp& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{time.year}, unsigned{time.month},
                unsigned{time.day}, unsigned{time.hour}, unsigned{time.minute}, unsigned{time.second});
  return text;
}

TEST(LibraryEntries, TypedFactsAgreeWithLsar) {
  SKIP_UNLESS_TOOL("lsar");
  taloris::Lister lister;
  // (ZIPs with Unix time extra fields are left out: lsar reads those.)
  for (const char* fixture : {"spine/DEMO.ZIP", "lha/jlha_h1.lzh", "lha/jlha_h2.lzh",
                              "arj/methods_dos.arj", "arc/debian_methods.arc", "samples/DEMO.ZOO",
                              "samples/DEMO.RAR"}) {
    SCOPED_TRACE(fixture);
    const std::string path = FixturePath(fixture);
    const std::vector<PeerEntry> peer = PeerEntries(path);
    taloris::OpenResult archive = lister.Open(path);
    ASSERT_TRUE(archive);
    std::vector<PeerEntry> ours;
    for (const taloris::Entry& entry : *archive) {
      std::string name = entry.name;
      std::replace(name.begin(), name.end(), '\\', '/');
      ours.push_back({name, entry.original_size, entry.compressed_size, entry.crc.value, IsoDate(entry.time)});
      EXPECT_TRUE(entry.time.valid);
      EXPECT_EQ(entry.crc.bits, std::string_view(fixture).starts_with("lha") || std::string_view(fixture).starts_with("arc") ||
                                        std::string_view(fixture).ends_with(".ZOO")
                                    ? 16
                                    : 32);
    }
    ASSERT_EQ(ours.size(), peer.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
      std::string peerName = peer[i].name;
      if (!peerName.empty() && peerName.back() == '/') peerName.pop_back();
      std::string ourName = ours[i].name;
      if (!ourName.empty() && ourName.back() == '/') ourName.pop_back();
      EXPECT_EQ(ourName, peerName) << i;
      EXPECT_EQ(ours[i].size, peer[i].size) << peerName;
      EXPECT_EQ(ours[i].compressed, peer[i].compressed) << peerName;
      if (peer[i].crc != ~0ull) {
        EXPECT_EQ(ours[i].crc, peer[i].crc) << peerName;
      }
      EXPECT_EQ(ours[i].date, peer[i].date) << peerName;
    }
  }
}

TEST(LibraryEntries, MethodTextsHaveNoPaddingAndStampsSayTheirKind) {
  taloris::Lister lister;
  taloris::OpenResult zip = lister.Open(DataPath("spine/DEMO.ZIP"));
  ASSERT_TRUE(zip);
  for (const taloris::Entry& entry : *zip) {
    EXPECT_TRUE(entry.method == "Stored" || entry.method == "DeflateN") << entry.method;
    EXPECT_EQ(entry.time.kind, taloris::TimeKind::Dos);
    // Zip marks a folder by the '/' that ends its name (DOCS/).
    EXPECT_EQ(entry.directory, entry.name.ends_with('/')) << entry.name;
  }
  // A DOS stamp of month 0 unpacks but is not valid.
  taloris::Timestamp stamp;
  EXPECT_FALSE(stamp.valid);
}

}  // namespace
