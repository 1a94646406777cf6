// SPDX-License-Identifier: BSD-2-Clause
// The cataloguer's pieces in this process: the text helpers against the
// rules they implement (RFC 8259 strings, RFC 4180 fields, UTF-8 by RFC
// 3629 with code page 437 for the bytes outside it), and the walk's order
// over a tree made here.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "programs/catalog/catalog.hpp"
#include "taloris/catalog.hpp"
#include "support/support.hpp"

namespace {

namespace catalog = taloris::catalog;
using testing_support::TempDir;

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(CatalogJson, EscapesEveryControlCharacter) {
  const TextCase cases[] = {
      {"plain", R"("plain")"},
      {"quote\" back\\slash", R"("quote\" back\\slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x1B[2J\x7F", R"("\u001b[2J\u007f")"},
      {"\xC2\x85 next line, \xC2\x9F", R"("\u0085 next line, \u009f")"},
      {"\xC2\xA0 é ☺ ü", "\"\xC2\xA0 é ☺ ü\""},  // U+00A0 and above stay as they are
  };
  for (const TextCase& row : cases) {
    std::string out;
    catalog::AppendJsonString(row.input, out);
    EXPECT_EQ(out, row.expected) << row.input;
  }
}

TEST(CatalogCsv, QuotesOnlyWhatMustBeQuoted) {
  const TextCase cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
  };
  for (const TextCase& row : cases) {
    std::string out;
    catalog::AppendCsvField(row.input, out);
    EXPECT_EQ(out, row.expected) << row.input;
  }
}

TEST(CatalogPaths, InvalidUtf8BytesTakeTheirCodePage437Characters) {
  // Code page 437: 0x81 'ü' (U+00FC), 0xC0 '└' (U+2514), 0xAF '»' (U+00BB),
  // 0xE9 'Θ' (U+0398), 0xED 'φ' (U+03C6), 0xA0 'á' (U+00E1), 0x80 'Ç' (U+00C7).
  const TextCase cases[] = {
      {"dir/été.zip", "dir/été.zip"},               // valid UTF-8 as it is
      {"caf\xE9.zip", "cafΘ.zip"},                   // a lone Latin-1 byte
      {"\xC0\xAF", "└»"},                            // an overlong '/'
      {"\xED\xA0\x80", "φáÇ"},                       // a surrogate
      {"x\x81", "xü"},                               // a lone continuation byte
      {"\xF0\x9F\x98\x80 \xF0\x9F", "😀 \xE2\x89\xA1ƒ"},  // a whole and a cut sequence (0xF0 '≡', 0x9F 'ƒ')
      {"ctl\x1B", "ctl\x1B"},                        // valid UTF-8: JSON escapes it later
  };
  for (const TextCase& row : cases) {
    std::string out;
    catalog::AppendPathAsUtf8(row.input, out);
    EXPECT_EQ(out, row.expected) << row.input;
  }
}

TEST(CatalogPaths, DisplayUsesGlyphsUnlessTheTextIsDisplayable) {
  const TextCase cases[] = {
      {"dir/été.zip", "dir/été.zip"},
      {"esc\x1B.zip", "esc\u2190.zip"},       // ESC as code page 437's arrow
      {"caf\xE9\x1B.zip", "cafΘ\u2190.zip"},  // not UTF-8: every byte through code page 437
  };
  for (const TextCase& row : cases) {
    std::string out;
    catalog::AppendPathForDisplay(row.input, out);
    EXPECT_EQ(out, row.expected) << row.input;
  }
}

class CatalogWalk : public testing::Test {
 protected:
  void Make(const std::string& relative) {
    const std::filesystem::path path = dir_.File(relative);
    std::filesystem::create_directories(path.parent_path());
    testing_support::WriteFileBytes(path.string(), {'x'});
  }

  std::vector<std::string> Walk(const std::vector<std::string>& arguments, bool recurse = true) {
    std::vector<std::string> seen;
    catalog::WalkPaths(
        arguments, recurse, [&](const std::string& path) { seen.push_back(path); },
        [&](const std::string& path, const taloris::OpenError& error, bool argument) {
          seen.push_back((argument ? "missing argument " : "missing ") + path + ": " + error.message);
        });
    return seen;
  }

  std::string At(const std::string& relative) const { return dir_.File(relative); }

  TempDir dir_;
};

TEST_F(CatalogWalk, DepthFirstByBytesWithoutLinksOrSpecialFiles) {
  for (const char* name : {"b", "B", "a/z", "a/b/c", "a.x", "\xC3\xA9", "~"}) Make(name);
  std::filesystem::create_symlink(At("b"), At("link-to-file"));
  std::filesystem::create_directory_symlink(At("a"), At("link-to-folder"));
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0644), 0);
  const std::vector<std::string> expected = {At("B"), At("a/b/c"), At("a/z"), At("a.x"), At("b"), At("~"),
                                             At("\xC3\xA9")};
  EXPECT_EQ(Walk({dir_.path()}), expected);
  EXPECT_EQ(Walk({dir_.path() + "/"}), expected);  // no doubled separator
  EXPECT_EQ(Walk({dir_.path()}, false), (std::vector<std::string>{At("B"), At("a.x"), At("b"), At("~"),
                                                                   At("\xC3\xA9")}));
}

TEST_F(CatalogWalk, ArgumentsInTheirOrderAndMissingOnesReported) {
  Make("one");
  Make("two/three");
  std::filesystem::create_symlink(At("one"), At("link"));
  EXPECT_EQ(Walk({At("two"), At("none"), At("link"), At("one/below")}),
            (std::vector<std::string>{At("two/three"), "missing argument " + At("none") + ": not found", At("link"),
                                      "missing argument " + At("one/below") + ": not found"}));
}

}  // namespace
