// SPDX-License-Identifier: BSD-2-Clause
// The cataloguer's pieces in this process: the text helpers against the
// rules they implement (RFC 8259 strings, RFC 4180 fields, UTF-8 by RFC
// 3629 with code page 437 for the bytes outside it, RFC 4648 base64, UTC
// dates of Unix stamps), the walk's order over a tree made here, and the
// library's run against the records of each file taken alone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "catalog/write.hpp"
#include "taloris/catalog.hpp"
#include "support/peer_tools.hpp"
#include "support/support.hpp"

namespace {

namespace catalog = taloris::catalog;
using testing_support::TempDir;

// The content fields of a record made without --test or --hash.
const std::string kNoJsonContent = R"(,"data":null,"crc32":null,"sha256":null,"md5":null,"sha1":null)";
const std::string kNoCsvContent = ",,,,,,,";
// The volume-set fields of an entry of a plain archive: no set, no place,
// neither continuing nor continued.
const std::string kNoJsonVolume = R"(,"continues":false,"continued":false)";
const std::string kNoCsvVolume = ",,,false,false";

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
      // Either side of eight-byte runs, and a C1 control split across them.
      {"abcdefgh\"", R"("abcdefgh\"")"},
      {"\x01" "bcdefghijklmnop", R"("\u0001bcdefghijklmnop")"},
      {"abcdefghijklmno\\", R"("abcdefghijklmno\\")"},
      {"abcdefg\xC2\x85xyz", R"("abcdefg\u0085xyz")"},
      {"abcdefghijklmnopq\"rstuvwxyz0123456789", R"("abcdefghijklmnopq\"rstuvwxyz0123456789")"},
      {"0123456789abcdef0123456789ABCDEF\x7F", R"("0123456789abcdef0123456789ABCDEF\u007f")"},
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
      {"exactly8", "exactly8"},
      {"abcdefgh,ij", "\"abcdefgh,ij\""},
      {"abcdefghijklmno\"", "\"abcdefghijklmno\"\"\""},
      {"abcdefghi\nj", "\"abcdefghi\nj\""},
      {"0123456789abcdef0123456789", "0123456789abcdef0123456789"},
      {"0123456789abcde,0123456789", "\"0123456789abcde,0123456789\""},
      {"0123456789abcdef0123456789\r", "\"0123456789abcdef0123456789\r\""},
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

TEST(CatalogBytes, Base64AsRfc4648Says) {
  // RFC 4648 section 10, and bytes that are not text.
  const TextCase cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"lat\xE9.zip", "bGF06S56aXA="},
      {std::string("\0\xFF\xFE", 3), "AP/+"},
  };
  for (const TextCase& row : cases) {
    std::string out = "x";
    catalog::AppendBase64(row.input, out);
    EXPECT_EQ(out, "x" + row.expected) << row.input;
  }
}

TEST(CatalogDates, UnixStampsInUtcWhateverTheZone) {
  struct DateCase {
    std::uint32_t seconds;
    const char* expected;
  };
  // Instants whose UTC dates are well known.
  const DateCase cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},  // a leap day of a year divisible by 400
      {1234567890, "2009-02-13T23:31:30Z"},
      {1709164799, "2024-02-28T23:59:59Z"},
      {1709251199, "2024-02-29T23:59:59Z"},
      {4102444800, "2100-01-01T00:00:00Z"},  // 2100 is no leap year: 1 March follows 28 February
      {4107542400, "2100-03-01T00:00:00Z"},
      {4294967295, "2106-02-07T06:28:15Z"},  // the last unsigned 32-bit second
  };
  const char* const zones[] = {"UTC", "America/New_York", "Asia/Kolkata"};
  const char* saved = std::getenv("TZ");
  const std::string previous = saved != nullptr ? saved : "";
  for (const char* zone : zones) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    for (const DateCase& row : cases) {
      taloris::Timestamp stamp;
      stamp.kind = taloris::TimeKind::Unix;
      stamp.unix_seconds = row.seconds;
      std::string out;
      EXPECT_TRUE(catalog::AppendIsoDate(stamp, out));
      EXPECT_EQ(out, row.expected) << zone << " " << row.seconds;
    }
  }
  if (saved != nullptr) {
    ::setenv("TZ", previous.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(CatalogDates, DosStampsAsStoredAndInvalidOnesWithout) {
  taloris::Timestamp dos{taloris::TimeKind::Dos, true, 1994, 6, 12, 14, 30, 8, 0};
  std::string out;
  EXPECT_TRUE(catalog::AppendIsoDate(dos, out));
  EXPECT_EQ(out, "1994-06-12T14:30:08");  // a wall-clock time: no zone
  dos.valid = false;
  out.clear();
  EXPECT_FALSE(catalog::AppendIsoDate(dos, out));
  const taloris::Timestamp unsupported{taloris::TimeKind::Unsupported};
  EXPECT_FALSE(catalog::AppendIsoDate(unsupported, out));
  EXPECT_EQ(out, "");
  EXPECT_EQ(catalog::TimeKindName(taloris::TimeKind::Dos), "dos");
  EXPECT_EQ(catalog::TimeKindName(taloris::TimeKind::Unix), "unix");
  EXPECT_EQ(catalog::TimeKindName(taloris::TimeKind::Unsupported), "");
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

// A ZIP of `count` empty stored members named M0000.TXT, M0001.TXT ...
std::vector<std::uint8_t> StoredZip(unsigned count) {
  testing_support::ByteBuilder local;
  testing_support::ByteBuilder central;
  for (unsigned i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "M%04u.TXT", i);
    const auto offset = static_cast<std::uint32_t>(local.size());
    local.U32(0x04034B50).U16(10).U16(0).U16(0).U32(0).U32(0).U32(0).U32(0).U16(9).U16(0).Text(name);
    central.U32(0x02014B50).U16(10).U16(10).U16(0).U16(0).U32(0).U32(0).U32(0).U32(0).U16(9).U16(0).U16(0);
    central.U16(0).U16(0).U32(0).U32(offset).Text(name);
  }
  testing_support::ByteBuilder zip;
  zip.Append(local.bytes()).Append(central.bytes());
  zip.U32(0x06054B50).U16(0).U16(0).U16(count).U16(count);
  zip.U32(static_cast<std::uint32_t>(central.size())).U32(static_cast<std::uint32_t>(local.size())).U16(0);
  return zip.bytes();
}

// An archive inside another: the outer archive's entries after the inner
// one's keep the outer archive's place in every format.
TEST(CatalogFormats, EntriesAfterAnInnerArchiveKeepTheOuterArchivesPlace) {
  taloris::ArchiveFacts outer;
  outer.kind = taloris::Kind::Zip;
  outer.compressor = "PK(un)zip 2.0";
  outer.entries = 2;
  taloris::ArchiveFacts inner;
  inner.kind = taloris::Kind::Arj;
  inner.compressor = "ARJ";
  inner.entries = 1;
  inner.truncated = true;
  // Each name's text as a lister of the default encoding (code page 437)
  // gives it.
  taloris::Entry member;
  member.name = member.name_text = "INNER.ARJ";
  member.method = "Stored";
  taloris::Entry inside_member;
  inside_member.name = "A\x82.TXT";  // code page 437 'é'
  inside_member.name_text = "A\xC3\xA9.TXT";
  inside_member.method = "Stored";
  inside_member.crc.bits = 16;
  taloris::Entry last;
  last.name = last.name_text = "LAST.TXT";
  last.method = "Stored";
  const std::vector<catalog::Step> chain = {{"ZIP", "INNER.ARJ", "INNER.ARJ"}};
  const auto record = [](catalog::RecordType type, const taloris::ArchiveFacts& facts, const taloris::Entry* entry,
                         std::span<const catalog::Step> inside) {
    catalog::Record r;
    r.type = type;
    r.path = "host.zip";
    r.inside = inside;
    r.facts = &facts;
    r.entry = entry;
    return r;
  };
  const catalog::Record records[] = {
      record(catalog::RecordType::Archive, outer, nullptr, {}),
      record(catalog::RecordType::Entry, outer, &member, {}),
      record(catalog::RecordType::Archive, inner, nullptr, chain),
      record(catalog::RecordType::Entry, inner, &inside_member, chain),
      record(catalog::RecordType::Entry, outer, &last, {}),
  };
  std::string output;
  std::string diagnostics;
  catalog::RecordWriter csv(catalog::Format::Csv);
  for (const catalog::Record& r : records) csv.Write(r, output, diagnostics);
  const std::string inside_field = R"("[{""kind"":""ZIP"",""name"":""INNER.ARJ"",""name_bytes"":null}]")";
  // The archive facts of each row: min_version, the five flags, note,
  // entries, then the entry's security mark.
  // Behind the mark, the archive's comment, its bytes and host, and the
  // entry's metadata: none of them stored; then the row's type and the
  // empty fields of volumes.
  // empty fields of volumes, the archive's id (these records have none
  // of their own: 0) and the normalized name.
  const std::string row_end = ",entry,,,,,,,0,";
  const std::string no_metadata = std::string(",,," ",,,,,,false,") + kNoCsvContent + row_end;
  const std::string outer_facts = ",,false,false,false,false,false,,2," + no_metadata;
  const std::string inner_facts = ",,false,false,false,false,false,,1," + no_metadata;
  EXPECT_EQ(output,
            "host.zip,ZIP,PK(un)zip 2.0,INNER.ARJ,false,0,0,Stored,00000000,,false,false,dos,32,,," + outer_facts +
                "INNER.ARJ" + kNoCsvVolume + "\r\n"
                "host.zip,ARJ,ARJ,A\xC3\xA9.TXT,false,0,0,Stored,0000,,false,true,dos,16,,QYIuVFhU," +
                inside_field + inner_facts +
                "A\xC3\xA9.TXT" + kNoCsvVolume + "\r\n"
                "host.zip,ZIP,PK(un)zip 2.0,LAST.TXT,false,0,0,Stored,00000000,,false,false,dos,32,,," + outer_facts +
                "LAST.TXT" + kNoCsvVolume + "\r\n");
  EXPECT_EQ(diagnostics, "taloris-catalog: host.zip > INNER.ARJ: archive cut short\n");

  output.clear();
  diagnostics.clear();
  catalog::RecordWriter json(catalog::Format::Jsonl);
  for (const catalog::Record& r : records) json.Write(r, output, diagnostics);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < output.size();) {
    const std::size_t end = output.find('\n', at);
    lines.push_back(output.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 5u);
  const std::string no_json_metadata =
      R"(,"comment":null,"comment_bytes":null,"host_os":null,"attributes":null,"unix_mode":null,"encrypted":false,)"
      R"("utc_time":null)" + kNoJsonContent + R"(,"archive_id":0,"normalized_name":)";
  EXPECT_TRUE(lines[3].ends_with(R"("name_bytes":"QYIuVFhU","inside":[{"kind":"ZIP","name":"INNER.ARJ","name_bytes":null}])" +
                                 no_json_metadata + "\"A\xC3\xA9.TXT\"" + kNoJsonVolume + "}"))
      << lines[3];
  EXPECT_TRUE(lines[4].starts_with(R"({"type":"entry","path":"host.zip","name":"LAST.TXT",)")) << lines[4];
  EXPECT_TRUE(lines[4].ends_with(R"("path_bytes":null,"name_bytes":null,"inside":[])" + no_json_metadata +
                                 R"("LAST.TXT")" + kNoJsonVolume + "}"))
      << lines[4];
}

// Entries whose texts take every escape, at the lengths where each text
// grows most: JSON's \u00XX for a control character, CSV's doubled quote,
// code page 437 glyphs for the control bytes of a method, base64 names.
TEST(CatalogRecords, EntryTextsAtTheirLongestEscapes) {
  taloris::ArchiveFacts facts;
  facts.compressor = "Z";
  facts.comment = "A\r\nB";
  facts.comment_text = "A\nB";
  facts.host_os = "Unix";
  facts.entries = 2;
  taloris::Entry controls;
  controls.name = controls.name_text = std::string(200, '\x1F');
  controls.original_size = 18446744073709551615u;
  controls.method = "a\x01\"";           // code page 437: 0x01 is U+263A
  controls.security_mark = "x,y";
  controls.crc = {0xABCD, 16};
  controls.time.kind = taloris::TimeKind::Unix;
  controls.time.unix_seconds = 4294967295u;
  controls.deleted = true;
  controls.comment = controls.comment_text = std::string(200, '\x1F');
  controls.host_os = "Windows NTFS";
  controls.attributes = controls.unix_mode = 4294967295u;
  controls.encrypted = true;
  controls.utc_time = 253402300799;  // the last second of 9999
  taloris::Entry quotes;
  quotes.name = "\xFF\xFE";
  quotes.name_text = std::string(100, '"');
  quotes.method = "Stored";
  quotes.crc = {0x89ABCDEF, 32};
  quotes.time = {taloris::TimeKind::Dos, true, 1994, 6, 12, 14, 30, 8, 0};
  quotes.comment = std::string(300, '\xFF');
  quotes.comment_text = std::string(100, '"');
  quotes.attributes = 0;
  quotes.utc_time = -30610224000;  // the first second of 1000
  taloris::Entry by_hand;  // fields past what any stamp stores are written whole
  by_hand.name = by_hand.name_text = "H";
  by_hand.crc.bits = 0;
  by_hand.time = {taloris::TimeKind::Dos, true, 65535, 255, 255, 255, 255, 255, 0};
  by_hand.utc_time = 253402300800;  // a year of five digits: no time

  std::string repeated_escape;
  for (int i = 0; i < 200; ++i) repeated_escape += "\\u001f";
  std::string escaped_quotes;
  for (int i = 0; i < 100; ++i) escaped_quotes += "\\\"";
  const std::string json_end = R"(,"path_bytes":null,)";
  std::string base64_ff;  // of 300 bytes 0xFF
  for (int i = 0; i < 100; ++i) base64_ff += "////";
  const std::string no_json_metadata =
      R"(,"comment":null,"comment_bytes":null,"host_os":null,"attributes":null,"unix_mode":null,"encrypted":false,)"
      R"("utc_time":null)" + kNoJsonContent + R"(,"archive_id":0,"normalized_name":"H")" + kNoJsonVolume + "}";
  const std::string expected_json[] = {
      R"({"type":"entry","path":"host.zip","name":")" + repeated_escape +
          R"(","directory":false,"original_size":18446744073709551615,"compressed_size":0,"method":"a☺\"",)"
          R"("crc":"ABCD","date":"2106-02-07T06:28:15Z","deleted":true,"security_mark":"x,y","time_kind":"unix",)"
          R"("crc_bits":16)" + json_end + R"("name_bytes":null,"inside":[],"comment":")" + repeated_escape +
          R"(","comment_bytes":null,"host_os":"Windows NTFS","attributes":4294967295,"unix_mode":4294967295,)"
          R"("encrypted":true,"utc_time":"9999-12-31T23:59:59Z")" + kNoJsonContent + R"(,"archive_id":0,)" +
          R"("normalized_name":")" + repeated_escape + "\"" + kNoJsonVolume + "}\n",
      R"({"type":"entry","path":"host.zip","name":")" + escaped_quotes +
          R"(","directory":false,"original_size":0,"compressed_size":0,"method":"Stored","crc":"89ABCDEF",)"
          R"("date":"1994-06-12T14:30:08","deleted":false,"security_mark":"","time_kind":"dos","crc_bits":32)" +
          json_end + R"("name_bytes":"//4=","inside":[],"comment":")" + escaped_quotes + R"(","comment_bytes":")" +
          base64_ff + R"(","host_os":null,"attributes":0,"unix_mode":null,"encrypted":false,)"
          R"("utc_time":"1000-01-01T00:00:00Z")" + kNoJsonContent + R"(,"archive_id":0,"normalized_name":")" +
          escaped_quotes + "\"" + kNoJsonVolume + "}\n",
      R"({"type":"entry","path":"host.zip","name":"H","directory":false,"original_size":0,"compressed_size":0,)"
      R"("method":"","crc":"","date":"65535-255-255T255:255:255","deleted":false,"security_mark":"",)"
      R"("time_kind":"dos","crc_bits":null)" + json_end + R"("name_bytes":null,"inside":[])" + no_json_metadata +
          "\n",
  };
  // The three names as the CSV rows end: the archive's id (0: none) and
  // the normalized name, the same text.
  const std::string facts_fields = ",,false,false,false,false,false,,2,";
  // The archive's comment (its line end kept, so quoted), bytes and host.
  const std::string archive_metadata = ",\"A\nB\",QQ0KQg==,Unix";
  const std::string expected_csv[] = {
      "host.zip,ZIP,Z," + std::string(200, '\x1F') + ",false,18446744073709551615,0,\"a☺\"\"\",ABCD," +
          "2106-02-07T06:28:15Z,true,false,unix,16,,," + facts_fields + "\"x,y\"" + archive_metadata + "," +
          std::string(200, '\x1F') + ",,Windows NTFS,4294967295,4294967295,true,9999-12-31T23:59:59Z" + kNoCsvContent +
          ",entry,,,,,,,0," + std::string(200, '\x1F') + kNoCsvVolume + "\r\n",
      "host.zip,ZIP,Z,\"" + std::string(200, '"') + "\",false,0,0,Stored,89ABCDEF,1994-06-12T14:30:08,false," +
          "false,dos,32,,//4=," + facts_fields + archive_metadata + ",\"" + std::string(200, '"') + "\"," + base64_ff +
          ",,0,,false,1000-01-01T00:00:00Z" + kNoCsvContent + ",entry,,,,,,,0,\"" + std::string(200, '"') + "\"" + kNoCsvVolume + "\r\n",
      "host.zip,ZIP,Z,H,false,0,0,,,65535-255-255T255:255:255,false,false,dos,,,," + facts_fields +
          archive_metadata + ",,,,,,false," + kNoCsvContent + ",entry,,,,,,,0,H" + kNoCsvVolume + "\r\n",
  };
  const taloris::Entry* entries[] = {&controls, &quotes, &by_hand};
  for (std::size_t i = 0; i < std::size(entries); ++i) {
    catalog::Record record;
    record.type = catalog::RecordType::Entry;
    record.path = "host.zip";
    record.facts = &facts;
    record.entry = entries[i];
    std::string diagnostics;
    std::string json = "before\n";
    catalog::RecordWriter(catalog::Format::Jsonl).Write(record, json, diagnostics);
    EXPECT_EQ(json, "before\n" + expected_json[i]) << i;
    std::string csv;
    catalog::RecordWriter(catalog::Format::Csv).Write(record, csv, diagnostics);
    EXPECT_EQ(csv, expected_csv[i]) << i;
    EXPECT_EQ(diagnostics, "");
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

  void Copy(const std::string& from, const std::string& relative) {
    const std::filesystem::path path = dir_.File(relative);
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(from, path);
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

// Long names that share their first bytes, and names that are the start
// of others, still come in byte order.
TEST_F(CatalogWalk, NamesSharingALongStartInByteOrder) {
  for (const char* name : {"ABCDEFGHZ", "ABCDEFGH\xFF", "ABCDEFGHA", "ABCDEFGI", "ABCDEFGH", "ABCDEFG",
                           "ABCDEFGHAB", "ABCDEFG\xFF", "BA", "AZ"}) {
    Make(name);
  }
  const std::vector<std::string> expected = {At("ABCDEFG"),   At("ABCDEFGH"),  At("ABCDEFGHA"), At("ABCDEFGHAB"),
                                             At("ABCDEFGHZ"), At("ABCDEFGH\xFF"), At("ABCDEFGI"), At("ABCDEFG\xFF"),
                                             At("AZ"),        At("BA")};
  EXPECT_EQ(Walk({dir_.path()}), expected);
}

TEST_F(CatalogWalk, ArgumentsInTheirOrderAndMissingOnesReported) {
  Make("one");
  Make("two/three");
  std::filesystem::create_symlink(At("one"), At("link"));
  EXPECT_EQ(Walk({At("two"), At("none"), At("link"), At("one/below")}),
            (std::vector<std::string>{At("two/three"), "missing argument " + At("none") + ": not found", At("link"),
                                      "missing argument " + At("one/below") + ": not found"}));
}

TEST_F(CatalogWalk, AFolderThatVanishesDuringTheWalkIsNoMissingArgument) {
  Make("a");
  Make("b/c");
  std::vector<std::string> seen;
  catalog::WalkPaths(
      {dir_.path()}, true,
      [&](const std::string& path) {
        seen.push_back(path);
        // The names of the top folder are read before anything below it,
        // so b is gone when the walk comes to it.
        if (path == At("a")) std::filesystem::remove_all(At("b"));
      },
      [&](const std::string& path, const taloris::OpenError& error, bool argument) {
        seen.push_back((argument ? "missing argument " : "missing ") + path + ": " + error.message);
      });
  EXPECT_EQ(seen, (std::vector<std::string>{At("a"), "missing " + At("b") + ": not found"}));
}

// The run hands on, in the walk's order and for any number of threads,
// exactly the records that each file gives when catalogued alone.
TEST_F(CatalogWalk, TheRunGivesEachFilesRecordsInTheWalksOrder) {
  const std::string samples = std::string(SAMPLES_DIR) + "/";
  const char* names[] = {"DEMO.ZIP", "DEMO.LZH", "DEMO.ARJ", "DEMO.ZOO", "DEMO.ARC"};
  for (int copy = 0; copy < 60; ++copy) {
    const char* name = names[copy % 5];
    Copy(samples + name, "f" + std::to_string(copy / 10) + "/" + std::to_string(copy) + name);
  }
  Make("f2/not-an-archive");
  // Archives whose records outgrow a window slot, handed on while they are
  // catalogued.
  for (const char* place : {"f1/many.zip", "f3/many.zip", "f5/many.zip"}) {
    testing_support::WriteFileBytes(At(place), StoredZip(2000));
  }
  const auto describe = [](const catalog::Record& record) {
    std::string text = std::to_string(static_cast<int>(record.type)) + " " + std::string(record.path);
    if (record.entry != nullptr) text += " " + record.entry->name;
    if (record.facts != nullptr) text += " " + std::to_string(record.facts->entries);
    if (record.error != nullptr) text += " " + record.error->message;
    return text;
  };
  catalog::Options options;
  options.all = true;
  std::vector<std::string> expected;
  taloris::Lister lister;
  catalog::WalkPaths(
      {dir_.path(), At("absent")}, true,
      [&](const std::string& path) {
        catalog::CatalogPath(lister, path, options, [&](const catalog::Record& r) { expected.push_back(describe(r)); });
      },
      [&](const std::string& path, const taloris::OpenError& error, bool) {
        expected.push_back("3 " + path + " " + error.message);
      });
  ASSERT_GT(expected.size(), 6000u);  // 63 archive records and their entries
  for (const unsigned jobs : {1u, 3u, 8u}) {
    options.jobs = jobs;
    std::vector<std::string> seen;
    const catalog::RunSummary summary = catalog::Run({dir_.path(), At("absent")}, options, [&](const catalog::Record& r) {
      seen.push_back(describe(r));
      return true;
    });
    EXPECT_EQ(seen, expected) << jobs << " jobs";
    EXPECT_EQ(summary.files, 65u);  // 63 archives, one other file, one missing argument
    EXPECT_EQ(summary.archives, 63u);
    EXPECT_EQ(summary.missing_arguments, 1u);
    EXPECT_FALSE(summary.stopped);
  }
  // A callback that says stop ends the run.
  std::size_t calls = 0;
  const catalog::RunSummary stopped = catalog::Run({dir_.path()}, options, [&](const catalog::Record&) {
    return ++calls < 10;
  });
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(calls, 10u);
}

// The files of an image and the members of an archive looked into are
// made on any worker, each in its place: the run gives, for any number of
// threads, the records each path gives catalogued alone.
TEST_F(CatalogWalk, TheRunMakesTheFilesOfAnImageAndTheMembersLookedIntoInTheirPlaces) {
  SKIP_UNLESS_TOOL("genisoimage");
  SKIP_UNLESS_TOOL("zip");
  for (const char* folder : {"tree/A", "tree/B", "members"}) std::filesystem::create_directories(At(folder));
  for (unsigned i = 0; i < 40; ++i) {
    testing_support::WriteFileBytes(At("tree/A/Z" + std::to_string(10 + i) + ".ZIP"), StoredZip(1 + i % 5));
  }
  // Records that outgrow a sink while the file is made.
  testing_support::WriteFileBytes(At("tree/B/BIG.ZIP"), StoredZip(2000));
  std::string inner;
  for (unsigned i = 0; i < 20; ++i) {
    const std::string name = "IN" + std::to_string(10 + i) + ".ZIP";
    testing_support::WriteFileBytes(At("members/" + name), StoredZip(2 + i % 3));
    inner += " " + name;
  }
  ASSERT_EQ(testing_support::RunShell("cd " + At("members") + " && zip -q -0 " + At("tree/NEST.ZIP") + inner +
                     " && cp " + At("tree/NEST.ZIP") + " " + At("NEST.ZIP") + " && cd " + At("") +
                     " && genisoimage -quiet -o tree/B/INNER.ISO members && genisoimage -quiet -J -R -o cd.iso tree")
                .exitCode,
            0);
  const std::vector<std::string> paths = {At("cd.iso"), At("NEST.ZIP")};
  const auto describe = [](const catalog::Record& record) {
    std::string text = std::to_string(static_cast<int>(record.type)) + " " + std::string(record.path);
    for (const catalog::Step& step : record.inside) text += " > " + step.kind + ":" + step.name;
    text += " #" + std::to_string(record.archive_id) + " v" + std::to_string(record.volume_number);
    if (record.entry != nullptr) text += " " + record.entry->name;
    if (record.facts != nullptr) text += " " + std::to_string(record.facts->entries);
    if (record.error != nullptr) text += " " + record.error->message;
    return text;
  };
  catalog::Options options;
  options.all = true;
  std::vector<std::string> expected;
  // Catalogued alone, each as the run numbers it.
  const auto alone = [&] {
    expected.clear();
    catalog::FileCataloguer cataloguer(options);
    for (const std::string& path : paths) {
      cataloguer.Catalog(path, [&](const catalog::Record& r) { expected.push_back(describe(r)); });
    }
  };
  alone();
  // The image: 40 small ZIPs, BIG.ZIP, NEST.ZIP and its 20 members, an
  // ISO of those 20 again (its volumes numbered in the image's order); on
  // disk, NEST.ZIP and its 20 members again.
  std::size_t archives = 0;
  for (const std::string& line : expected) archives += line.starts_with("0 ") ? 1 : 0;
  ASSERT_EQ(archives, 103u);
  for (const unsigned jobs : {1u, 3u, 8u}) {
    options.jobs = jobs;
    std::vector<std::string> seen;
    const catalog::RunSummary summary = catalog::Run(paths, options, [&](const catalog::Record& r) {
      seen.push_back(describe(r));
      return true;
    });
    EXPECT_EQ(seen, expected) << jobs << " jobs";
    EXPECT_EQ(summary.files, 2u);
    EXPECT_EQ(summary.archives, 103u);
    EXPECT_FALSE(summary.stopped);
  }
  // A file's budget cut inside work that other workers made: the cut lies
  // where the file catalogued alone puts it.
  options.max_file_records = 500;
  alone();
  ASSERT_EQ(std::count_if(expected.begin(), expected.end(),
                          [](const std::string& line) { return line.find("catalogue cut here") != std::string::npos; }),
            1);
  for (const unsigned jobs : {3u, 8u}) {
    options.jobs = jobs;
    std::vector<std::string> seen;
    catalog::Run(paths, options, [&](const catalog::Record& r) {
      seen.push_back(describe(r));
      return true;
    });
    EXPECT_EQ(seen, expected) << jobs << " jobs, cut";
  }
}

}  // namespace

namespace {

// The content fields (--test, --hash): an entry's data status and CRC-32
// and its hashes, a file's size, time and hashes; a hash not asked for,
// and an entry whose data was not tested, stay null.
TEST(CatalogRecords, ContentFieldsOfEntriesAndFiles) {
  taloris::ArchiveFacts facts;
  facts.compressor = "Z";
  facts.entries = 1;
  taloris::Entry entry;
  entry.name = entry.name_text = "A.TXT";
  entry.crc = {0x12345678, 32};
  taloris::DataResult damaged;
  damaged.status = taloris::DataStatus::CrcMismatch;
  damaged.crc32 = 0x0BADF00D;
  damaged.complete = true;
  damaged.message = "stored CRC 12345678";
  taloris::HashValues hashes;
  hashes.sha256 = std::string(64, 'a');
  catalog::Content tested;
  tested.data = &damaged;
  tested.tested = true;
  tested.hashes = &hashes;
  catalog::Content measured;
  measured.measured = true;
  measured.size = 1234;
  measured.timed = true;
  measured.mtime = 946782245;  // 2000-01-02T03:04:05Z
  taloris::HashValues file_hashes;
  file_hashes.md5 = std::string(32, 'b');
  measured.hashes = &file_hashes;

  catalog::Record archive;
  archive.type = catalog::RecordType::Archive;
  archive.path = "host.zip";
  archive.facts = &facts;
  archive.content = &measured;
  catalog::Record record = archive;
  record.type = catalog::RecordType::Entry;
  record.entry = &entry;
  record.content = &tested;
  catalog::Record file;
  file.type = catalog::RecordType::File;
  file.path = "plain.txt";
  file.content = &measured;

  std::string output;
  std::string diagnostics;
  catalog::RecordWriter json(catalog::Format::Jsonl);
  for (const catalog::Record* r : {&archive, &record, &file}) json.Write(*r, output, diagnostics);
  const std::string size_fields = R"(,"size":1234,"mtime":"2000-01-02T03:04:05Z","sha256":null,"md5":")" +
                                  std::string(32, 'b') + R"(","sha1":null})";
  const std::string archive_end = R"(,"volume_set":null,"volume_index":null})";
  const std::size_t first = output.find('\n');
  const std::size_t second = output.find('\n', first + 1);
  EXPECT_TRUE(output.substr(0, first).ends_with(R"("host_os":null)" + size_fields.substr(0, size_fields.size() - 1) +
                                                R"(,"id":0)" + archive_end))
      << output;
  EXPECT_TRUE(output.substr(first + 1, second - first - 1)
                  .ends_with(R"("utc_time":null,"data":"crc mismatch","crc32":"0BADF00D","sha256":")" +
                             std::string(64, 'a') + R"(","md5":null,"sha1":null,"archive_id":0,)"
                             R"("normalized_name":"A.TXT")" + kNoJsonVolume + "}"))
      << output;
  EXPECT_TRUE(output.substr(second + 1).ends_with(R"("inside":[])" + size_fields + "\n")) << output;
  EXPECT_EQ(diagnostics, "taloris-catalog: host.zip: A.TXT: crc mismatch (stored CRC 12345678)\n");

  // Without the test, a decoded entry's CRC-32 stands alone.
  tested.tested = false;
  output.clear();
  json.Write(record, output, diagnostics);
  EXPECT_NE(output.find(R"("data":null,"crc32":"0BADF00D")"), std::string::npos) << output;

  output.clear();
  catalog::RecordWriter csv(catalog::Format::Csv);
  tested.tested = true;
  csv.Write(archive, output, diagnostics);
  csv.Write(record, output, diagnostics);
  csv.Write(file, output, diagnostics);
  const std::size_t row = output.find("\r\n");
  // The content fields, then the row's type and the empty volume fields.
  EXPECT_TRUE(
      output.substr(0, row).ends_with(",crc mismatch,0BADF00D,,," + std::string(64, 'a') + ",,,entry,,,,,,,0,A.TXT" + kNoCsvVolume))
      << output;
  EXPECT_TRUE(output.ends_with(",,,1234,2000-01-02T03:04:05Z,," + std::string(32, 'b') + ",,file,,,,,,,,,,,,\r\n")) << output;
}

}  // namespace
