// SPDX-License-Identifier: BSD-2-Clause
// ZIP archives made at test time by Debian's zip and by 7-Zip, listed by
// the reader and compared entry by entry with unzip -Zv's account of the
// same file: name, sizes, CRC, DOS date-time and method.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "library/lister_core.hpp"
#include "archive/registry.hpp"
#include "support/peer_tools.hpp"
#include "support/support.hpp"

using namespace taloris;
using namespace testing_support;

namespace {

struct PeerEntry {
  std::string name;
  std::string method;
  std::string dateTime;
  std::string crc;
  std::uint64_t compressed = 0;
  std::uint64_t original = 0;
};

// unzip's method words and the listing's method texts.
const std::map<std::string, std::string> kMethodTexts = {
    {"none (stored)", "Stored    "}, {"deflated", "DeflateN  "}, {"deflated (enhanced-64k)", "Deflate64 "},
    {"bzipped", "BZip2     "},      {"LZMA-ed", "LZMA      "}, {"PPMd-ed", "PPMd      "},
};

// "1994 Jun 12 14:30:08" as the listing writes it: "14:30:08 12-Jun-1994".
std::string ListingDateTime(const std::string& unzipText) {
  std::istringstream in(unzipText);
  std::string year, month, day, time;
  in >> year >> month >> day >> time;
  if (day.size() == 1) day = "0" + day;
  return time + " " + day + "-" + month + "-" + year;
}

std::string Value(const std::string& line) {
  const std::size_t colon = line.find(':');
  const std::size_t start = line.find_first_not_of(' ', colon + 1);
  return start == std::string::npos ? "" : line.substr(start);
}

std::uint64_t LeadingNumber(const std::string& text) { return std::stoull(text); }

std::vector<PeerEntry> UnzipEntries(const std::string& archive) {
  const std::string report = RunShell("unzip -Zv '" + archive + "'").output;
  std::vector<PeerEntry> entries;
  std::istringstream in(report);
  std::string line;
  bool expectName = false;
  while (std::getline(in, line)) {
    if (line.rfind("Central directory entry #", 0) == 0) {
      entries.emplace_back();
      expectName = true;
    } else if (expectName) {
      // The name is the first line after the dashes and the blank line.
      // unzip notes entries whose local headers are not in directory order.
      if (line.empty() || line.rfind("---", 0) == 0 || line.rfind("  There are", 0) == 0) continue;
      entries.back().name = line.substr(2);
      expectName = false;
    } else if (entries.empty()) {
      continue;
    } else if (line.find("compression method:") != std::string::npos) {
      entries.back().method = Value(line);
    } else if (line.find("file last modified on (DOS date/time):") != std::string::npos) {
      entries.back().dateTime = ListingDateTime(line.substr(line.find("):") + 2));
    } else if (line.find("32-bit CRC value (hex):") != std::string::npos) {
      entries.back().crc = Value(line);
      for (char& c : entries.back().crc) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (line.find("  compressed size:") != std::string::npos) {
      entries.back().compressed = LeadingNumber(Value(line));
    } else if (line.find("uncompressed size:") != std::string::npos) {
      entries.back().original = LeadingNumber(Value(line));
    }
  }
  return entries;
}

class ZipDifferentialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_TOOL("unzip");
    MakeTree();
  }

  // Files with fixed contents and times: stored and compressible data, an
  // empty file, a folder, a name longer than the name column.
  void MakeTree() {
    const std::string root = dir_.File("tree");
    std::string script = "set -e; mkdir -p '" + root + "/SUB/DEEPER'; cd '" + root + "';"
        "printf 'plain text\\r\\n' > README.TXT;"
        "yes 'compressible line of an old manual' | head -n 400 > SUB/MANUAL.DOC;"
        ": > EMPTY.DAT;"
        "printf 'x' > 'A LONG FILE NAME WITH BLANKS AND MORE THAN SIXTEEN.TEXT';"
        "head -c 2000 /dev/zero | tr '\\0' 'z' > SUB/DEEPER/ZEROS.BIN;"
        "TZ=UTC touch -d '1994-06-12 14:30:08' README.TXT;"
        "TZ=UTC touch -d '1993-11-02 09:15:42' SUB/MANUAL.DOC SUB SUB/DEEPER;"
        "TZ=UTC touch -d '2000-02-29 23:59:59' EMPTY.DAT SUB/DEEPER/ZEROS.BIN 'A LONG FILE NAME WITH BLANKS AND MORE THAN SIXTEEN.TEXT'";
    ASSERT_EQ(RunShell(script).exitCode, 0);
  }

  ListerCore lister_{kDosProfile};

  std::vector<EntryRecord> Listed(const std::string& archive) {
    std::vector<EntryRecord> entries;
    CompressorObject* handler = nullptr;
    if (!lister_.DetectArchive(archive, handler)) return entries;
    handler->ScanArchive();
    handler->FindFirstEntry();
    while (!handler->LastEntry) {
      entries.push_back(handler->Entry);
      handler->FindNextEntry();
    }
    return entries;
  }

  void ExpectAgreement(const std::string& archive) {
    // unzip reports in directory order, the reader in local-header order
    // (7-Zip writes the two differently), so entries are matched by name.
    std::map<std::string, EntryRecord> ours;
    for (const EntryRecord& entry : Listed(archive)) ours[std::string(entry.Name.View())] = entry;
    const std::vector<PeerEntry> peer = UnzipEntries(archive);
    ASSERT_FALSE(peer.empty()) << archive;
    ASSERT_EQ(ours.size(), peer.size()) << archive;
    for (const PeerEntry& expected : peer) {
      SCOPED_TRACE(archive + ": " + expected.name);
      ASSERT_TRUE(ours.count(expected.name));
      const EntryRecord& listed = ours.at(expected.name);
      EXPECT_EQ(listed.OriginalSize, expected.original);
      EXPECT_EQ(listed.CompressedSize, expected.compressed);
      EXPECT_EQ(listed.CRC.View(), expected.crc);
      EXPECT_EQ(listed.DateTime.View(), expected.dateTime);
      ASSERT_TRUE(kMethodTexts.count(expected.method)) << expected.method;
      EXPECT_EQ(listed.Method.View(), kMethodTexts.at(expected.method));
    }
  }

  std::string Make(const std::string& name, const std::string& command) {
    const std::string archive = dir_.File(name);
    EXPECT_EQ(RunShell("cd '" + dir_.File("tree") + "' && TZ=UTC " + command + " '" + archive + "' . >/dev/null").exitCode, 0);
    return archive;
  }

  TempDir dir_;
};

TEST_F(ZipDifferentialTest, DebianZip) {
  SKIP_UNLESS_TOOL("zip");
  ExpectAgreement(Make("stored.zip", "zip -q -X -r -0"));
  ExpectAgreement(Make("deflated.zip", "zip -q -X -r -9"));
  ExpectAgreement(Make("nodirs.zip", "zip -q -X -r -D"));
}

TEST_F(ZipDifferentialTest, SevenZipMethods) {
  SKIP_UNLESS_TOOL("7zz");
  for (const char* method : {"Deflate", "Deflate64", "BZip2", "LZMA", "PPMd", "Copy"}) {
    ExpectAgreement(Make(std::string(method) + ".zip", std::string("7zz a -tzip -mtc=off -mm=") + method));
  }
}

}  // namespace
