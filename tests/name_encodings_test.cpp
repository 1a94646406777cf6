// SPDX-License-Identifier: BSD-2-Clause
// Names stored in other code pages: the lister's and the catalogue's name
// encoding (cp437, auto, or what iconv converts), checked against the
// iconv command's own conversion of the same bytes and against the text
// the bytes were made from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/peer_tools.hpp"
#include "support/support.hpp"
#include "support/zip_builder.hpp"
#include "taloris/taloris.hpp"

namespace {

using namespace testing_support;

struct NamedCase {
  const char* encoding;
  std::string stored;    // the name's bytes in that encoding
  std::string_view text;  // the text those bytes were made from
};

// Names as archivers of Russia and Japan wrote them: each text encoded by
// hand from the code page's table. The CP932 names hold a double-byte
// character whose second byte is 0x5C ('\' in ASCII), and a half-width
// katakana (one byte).
const NamedCase kNamed[] = {
    {"CP866", "\x8F\xE0\xA8\xA2\xA5\xE2.TXT", "Привет.TXT"},
    {"CP866", "\x84\xAE\xAA\xE3\xAC\xA5\xAD\xE2\xEB/\x8E\xE2\xE7\xA5\xE2.DOC", "Документы/Отчет.DOC"},
    {"CP932", "\x93\xFA\x96\x7B\x8C\xEA.TXT", "日本語.TXT"},
    {"CP932", "\x95\x5C\\\x83\x5C\x83\x74\x83\x67.LZH", "表\\ソフト.LZH"},
    {"CP932", "\xB1\xB2\xB3.DAT", "ｱｲｳ.DAT"},
    {"CP850", "CAF\x90_\x9B.ZIP", "CAFÉ_ø.ZIP"},
};

// The iconv command's conversion of `bytes` from `encoding` to UTF-8.
std::string IconvCommand(const std::string& encoding, const std::string& bytes) {
  TempDir dir;
  const std::string file = dir.File("name");
  WriteFileBytes(file, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  return RunShell("iconv -f " + encoding + " -t UTF-8 '" + file + "'").output;
}

std::vector<std::uint8_t> ZipOfNames(const std::vector<std::string>& names) {
  std::vector<ZipMember> members;
  for (const std::string& name : names) {
    ZipMember member;
    member.name = name;  // general-purpose bit 11 clear: the name's encoding is not said
    members.push_back(member);
  }
  return BuildZip(members);
}

// The name_text of each entry of `zip`, through a lister set to `encoding`.
std::vector<std::string> NameTexts(const std::vector<std::uint8_t>& zip, const std::string& encoding) {
  taloris::Lister lister;
  EXPECT_TRUE(lister.SetNameEncoding(encoding)) << encoding;
  taloris::OpenResult result = lister.Open(zip, "NAMES.ZIP");
  EXPECT_TRUE(result);
  std::vector<std::string> texts;
  if (!result) return texts;
  for (const taloris::Entry& entry : *result) texts.push_back(entry.name_text);
  return texts;
}

TEST(NameEncodings, CodePagesReadAsIconvConvertsThem) {
  SKIP_UNLESS_TOOL("iconv");
  for (const NamedCase& c : kNamed) {
    SCOPED_TRACE(std::string(c.encoding) + " " + std::string(c.text));
    const std::string byIconv = IconvCommand(c.encoding, c.stored);
    EXPECT_EQ(byIconv, c.text);
    EXPECT_EQ(NameTexts(ZipOfNames({c.stored}), c.encoding), std::vector<std::string>{byIconv});
    // The stored bytes stay as they are; the default still reads code page 437.
    taloris::Lister lister;
    const std::vector<std::uint8_t> zip = ZipOfNames({c.stored});  // outlives the archive
    taloris::OpenResult result = lister.Open(zip, "NAMES.ZIP");
    ASSERT_TRUE(result);
    for (const taloris::Entry& entry : *result) {
      EXPECT_EQ(entry.name, c.stored);
      EXPECT_EQ(entry.name_text, taloris::Cp437ToUtf8(c.stored));
    }
  }
}

TEST(NameEncodings, EveryEncodingKeepsControlCharactersHarmless) {
  // Bytes below 0x20 and 0x7F are the same characters in every one of
  // these code pages: they come out as code page 437's glyphs, as in the
  // listing. C1 controls that a conversion gives come out as U+FFFD.
  const struct {
    const char* encoding;
    std::string stored;
    std::string_view text;
  } cases[] = {
      {"CP866", "\x1B[2J\x8F.TXT", "←[2JП.TXT"},
      {"CP932", "\x07\x93\xFA\x7F", "•日⌂"},
      {"auto", "\x1B\xC3\xA9t\xC3\xA9", "←été"},
      {"ISO-8859-1", "A\x9B" "B\xE9", "A\xEF\xBF\xBD" "Bé"},  // 0x9B is the C1 control CSI there
      {"cp437", "\x01\x1B\x9B", "☺←¢"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    EXPECT_EQ(NameTexts(ZipOfNames({c.stored}), c.encoding), std::vector<std::string>{std::string(c.text)});
  }
}

TEST(NameEncodings, AutoTakesUtf8OnlyWhereItPlainlyIs) {
  const struct {
    std::string stored;
    std::string_view text;
  } cases[] = {
      // What Debian's zip 3.0 stores for a Linux file name, without bit 11.
      {"Jeux_\xC3\xA9t\xC3\xA9.zip", "Jeux_été.zip"},
      {"\xE6\x97\xA5\xE6\x9C\xAC.TXT", "日本.TXT"},
      {"PLAIN.TXT", "PLAIN.TXT"},
      // Not UTF-8: code page 437.
      {"CAF\x82.TXT", "CAFé.TXT"},
      {"\xC3(", "├("},
      {"\xE6\x97", "µù"},  // a character cut short
      // Well-formed but holding a C1 or bidirectional control: code page 437.
      {"A\xC2\x85" "B", "A┬àB"},
      {"\xE2\x80\xAEtxt.exe", "ΓÇ«txt.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NameTexts(ZipOfNames({c.stored}), "auto"), std::vector<std::string>{std::string(c.text)});
  }
}

// Decode replaces its output, which may be where the stored bytes are: a
// plain name decoded over itself, or over the string it was cut from,
// comes out as it would from a copy.
TEST(NameEncodings, DecodingIntoTheStoredBytesOwnString) {
  const struct {
    const char* encoding;
    std::size_t from, length;
    std::string_view text;
  } cases[] = {
      {"cp437", 0, 10, "README.TXT"},  // the whole string over itself
      {"cp437", 3, 4, "DME."},         // from the middle, shorter
      {"cp437", 0, 6, "README"},       // the front
      {"auto", 7, 3, "TXT"},           // the tail
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    taloris::NameEncoding encoding;
    ASSERT_TRUE(encoding.Choose(c.encoding));
    std::string kept = "README.TXT";
    encoding.Decode(std::string_view(kept).substr(c.from, c.length), kept);
    EXPECT_EQ(kept, c.text);
  }
}

TEST(NameEncodings, ChoosingAnEncoding) {
  taloris::NameEncoding names;
  EXPECT_EQ(names.Name(), "cp437");
  for (const char* known : {"CP850", "cp866", "CP932", "SHIFT_JIS", "AUTO", "Cp437"}) {
    SCOPED_TRACE(known);
    EXPECT_TRUE(names.Choose(known));
  }
  EXPECT_EQ(names.Name(), "cp437");
  using namespace std::string_view_literals;
  for (const std::string_view unknown : {""sv, "NO-SUCH-CODE-PAGE"sv, "CP866\0junk"sv}) {
    SCOPED_TRACE(unknown);
    EXPECT_FALSE(names.Choose(unknown));
    EXPECT_EQ(names.Name(), "cp437");  // unchanged
  }
  // A name the archive marks as UTF-8 is that, in every encoding.
  ZipMember flagged;
  flagged.name = "\xC3\xA9t\xC3\xA9.TXT";
  flagged.flags = 0x0800;
  taloris::Lister lister;
  ASSERT_TRUE(lister.SetNameEncoding("CP866"));
  const std::vector<std::uint8_t> zip = BuildZip({flagged});  // outlives the archive
  taloris::OpenResult result = lister.Open(zip, "FLAGGED.ZIP");
  ASSERT_TRUE(result);
  for (const taloris::Entry& entry : *result) EXPECT_EQ(entry.name_text, "été.TXT");
}

TEST(NameEncodings, TheCatalogueTakesTheEncodingOfNames) {
  SKIP_UNLESS_TOOL("iconv");
  TempDir dir;
  std::vector<std::string> names;
  for (const NamedCase& c : kNamed) {
    if (std::string_view(c.encoding) == "CP866") names.push_back(c.stored);
  }
  WriteFileBytes(dir.File("RU.ZIP"), ZipOfNames(names));
  const CommandResult result = RunExecutable(TALORIS_CATALOG_EXE, {"--quiet", "--names=CP866", dir.File("RU.ZIP")});
  EXPECT_EQ(result.exitCode, 0);
  for (const std::string& stored : names) {
    const std::string text = IconvCommand("CP866", stored);
    EXPECT_NE(result.output.find("\"name\":\"" + text + "\""), std::string::npos) << text << "\n" << result.output;
  }
  // An encoding iconv does not know is a usage error.
  EXPECT_EQ(RunExecutable(TALORIS_CATALOG_EXE, {"--quiet", "--names=NO-SUCH-CODE-PAGE", dir.File("RU.ZIP")}).exitCode, 2);
}

}  // namespace
