// SPDX-License-Identifier: BSD-2-Clause
// Whole-program listings of ARJ archives, byte for byte, in both builds.
// Every value comes from the archive's peers: sizes and dates from `arj v`,
// CRCs from `7zz l -slt`, names as stored.
#include <gtest/gtest.h>

#include "arj_support.hpp"

using namespace testing_support;

namespace {

std::string UnderLine() {
  std::string line;
  for (const int run : {6, 10, 6, 8, 11, 8, 16, 3}) {
    if (!line.empty()) line += ' ';
    for (int i = 0; i < run; ++i) line += "═";
  }
  return line;
}

std::string InfoBlock(const std::string& fileName, bool selfExtractor, int minVersion) {
  return "\n\nFilename    : " + fileName + "\n├ Compressor: ARJ" + (selfExtractor ? "  (SelfExtractor)" : "") +
         " (MinVersion: " + std::to_string(minVersion) +
         ")\n└ Platform  : IBM or compatible\n\n"
         "Orig   Methode    Comp   Time     Date        CRC      Name             Sec\n" +
         UnderLine() + "\n";
}

std::string Right(std::uint64_t value, std::size_t width) {
  std::string text = std::to_string(value);
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

// One entry line: the columns, one blank apart; the name as displayed,
// padded to 16; no security mark.
std::string Line(std::uint64_t original, std::string_view method, std::uint64_t compressed,
                 std::string_view dateTime, std::string_view crc, std::string_view shownName) {
  std::string name(shownName);
  if (name.size() < 16) name.append(16 - name.size(), ' ');
  return Right(original, 6) + " " + std::string(method) + " " + Right(compressed, 6) + " " + std::string(dateTime) +
         " " + std::string(crc) + " " + name + " \n";
}

// methods_dos.arj: made with -2d, so every stamp is a DOS date-time.
std::vector<std::string> MethodsDosLines(bool longNames) {
  return {
      Line(6, "Stored    ", 6, "04:05:06 03-Feb-2001", "363A3020", "    small.txt"),
      Line(8200, "ARJ 1     ", 88, "04:05:06 03-Feb-2001", "B8DFA071", "    text.txt"),
      Line(13893, "ARJ 2     ", 6142, "23:59:58 31-Dec-1999", "2D054FE3", "...\\numbers.txt"),
      // sub/deeper/a_long_name.text: 8.3 cut in the DOS build, whole in OS/2.
      Line(5000, "ARJ 3     ", 15, "18:30:00 14-Jul-2010", "131A7BBE",
           longNames ? "...\\a_long_name.text" : "...\\a_long_n.tex"),
      Line(53893, "ARJ 4     ", 9713, "04:05:06 03-Feb-2001", "31BA85E2", "    big.txt"),
  };
}

std::string Join(const std::vector<std::string>& lines, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count && i < lines.size(); ++i) text += lines[i];
  return text;
}

TEST(ArjListing, MethodsInBothBuilds) {
  struct Build {
    const char* exe;
    bool longNames;
  };
  for (const Build& build : {Build{VELQUIST_EXE, false}, Build{VELQUIST_OS2_EXE, true}}) {
    const CommandResult result = RunExecutable(build.exe, {"methods_dos.arj"}, DataPath("arj"));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(WithoutBanner(result.output),
              InfoBlock("methods_dos.arj", false, 1) + Join(MethodsDosLines(build.longNames), 5))
        << build.exe;
  }
}

// Made on a Unix host: the stamps are Unix time stamps, shown in local
// time (UTC in the tests), as arj v shows them.
TEST(ArjListing, UnixHost) {
  const CommandResult result = RunExecutable(VELQUIST_EXE, {"recursed_unix.arj"}, DataPath("arj"));
  EXPECT_EQ(WithoutBanner(result.output),
            InfoBlock("recursed_unix.arj", false, 1) +
                Line(5000, "ARJ 1     ", 15, "18:30:00 14-Jul-2010", "131A7BBE", "...\\a_long_n.tex") +
                Line(13893, "ARJ 1     ", 6183, "23:59:58 31-Dec-1999", "2D054FE3", "...\\numbers.txt") +
                Line(6, "Stored    ", 6, "04:05:06 03-Feb-2001", "363A3020", "    small.txt") +
                Line(53893, "ARJ 1     ", 6313, "04:05:06 03-Feb-2001", "31BA85E2", "    big.txt") +
                Line(8200, "ARJ 1     ", 88, "04:05:06 03-Feb-2001", "B8DFA071", "    text.txt"));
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
  EXPECT_EQ(WithoutBanner(result.output), InfoBlock("CUT.ARJ", false, 1) + Join(MethodsDosLines(false), 3));
}

// corkami_mini_arj.arj behind an "MZ" stub: found at each window's edges,
// in both builds.
TEST(ArjListing, SelfExtractor) {
  const std::vector<std::uint8_t> archive = ReadFileBytes(DataPath("arj/corkami_mini_arj.arj"));
  const std::string entry = Line(3, "Stored    ", 3, "11:40:24 27-Jul-2020", "909DA9BD", "    arj.txt");
  for (const std::size_t stub : {6000, 6299, 10950, 14000, 14999, 16999}) {
    TempDir dir;
    WriteFileBytes(dir.File("SFX.EXE"), arj_testing::Concat(ExeStub(stub), archive));
    for (const char* exe : {VELQUIST_EXE, VELQUIST_OS2_EXE}) {
      const CommandResult result = RunExecutable(exe, {"SFX.EXE"}, dir.path());
      EXPECT_EQ(WithoutBanner(result.output), InfoBlock("SFX.EXE", true, 1) + entry) << stub << " " << exe;
    }
  }
}

// A name without a dot (the corpus archive stores LICENSE); made on a Unix
// host: arj v shows 24-05-16 12:50:32, 7zz the CRC 7B5D04BC.
TEST(ArjListing, NameWithoutExtension) {
  const CommandResult result = RunExecutable(VELQUIST_EXE, {"unarc_stored.arj"}, DataPath("arj"));
  EXPECT_EQ(WithoutBanner(result.output),
            InfoBlock("unarc_stored.arj", false, 1) +
                Line(11357, "Stored    ", 11357, "12:50:32 16-May-2024", "7B5D04BC", "    LICENSE"));
}

}  // namespace
