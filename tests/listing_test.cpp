// SPDX-License-Identifier: BSD-2-Clause
// The information block, the entry line and the name routines.
#include <gtest/gtest.h>

#include <string>

#include "listing/listing.hpp"
#include "library/lister_core.hpp"
#include "platform/console.hpp"
#include "platform/profile.hpp"
#include "taloris/entry.hpp"

using namespace taloris;

namespace {

class FakeHandler final : public CompressorObject {
 public:
  bool IsThisTypeFile(Bytes, std::uint32_t) override { return false; }

 private:
  WalkStep First() override { return WalkStep::Ended(false); }
  WalkStep Next() override { return WalkStep::Ended(false); }
};

// What the listing routines write, as UTF-8.
template <typename Print>
std::string Captured(Print print) {
  std::string text;
  StringOut out(text);
  print(out);
  return text;
}

std::string DisplayName(std::string_view name, BuildProfile profile) {
  EntryRecord entry;
  entry.Name = name;
  return std::string(ShortDisplayName(entry, TraitsOf(profile)).View());
}

TEST(ShortDisplayName, DosBuildCutsToEightThree) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"DOCS/README.TXT", "...\\README.TXT  "},
      {"LONGFILENAME.HTML", "    LONGFILE.HTM"},
      {"ARCHIVE.TAR.GZ", "    ARCHIVE.TAR "},
      {"A", "    A           "},
      {"DIR\\SUB\\", "...\\            "},
      {"C:FILE.TXT", "...\\FILE.TXT    "},
      {".profile", "    .pro        "},
      {"", "                "},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayName(c.name, BuildProfile::Dos), c.shown) << c.name;
}

TEST(ShortDisplayName, Os2BuildKeepsLongNames) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"ARCHIVE.TAR.GZ", "    ARCHIVE.TAR.GZ"},
      {"DOCS/README.TXT", "...\\README.TXT  "},
      {"LONGFILENAME.HTML", "    LONGFILENAME.HTML"},
      {"noextension", "    noextension "},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayName(c.name, BuildProfile::Os2), c.shown) << c.name;
  // Each part is held in at most 40 characters.
  const std::string longStem(50, 's');
  EXPECT_EQ(DisplayName(longStem + ".ext", BuildProfile::Os2), "    " + std::string(40, 's') + ".ext");
}

// The base name starts behind the last of '/', '\\' and ':', wherever it
// stands in a name of whatever length (the search goes by blocks of bytes
// from the end).
TEST(ShortDisplayName, TheBaseNameStartsBehindTheLastSeparator) {
  const auto column = [](std::string_view prefix, std::string_view base) {
    std::string shown = std::string(prefix) + std::string(base.substr(0, 40));
    if (shown.size() < 16) shown.resize(16, ' ');
    return shown;
  };
  for (const std::size_t size : {1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 31, 32, 33, 48, 127}) {
    std::string plain(size, 'x');
    for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<char>(i % 2 == 0 ? 'a' + i % 26 : '\xE9');
    EXPECT_EQ(DisplayName(plain, BuildProfile::Os2), column("    ", plain)) << size;
    for (std::size_t at = 0; at < size; ++at) {
      for (const char separator : {'/', '\\', ':'}) {
        std::string name = plain;
        name[at] = separator;
        if (at >= 3) name[at - 3] = '/';  // an earlier separator changes nothing
        SCOPED_TRACE(testing::Message() << size << " " << at << " " << separator);
        EXPECT_EQ(DisplayName(name, BuildProfile::Os2), column("...\\", std::string_view(name).substr(at + 1)));
      }
    }
  }
}

TEST(StripPath, DropsDirectoriesAndCutsInTheDosBuild) {
  EXPECT_EQ(StripPath("GAME.ZIP", kDosProfile), "GAME.ZIP");
  EXPECT_EQ(StripPath("dir/sub/GAME.ZIP", kDosProfile), "GAME.ZIP");
  EXPECT_EQ(StripPath("C:\\BBS\\GAME.ZIP", kDosProfile), "GAME.ZIP");
  EXPECT_EQ(StripPath("A:GAME.ZIP", kDosProfile), "GAME.ZIP");
  EXPECT_EQ(StripPath("dir/", kDosProfile), "dir/");  // the last character is never a split point
  const std::string longName(100, 'n');
  {
    EXPECT_EQ(StripPath("x/" + longName, kDosProfile).size(), 79u);
  }
  EXPECT_EQ(StripPath("x/" + longName, kOs2Profile).size(), 100u);
}

TEST(ArchiveInfo, BlockWithoutNote) {
  FakeHandler handler;
  handler.FileName = "some/dir/TEST.ZIP";
  handler.CompressorName = "PK(un)zip 2.0";
  handler.MinVersion = 20;
  EXPECT_EQ(Captured([&](TextOut& out) { PrintArchiveInfo(handler, out); }),
            "Filename    : TEST.ZIP\n"
            "├ Compressor: PK(un)zip 2.0 (MinVersion: 20)\n"
            "└ Platform  : IBM or compatible\n"
            "\n"
            "Orig   Methode    Comp   Time     Date        CRC      Name             Sec\n"
            "══════ ══════════ ══════ ════════ ═══════════ ════════ ════════════════ ═══\n");
}

TEST(ArchiveInfo, BlockWithNoteAndSelfExtractor) {
  FakeHandler handler;
  handler.FileName = "X.EXE";
  handler.CompressorName = "SQZ";
  handler.SelfExtractor = true;
  handler.ArchiveNote = "Vol. Label: DISK1";
  handler.Platform = static_cast<PlatformID>(7);
  const std::string block = Captured([&](TextOut& out) { PrintArchiveInfo(handler, out); });
  EXPECT_EQ(block.substr(0, block.find("\n\nOrig")),
            "Filename    : X.EXE\n"
            "├ Compressor: SQZ  (SelfExtractor) (MinVersion: unknown)\n"
            "├ Platform  : Unknown platform\n"
            "└ Vol. Label: DISK1");
}

TEST(ArchiveInfo, PlatformNames) {
  FakeHandler handler;
  const struct {
    int platform;
    const char* name;
  } cases[] = {{ID_IBM, "IBM or compatible"},
               {ID_MAC, "Apple MacIntosh"},
               {ID_MULTI, "Platform independend"},
               {3, "Unknown platform"}};
  for (const auto& c : cases) {
    handler.Platform = static_cast<PlatformID>(c.platform);
    EXPECT_EQ(PlatformName(handler), c.name);
    EXPECT_EQ(GetPlatform(handler), c.platform);
  }
}

TEST(EntryLine, ColumnsAndOverflow) {
  EntryRecord entry;
  entry.Name = "DOCS/README.TXT";
  entry.OriginalSize = 30;
  entry.CompressedSize = 30;
  entry.Method = "Stored    ";
  entry.CRC = "1C445307";
  entry.DateTime = "14:30:08 12-Jun-1994";
  entry.SecurityMark = "-AV";
  EXPECT_EQ(Captured([&](TextOut& out) { PrintEntryLine(entry, kDosProfile, out); }),
            "    30 Stored         30 14:30:08 12-Jun-1994 1C445307 ...\\README.TXT   -AV\n");

  // Wide sizes push the line right, short texts are padded on the left,
  // and sizes past 4 GiB print whole.
  entry.OriginalSize = 5000000000ULL;
  entry.CompressedSize = 1234567;
  entry.DateTime = "short";
  entry.CRC = "BEEF    ";
  entry.SecurityMark = "";
  EXPECT_EQ(Captured([&](TextOut& out) { PrintEntryLine(entry, kDosProfile, out); }),
            "5000000000 Stored     1234567                short BEEF     ...\\README.TXT   \n");
}

// An entry line written straight from the facts is the line of the record
// derived from them, whatever the kind of stamp and CRC and whichever bytes
// need their glyphs.
TEST(EntryLine, FromTheFactsAsFromTheirRecord) {
  FakeHandler handler;
  EntryFacts& facts = handler.Facts;
  facts.SetName("DOCS/README.TXT");
  facts.OriginalSize = 30;
  facts.CompressedSize = 30;
  facts.Method = "Stored    ";
  facts.SetCrc32(0x1C445307);
  facts.SetStamp(StampKind::Dos, 0x1CCC73C4);  // 14:30:08 on 12 June 1994
  facts.SecurityMark = "-AV";
  const auto fromFacts = [&] { return Captured([&](TextOut& out) { PrintEntry(handler, out); }); };
  const auto fromRecord = [&] {
    EntryRecord record;
    GetEntry(handler, record);
    return Captured([&](TextOut& out) { PrintEntryLine(record, handler.Traits(), out); });
  };
  EXPECT_EQ(fromFacts(), "    30 Stored         30 14:30:08 12-Jun-1994 1C445307 ...\\README.TXT   -AV\n");

  const struct {
    const char* what;
    void (*change)(EntryFacts&);
    const char* line;  // expected from the facts, when not empty
  } cases[] = {
      {"16-bit CRC", [](EntryFacts& f) { f.SetCrc16(0xBEEF); }, ""},
      {"undecoded stamp", [](EntryFacts& f) { f.SetStamp(StampKind::Unsupported, 7); },
       "    30 Stored         30  Unsupported format  BEEF     ...\\README.TXT   -AV\n"},
      {"Unix stamp", [](EntryFacts& f) { f.SetStamp(StampKind::Unix, 1000000000); }, ""},
      {"DOS stamp of no calendar", [](EntryFacts& f) { f.SetStamp(StampKind::Dos, 0xFFFFFFFF); },
       "    30 Stored         30 31:63:62 31-?\?\?-2107 BEEF     ...\\README.TXT   -AV\n"},
      {"name byte of code page 437", [](EntryFacts& f) { f.SetName("M\x81LLER.TXT"); },
       "    30 Stored         30 31:63:62 31-?\?\?-2107 BEEF         MüLLER.TXT   -AV\n"},
      {"control byte in the method", [](EntryFacts& f) { f.Method = "-lh\x07-     "; },
       "    30 -lh•-          30 31:63:62 31-?\?\?-2107 BEEF         MüLLER.TXT   -AV\n"},
      {"UTF-8 name", [](EntryFacts& f) { f.SetName("caf\xC3\xA9.txt"), f.NameUtf8Flag = true; },
       "    30 -lh•-          30 31:63:62 31-?\?\?-2107 BEEF         café.txt     -AV\n"},
      {"wide sizes, folder", [](EntryFacts& f) { f.OriginalSize = 5000000000ULL, f.Directory = true; }, ""},
      {"no mark", [](EntryFacts& f) { f.SecurityMark = ""; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change(facts);
    EXPECT_EQ(fromFacts(), fromRecord());
    if (*c.line != '\0') {
      EXPECT_EQ(fromFacts(), c.line);
    }
  }
}

// Every field of the record comes from the facts: a field that the
// derivation forgot, or took from the wrong fact, shows here.
TEST(EntryRecord, DerivedFromEveryFact) {
  FakeHandler handler;
  EntryFacts& facts = handler.Facts;
  facts.SetName("DIR\\NAME.TXT");
  facts.OriginalSize = 5000000000ULL;
  facts.CompressedSize = 4000000000ULL;
  facts.Method = "Deflated  ";
  facts.SetCrc32(0x1C445307);
  // 14:30:08 on 12 June 1994: date 0x1CCC, time 0x73C4.
  facts.SetStamp(StampKind::Dos, 0x1CCC73C4);
  facts.SecurityMark = "-AV";
  EntryRecord record;
  record.NameIsUtf8 = true;  // a record is filled whole, not merged
  GetEntry(handler, record);
  EXPECT_EQ(record.Name.View(), "DIR\\NAME.TXT");
  EXPECT_FALSE(record.NameIsUtf8);
  EXPECT_EQ(record.OriginalSize, 5000000000ULL);
  EXPECT_EQ(record.CompressedSize, 4000000000ULL);
  EXPECT_EQ(record.Method.View(), "Deflated  ");
  EXPECT_EQ(record.CRC.View(), "1C445307");
  EXPECT_EQ(record.DateTime.View(), "14:30:08 12-Jun-1994");
  EXPECT_EQ(record.SecurityMark.View(), "-AV");

  // A folder shows "<DIR>" whatever its method; a 16-bit CRC is 4 digits
  // and 4 blanks; an undecoded stamp says so; a long name is cut to 127
  // bytes, a UTF-8 one without splitting a character.
  facts.Directory = true;
  facts.SetCrc16(0xBEEF);
  facts.SetStamp(StampKind::Unsupported, 0x12345678);
  facts.SetName(std::string(126, 'a') + "\xC3\xA9");
  facts.NameUtf8Flag = true;
  GetEntry(handler, record);
  EXPECT_EQ(record.Method.View(), "<DIR>     ");
  EXPECT_EQ(record.CRC.View(), "BEEF    ");
  EXPECT_EQ(record.DateTime.View(), " Unsupported format ");
  EXPECT_EQ(record.Name.View(), std::string(126, 'a'));
  EXPECT_TRUE(record.NameIsUtf8);

  // A name whose folder the format keeps apart is listed without it.
  facts.SetName("SUB/DIR/NAME.TXT");
  facts.NameUtf8Flag = false;
  facts.ListedFrom = 8;
  GetEntry(handler, record);
  EXPECT_EQ(record.Name.View(), "NAME.TXT");
}

}  // namespace
