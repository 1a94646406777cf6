// SPDX-License-Identifier: BSD-2-Clause
// Folders as the archives say, against lsar -j: an entry is a directory
// exactly when the peer calls it one (ZIP's name ending in '/', LHA's
// -lhd- method, ARJ's file type 3, RAR's folder bits, the DOS attribute of
// SQZ, HYP and MDCD), whatever the listing's "<DIR>" text shows. Over the
// project's fixtures, the samples and the shared corpora of real archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/peer_tools.hpp"
#include "support/support.hpp"
#include "taloris/lister.hpp"

namespace {

using namespace testing_support;

struct Tally {
  std::size_t archives = 0;
  std::size_t folders = 0;
};

// lsar -j's folder marks of each file under `root`, read by Python's json
// module (lsar's entries nest objects): one line per file, its path, a tab
// and a 0 or 1 per entry.
std::map<std::string, std::string> LsarFolderMarks(const std::filesystem::path& root) {
  const CommandResult result = RunShell(
      "find '" + root.string() + "' -type f ! -name '*.md' | sort | python3 -c '"
      "import json, subprocess, sys\n"
      "for path in sys.stdin.read().splitlines():\n"
      "    run = subprocess.run([\"lsar\", \"-j\", path], capture_output=True, env={\"TZ\": \"UTC\"})\n"
      "    try:\n"
      "        entries = json.loads(run.stdout)[\"lsarContents\"]\n"
      "    except Exception:\n"
      "        continue\n"
      "    print(path + \"\\t\" + \"\".join(\"1\" if e.get(\"XADIsDirectory\") else \"0\" for e in entries))\n"
      "'");
  std::map<std::string, std::string> marks;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) marks[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return marks;
}

// Every file under `root` that the library and lsar both list, with as many
// entries: each entry's directory flag is lsar's.
void ExpectFoldersAsLsar(const std::filesystem::path& root, Tally& tally) {
  taloris::Lister lister;
  for (const auto& [path, peer] : LsarFolderMarks(root)) {
    taloris::OpenResult archive = lister.Open(path);
    if (!archive) continue;
    std::string ours;
    for (const taloris::Entry& entry : *archive) ours.push_back(entry.directory ? '1' : '0');
    // Where the two walks differ (damaged files, self-extractors lsar
    // reads otherwise) the entries cannot be paired.
    if (peer.size() != ours.size() || peer.empty()) continue;
    ++tally.archives;
    tally.folders += static_cast<std::size_t>(std::count(peer.begin(), peer.end(), '1'));
    EXPECT_EQ(ours, peer) << path;
  }
}

TEST(Folders, TheProjectsArchivesAgreeWithLsar) {
  SKIP_UNLESS_TOOL("lsar");
  Tally tally;
  ExpectFoldersAsLsar(TEST_DATA_DIR, tally);
  ExpectFoldersAsLsar(SAMPLES_DIR, tally);
  // DOCS/ in the samples' and the spine's DEMO.ZIP, the -lhd- entries of
  // the jlha fixtures.
  EXPECT_GE(tally.folders, 4u);
}

TEST(Folders, RealArchivesAgreeWithLsar) {
  SKIP_UNLESS_TOOL("lsar");
  Tally tally;
  for (const char* corpus : {"corpus", "corpus2", "corpus-sfx"}) {
    SKIP_UNLESS_CORPUS(corpus);
    ExpectFoldersAsLsar(CorpusPath("", corpus), tally);
  }
  EXPECT_GT(tally.archives, 50u);
  EXPECT_GT(tally.folders, 0u);
  std::cout << tally.archives << " archives paired with lsar, " << tally.folders << " folders\n";
}

}  // namespace
