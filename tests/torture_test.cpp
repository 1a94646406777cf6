// SPDX-License-Identifier: BSD-2-Clause
// Every fixture archive, damaged in the two ways hostile and broken files
// are: cut short at every length, and with each 32-bit size, count or
// offset field that a reader walks by set to the values that break careless
// arithmetic. Each damaged file is listed in this process through the
// in-memory file seam, by detection and the program's listing sequence,
// and must keep the rules of fuzz/harness.hpp: the walk ends within
// 4 x size + 64 handler calls (counted, never timed) and as many reads,
// every open is read-only, and the output is well-formed UTF-8 without a
// control character but the line end. Out-of-bounds reads are left to the
// sanitizer build of this suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "fuzz/harness.hpp"
#include "support/peer_tools.hpp"
#include "support/support.hpp"
#include "taloris/lister.hpp"

namespace {

using taloris::BuildProfile;
using taloris::hardening::BrokenRule;
using taloris::hardening::ListingFacts;
using taloris::hardening::ListThroughProgram;
using testing_support::ReadFileBytes;

// Fixtures are cut at every length within their first kEveryCutHead and
// their last kEveryCutTail bytes, where the headers, directories and
// trailers of most archives lie, and at kStridedCuts lengths evenly spread
// in between. Small archives are so cut at every length; the
// self-extractors of a few hundred KiB, whose detection alone searches
// several windows, cost little more than the small ones.
constexpr std::size_t kEveryCutHead = 512;
constexpr std::size_t kEveryCutTail = 256;
constexpr std::size_t kStridedCuts = 64;

constexpr std::uint32_t kHostileValues[] = {0, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};

// The most headers of one kind patched per fixture.
constexpr std::size_t kHeadersPerRow = 8;

// Archives under tests/data, samples and (when it is there) the shared
// corpus, as "<folder>/<name>".
std::vector<std::string> FixtureNames() {
  std::vector<std::string> names;
  const auto add = [&](const std::filesystem::path& root, const std::string& prefix) {
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
      if (!item.is_regular_file()) continue;
      if (item.path().filename() == "MANIFEST.md" || item.path().extension() == ".sh") continue;
      names.push_back(prefix + std::filesystem::relative(item.path(), root).string());
    }
  };
  add(TEST_DATA_DIR, "");
  add(SAMPLES_DIR, "samples/");
  if (testing_support::HaveCorpus("corpus")) add(testing_support::CorpusPath(""), "corpus/");
  std::sort(names.begin(), names.end());
  return names;
}

std::string FixturePath(const std::string& name) { return testing_support::FixturePath(name); }

// The lengths a fixture is cut to, the whole file last.
std::vector<std::size_t> CutLengths(std::size_t size) {
  std::vector<std::size_t> lengths;
  const std::size_t headEnd = std::min(size, kEveryCutHead);
  const std::size_t tailStart = size > kEveryCutTail ? std::max(headEnd, size - kEveryCutTail) : headEnd;
  for (std::size_t length = 0; length < headEnd; ++length) lengths.push_back(length);
  const std::size_t stride = std::max<std::size_t>(1, (tailStart - headEnd) / kStridedCuts);
  for (std::size_t length = headEnd; length < tailStart; length += stride) lengths.push_back(length);
  for (std::size_t length = tailStart; length <= size; ++length) lengths.push_back(length);
  return lengths;
}

// The most handler calls and reads one listing of a test needed, for the
// figures in the log.
struct Peak {
  std::uint64_t calls = 0;
  std::uint64_t callsSize = 0;
  std::uint64_t reads = 0;
  std::uint64_t readsSize = 0;

  void Take(const ListingFacts& facts, std::uint64_t size) {
    if (facts.handlerCalls > calls) calls = facts.handlerCalls, callsSize = size;
    if (facts.reads > reads) reads = facts.reads, readsSize = size;
  }
  void Report(const std::string& what) const {
    std::cout << what << ": most handler calls " << calls << " (file of " << callsSize << " bytes), most reads "
              << reads << " (file of " << readsSize << " bytes)\n";
  }
};

// Lists `file` in one build and expects every rule kept.
void ExpectSoundListing(const std::vector<std::uint8_t>& file, BuildProfile profile, const std::string& what,
                        Peak& peak) {
  const ListingFacts facts = ListThroughProgram(file, profile);
  peak.Take(facts, file.size());
  const std::string broken = BrokenRule(facts, file.size());
  ASSERT_TRUE(broken.empty()) << what << (profile == BuildProfile::Dos ? " (DOS)" : " (OS/2)") << ": " << broken;
}

constexpr BuildProfile kBothBuilds[] = {BuildProfile::Dos, BuildProfile::Os2};

class Truncation : public testing::TestWithParam<std::string> {};

TEST_P(Truncation, EveryCutEndsQuietly) {
  const std::vector<std::uint8_t> whole = ReadFileBytes(FixturePath(GetParam()));
  Peak peak;
  // Cuts of even length are listed by the DOS build, odd ones by the OS/2
  // build: both see every kind of cut at half the cost.
  for (const std::size_t length : CutLengths(whole.size())) {
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    ExpectSoundListing(cut, kBothBuilds[length % 2], GetParam() + " cut to " + std::to_string(length), peak);
    if (HasFatalFailure()) return;
  }
  peak.Report(GetParam() + " cut");
}

// Small fixtures are cut at every length for the count; larger ones as
// above.
constexpr std::size_t kEveryCutForCount = 4096;

// The count an archive reports is what its walk yields, at every cut: the
// count is the walk itself, and a reader whose count went its own way (a
// header it counts but cannot read) shows here.
TEST_P(Truncation, TheCountIsWhatTheWalkYields) {
  const std::vector<std::uint8_t> whole = ReadFileBytes(FixturePath(GetParam()));
  std::vector<std::size_t> lengths;
  if (whole.size() <= kEveryCutForCount) {
    for (std::size_t length = 0; length <= whole.size(); ++length) lengths.push_back(length);
  } else {
    lengths = CutLengths(whole.size());
  }
  taloris::Lister lister;
  for (const std::size_t length : lengths) {
    taloris::OpenResult archive = lister.Open(std::span<const std::uint8_t>(whole.data(), length), "CUT");
    if (!archive) continue;
    std::uint64_t walked = 0;
    for (const taloris::Entry& entry : *archive) {
      (void)entry;
      ++walked;
    }
    ASSERT_EQ(archive->Facts().entries, walked) << GetParam() << " cut to " << length;
    ASSERT_TRUE(archive->LastWalk().ok()) << GetParam() << " cut to " << length << ": " << archive->LastWalk().message;
  }
}

std::string TestName(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Truncation, testing::ValuesIn(FixtureNames()), TestName);

// The other shared corpora whole, in both builds: more real archives (and
// damaged ones) from other projects' test suites, and self-extractors whose
// archive sits at a window's edge.
TEST(SharedCorpora, EveryFileListsSoundlyInBothBuilds) {
  for (const char* corpus : {"corpus2", "corpus-sfx"}) {
    SKIP_UNLESS_CORPUS(corpus);
    Peak peak;
    std::size_t files = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(testing_support::CorpusPath("", corpus))) {
      if (!item.is_regular_file()) continue;
      const std::vector<std::uint8_t> whole = ReadFileBytes(item.path().string());
      for (const BuildProfile profile : kBothBuilds) {
        ExpectSoundListing(whole, profile, item.path().string(), peak);
        if (HasFatalFailure()) return;
      }
      ++files;
    }
    EXPECT_GT(files, 0u) << corpus;
    peak.Report(corpus);
  }
}

// A header kind whose 32-bit size, count and offset fields are damaged:
// headers are found by `mark`, which stands `markAt` bytes into them (a
// negative `markAt`: that far in front of them); fields are offsets from
// the header's start.
struct FieldRow {
  const char* name;
  taloris::Kind reader;
  const char* fixture;
  std::string_view mark;
  std::ptrdiff_t markAt;
  std::vector<std::size_t> fields;
};

using namespace std::string_view_literals;

// One row per header kind and fixture. The fields:
//  - ZIP local header: compressed and original size (18, 22);
//  - ZIP central header: the same (20, 24) and the local header's offset (42);
//  - ZIP end record: the directory's size and offset (12, 16);
//  - LHA: packed and original size (7, 11); level 3 also the header's size
//    and the first extended header's (24, 28);
//  - ARJ local header: packed and original size (16, 20);
//  - SQZ first record behind the 8-byte archive header: as a file header,
//    packed and original size (3, 7);
//  - ARC and HYP: packed and original size (15, 25; 4, 8);
//  - DWC trailer: the entry count (20); directory entry: original and
//    packed size (13, 21);
//  - MDCD: original and packed size (25, 29);
//  - ZOO archive header: the first entry's position (24); directory entry:
//    the next entry's position, original and packed size (6, 20, 24);
//  - RAR file block: packed and original size (7, 11); other blocks: the
//    added data size (7).
const FieldRow kFieldRows[] = {
    {"ZipLocal", taloris::Kind::Zip, "corpus/zip/libarchive_zip_msdos.zip", "PK\x03\x04"sv, 0, {18, 22}},
    {"ZipCentral", taloris::Kind::Zip, "corpus/zip/libarchive_zip_msdos.zip", "PK\x01\x02"sv, 0, {20, 24, 42}},
    {"ZipEnd", taloris::Kind::Zip, "corpus/zip/libarchive_zip_msdos.zip", "PK\x05\x06"sv, 0, {12, 16}},
    {"ZipDescriptorLocal", taloris::Kind::Zip, "zip/stream_pipe.zip", "PK\x03\x04"sv, 0, {18, 22}},
    {"ZipDescriptorCentral", taloris::Kind::Zip, "zip/stream_pipe.zip", "PK\x01\x02"sv, 0, {20, 24, 42}},
    {"ZipDescriptorEnd", taloris::Kind::Zip, "zip/stream_pipe.zip", "PK\x05\x06"sv, 0, {12, 16}},
    {"ZipSampleLocal", taloris::Kind::Zip, "spine/DEMO.ZIP", "PK\x03\x04"sv, 0, {18, 22}},
    {"ZipSampleCentral", taloris::Kind::Zip, "spine/DEMO.ZIP", "PK\x01\x02"sv, 0, {20, 24, 42}},
    {"ZipSampleEnd", taloris::Kind::Zip, "spine/DEMO.ZIP", "PK\x05\x06"sv, 0, {12, 16}},
    {"Zip64Local", taloris::Kind::Zip, "corpus/zip/libarchive_zip_zip64a.zip", "PK\x03\x04"sv, 0, {18, 22}},
    {"Zip64Central", taloris::Kind::Zip, "corpus/zip/libarchive_zip_zip64a.zip", "PK\x01\x02"sv, 0, {20, 24, 42}},
    {"LhaJlhaLevel0", taloris::Kind::Lha, "lha/jlha_h0.lzh", "-lh"sv, 2, {7, 11}},
    {"LhaJlhaLevel1", taloris::Kind::Lha, "lha/jlha_h1.lzh", "-lh"sv, 2, {7, 11}},
    {"LhaJlhaLevel2", taloris::Kind::Lha, "lha/jlha_h2.lzh", "-lh"sv, 2, {7, 11}},
    {"LhaLevel0", taloris::Kind::Lha, "corpus/lha/libarchive_lha_header0.lzh", "-lh"sv, 2, {7, 11}},
    {"LhaLevel1", taloris::Kind::Lha, "corpus/lha/libarchive_lha_header1.lzh", "-lh"sv, 2, {7, 11}},
    {"LhaLevel2", taloris::Kind::Lha, "corpus/lha/libarchive_lha_header2.lzh", "-lh"sv, 2, {7, 11}},
    {"LhaLevel3", taloris::Kind::Lha, "corpus/lha/libarchive_lha_header3.lzh", "-lh"sv, 2, {7, 11, 24, 28}},
    {"Larc", taloris::Kind::Lha, "corpus/lha/lhasa_larc333_lz5.lzs", "-lz"sv, 2, {7, 11}},
    {"ArjDos", taloris::Kind::Arj, "arj/methods_dos.arj", "\x60\xEA"sv, 0, {16, 20}},
    {"ArjUnix", taloris::Kind::Arj, "arj/recursed_unix.arj", "\x60\xEA"sv, 0, {16, 20}},
    {"Sqz", taloris::Kind::Sqz, "corpus/sqz/unarc_store.sqz", "HLSQZ"sv, -8, {3, 7}},
    {"SqzSample", taloris::Kind::Sqz, "samples/DEMO.SQZ", "HLSQZ"sv, -8, {3, 7}},
    {"Arc", taloris::Kind::Arc, "arc/debian_methods.arc", "\x1A"sv, 0, {15, 25}},
    {"Pak", taloris::Kind::Arc, "corpus/arc/unarc_license_crushed.pak", "\x1A"sv, 0, {15, 25}},
    {"HypStored", taloris::Kind::Hyp, "corpus/hyp/unarc_stored.hyp", "\x1AST"sv, 0, {4, 8}},
    {"HypCompressed", taloris::Kind::Hyp, "corpus/hyp/unarc_license.hyp", "\x1AHP"sv, 0, {4, 8}},
    {"HypSample", taloris::Kind::Hyp, "samples/DEMO.HYP", "\x1AST"sv, 0, {4, 8}},
    {"DwcTrailer", taloris::Kind::Dwc, "samples/DEMO.DWC", "DWC"sv, 24, {20}},
    {"DwcEntry", taloris::Kind::Dwc, "samples/DEMO.DWC", "README.TXT"sv, 0, {13, 21}},
    {"Mdcd", taloris::Kind::Mdcd, "samples/DEMO.MD", "MDmd"sv, 0, {25, 29}},
    {"ZooArchive", taloris::Kind::Zoo, "corpus/zoo/zoo_sample.zoo", "ZOO "sv, 0, {24}},
    {"ZooEntry", taloris::Kind::Zoo, "corpus/zoo/zoo_sample.zoo", "\xDC\xA7\xC4\xFD"sv, 0, {6, 20, 24}},
    {"ZooArchiveSample", taloris::Kind::Zoo, "samples/DEMO.ZOO", "ZOO "sv, 0, {24}},
    {"ZooEntrySample", taloris::Kind::Zoo, "samples/DEMO.ZOO", "\xDC\xA7\xC4\xFD"sv, 0, {6, 20, 24}},
    {"RarFile", taloris::Kind::Rar, "corpus/rar/rarfile_rar3-subdirs.rar", "\x74"sv, 2, {7, 11}},
    {"RarFileOld", taloris::Kind::Rar, "corpus/rar/rarfile_rar15-comment.rar", "\x74"sv, 2, {7, 11}},
    {"RarSubBlock", taloris::Kind::Rar, "corpus/rar/libarchive_rar_subblock.rar", "\x7A"sv, 2, {7}},
    {"RarFileSample", taloris::Kind::Rar, "samples/DEMO.RAR", "\x74"sv, 2, {7, 11}},
};

// Header starts: where `mark` stands `markAt` bytes in, the first few.
std::vector<std::size_t> HeaderStarts(const std::vector<std::uint8_t>& file, const FieldRow& row) {
  std::vector<std::size_t> starts;
  const auto begin = file.begin();
  for (auto at = begin; starts.size() < kHeadersPerRow;) {
    at = std::search(at, file.end(), row.mark.begin(), row.mark.end(),
                     [](std::uint8_t byte, char mark) { return byte == static_cast<std::uint8_t>(mark); });
    if (at == file.end()) break;
    const std::ptrdiff_t start = (at - begin) - row.markAt;
    if (start >= 0) starts.push_back(static_cast<std::size_t>(start));
    ++at;
  }
  return starts;
}

void PrintTo(const FieldRow& row, std::ostream* out) { *out << row.name; }

class Fields : public testing::TestWithParam<FieldRow> {};

TEST_P(Fields, HostileValuesEndQuietly) {
  const FieldRow& row = GetParam();
  if (std::string_view(row.fixture).starts_with("corpus/")) SKIP_UNLESS_CORPUS("corpus");
  const std::vector<std::uint8_t> original = ReadFileBytes(FixturePath(row.fixture));
  const ListingFacts intact = ListThroughProgram(original, BuildProfile::Dos);
  ASSERT_EQ(intact.kind, row.reader) << row.fixture << " is not taken by the reader the row names";
  const std::vector<std::size_t> starts = HeaderStarts(original, row);
  ASSERT_FALSE(starts.empty()) << "no header found in " << row.fixture;

  Peak peak;
  for (const std::size_t start : starts) {
    for (const std::size_t field : row.fields) {
      if (start + field + 4 > original.size()) continue;
      for (const std::uint32_t value : kHostileValues) {
        std::vector<std::uint8_t> damaged = original;
        for (int i = 0; i < 4; ++i) damaged[start + field + i] = static_cast<std::uint8_t>(value >> (8 * i));
        for (const BuildProfile profile : kBothBuilds) {
          ExpectSoundListing(damaged, profile,
                             std::string(row.fixture) + " header at " + std::to_string(start) + ", field " +
                                 std::to_string(field) + " = " + std::to_string(value),
                             peak);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
  peak.Report(std::string(row.name) + " fields");
}

INSTANTIATE_TEST_SUITE_P(Readers, Fields, testing::ValuesIn(kFieldRows),
                         [](const testing::TestParamInfo<FieldRow>& info) { return std::string(info.param.name); });

}  // namespace
