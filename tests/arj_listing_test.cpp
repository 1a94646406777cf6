// SPDX-License-Identifier: BSD-2-Clause
// Whole-program listings of ARJ archives, byte for byte, in both builds,
// each written out as the text it must be. Every value comes from how the
// archive was made (make_fixtures.sh, MANIFEST.md) and from its peers:
// sizes, dates and order from `arj v`, methods and CRCs from `7zz l -slt`,
// names as stored.
#include <gtest/gtest.h>

#include <string_view>

#include "arj_support.hpp"
#include "support/peer_tools.hpp"

using namespace testing_support;

namespace {

// Every header of these fixtures needs version 1 to extract (byte 2 of
// the header), so each information block shows MinVersion 1.

// methods_dos.arj (make_fixtures.sh: `arj a -2d -m0` ... `-m4`, one file
// each, stamps set by touch -d, so every stamp is a DOS date-time). The
// DOS build cuts sub/deeper/a_long_name.text to 8.3; OS/2 shows it whole.
TEST(ArjListing, MethodsInBothBuilds) {
  const struct {
    const char* exe;
    std::string_view expected;
  } builds[] = {
      {VELQUIST_EXE,
       "\n\n"
       "Filename    : methods_dos.arj\n"
       "├ Compressor: ARJ (MinVersion: 1)\n"
       "└ Platform  : IBM or compatible\n"
       "\n"
       "Orig   Methode    Comp   Time     Date        CRC      Name             Sec\n"
       "══════ ══════════ ══════ ════════ ═══════════ ════════ ════════════════ ═══\n"
       "     6 Stored          6 04:05:06 03-Feb-2001 363A3020     small.txt    \n"
       "  8200 ARJ 1          88 04:05:06 03-Feb-2001 B8DFA071     text.txt     \n"
       " 13893 ARJ 2        6142 23:59:58 31-Dec-1999 2D054FE3 ...\\numbers.txt  \n"
       "  5000 ARJ 3          15 18:30:00 14-Jul-2010 131A7BBE ...\\a_long_n.tex \n"
       " 53893 ARJ 4        9713 04:05:06 03-Feb-2001 31BA85E2     big.txt      \n"},
      {VELQUIST_OS2_EXE,
       "\n\n"
       "Filename    : methods_dos.arj\n"
       "├ Compressor: ARJ (MinVersion: 1)\n"
       "└ Platform  : IBM or compatible\n"
       "\n"
       "Orig   Methode    Comp   Time     Date        CRC      Name             Sec\n"
       "══════ ══════════ ══════ ════════ ═══════════ ════════ ════════════════ ═══\n"
       "     6 Stored          6 04:05:06 03-Feb-2001 363A3020     small.txt    \n"
       "  8200 ARJ 1          88 04:05:06 03-Feb-2001 B8DFA071     text.txt     \n"
       " 13893 ARJ 2        6142 23:59:58 31-Dec-1999 2D054FE3 ...\\numbers.txt  \n"
       "  5000 ARJ 3          15 18:30:00 14-Jul-2010 131A7BBE ...\\a_long_name.text \n"
       " 53893 ARJ 4        9713 04:05:06 03-Feb-2001 31BA85E2     big.txt      \n"},
  };
  for (const auto& build : builds) {
    const CommandResult result = RunExecutable(build.exe, {"methods_dos.arj"}, DataPath("arj"));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(WithoutBanner(result.output), build.expected) << build.exe;
  }
}

// recursed_unix.arj (`arj a -r`, default method 1): made on a Unix host,
// so the stamps are Unix time stamps, shown in local time (UTC in the
// tests), as arj v shows them; entries in the order arj v lists them.
TEST(ArjListing, UnixHost) {
  const CommandResult result = RunExecutable(VELQUIST_EXE, {"recursed_unix.arj"}, DataPath("arj"));
  EXPECT_EQ(WithoutBanner(result.output),
            "\n\n"
            "Filename    : recursed_unix.arj\n"
            "├ Compressor: ARJ (MinVersion: 1)\n"
            "└ Platform  : IBM or compatible\n"
            "\n"
            "Orig   Methode    Comp   Time     Date        CRC      Name             Sec\n"
            "══════ ══════════ ══════ ════════ ═══════════ ════════ ════════════════ ═══\n"
            "  5000 ARJ 1          15 18:30:00 14-Jul-2010 131A7BBE ...\\a_long_n.tex \n"
            " 13893 ARJ 1        6183 23:59:58 31-Dec-1999 2D054FE3 ...\\numbers.txt  \n"
            "     6 Stored          6 04:05:06 03-Feb-2001 363A3020     small.txt    \n"
            " 53893 ARJ 1        6313 04:05:06 03-Feb-2001 31BA85E2     big.txt      \n"
            "  8200 ARJ 1          88 04:05:06 03-Feb-2001 B8DFA071     text.txt     \n");
}

// Cut inside the third entry's data: the three entries whose headers are
// whole are listed, nothing else is printed.
TEST(ArjListing, TruncatedArchive) {
  const std::vector<std::uint8_t> whole = ReadFileBytes(DataPath("arj/methods_dos.arj"));
  const std::vector<std::size_t> starts = arj_testing::LocalHeaderStarts(whole);
  ASSERT_EQ(starts.size(), 5u);
  TempDir dir;
  WriteFileBytes(dir.File("CUT.ARJ"), {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(starts[3] - 1)});
  const CommandResult result = RunExecutable(VELQUIST_EXE, {"CUT.ARJ"}, dir.path());
  EXPECT_EQ(WithoutBanner(result.output),
            "\n\n"
            "Filename    : CUT.ARJ\n"
            "├ Compressor: ARJ (MinVersion: 1)\n"
            "└ Platform  : IBM or compatible\n"
            "\n"
            "Orig   Methode    Comp   Time     Date        CRC      Name             Sec\n"
            "══════ ══════════ ══════ ════════ ═══════════ ════════ ════════════════ ═══\n"
            "     6 Stored          6 04:05:06 03-Feb-2001 363A3020     small.txt    \n"
            "  8200 ARJ 1          88 04:05:06 03-Feb-2001 B8DFA071     text.txt     \n"
            " 13893 ARJ 2        6142 23:59:58 31-Dec-1999 2D054FE3 ...\\numbers.txt  \n");
}

// corkami_mini_arj.arj (arj v: arj.txt, 3 bytes stored, 20-07-27 11:40:24;
// 7zz: CRC 909DA9BD) behind an "MZ" stub: found at each window's edges,
// in both builds.
TEST(ArjListing, SelfExtractor) {
  SKIP_UNLESS_CORPUS("corpus");
  const std::vector<std::uint8_t> archive = ReadFileBytes(CorpusPath("arj/corkami_mini_arj.arj"));
  constexpr std::string_view kExpected =
      "\n\n"
      "Filename    : SFX.EXE\n"
      "├ Compressor: ARJ  (SelfExtractor) (MinVersion: 1)\n"
      "└ Platform  : IBM or compatible\n"
      "\n"
      "Orig   Methode    Comp   Time     Date        CRC      Name             Sec\n"
      "══════ ══════════ ══════ ════════ ═══════════ ════════ ════════════════ ═══\n"
      "     3 Stored          3 11:40:24 27-Jul-2020 909DA9BD     arj.txt      \n";
  for (const std::size_t stub : {6000, 6299, 10950, 14000, 14999, 16999}) {
    TempDir dir;
    WriteFileBytes(dir.File("SFX.EXE"), arj_testing::Concat(ExeStub(stub), archive));
    for (const char* exe : {VELQUIST_EXE, VELQUIST_OS2_EXE}) {
      const CommandResult result = RunExecutable(exe, {"SFX.EXE"}, dir.path());
      EXPECT_EQ(WithoutBanner(result.output), kExpected) << stub << " " << exe;
    }
  }
}

// A name without a dot (the corpus archive stores LICENSE); made on a Unix
// host: arj v shows 24-05-16 12:50:32, 7zz the CRC 7B5D04BC.
TEST(ArjListing, NameWithoutExtension) {
  SKIP_UNLESS_CORPUS("corpus");
  const CommandResult result = RunExecutable(VELQUIST_EXE, {"unarc_stored.arj"}, CorpusPath("arj"));
  EXPECT_EQ(WithoutBanner(result.output),
            "\n\n"
            "Filename    : unarc_stored.arj\n"
            "├ Compressor: ARJ (MinVersion: 1)\n"
            "└ Platform  : IBM or compatible\n"
            "\n"
            "Orig   Methode    Comp   Time     Date        CRC      Name             Sec\n"
            "══════ ══════════ ══════ ════════ ═══════════ ════════ ════════════════ ═══\n"
            " 11357 Stored      11357 12:50:32 16-May-2024 7B5D04BC     LICENSE      \n");
}

}  // namespace
