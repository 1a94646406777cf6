// SPDX-License-Identifier: BSD-2-Clause
// Differential tests: every LHA archive of tests/data/lha and of the shared
// corpus is listed by the reader and by a peer tool at test time, and the entries must agree in
// name, sizes, CRC, method and date. 7-Zip (`7zz l -slt`) is the peer where
// it reads the file, since it shows whole date-times; lhasa (`lhasa v`)
// takes the LArc archives and level-3 headers, which 7-Zip does not open.
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <sstream>

#include "archive/format.hpp"
#include "lha_helpers.hpp"
#include "support/peer_tools.hpp"

using namespace testing_support;
using lha_test::ListLhaFile;

namespace {

enum class Peer { SevenZip, Lhasa };

struct PeerEntry {
  std::string path;
  bool folder = false;
  std::uint64_t size = 0;
  std::uint64_t packed = 0;
  std::string crc;       // 4 upper-case hexadecimal digits
  std::string method;
  std::string dateTime;  // 7-Zip: "YYYY-MM-DD HH:MM:SS"; lhasa: "Mon dd  yyyy" or blank
};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::vector<PeerEntry> SevenZipEntries(const std::string& path) {
  const CommandResult result = RunShell("TZ=UTC 7zz l -slt '" + path + "' 2>/dev/null");
  std::vector<PeerEntry> entries;
  std::istringstream lines(result.output);
  std::string line;
  bool inEntries = false;
  while (std::getline(lines, line)) {
    if (line == "----------") {
      inEntries = true;
      continue;
    }
    if (!inEntries) continue;
    const std::size_t equals = line.find(" = ");
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 3);
    if (key == "Path") entries.emplace_back().path = value;
    if (entries.empty()) continue;
    PeerEntry& entry = entries.back();
    if (key == "Folder") entry.folder = value == "+";
    if (key == "Size") entry.size = std::stoull(value);
    if (key == "Packed Size") entry.packed = std::stoull(value);
    if (key == "CRC" && value.size() == 8) entry.crc = value.substr(4);
    if (key == "Method") entry.method = value;
    if (key == "Modified") entry.dateTime = value;
  }
  return entries;
}

std::vector<PeerEntry> LhasaEntries(const std::string& path) {
  const CommandResult result = RunShell("TZ=UTC lhasa v '" + path + "' 2>/dev/null");
  // Owner column, packed, size, ratio, method, CRC, a 12-character stamp, name.
  static const std::regex kLine(
      R"(^(\[[^\]]*\]|\S{10}\s+\d+/\d+)\s+(\d+)\s+(\d+)\s+\S+\s+(\S+)\s+([0-9a-f]{4}) (.{12}) (.*)$)");
  std::vector<PeerEntry> entries;
  std::istringstream lines(result.output);
  std::string line;
  int rules = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("----------", 0) == 0) {
      ++rules;
      continue;
    }
    std::smatch match;
    if (rules != 1 || !std::regex_match(line, match, kLine)) continue;
    PeerEntry entry;
    entry.packed = std::stoull(match[2]);
    entry.size = std::stoull(match[3]);
    entry.method = match[4];
    entry.crc = Upper(match[5]);
    entry.dateTime = match[6];
    entry.path = match[7];
    entry.folder = entry.method == "-lhd-";
    // lhasa shows a stored symbolic link "name|target" as "name -> target".
    const std::size_t arrow = entry.path.find(" -> ");
    if (arrow != std::string::npos) entry.path.replace(arrow, 4, "|");
    entries.push_back(entry);
  }
  return entries;
}

// The stored name as the peers show paths: '/' between folders, no
// separator after a folder's name.
std::string PeerStylePath(std::string_view name) {
  std::string path(name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 7-Zip's "YYYY-MM-DD HH:MM:SS" in this program's "HH:MM:SS DD-Mon-YYYY".
std::string FromSevenZipDate(const std::string& value) {
  const int month = std::stoi(value.substr(5, 2));
  return value.substr(11, 8) + " " + value.substr(8, 2) + "-" + kMonths[month - 1] + "-" + value.substr(0, 4);
}

// lhasa's "Mon dd  yyyy" as the date part "DD-Mon-YYYY" (lhasa shows no time
// for dates older than half a year; a zero stamp shows blank).
std::string FromLhasaDate(const std::string& stamp) {
  if (stamp.find_first_not_of(' ') == std::string::npos) return "";
  const int day = std::stoi(stamp.substr(4, 2));
  return (day < 10 ? "0" : "") + std::to_string(day) + "-" + stamp.substr(0, 3) + "-" + stamp.substr(8, 4);
}

struct PeerCase {
  const char* file;
  Peer peer;
  // lhasa shows names of archives made on MS-DOS or without an OS mark in
  // lower case; the stored names are upper case.
  bool peerFoldsCase = false;
  // The peer shows another time stamp than the one this program reads; the
  // test says which.
  bool peerShowsOtherTime = false;
};

const PeerCase kOwnCases[] = {
    {"jlha_h0.lzh", Peer::SevenZip},
    {"jlha_h1.lzh", Peer::SevenZip},
    {"jlha_h2.lzh", Peer::SevenZip},
};

const PeerCase kCorpusCases[] = {
    {"lhasa_lha213_lh0.lzh", Peer::SevenZip},
    {"lhasa_lha213_lh5.lzh", Peer::SevenZip},
    {"lhasa_lha213_subdir.lzh", Peer::SevenZip},
    {"lhasa_lha213_sfx.exe", Peer::SevenZip},
    {"lhasa_lha255e_lh5.lzh", Peer::SevenZip},
    {"lhasa_lha255e_sfx.exe", Peer::SevenZip},
    {"lhasa_lharc113_lh1.lzh", Peer::SevenZip},
    {"lhasa_lharc113_subdir.lzh", Peer::SevenZip},
    {"lhasa_lharc_atari_313a_lz5.lzh", Peer::SevenZip},
    {"lhasa_lha_amiga_122_lh4.lzh", Peer::SevenZip},
    {"lhasa_lha_amiga_122_level2.lzh", Peer::SevenZip},
    {"lhasa_lha_unix114i_h0_lh6.lzh", Peer::SevenZip},
    {"lhasa_lha_unix114i_h1_lh7.lzh", Peer::SevenZip},
    {"lhasa_lha_unix114i_h2_subdir.lzh", Peer::SevenZip},
    {"lhasa_regression_multiple.lzh", Peer::SevenZip},
    // 7-Zip lists the one entry whose header is whole and reports the data
    // cut short; the reader lists the same entry.
    {"lhasa_regression_truncated.lzh", Peer::SevenZip},
    {"lhasa_unlha32_lh2.lzh", Peer::SevenZip},
    {"lhasa_unlha32_lh3.lzh", Peer::SevenZip},
    {"libarchive_lha_bugfix_0.lzh", Peer::SevenZip},
    // Level-0 and level-1 headers written on Unix: the DOS date-time field
    // holds a value before 1980 that reads as 2098; 7-Zip reads the same
    // field (lhasa shows the Unix time of the extension area instead).
    {"libarchive_lha_header0.lzh", Peer::SevenZip},
    // Level 1: 7-Zip shows the Unix time of the 0x54 extended header; this
    // program reads the DOS field (checked below against level 0).
    {"libarchive_lha_header1.lzh", Peer::SevenZip, false, true},
    {"libarchive_lha_header2.lzh", Peer::SevenZip},
    {"libarchive_lha_lh0.lzh", Peer::SevenZip},
    {"libarchive_lha_lh6.lzh", Peer::SevenZip},
    {"libarchive_lha_lh7.lzh", Peer::SevenZip},
    {"libarchive_lha_withjunk.lzh", Peer::SevenZip},
    {"lhasa_larc333_lz4.lzs", Peer::Lhasa, true},
    {"lhasa_larc333_lz5.lzs", Peer::Lhasa, true},
    {"lhasa_larc333_subdir.lzs", Peer::Lhasa, true},
    {"lhasa_larc333_initial.lzs", Peer::Lhasa, true},
    {"lhasa_larc333_sfx.com", Peer::Lhasa, true},
    {"lhasa_generated_lzs.lzs", Peer::Lhasa, true},
    {"lhasa_lha_os2_208_h3_lh5.lzh", Peer::Lhasa, true},
    {"libarchive_lha_header3.lzh", Peer::Lhasa, true},
};

const char* ToolOf(const PeerCase& c) { return c.peer == Peer::SevenZip ? "7zz" : "lhasa"; }

void ExpectAgreementWithPeer(const PeerCase& c, const std::string& path) {
  const char* tool = ToolOf(c);
  const ReaderWalk ours = ListLhaFile(path);
  ASSERT_TRUE(ours.accepted);
  ASSERT_TRUE(ours.ended);
  const std::vector<PeerEntry> theirs = c.peer == Peer::SevenZip ? SevenZipEntries(path) : LhasaEntries(path);
  ASSERT_FALSE(theirs.empty()) << tool << " listed nothing";
  ASSERT_EQ(ours.entries.size(), theirs.size());
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    const taloris::EntryRecord& entry = ours.entries[i];
    const PeerEntry& peer = theirs[i];
    SCOPED_TRACE(peer.path);
    const std::string name = PeerStylePath(entry.Name.View());
    EXPECT_EQ(c.peerFoldsCase ? Upper(name) : name, c.peerFoldsCase ? Upper(PeerStylePath(peer.path)) : peer.path);
    EXPECT_EQ(entry.OriginalSize, peer.size);
    EXPECT_EQ(entry.CompressedSize, peer.packed);
    EXPECT_EQ(entry.CRC.View(), peer.crc + "    ");
    if (entry.Method == taloris::kDirectoryMethod) {
      // The DOS folder attribute shows "<DIR>     " in place of the method.
      EXPECT_TRUE(peer.folder);
    } else {
      EXPECT_EQ(entry.Method.View(), peer.method);
    }
    const std::string dateTime(entry.DateTime.View());
    if (c.peerShowsOtherTime) continue;
    if (c.peer == Peer::SevenZip) {
      EXPECT_EQ(dateTime, FromSevenZipDate(peer.dateTime));
    } else if (const std::string date = FromLhasaDate(peer.dateTime); date.empty()) {
      EXPECT_EQ(dateTime, "00:00:00 00-?\?\?-1980");  // a zero DOS date-time
    } else {
      EXPECT_EQ(dateTime.substr(9), date);
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<PeerCase>& info) {
  std::string name = info.param.file;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

class LhaPeerTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(LhaPeerTest, EntriesAgreeWithPeer) {
  SKIP_UNLESS_TOOL(ToolOf(GetParam()));
  ExpectAgreementWithPeer(GetParam(), DataPath(std::string("lha/") + GetParam().file));
}

INSTANTIATE_TEST_SUITE_P(Own, LhaPeerTest, ::testing::ValuesIn(kOwnCases), CaseName);

class LhaCorpusPeerTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(LhaCorpusPeerTest, EntriesAgreeWithPeer) {
  SKIP_UNLESS_TOOL(ToolOf(GetParam()));
  SKIP_UNLESS_CORPUS("corpus");
  ExpectAgreementWithPeer(GetParam(), CorpusPath(std::string("lha/") + GetParam().file));
}

INSTANTIATE_TEST_SUITE_P(Corpus, LhaCorpusPeerTest, ::testing::ValuesIn(kCorpusCases), CaseName);

// The level-0 and level-1 archives that libarchive's tests made from the same
// files hold the same DOS date-time fields, which 7-Zip reads in the level-0
// one (above) and this program reads in both.
TEST(LhaPeer, Level1DatesAreTheDosField) {
  SKIP_UNLESS_CORPUS("corpus");
  const ReaderWalk level0 = ListLhaFile(CorpusPath("lha/libarchive_lha_header0.lzh"));
  const ReaderWalk level1 = ListLhaFile(CorpusPath("lha/libarchive_lha_header1.lzh"));
  ASSERT_EQ(level0.entries.size(), level1.entries.size());
  for (std::size_t i = 0; i < level0.entries.size(); ++i) {
    EXPECT_EQ(level1.entries[i].DateTime.View(), level0.entries[i].DateTime.View());
  }
}

// Archives the peers list but this program passes over, by its detection
// rule: the archive is not where a self-extractor's windows look, or the
// method text is not an LHA one.
TEST(LhaPeer, PeersListWhatDetectionPassesOver) {
  SKIP_UNLESS_CORPUS("corpus");
  struct Case {
    const char* file;
    const char* why;
  };
  const Case cases[] = {
      {"lhasa_lharc113_sfx.com", "a .COM self-extractor: no \"MZ\", no \"LARC V\", no header at offset 0"},
      {"lhasa_lh2_222_sfx.exe", "\"-lh\" first at 22963, outside [0, 2000)"},
      {"lhasa_lhmelt_winsfx_213.exe", "\"-lh\" first at 14972, outside [0, 2000)"},
      {"lhasa_pmarc2_pm2.pma", "method -pm2-: byte 3 is not 'l'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_FALSE(ListLhaFile(CorpusPath(std::string("lha/") + c.file)).accepted) << c.why;
  }
}

}  // namespace
