// SPDX-License-Identifier: BSD-2-Clause
// End-to-end listings of ZIP fixtures through both executables. The
// expected lines are built from the fixtures' facts (tests/data/spine/
// MANIFEST.md, checked with unzip -Zv), laid out in the listing's columns.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "support/support.hpp"

using namespace testing_support;

namespace {

// Runs the two executables on ZIP fixtures and compares everything they print after the banner
// with text put together here. InfoBlock makes the part above an archive's rows and ends it with
// this header, so a full listing is InfoBlock plus rows. The same demo rows serve the plain,
// self-extractor, wildcard and long-path cases. The comparisons are exact, so padding and trailing
// blanks count.
const std::string kColumnHeader =
    "Orig   Methode    Comp   Time     Date        CRC      Name             Sec\n"
    "══════ ══════════ ══════ ════════ ═══════════ ════════ ════════════════ ═══\n";

// The block starts with its own newline, which is why blocks join without a separator. The extra
// "\n" the tests put in front is the banner's empty line.
std::string InfoBlock(const std::string& file, const std::string& compressor) {
  return "\nFilename    : " + file + "\n├ Compressor: " + compressor +
         "\n└ Platform  : IBM or compatible\n\n" + kColumnHeader;
}

// A name takes four characters of prefix, blanks or "...\" for something inside a folder, then at
// least twelve for the name and one blank. The folder's own row has the prefix and no name.
const std::string kDemoEntries =
    "    30 Stored         30 14:30:08 12-Jun-1994 1C445307     README.TXT   \n"
    "     0 Stored          0 09:16:00 02-Nov-1993 00000000 ...\\             \n"
    "  5157 DeflateN      621 09:15:42 02-Nov-1993 DFE305EC ...\\MANUAL.DOC   \n"
    "  3000 Stored       3000 23:59:58 20-Jan-1995 DB3B9ABA     GAME.EXE     \n";

// Built from the constants above during start-up, so it must stay below them in this file.
const std::string kDemoListing = InfoBlock("DEMO.ZIP", "PK(un)zip 1.0 (MinVersion: 10)") + kDemoEntries;

TEST(ZipListing, DemoArchiveIsTheSameInBothBuilds) {
  for (const char* exe : {VELQUIST_EXE, VELQUIST_OS2_EXE}) {
    const CommandResult result = RunExecutable(exe, {DataPath("spine/DEMO.ZIP")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(WithoutBanner(result.output), "\n" + kDemoListing) << exe;
  }
}

// The DOS build shortens to 8.3: LONGFILENAME.HTML becomes LONGFILE.HTM and ARCHIVE.TAR.GZ becomes
// ARCHIVE.TAR. The OS/2 build prints the full name and lets it run past the column, followed by
// one blank.
TEST(ZipListing, LongNamesAreCutOnlyInTheDosBuild) {
  const std::string info = InfoBlock("LONG.ZIP", "PK(un)zip 1.0 (MinVersion: 10)");
  const std::string dos = info +
      "     5 Stored          5 01:46:40 09-Sep-2001 E2AF699C     LONGFILE.HTM \n"
      "     4 Stored          4 01:46:40 09-Sep-2001 BD844D10     ARCHIVE.TAR  \n"
      "     7 Stored          7 01:46:40 09-Sep-2001 16E490B3 ...\\readme.txt   \n";
  const std::string os2 = info +
      "     5 Stored          5 01:46:40 09-Sep-2001 E2AF699C     LONGFILENAME.HTML \n"
      "     4 Stored          4 01:46:40 09-Sep-2001 BD844D10     ARCHIVE.TAR.GZ \n"
      "     7 Stored          7 01:46:40 09-Sep-2001 16E490B3 ...\\readme.txt   \n";
  EXPECT_EQ(WithoutBanner(RunExecutable(VELQUIST_EXE, {DataPath("spine/LONG.ZIP")}).output), "\n" + dos);
  EXPECT_EQ(WithoutBanner(RunExecutable(VELQUIST_OS2_EXE, {DataPath("spine/LONG.ZIP")}).output), "\n" + os2);
}

TEST(ZipListing, SelfExtractorIsMarked) {
  TempDir dir;
  ByteBuilder sfx;
  // The ZIP follows the stub byte for byte, so the rows must equal those of the plain archive.
  sfx.Append(ExeStub(14000)).Append(ReadFileBytes(DataPath("spine/DEMO.ZIP")));
  WriteFileBytes(dir.File("DEMO.EXE"), sfx.bytes());
  const std::string expected =
      InfoBlock("DEMO.EXE", "PK(un)zip 1.0  (SelfExtractor) (MinVersion: 10)") + kDemoEntries;
  EXPECT_EQ(WithoutBanner(RunExecutable(VELQUIST_EXE, {dir.File("DEMO.EXE")}).output), "\n" + expected);
}

TEST(ZipListing, WildcardWalkListsArchivesInNameOrderAndSkipsTheRest) {
  TempDir dir;
  const auto demo = ReadFileBytes(DataPath("spine/DEMO.ZIP"));
  // Created in the reverse of the expected order, so creation order alone would not give this
  // listing.
  WriteFileBytes(dir.File("b.zip"), demo);
  WriteFileBytes(dir.File("A.ZIP"), demo);
  WriteFileBytes(dir.File("notes.txt"), {'h', 'i'});
  // Content decides, not the name: a .zip without bytes gets no block.
  WriteFileBytes(dir.File("empty.zip"), {});
  const std::string listing = WithoutBanner(RunExecutable(VELQUIST_EXE, {dir.path() + "/*.*"}).output);
  EXPECT_EQ(listing, "\n" + InfoBlock("A.ZIP", "PK(un)zip 1.0 (MinVersion: 10)") + kDemoEntries +
                         InfoBlock("b.zip", "PK(un)zip 1.0 (MinVersion: 10)") + kDemoEntries);
}

TEST(ZipListing, NoMatchPrintsOnlyTheBannerAndFails) {
  const CommandResult result = RunExecutable(VELQUIST_EXE, {"/nonexistent-folder/*.zip"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(WithoutBanner(result.output), "\n");
}

TEST(ZipListing, EachArgumentIsListedInTurnUnderOneBanner) {
  const std::string first = RunExecutable(VELQUIST_EXE, {DataPath("spine/DEMO.ZIP")}).output;
  const std::string second = RunExecutable(VELQUIST_EXE, {DataPath("spine/LONG.ZIP")}).output;
  // The banner is two lines and an empty one.
  std::size_t bannerEnd = 0;
  // Each turn moves just past the next newline, so three turns stop after the empty line. In
  // "ab\ncd\n\nX" the steps are 3, 6 and 7, where X starts.
  for (int line = 0; line < 3; ++line) bannerEnd = second.find('\n', bannerEnd) + 1;
  EXPECT_EQ(RunExecutable(VELQUIST_EXE, {DataPath("spine/DEMO.ZIP"), DataPath("spine/LONG.ZIP")}).output,
            first + second.substr(bannerEnd));
}

}  // namespace

namespace {

TEST(ZipListing, LongPathsAreNeverCut) {
  TempDir dir;
  std::string folder = dir.path();
  for (int i = 0; i < 6; ++i) {
    // Six levels of 41 characters add 246, so the temporary folder's path needs at least 10 more
    // to pass the 255 asserted below. Each level is made in turn because mkdir creates only the
    // last one.
    folder += "/" + std::string(40, static_cast<char>('a' + i));
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  }
  ASSERT_GT(folder.size(), 255u);
  WriteFileBytes(folder + "/DEMO.ZIP", ReadFileBytes(DataPath("spine/DEMO.ZIP")));
  // Once by exact name and once by a lower-case pattern that must match DEMO.ZIP; the Filename
  // line shows no folder either way.
  for (const std::string& spec : {folder + "/DEMO.ZIP", folder + "/*.zip"}) {
    EXPECT_EQ(WithoutBanner(RunExecutable(VELQUIST_EXE, {spec}).output), "\n" + kDemoListing) << spec;
  }
}

}  // namespace
