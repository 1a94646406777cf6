// SPDX-License-Identifier: BSD-2-Clause
// UTF-8 names: the host file name on the Filename line and ZIP
// names flagged UTF-8 (general-purpose bit 11) are shown as their own
// characters when the whole text is UTF-8 without control or
// bidirectional-control characters; cuts and pads then count characters.
// Everything else stays code page 437.
//
// tests/data/utf8/utf8_names.zip was written by Python's zipfile (see
// make_utf8_names.py beside it); the expected names come from that script.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "listing/listing.hpp"
#include "archive/text.hpp"
#include "formats/zip.hpp"
#include "platform/profile.hpp"
#include "taloris/entry.hpp"
#include "support/support.hpp"
#include "support/lsar_entries.hpp"
#include "support/reader_walk.hpp"

using namespace testing_support;
using namespace taloris;

namespace {


std::string Repeat(std::string_view text, std::size_t count) {
  std::string result;
  for (std::size_t i = 0; i < count; ++i) result += text;
  return result;
}

// --- The text routines ------------------------------------------------------

// The one decoder: each sequence's code point and length, with the limits
// of RFC 3629 on both sides of each bound, read at an offset into a text.
TEST(Utf8Text, DecodesOneSequence) {
  const struct {
    const char* what;
    std::string_view bytes;
    char32_t codePoint;
    std::size_t length;
  } cases[] = {
      {"ASCII", "A", U'A', 1},
      {"NUL", std::string_view("\0", 1), 0, 1},
      {"two bytes, smallest", "\xC2\x80", 0x80, 2},
      {"two bytes", "\xC3\xA9", 0xE9, 2},
      {"three bytes, smallest", "\xE0\xA0\x80", 0x800, 3},
      {"three bytes", "\xE2\x82\xAC", 0x20AC, 3},
      {"below the surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
      {"above the surrogates", "\xEE\x80\x80", 0xE000, 3},
      {"four bytes, smallest", "\xF0\x90\x80\x80", 0x10000, 4},
      {"the last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"overlong two bytes", "\xC0\xAF", 0, 0},
      {"overlong two bytes, C1", "\xC1\xBF", 0, 0},
      {"overlong three bytes", "\xE0\x9F\xBF", 0, 0},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0, 0},
      {"a surrogate", "\xED\xA0\x80", 0, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"lead F5", "\xF5\x80\x80\x80", 0, 0},
      {"a lone continuation", "\x80", 0, 0},
      {"cut by the end", "\xE2\x82", 0, 0},
      {"a continuation missing", "\xE2\x41\xAC", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = "xy" + std::string(c.bytes);
    const Utf8Sequence sequence = DecodeUtf8(text, 2);
    EXPECT_EQ(sequence.length, c.length);
    if (c.length != 0) {
      EXPECT_EQ(sequence.codePoint, c.codePoint);
    }
  }
}

TEST(Utf8Text, WhatQualifies) {
  struct Case {
    const char* what;
    std::string text;
    bool qualifies;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"ASCII", "README.TXT", true},
      {"two-byte", "caf\xC3\xA9", true},
      {"three-byte", "\xE2\x82\xAC", true},
      {"four-byte", "\xF0\x9F\x98\x80", true},
      {"largest code point", "\xF4\x8F\xBF\xBF", true},
      {"no-break space U+00A0", "\xC2\xA0", true},
      {"right-to-left mark U+200F (not a bidi control of the rule)", "\xE2\x80\x8F", true},
      {"U+2029", "\xE2\x80\xA9", true},
      {"U+2065", "\xE2\x81\xA5", true},
      {"U+206A", "\xE2\x81\xAA", true},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"overlong four-byte", "\xF0\x80\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead 0xF5", "\xF5\x80\x80\x80", false},
      {"lone continuation", "\xA9", false},
      {"lead without continuation", "caf\xC3", false},
      {"lead followed by ASCII", "\xC3(", false},
      {"three-byte cut short", "\xE2\x82", false},
      {"Latin-1", "caf\xE9", false},
      {"NUL", std::string("a\0b", 3), false},
      {"ESC", "\x1B[31m", false},
      {"TAB", "a\tb", false},
      {"U+001F", "\x1F", false},
      {"DEL", "\x7F", false},
      {"U+0080", "\xC2\x80", false},
      {"NEL U+0085", "next\xC2\x85line", false},
      {"U+009F", "\xC2\x9F", false},
      {"U+202A", "\xE2\x80\xAA", false},
      {"U+202E", "evil\xE2\x80\xAEtxt.exe", false},
      {"U+2066", "\xE2\x81\xA6", false},
      {"U+2069", "\xE2\x81\xA9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDisplayableUtf8(c.text), c.qualifies) << c.what;
}

TEST(Utf8Text, CountsAndCutsCharacters) {
  const std::string greek = "\xCE\x95\xCE\xBB\xCE\xBB";  // Ελλ
  EXPECT_EQ(Utf8Length(""), 0u);
  EXPECT_EQ(Utf8Length("abc"), 3u);
  EXPECT_EQ(Utf8Length(greek), 3u);
  EXPECT_EQ(Utf8Length("\xF0\x9F\x98\x80 x"), 3u);
  struct Prefix {
    std::string text;
    std::size_t count;
    std::string result;
  };
  const Prefix prefixes[] = {
      {greek, 0, ""},
      {greek, 1, "\xCE\x95"},
      {greek, 2, "\xCE\x95\xCE\xBB"},
      {greek, 3, greek},
      {greek, 40, greek},
      {"a\xF0\x9F\x98\x80" "b", 2, "a\xF0\x9F\x98\x80"},
      {"", 5, ""},
  };
  for (const Prefix& p : prefixes) EXPECT_EQ(Utf8Prefix(p.text, p.count), p.result) << p.count;
  struct Cut {
    std::string text;
    std::string result;
  };
  // A character split by a byte cut is dropped; whole ones stay.
  const Cut cuts[] = {
      {"", ""},
      {"abc", "abc"},
      {"ab\xC3", "ab"},
      {"ab\xC3\xA9", "ab\xC3\xA9"},
      {"a\xE2\x82", "a"},
      {"a\xE2", "a"},
      {"a\xE2\x82\xAC", "a\xE2\x82\xAC"},
      {"a\xF0\x9F\x98", "a"},
      {"a\xF0\x9F", "a"},
      {"a\xF0", "a"},
      {"a\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x80"},
  };
  for (const Cut& c : cuts) EXPECT_EQ(DropSplitCharacter(c.text), c.result);
  const std::string e = "\xC3\xA9";
  EXPECT_EQ(Utf8CutToBytes("a" + e + e, 2), "a");
  EXPECT_EQ(Utf8CutToBytes("a" + e + e, 3), "a" + e);
  EXPECT_EQ(Utf8CutToBytes("a" + e + e, 4), "a" + e);
  EXPECT_EQ(Utf8CutToBytes("a" + e + e, 127), "a" + e + e);
}

// --- The name column and StripPath ------------------------------------------

std::string Column(std::string_view name, bool utf8, BuildProfile profile) {
  EntryRecord entry;
  entry.Name = name;
  entry.NameIsUtf8 = utf8;
  return std::string(ShortDisplayName(entry, TraitsOf(profile)).View());
}

TEST(Utf8Names, NameColumnCountsCharacters) {
  struct Case {
    std::string name;
    std::string dos;
    std::string os2;
  };
  const Case cases[] = {
      {"café.txt", "    café.txt    ", "    café.txt    "},
      // The 8.3 cut falls inside two-byte characters.
      {"Ελληνικά_αρχεία.κείμενο", "    Ελληνικά.κεί", "    Ελληνικά_αρχεία.κείμενο"},
      {"docs/naïve résumé.txt", "...\\naïve ré.txt", "...\\naïve résumé.txt"},
      {"😀 smile.txt", "    😀 smile.txt ", "    😀 smile.txt "},
      {"日本語", "    日本語         ", "    日本語         "},
      {"a." + Repeat("é", 62), "    a.ééé       ", "    a." + Repeat("é", 39)},
      // Each part of a long name keeps 40 characters, whatever their bytes.
      {Repeat("é", 45) + ".txt", "    éééééééé.txt", "    " + Repeat("é", 40) + ".txt"},
      {Repeat("語", 30) + ".txt", "    語語語語語語語語.txt", "    " + Repeat("語", 30) + ".txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Column(c.name, true, BuildProfile::Dos), c.dos);
    EXPECT_EQ(Column(c.name, true, BuildProfile::Os2), c.os2);
  }
  // A name that is not flagged, or does not qualify, is cut by bytes as
  // before, whatever the flag says.
  EXPECT_EQ(Column("café.txt", false, BuildProfile::Dos), "    café.txt   ");
  EXPECT_EQ(Column("next\xC2\x85line.txt", true, BuildProfile::Dos), "    next\xC2\x85li.txt");
  // A text that does not qualify (here a split last character) is cut by
  // bytes, flag or not.
  EXPECT_EQ(Column("ab\xC3", true, BuildProfile::Dos), "    ab\xC3" + std::string(9, ' '));
  // The most bytes: a 127-byte name of four-byte characters behind a
  // folder, each part within 40 characters, shows whole (129 bytes).
  const std::string emoji = "\xF0\x9F\x98\x80";
  const std::string longest = "d/" + Repeat(emoji, 31) + ".";
  ASSERT_EQ(longest.size(), 127u);
  EXPECT_EQ(Column(longest, true, BuildProfile::Os2), "...\\" + Repeat(emoji, 31) + ".");
  EXPECT_EQ(Column(longest, true, BuildProfile::Dos), "...\\" + Repeat(emoji, 8) + ".   ");
}

TEST(Utf8Names, StripPathCutsCharactersInTheDosBuild) {
  const std::string longName = Repeat("é", 90) + ".zip";
  {
    EXPECT_EQ(StripPath("dir/Jeux_été.zip", kDosProfile), "Jeux_été.zip");
    EXPECT_EQ(StripPath("dir/" + longName, kDosProfile), Repeat("é", 79));
    // Not UTF-8 as a whole: cut by bytes, as before.
    const std::string invalid = Repeat("é", 50) + "\xFF";
    EXPECT_EQ(StripPath(invalid, kDosProfile), invalid.substr(0, 79));
  }
  EXPECT_EQ(StripPath("dir/" + longName, kOs2Profile), longName);
}

// --- The ZIP reader ----------------------------------------------------------

const std::string kArchive = DataPath("utf8/utf8_names.zip");

struct NameCase {
  std::string stored;  // as make_utf8_names.py stored it
  std::string name;    // Entry.Name
  bool utf8;
};

const std::vector<NameCase>& NameCases() {
  static const std::vector<NameCase> cases = {
      {"café.txt", "café.txt", true},
      {"Ελληνικά_αρχεία.κείμενο", "Ελληνικά_αρχεία.κείμενο", true},
      {"docs/naïve résumé.txt", "docs/naïve résumé.txt", true},
      {"evil\xE2\x80\xAEtxt.exe", "evil\xE2\x80\xAEtxt.exe", false},
      {"next\xC2\x85line.txt", "next\xC2\x85line.txt", false},
      {"bad\xFF\xFEname.txt", "bad\xFF\xFEname.txt", false},
      {"plain_é.txt", "plain_é.txt", false},
      {"a." + Repeat("é", 63), "a." + Repeat("é", 62), true},
      {"README.TXT", "README.TXT", false},
      {"😀 smile.txt", "😀 smile.txt", true},
  };
  return cases;
}

TEST(Utf8Names, ZipReaderTakesFlaggedNamesThatQualify) {
  ZipObject zip;
  const ReaderWalk listing = WalkReader(zip, kArchive);
  ASSERT_TRUE(listing.accepted);
  ASSERT_EQ(listing.entries.size(), NameCases().size());
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    SCOPED_TRACE(NameCases()[i].stored);
    EXPECT_EQ(listing.entries[i].Name.View(), NameCases()[i].name);
    EXPECT_EQ(listing.entries[i].NameIsUtf8, NameCases()[i].utf8);
  }
  // The 127-byte cut: the split é is dropped, the rest is whole UTF-8.
  EXPECT_EQ(listing.entries[7].Name.Length(), 126u);
}

TEST(Utf8Names, ZipNamesAgreeWithSevenZip) {
  if (!HaveTool("7zz")) GTEST_SKIP() << "7zz is not installed";
  const CommandResult result = RunShell("LC_ALL=C.UTF-8 7zz l -slt '" + kArchive + "' 2>/dev/null");
  std::vector<std::string> paths;
  std::size_t at = result.output.find("----------\n");
  while ((at = result.output.find("\nPath = ", at)) != std::string::npos) {
    at += 8;
    paths.push_back(result.output.substr(at, result.output.find('\n', at) - at));
  }
  ZipObject zip;
  const ReaderWalk listing = WalkReader(zip, kArchive);
  ASSERT_EQ(paths.size(), listing.entries.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!listing.entries[i].NameIsUtf8) continue;  // 7-Zip shows other names its own way
    SCOPED_TRACE(paths[i]);
    // Whole, or (the 127-byte cut) a prefix of 7-Zip's name.
    EXPECT_EQ(paths[i].substr(0, listing.entries[i].Name.Length()), listing.entries[i].Name.View());
  }
}

const std::string kHead =
    "├ Compressor: PK(un)zip 2.0 (MinVersion: 20)\n"
    "└ Platform  : IBM or compatible\n"
    "\n"
    "Orig   Methode    Comp   Time     Date        CRC      Name             Sec\n"
    "══════ ══════════ ══════ ════════ ═══════════ ════════ ════════════════ ═══\n";

std::string Line(const char* crc, const std::string& column) {
  return "     8 Stored          8 05:06:08 04-Mar-2021 " + std::string(crc) + " " + column + " \n";
}

TEST(Utf8Names, ZipListingInBothBuilds) {
  const std::string dos =
      Line("24E8CC6D", "    café.txt    ") + Line("3DF3FD2C", "    Ελληνικά.κεί") +
      Line("16DEAEEF", "...\\naïve ré.txt") +
      // U+202E and U+0085 shown through code page 437, whole.
      Line("0FC59FAE", "    evilΓÇ«t.exe") + Line("40840969", "    next┬àli.txt") +
      // Flagged but not UTF-8; UTF-8 but not flagged: code page 437.
      Line("599F3828", "    bad\u00A0■nam.txt") + Line("72B26BEB", "    plain_├⌐.txt") +
      Line("6BA95AAA", "    a.ééé       ") + Line("EC314665", "    README.TXT  ") +
      Line("F52A7724", "    😀 smile.txt ");
  const std::string os2 =
      Line("24E8CC6D", "    café.txt    ") + Line("3DF3FD2C", "    Ελληνικά_αρχεία.κείμενο") +
      Line("16DEAEEF", "...\\naïve résumé.txt") + Line("0FC59FAE", "    evilΓÇ«txt.exe") +
      Line("40840969", "    next┬àline.txt") + Line("599F3828", "    bad\u00A0■name.txt") +
      Line("72B26BEB", "    plain_├⌐.txt") + Line("6BA95AAA", "    a." + Repeat("é", 39)) +
      Line("EC314665", "    README.TXT  ") + Line("F52A7724", "    😀 smile.txt ");
  const std::string folder = DataPath("utf8");
  const CommandResult dosRun = RunExecutable(VELQUIST_EXE, {"utf8_names.zip"}, folder);
  const CommandResult os2Run = RunExecutable(VELQUIST_OS2_EXE, {"utf8_names.zip"}, folder);
  EXPECT_EQ(dosRun.exitCode, 0);
  EXPECT_EQ(os2Run.exitCode, 0);
  EXPECT_EQ(WithoutBanner(dosRun.output), "\n\nFilename    : utf8_names.zip\n" + kHead + dos);
  EXPECT_EQ(WithoutBanner(os2Run.output), "\n\nFilename    : utf8_names.zip\n" + kHead + os2);
}

// --- The host file name ----------------------------------------------------

TEST(Utf8Names, HostFileNameOnTheFilenameLine) {
  struct Case {
    const char* what;
    std::string file;
    std::string dos;  // what the Filename line shows
    std::string os2;
  };
  const std::string longName = Repeat("é", 90) + ".zip";
  const std::string invalidLong = Repeat("é", 50) + "\xFF.zip";
  const Case cases[] = {
      {"UTF-8", "Jeux_été.zip", "Jeux_été.zip", "Jeux_été.zip"},
      {"UTF-8 longer than the DOS cut", longName, Repeat("é", 79), longName},
      {"ESC: code page 437", "esc\x1B[31m.zip", "esc←[31m.zip", "esc←[31m.zip"},
      {"Latin-1: code page 437", "bad\xE9.zip", "badΘ.zip", "badΘ.zip"},
      // Not UTF-8 as a whole: every byte through code page 437, the DOS
      // build cutting 79 bytes as before.
      {"invalid and long", invalidLong, Repeat("├⌐", 39) + "├", Repeat("├⌐", 50) + "\u00A0.zip"},
      {"U+202E: code page 437", "evil\xE2\x80\xAEpiz.zip", "evilΓÇ«piz.zip", "evilΓÇ«piz.zip"},
  };
  const std::vector<std::uint8_t> zip = ReadFileBytes(DataPath("spine/DEMO.ZIP"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFileBytes(dir.File(c.file), zip);
    for (const auto& [exe, shown] : {std::pair{VELQUIST_EXE, c.dos}, std::pair{VELQUIST_OS2_EXE, c.os2}}) {
      SCOPED_TRACE(exe);
      const CommandResult result = RunExecutable(exe, {c.file}, dir.path());
      EXPECT_EQ(result.exitCode, 0);
      EXPECT_NE(result.output.find("\nFilename    : " + shown + "\n├ Compressor"), std::string::npos)
          << result.output.substr(0, 400);
    }
  }
}

}  // namespace
