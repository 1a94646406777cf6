// SPDX-License-Identifier: BSD-2-Clause
// The RAR reader on real archives from public test suites (../shared/corpus/rar,
// see its MANIFEST.md): every entry agrees with lsar's listing of the same
// file, the archives this reader does not read are refused or list
// nothing, real self-extractors behave by their marker's offset, and one
// archive lists byte for byte in both builds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iconv.h>
#include <map>
#include <optional>

#include "rar_listing.hpp"
#include "support/peer_tools.hpp"
#include "support/support.hpp"

using namespace testing_support;
using namespace rar_testing;

namespace {

// Just enough JSON for lsar -j: objects, arrays, strings (escapes decoded
// to UTF-8), numbers kept as their text, true, false, null.
struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  std::string text;
  std::vector<Json> items;
  // A pair of a name and a Json would need Json complete where the pair is
  // instantiated, which clang with libstdc++ refuses: a member type of its
  // own, completed below.
  struct Member;
  std::vector<Member> members;

  const Json* Find(std::string_view key) const;
};

struct Json::Member {
  std::string name;
  Json value;
};

const Json* Json::Find(std::string_view key) const {
  for (const auto& [name, value] : members) {
    if (name == key) return &value;
  }
  return nullptr;
}

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  std::optional<Json> Document() {
    std::optional<Json> value = Value();
    SkipBlanks();
    if (at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void SkipBlanks() {
    while (at_ < text_.size() && std::string_view(" \t\r\n").find(text_[at_]) != std::string_view::npos) ++at_;
  }
  bool Take(char c) {
    SkipBlanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  std::optional<Json> Value() {
    SkipBlanks();
    if (at_ >= text_.size()) return std::nullopt;
    Json value;
    const char c = text_[at_];
    if (c == '{') {
      value.kind = Json::Object;
      ++at_;
      if (Take('}')) return value;
      do {
        std::optional<std::string> key = StringBody();
        if (!key || !Take(':')) return std::nullopt;
        std::optional<Json> member = Value();
        if (!member) return std::nullopt;
        value.members.push_back({*key, *member});
      } while (Take(','));
      return Take('}') ? std::optional<Json>(value) : std::nullopt;
    }
    if (c == '[') {
      value.kind = Json::Array;
      ++at_;
      if (Take(']')) return value;
      do {
        std::optional<Json> item = Value();
        if (!item) return std::nullopt;
        value.items.push_back(*item);
      } while (Take(','));
      return Take(']') ? std::optional<Json>(value) : std::nullopt;
    }
    if (c == '"') {
      std::optional<std::string> body = StringBody();
      if (!body) return std::nullopt;
      value.kind = Json::String;
      value.text = *body;
      return value;
    }
    const std::size_t start = at_;
    while (at_ < text_.size() && std::string_view(",}] \t\r\n").find(text_[at_]) == std::string_view::npos) ++at_;
    value.text = std::string(text_.substr(start, at_ - start));
    if (value.text == "null") return value;
    value.kind = value.text == "true" || value.text == "false" ? Json::Bool : Json::Number;
    return value.text.empty() ? std::nullopt : std::optional<Json>(value);
  }

  std::optional<std::string> StringBody() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return std::nullopt;
      c = text_[at_++];
      switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          std::optional<std::uint32_t> code = Hex4();
          if (!code) return std::nullopt;
          if (*code >= 0xD800 && *code < 0xDC00 && text_.substr(at_, 2) == "\\u") {
            at_ += 2;
            const std::optional<std::uint32_t> low = Hex4();
            if (!low) return std::nullopt;
            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
          }
          AppendUtf8(out, *code);
          break;
        }
        default: out += c;  // '"', '\\', '/'
      }
    }
    if (at_ >= text_.size()) return std::nullopt;
    ++at_;
    return out;
  }

  std::optional<std::uint32_t> Hex4() {
    if (at_ + 4 > text_.size()) return std::nullopt;
    const std::string digits(text_.substr(at_, 4));
    at_ += 4;
    return static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
  }

  static void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// One entry as lsar lists it.
struct PeerEntry {
  std::string name;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> compressedSize;
  std::uint32_t crc = 0;
  std::string modified;  // "YYYY-MM-DD HH:MM:SS +0000"
  unsigned method = 0;
  unsigned version = 0;
  bool directory = false;
};

std::uint64_t Number(const Json* value) { return value != nullptr ? std::stoull(value->text) : 0; }

// lsar -j of `path`, in UTC; nullopt when lsar gives no listing.
std::optional<std::vector<PeerEntry>> LsarListing(const std::string& path) {
  const CommandResult result = RunShell("TZ=UTC lsar -j '" + path + "' 2>/dev/null");
  std::optional<Json> document = JsonReader(result.output).Document();
  if (!document) return std::nullopt;
  const Json* contents = document->Find("lsarContents");
  if (contents == nullptr || document->Find("lsarError") != nullptr) return std::nullopt;
  std::vector<PeerEntry> entries;
  for (const Json& item : contents->items) {
    PeerEntry entry;
    if (const Json* name = item.Find("XADFileName")) entry.name = name->text;
    entry.size = Number(item.Find("XADFileSize"));
    if (const Json* packed = item.Find("XADCompressedSize")) entry.compressedSize = Number(packed);
    entry.crc = static_cast<std::uint32_t>(Number(item.Find("RARCRC32")));
    if (const Json* modified = item.Find("XADLastModificationDate")) entry.modified = modified->text;
    entry.method = static_cast<unsigned>(Number(item.Find("RARCompressionMethod")));
    entry.version = static_cast<unsigned>(Number(item.Find("RARCompressionVersion")));
    entry.directory = Number(item.Find("XADIsDirectory")) != 0;
    entries.push_back(entry);
  }
  return entries;
}

// lsar's "2011-08-18 12:11:24 +0000" in this program's "12:11:24 18-Aug-2011".
std::string DosText(const std::string& modified) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (modified.size() < 19) return "?";
  const int month = std::stoi(modified.substr(5, 2));
  if (month < 1 || month > 12) return "?";
  return modified.substr(11, 8) + " " + modified.substr(8, 2) + "-" + kMonths[month - 1] + "-" + modified.substr(0, 4);
}

std::string MethodText(unsigned code) {
  static const std::map<unsigned, std::string> kTexts = {
      {0x30, "Storing   "}, {0x31, "Fastest   "}, {0x32, "Fast      "},
      {0x33, "Normal    "}, {0x34, "Good      "}, {0x35, "Best      "},
  };
  const auto found = kTexts.find(code);
  return found != kTexts.end() ? found->second : "Unknown   ";
}

// Shift-JIS (code page 932) bytes as UTF-8; "?" when they do not decode.
std::string FromShiftJis(const std::string& bytes) {
  const iconv_t converter = ::iconv_open("UTF-8", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) return "?";
  std::string in = bytes;
  std::string out(bytes.size() * 4, '\0');
  char* inAt = in.data();
  char* outAt = out.data();
  std::size_t inLeft = in.size();
  std::size_t outLeft = out.size();
  const std::size_t done = ::iconv(converter, &inAt, &inLeft, &outAt, &outLeft);
  ::iconv_close(converter);
  if (done == static_cast<std::size_t>(-1) || inLeft != 0) return "?";
  out.resize(out.size() - outLeft);
  return out;
}

bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
    }
    i += length;
  }
  return true;
}

// The stored name as lsar would show it, when it can be compared whole: RAR
// stores '\' between folders and lsar shows '/'.
std::string WithSlashes(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

void ExpectSameEntries(const ReaderWalk& ours, const std::vector<PeerEntry>& peer, const std::string& what) {
  ASSERT_EQ(ours.entries.size(), peer.size()) << what;
  unsigned highestVersion = 0;
  for (std::size_t i = 0; i < peer.size(); ++i) {
    const taloris::EntryRecord& entry = ours.entries[i];
    const PeerEntry& theirs = peer[i];
    const std::string where = what + " entry " + std::to_string(i);
    const std::string name = Name(entry);
    if (IsUtf8(name)) {
      EXPECT_EQ(WithSlashes(name), theirs.name) << where;
    } else {
      // The stored name is in the code page of the system that made the
      // archive (Shift-JIS for the one archive from a Japanese Windows);
      // this program shows its bytes, lsar shows the Unicode copy that RAR
      // keeps behind the zero byte. Decoded, the two agree.
      EXPECT_EQ(WithSlashes(FromShiftJis(name)), theirs.name) << where;
    }
    EXPECT_EQ(entry.OriginalSize, theirs.size) << where;
    if (theirs.compressedSize) {
      EXPECT_EQ(entry.CompressedSize, *theirs.compressedSize) << where;
    }
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", theirs.crc);
    EXPECT_EQ(entry.CRC, std::string_view(crc)) << where;
    EXPECT_EQ(entry.DateTime, DosText(theirs.modified)) << where;
    // lsar gives the method code; the text is this program's name for it.
    EXPECT_EQ(Method(entry), theirs.directory ? "<DIR>     " : MethodText(theirs.method)) << where;
    highestVersion = std::max(highestVersion, theirs.version);
  }
  EXPECT_EQ(ours.scan.minVersion, highestVersion) << what;
}

std::vector<std::uint8_t> Data(const std::string& file) { return ReadFileBytes(CorpusPath("rar/" + file)); }

// Archives whose every entry agrees with lsar.
const char* const kAgreeingArchives[] = {
    "corkami_mini_rar4.rar",
    "libarchive_rar.rar",
    "libarchive_rar4_solid_encrypted.rar",
    "libarchive_rar_encryption_data.rar",
    "libarchive_rar_noeof.rar",
    "libarchive_rar_subblock.rar",
    "libarchive_rar_unicode.rar",
    "libarchive_rar_windows.rar",
    "rarfile_rar15-comment-lock.rar",
    "rarfile_rar15-comment.rar",
    "rarfile_rar2-unix-owner.rar",
    "rarfile_rar202-comment-nopsw.rar",
    "rarfile_rar202-comment-psw.rar",
    "rarfile_rar3-comment-plain.rar",
    "rarfile_rar3-comment-psw.rar",
    "rarfile_rar3-readonly-win.rar",
    "rarfile_rar3-solid.rar",
    "rarfile_rar3-subdirs.rar",
    "rarfile_rar3-versions.rar",
    "rarfile_seektest.rar",
    "rarfile_unicode.rar",
    "ssokolow_testfile.rar3.av.rar",
    "ssokolow_testfile.rar3.locked.rar",
    "ssokolow_testfile.rar3.rar",
    "ssokolow_testfile.rar3.rr.rar",
    "ssokolow_testfile.rar3.solid.rar",
};

}  // namespace

TEST(RarCorpus, EveryEntryAgreesWithLsar) {
  SKIP_UNLESS_CORPUS("corpus");
  SKIP_UNLESS_TOOL("lsar");
  for (const char* file : kAgreeingArchives) {
    const std::optional<std::vector<PeerEntry>> peer = LsarListing(CorpusPath(std::string("rar/") + file));
    ASSERT_TRUE(peer.has_value()) << file;
    EXPECT_FALSE(peer->empty()) << file;
    const ReaderWalk ours = ListRar(Data(file));
    ASSERT_TRUE(ours.accepted) << file;
    EXPECT_FALSE(ours.selfExtractor) << file;
    ExpectSameEntries(ours, *peer, file);
  }
}

TEST(RarCorpus, OtherFormatsAreRefused) {
  SKIP_UNLESS_CORPUS("corpus");
  // RAR 5 (marker ending 0x01 0x00) and RAR 1.4 ("RE~^") are other formats;
  // lsar reads them, this reader by design does not.
  for (const char* file : {"corkami_mini_rar5.rar", "rarfile_rar5-crc.rar", "ssokolow_testfile.rar5.rar",
                           "corkami_mini_rar14.rar"}) {
    EXPECT_FALSE(ListRar(Data(file)).accepted) << file;
  }
}

TEST(RarCorpus, EncryptedHeadersListNothing) {
  SKIP_UNLESS_CORPUS("corpus");
  // Archive header flag 0x80: every block behind the archive header is
  // encrypted. The walk reads them as they are and ends without an entry;
  // lsar lists nothing either without the password.
  for (const char* file : {"libarchive_rar_encryption_header.rar", "libarchive_rar4_encrypted_filenames.rar",
                           "rarfile_rar3-comment-hpsw.rar"}) {
    const std::vector<std::uint8_t> bytes = Data(file);
    ASSERT_EQ(bytes.at(10) & 0x80, 0x80) << file;
    const ReaderWalk listing = ListRar(bytes);
    EXPECT_TRUE(listing.accepted) << file;
    EXPECT_TRUE(listing.entries.empty()) << file;
    EXPECT_TRUE(listing.ended) << file;
    if (HaveTool("lsar")) {
      EXPECT_FALSE(LsarListing(CorpusPath(std::string("rar/") + file)).has_value()) << file;
    }
  }
}

TEST(RarCorpus, ArchiveFlagsFromTheArchiveHeader) {
  SKIP_UNLESS_CORPUS("corpus");
  // Expected from the archive header's flag bytes (offsets 10-11) and the
  // archives' notes: 0x04 locked, 0x08 solid, 0x20 authenticity.
  struct Case {
    const char* file;
    bool solid, locked, envelope;
  };
  const Case cases[] = {
      {"rarfile_rar15-comment-lock.rar", false, true, false},
      {"rarfile_rar15-comment.rar", false, false, false},
      {"rarfile_rar3-solid.rar", true, false, false},
      {"ssokolow_testfile.rar3.locked.rar", false, true, false},
      {"ssokolow_testfile.rar3.solid.rar", true, false, false},
      // RAR 3 keeps its authenticity data in a block of its own and does not
      // set flag 0x20, so no entry is marked "-SE".
      {"ssokolow_testfile.rar3.av.rar", false, false, false},
      {"ssokolow_testfile.rar3.rr.rar", false, false, false},
  };
  for (const Case& c : cases) {
    const ReaderWalk listing = ListRar(Data(c.file));
    EXPECT_EQ(listing.scan.solid, c.solid) << c.file;
    EXPECT_EQ(listing.scan.locked, c.locked) << c.file;
    EXPECT_EQ(listing.scan.securityEnvelope, c.envelope) << c.file;
  }
}

TEST(RarCorpus, EncryptedEntriesAreFlagged) {
  SKIP_UNLESS_CORPUS("corpus");
  const ReaderWalk listing = ListRar(Data("rarfile_rar202-comment-psw.rar"));
  EXPECT_EQ(EncryptedAfterEach(listing), (std::vector<bool>{true, true}));
  const ReaderWalk plain = ListRar(Data("rarfile_rar202-comment-nopsw.rar"));
  EXPECT_EQ(EncryptedAfterEach(plain), (std::vector<bool>{false, false}));
}

TEST(RarCorpus, TruncatedAtEveryLengthEndsWithAPrefix) {
  SKIP_UNLESS_CORPUS("corpus");
  for (const char* file : kAgreeingArchives) {
    const std::vector<std::uint8_t> whole = Data(file);
    const std::vector<std::string> all = [&] {
      std::vector<std::string> names;
      for (const auto& entry : ListRar(whole).entries) names.push_back(Name(entry));
      return names;
    }();
    for (std::size_t length = 0; length < whole.size(); ++length) {
      const ReaderWalk listing =
          ListRar(std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
      ASSERT_TRUE(listing.ended) << file << " cut at " << length;
      ASSERT_LE(listing.entries.size(), all.size()) << file << " cut at " << length;
      for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        ASSERT_EQ(Name(listing.entries[i]), all[i]) << file << " cut at " << length;
      }
    }
  }
}

// The real self-extractors carry their marker far behind both windows
// (98816 and 210432, see the manifest), so they are not read as they are;
// their archive part behind a stub that puts it at each window edge is.
TEST(RarSelfExtractor, RealSelfExtractorsOutsideTheWindowsAreRefused) {
  SKIP_UNLESS_CORPUS("corpus");
  for (const char* file : {"libarchive_rar_sfx.exe", "ssokolow_testfile.rar3.dos_sfx.exe"}) {
    const ReaderWalk listing = ListRar(Data(file));
    EXPECT_TRUE(listing.selfExtractor) << file;
    EXPECT_FALSE(listing.accepted) << file;
  }
}

TEST(RarSelfExtractor, RealArchivePartsAtTheWindowEdgesAgreeWithLsar) {
  SKIP_UNLESS_CORPUS("corpus");
  struct Part {
    const char* file;
    std::size_t markerAt;
  };
  const Part parts[] = {{"libarchive_rar_sfx.exe", 98816}, {"ssokolow_testfile.rar3.dos_sfx.exe", 210432}};
  const std::pair<std::size_t, bool> stubs[] = {{5999, false}, {6000, true},  {7499, true}, {7500, false},
                                                {8999, false}, {9000, true},  {9499, true}, {9500, false}};
  const bool haveLsar = HaveTool("lsar");
  for (const Part& part : parts) {
    const std::vector<std::uint8_t> whole = Data(part.file);
    ASSERT_EQ(std::string(whole.begin() + static_cast<std::ptrdiff_t>(part.markerAt),
                          whole.begin() + static_cast<std::ptrdiff_t>(part.markerAt) + 7),
              std::string("Rar!\x1A\x07\x00", 7));
    const std::vector<std::uint8_t> archive(whole.begin() + static_cast<std::ptrdiff_t>(part.markerAt), whole.end());
    std::optional<std::vector<PeerEntry>> peer;
    if (haveLsar) peer = LsarListing(CorpusPath(std::string("rar/") + part.file));
    for (const auto& [stubSize, inWindow] : stubs) {
      std::vector<std::uint8_t> glued = ExeStub(stubSize);
      glued.insert(glued.end(), archive.begin(), archive.end());
      const ReaderWalk listing = ListRar(glued);
      const std::string what = std::string(part.file) + " behind " + std::to_string(stubSize);
      EXPECT_TRUE(listing.selfExtractor) << what;
      ASSERT_EQ(listing.accepted, inWindow) << what;
      if (!inWindow) continue;
      EXPECT_EQ(listing.firstHeader, stubSize) << what;
      if (peer) {
        ExpectSameEntries(listing, *peer, what);
      } else {
        EXPECT_FALSE(listing.entries.empty()) << what;
      }
    }
  }
  if (!haveLsar) SKIP_UNLESS_TOOL("lsar");  // entries not compared
}

// The whole program on one archive, byte for byte. Facts from lsar -L:
// testdir/test.txt, test.txt and testshortcut.lnk stored (method 0x30,
// sizes 16, 16, 441; CRCs 97D612F1, 97D612F1, 5B5CD737), folders testdir and
// testemptydir (attribute 0x10, Windows host), all needing version 20.
// The DOS build cuts names to 8.3, the OS/2 build does not.
TEST(RarEndToEnd, ListingInBothBuilds) {
  SKIP_UNLESS_CORPUS("corpus");
  const std::string head =
      "\n"
      "\n"
      "Filename    : libarchive_rar_windows.rar\n"
      "├ Compressor: RAR (MinVersion: 20)\n"
      "└ Platform  : IBM or compatible\n"
      "\n"
      "Orig   Methode    Comp   Time     Date        CRC      Name             Sec\n"
      "══════ ══════════ ══════ ════════ ═══════════ ════════ ════════════════ ═══\n"
      "    16 Storing        16 12:11:24 18-Aug-2011 97D612F1 ...\\test.txt     \n"
      "    16 Storing        16 12:11:24 18-Aug-2011 97D612F1     test.txt     \n";
  const std::string dosTail =
      "   441 Storing       441 12:14:14 18-Aug-2011 5B5CD737     testshor.lnk \n"
      "     0 <DIR>           0 12:11:42 18-Aug-2011 00000000     testdir      \n"
      "     0 <DIR>           0 12:11:50 18-Aug-2011 00000000     testempt     \n";
  const std::string os2Tail =
      "   441 Storing       441 12:14:14 18-Aug-2011 5B5CD737     testshortcut.lnk \n"
      "     0 <DIR>           0 12:11:42 18-Aug-2011 00000000     testdir      \n"
      "     0 <DIR>           0 12:11:50 18-Aug-2011 00000000     testemptydir \n";
  const std::string folder = CorpusPath("rar");
  const CommandResult dos = RunExecutable(VELQUIST_EXE, {"libarchive_rar_windows.rar"}, folder);
  EXPECT_EQ(dos.exitCode, 0);
  EXPECT_EQ(WithoutBanner(dos.output), head + dosTail);
  const CommandResult os2 = RunExecutable(VELQUIST_OS2_EXE, {"libarchive_rar_windows.rar"}, folder);
  EXPECT_EQ(os2.exitCode, 0);
  EXPECT_EQ(WithoutBanner(os2.output), head + os2Tail);
}

TEST(RarEndToEnd, RealSelfExtractorOutsideTheWindowsIsPassedOver) {
  SKIP_UNLESS_CORPUS("corpus");
  const CommandResult result = RunExecutable(VELQUIST_EXE, {"ssokolow_testfile.rar3.dos_sfx.exe"}, CorpusPath("rar"));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(WithoutBanner(result.output), "\n");
}
