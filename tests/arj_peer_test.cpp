// SPDX-License-Identifier: BSD-2-Clause
// Every ARJ archive under tests/data/arj and the shared corpus against two
// peers: `arj v` (Debian's arj) and `7zz l -slt`. Names, sizes, CRCs, dates and methods
// must agree, entry by entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "arj_support.hpp"
#include "support/peer_tools.hpp"

using namespace arj_testing;
using testing_support::ReaderWalk;
using testing_support::CorpusPath;
using testing_support::DataPath;
using testing_support::HaveTool;
using testing_support::ReadFileBytes;
using testing_support::RunShell;

namespace {

std::vector<std::string> ArjFixtures(const std::string& folder) {
  std::vector<std::string> paths;
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    if (file.path().extension() == ".arj") paths.push_back(file.path().string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// "HH:MM:SS DD-Mon-YYYY" as "YYYY-MM-DD HH:MM:SS".
std::string IsoDateTime(std::string_view shown) {
  static const std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string_view month = shown.substr(12, 3);
  const auto index = std::find(std::begin(kMonths), std::end(kMonths), month) - std::begin(kMonths);
  char number[3];
  std::snprintf(number, sizeof number, "%02d", static_cast<int>(index + 1));
  return std::string(shown.substr(16, 4)) + "-" + number + "-" + std::string(shown.substr(9, 2)) + " " +
         std::string(shown.substr(0, 8));
}

// What the reader lists for the method code a peer shows.
std::string MethodText(int code) {
  static const char* const kTexts[] = {"Stored    ", "ARJ 1     ", "ARJ 2     ", "ARJ 3     ", "ARJ 4     "};
  return code >= 0 && code <= 4 ? kTexts[code] : "Unknown   ";
}

using Fields = std::map<std::string, std::string>;

// The entries of `7zz l -slt`: the blocks behind the "----------" line.
std::vector<Fields> SevenZipEntries(const std::string& path) {
  std::istringstream in(RunShell("7zz l -slt " + Quoted(path) + " 2>/dev/null").output);
  std::vector<Fields> entries;
  std::string line;
  bool inEntries = false;
  while (std::getline(in, line)) {
    if (line == "----------") {
      inEntries = true;
      continue;
    }
    if (!inEntries) continue;
    const std::size_t equals = line.find(" = ");
    if (equals == std::string::npos) continue;  // blank lines, empty values
    const std::string key = line.substr(0, equals);
    if (key == "Path") entries.emplace_back();
    if (!entries.empty()) entries.back()[key] = line.substr(equals + 3);
  }
  return entries;
}

struct ArjLine {
  std::string name;
  std::string host;
  std::uint64_t original;
  std::uint64_t compressed;
  std::string dateTime;  // YY-MM-DD HH:MM:SS, local time
};

// The entries of `arj v`: a "NNN) name" line, then the host, sizes and date.
std::vector<ArjLine> ArjEntries(const std::string& path) {
  std::istringstream in(RunShell("arj v " + Quoted(path) + " </dev/null 2>/dev/null").output);
  static const std::regex kName(R"(^\d{3}\) (.*)$)");
  static const std::regex kFacts(R"(^ *\d+ (\S+) +(\d+) +(\d+) +[\d.]+ (\d\d-\d\d-\d\d \d\d:\d\d:\d\d).*$)");
  std::vector<ArjLine> entries;
  std::string line;
  std::smatch match;
  while (std::getline(in, line)) {
    if (std::regex_match(line, match, kName)) {
      entries.push_back({match[1], "", 0, 0, ""});
    } else if (!entries.empty() && entries.back().host.empty() && std::regex_match(line, match, kFacts)) {
      entries.back().host = match[1];
      entries.back().original = std::stoull(match[2]);
      entries.back().compressed = std::stoull(match[3]);
      entries.back().dateTime = match[4];
    }
  }
  return entries;
}

void ExpectAgreementWithArj(const std::string& folder) {
  for (const std::string& path : ArjFixtures(folder)) {
    SCOPED_TRACE(path);
    const ReaderWalk ours = ListArj(ReadFileBytes(path));
    ASSERT_TRUE(ours.accepted);
    const std::vector<ArjLine> theirs = ArjEntries(path);
    ASSERT_FALSE(theirs.empty());
    ASSERT_EQ(ours.entries.size(), theirs.size());
    for (std::size_t i = 0; i < theirs.size(); ++i) {
      const taloris::EntryRecord& e = ours.entries[i];
      EXPECT_EQ(e.Name.View(), theirs[i].name);
      EXPECT_EQ(e.OriginalSize, theirs[i].original);
      EXPECT_EQ(e.CompressedSize, theirs[i].compressed);
      // arj shows the year in two digits; both show local time (UTC here),
      // also for the Unix time stamps of Unix hosts.
      EXPECT_EQ(IsoDateTime(e.DateTime.View()).substr(2), theirs[i].dateTime) << theirs[i].host;
    }
  }
}

TEST(ArjPeers, AgreesWithArj) {
  SKIP_UNLESS_TOOL("arj");
  ExpectAgreementWithArj(DataPath("arj"));
}

TEST(ArjCorpusPeers, AgreesWithArj) {
  SKIP_UNLESS_TOOL("arj");
  SKIP_UNLESS_CORPUS("corpus");
  ExpectAgreementWithArj(CorpusPath("arj"));
}

void ExpectAgreementWithSevenZip(const std::string& folder) {
  for (const std::string& path : ArjFixtures(folder)) {
    SCOPED_TRACE(path);
    const ReaderWalk ours = ListArj(ReadFileBytes(path));
    ASSERT_TRUE(ours.accepted);
    const std::vector<Fields> theirs = SevenZipEntries(path);
    ASSERT_FALSE(theirs.empty());
    ASSERT_EQ(ours.entries.size(), theirs.size());
    for (std::size_t i = 0; i < theirs.size(); ++i) {
      const taloris::EntryRecord& e = ours.entries[i];
      Fields peer = theirs[i];
      EXPECT_EQ(e.Name.View(), peer["Path"]);
      EXPECT_EQ(std::to_string(e.OriginalSize), peer["Size"]);
      EXPECT_EQ(std::to_string(e.CompressedSize), peer["Packed Size"]);
      EXPECT_EQ(e.CRC.View(), peer["CRC"]);
      // 7-Zip shows the method code; this program its name.
      EXPECT_EQ(e.Method.View(), MethodText(std::stoi(peer["Method"])));
      // 7-Zip reads every time stamp as a DOS date-time, also the Unix time
      // stamps of Unix hosts, which this program shows as what they are
      // (checked against arj above).
      if (peer["Host OS"] != "UNIX") {
        EXPECT_EQ(IsoDateTime(e.DateTime.View()), peer["Modified"]);
      }
    }
  }
}

TEST(ArjPeers, AgreesWithSevenZip) {
  SKIP_UNLESS_TOOL("7zz");
  ExpectAgreementWithSevenZip(DataPath("arj"));
}

TEST(ArjCorpusPeers, AgreesWithSevenZip) {
  SKIP_UNLESS_TOOL("7zz");
  SKIP_UNLESS_CORPUS("corpus");
  ExpectAgreementWithSevenZip(CorpusPath("arj"));
}

}  // namespace
