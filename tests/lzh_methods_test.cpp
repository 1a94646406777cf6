// SPDX-License-Identifier: BSD-2-Clause
// The LHA family's static Huffman decoder (-lh5-, -lh6-, -lh7-, ZOO's
// method 2): archives made by jlha at test time decode to the files they
// were made from, in every split of input and output; the real archives of
// the shared corpora decode to what lhasa and unar extract, and where
// their tests call an entry damaged it is damaged here; cut, damaged and
// overlong streams end as they must.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>

#include "formats/lha.hpp"
#include "formats/zoo.hpp"
#include "methods/crc.hpp"
#include "methods/table.hpp"
#include "methods_support.hpp"
#include "support/peer_tools.hpp"
#include "support/reader_walk.hpp"

using namespace testing_support;
using methods_test::Decoded;
using methods_test::DecodeInPieces;
using taloris::methods::MemberInfo;
using taloris::methods::Status;

namespace {

std::uint16_t Crc16(const std::vector<std::uint8_t>& bytes) {
  return taloris::methods::Crc16(0, bytes.data(), bytes.size());
}

struct Member {
  std::string kind;  // as the method table names it
  std::uint32_t code = 0;
  std::string name;
  std::string method;
  bool folder = false;
  MemberInfo info;
  std::uint16_t crc = 0;
  std::vector<std::uint8_t> data;
};

std::vector<Member> MembersOf(taloris::CompressorObject& reader, const std::string& kind, const std::string& path) {
  const ReaderWalk walk = WalkReader(reader, path);
  EXPECT_TRUE(walk.accepted) << path;
  const std::vector<std::uint8_t> file = ReadFileBytes(path);
  std::vector<Member> members;
  for (const taloris::EntryFacts& facts : walk.facts) {
    Member member;
    member.kind = kind;
    member.code = facts.MethodCode;
    member.name = facts.Name;
    member.method = std::string(facts.Method.View());
    member.folder = facts.Folder;
    member.info.original_size = facts.OriginalSize;
    member.info.compressed_size = facts.CompressedSize;
    member.crc = static_cast<std::uint16_t>(facts.Crc);
    if (facts.DataPos < file.size()) {
      const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), facts.DataPos + facts.CompressedSize));
      member.data.assign(file.begin() + static_cast<std::ptrdiff_t>(facts.DataPos), file.begin() + static_cast<std::ptrdiff_t>(end));
    }
    members.push_back(std::move(member));
  }
  return members;
}

std::vector<Member> LhaMembers(const std::string& path) {
  taloris::LhaObject lha;
  return MembersOf(lha, "LHA", path);
}

std::vector<Member> ZooMembers(const std::string& path) {
  taloris::ZooObject zoo;
  return MembersOf(zoo, "ZOO", path);
}

const taloris::methods::MethodRow* RowOf(const Member& member) {
  return taloris::methods::FindMethod(member.kind, member.code, member.method);
}

// The member decoded by its row of the method table.
Decoded Decode(const Member& member, std::size_t in_step, std::size_t out_step) {
  const taloris::methods::MethodRow* row = RowOf(member);
  EXPECT_TRUE(row != nullptr && row->make != nullptr) << member.kind << " " << member.method << " has no decoder";
  if (row == nullptr || row->make == nullptr) return {};
  const auto decoder = row->make(member.info);
  return DecodeInPieces(*decoder, member.data, in_step, out_step);
}

// A whole, undamaged member: its bytes, its size and its CRC.
void ExpectWhole(const Decoded& decoded, const Member& member, const std::string& where) {
  EXPECT_EQ(decoded.status, Status::End) << where;
  EXPECT_FALSE(decoded.stalled) << where;
  EXPECT_EQ(decoded.bytes.size(), member.info.original_size) << where;
  EXPECT_EQ(Crc16(decoded.bytes), member.crc) << where;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Files that exercise the coder: words (literals and short matches), a
// block repeated at a period longer than -lh6-'s window but within
// -lh7-'s, and a long run of one byte (matches of the greatest length at
// distance 1).
void WriteSources(const TempDir& dir) {
  std::mt19937 random(7);
  std::vector<std::string> words;
  for (int i = 0; i < 2000; ++i) {
    std::string word;
    for (int n = 2 + static_cast<int>(random() % 8); n > 0; --n) word += static_cast<char>('a' + random() % 26);
    words.push_back(word);
  }
  std::string text;
  while (text.size() < 400000) text += words[random() % words.size()] + (random() % 10 == 0 ? "\n" : " ");
  WriteText(dir.File("words.txt"), text);
  std::string block;
  while (block.size() < 50000) block += words[random() % words.size()] + std::to_string(random() % 1000) + ";";
  std::string far;
  for (int i = 0; i < 6; ++i) far += block;
  WriteText(dir.File("far.txt"), far);
  WriteText(dir.File("run.bin"), std::string(200000, 'x'));
}

struct JlhaCase {
  const char* option;  // jlha's compression method option
  const char* method;
};

const JlhaCase kJlhaCases[] = {{"o5", "-lh5-"}, {"o6", "-lh6-"}, {"o7", "-lh7-"}};

// How the input and the output are split: whole, a byte at a time, and
// odd sizes that cut codes, block headers and matches anywhere.
struct Split {
  std::size_t in, out;
};
const Split kSplits[] = {{1 << 30, 1 << 24}, {1, 1}, {7, 3}, {4096, 65536}, {13, 1000}};

TEST(LzhMethods, JlhaArchivesDecodeToTheirSourcesInEverySplit) {
  SKIP_UNLESS_TOOL("jlha");
  TempDir dir;
  WriteSources(dir);
  const char* sources[] = {"words.txt", "far.txt", "run.bin"};
  for (const JlhaCase& c : kJlhaCases) {
    const std::string archive = dir.File(std::string(c.method).substr(1, 3) + ".lzh");
    const CommandResult made = RunShell("cd " + Quoted(dir.path()) + " && jlha a" + c.option + " " + Quoted(archive) +
                                        " words.txt far.txt run.bin >/dev/null 2>&1");
    ASSERT_EQ(made.exitCode, 0) << "jlha " << c.option;
    const std::vector<Member> members = LhaMembers(archive);
    ASSERT_EQ(members.size(), 3u);
    for (std::size_t i = 0; i < members.size(); ++i) {
      const Member& member = members[i];
      ASSERT_EQ(member.method, c.method) << member.name;
      const std::vector<std::uint8_t> source = ReadFileBytes(dir.File(sources[i]));
      for (const Split& split : kSplits) {
        const std::string where = std::string(c.method) + " " + member.name + " in " + std::to_string(split.in) + "/" +
                                  std::to_string(split.out);
        const Decoded decoded = Decode(member, split.in, split.out);
        ExpectWhole(decoded, member, where);
        EXPECT_TRUE(decoded.bytes == source) << where;
      }
    }
  }
}

// The real archives: every member of an LHA family method the decoder
// serves, beside the stored ones; what lhasa extracts of the whole archive
// is the members' bytes in order, and an archive lhasa's test fails has a
// member that fails here.
struct CorpusCase {
  const char* corpus;
  const char* file;
};

const CorpusCase kLhaCorpus[] = {
    {"corpus", "lha/lhasa_lha213_lh5.lzh"},
    {"corpus", "lha/lhasa_lha255e_lh5.lzh"},
    {"corpus", "lha/lhasa_lha213_sfx.exe"},
    {"corpus", "lha/lhasa_lha255e_sfx.exe"},
    {"corpus", "lha/lhasa_lha_os2_208_h3_lh5.lzh"},
    {"corpus", "lha/lhasa_lha_unix114i_h0_lh6.lzh"},
    {"corpus", "lha/lhasa_lha_unix114i_h1_lh7.lzh"},
    {"corpus", "lha/lhasa_lha_unix114i_h2_subdir.lzh"},
    {"corpus", "lha/lhasa_regression_multiple.lzh"},
    {"corpus", "lha/lhasa_regression_truncated.lzh"},
    {"corpus", "lha/libarchive_lha_lh6.lzh"},
    {"corpus", "lha/libarchive_lha_lh7.lzh"},
    {"corpus", "lha/libarchive_lha_header0.lzh"},
    {"corpus", "lha/libarchive_lha_header1.lzh"},
    {"corpus", "lha/libarchive_lha_header2.lzh"},
    {"corpus", "lha/libarchive_lha_header3.lzh"},
    {"corpus", "lha/libarchive_lha_bugfix_0.lzh"},
    {"corpus", "lha/libarchive_lha_withjunk.lzh"},
    {"corpus2", "lha/delharc_lha213_lh5_long.lzh"},
    {"corpus2", "lha/commons_msdos_l0.lha"},
    {"corpus2", "lha/commons_msdos_l1.lha"},
    {"corpus2", "lha/commons_msdos_l2.lha"},
    {"corpus2", "lha/commons_macos_l0_rle.lha"},
    {"corpus2", "lha/commons_amiga_l2.lha"},
    {"corpus2", "lha/patool_t.lzh"},
};

// One member's bytes and whether they are whole; stored members are their
// data.
struct Outcome {
  std::vector<std::uint8_t> bytes;
  bool whole = false;
};

Outcome DecodeAny(const Member& member) {
  Outcome outcome;
  const Decoded decoded = Decode(member, 1 << 30, 1 << 24);
  EXPECT_FALSE(decoded.stalled) << member.name;
  EXPECT_LE(decoded.bytes.size(), member.info.original_size) << member.name;
  outcome.whole = decoded.status == Status::End && decoded.bytes.size() == member.info.original_size &&
                  Crc16(decoded.bytes) == member.crc;
  outcome.bytes = decoded.bytes;
  return outcome;
}

// Returns the methods of the members.
std::set<std::string> ExpectPeerAgreement(const std::vector<Member>& members, const std::string& path,
                                          const std::string& extract, const std::string& test) {
  std::set<std::string> methods;
  std::vector<std::uint8_t> ours;
  bool allWhole = true;
  for (const Member& member : members) {
    if (member.folder) continue;
    methods.insert(member.method);
    const Outcome outcome = DecodeAny(member);
    allWhole = allWhole && outcome.whole;
    ours.insert(ours.end(), outcome.bytes.begin(), outcome.bytes.end());
  }
  const bool peerPasses = RunShell(test + " " + Quoted(path) + " >/dev/null 2>&1").exitCode == 0;
  EXPECT_EQ(allWhole, peerPasses) << path << ": " << test << (peerPasses ? " passes" : " fails");
  if (!peerPasses) return methods;
  const CommandResult theirs = RunShell(extract + " " + Quoted(path) + " 2>/dev/null");
  EXPECT_TRUE(std::vector<std::uint8_t>(theirs.output.begin(), theirs.output.end()) == ours)
      << path << ": the members differ from what " << extract << " extracts";
  return methods;
}

TEST(LzhMethods, CorpusArchivesAgreeWithLhasa) {
  SKIP_UNLESS_TOOL("lhasa");
  std::set<std::string> methods;
  for (const CorpusCase& c : kLhaCorpus) {
    SKIP_UNLESS_CORPUS(c.corpus);
    const std::string path = CorpusPath(c.file, c.corpus);
    methods.merge(ExpectPeerAgreement(LhaMembers(path), path, "lhasa pq", "lhasa t"));
  }
  for (const char* method : {"-lh5-", "-lh6-", "-lh7-"}) EXPECT_TRUE(methods.count(method)) << method;
}

TEST(LzhMethods, ZooMethodTwoAgreesWithUnar) {
  SKIP_UNLESS_TOOL("unar");
  SKIP_UNLESS_CORPUS("corpus");
  for (const char* file : {"zoo/zoo_sample.zoo", "zoo/unarc_high_per.zoo"}) {
    const std::string path = CorpusPath(file);
    const std::vector<Member> members = ZooMembers(path);
    ASSERT_FALSE(members.empty()) << path;
    for (const Member& member : members) EXPECT_EQ(member.code, 2u) << path;
    ExpectPeerAgreement(members, path, "unar -q -o -", "lsar -t");
  }
}

// A member made by jlha, for the tests of bad input.
Member JlhaMember(const TempDir& dir, const char* option) {
  WriteSources(dir);
  const std::string archive = dir.File("bad.lzh");
  RunShell("cd " + Quoted(dir.path()) + " && jlha a" + option + " bad.lzh far.txt >/dev/null 2>&1");
  std::vector<Member> members = LhaMembers(archive);
  EXPECT_EQ(members.size(), 1u);
  return members.empty() ? Member{} : members.front();
}

TEST(LzhMethods, StreamCutAnywhereIsCutShortNeverMore) {
  SKIP_UNLESS_TOOL("jlha");
  TempDir dir;
  const Member whole = JlhaMember(dir, "o7");
  ASSERT_GT(whole.data.size(), 1000u);
  const std::vector<std::uint8_t> plain = DecodeAny(whole).bytes;
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{100},
                          whole.data.size() / 2, whole.data.size() - 1}) {
    Member member = whole;
    member.data.resize(cut);
    member.info.compressed_size = cut;
    for (const Split& split : {Split{1 << 30, 1 << 24}, Split{3, 5}}) {
      const Decoded decoded = Decode(member, split.in, split.out);
      EXPECT_TRUE(decoded.cut_short) << "cut at " << cut;
      ASSERT_LE(decoded.bytes.size(), plain.size());
      EXPECT_TRUE(std::equal(decoded.bytes.begin(), decoded.bytes.end(), plain.begin()))
          << "cut at " << cut << ": bytes before the cut differ";
    }
  }
}

TEST(LzhMethods, StatedSizeEndsTheOutput) {
  SKIP_UNLESS_TOOL("jlha");
  TempDir dir;
  Member member = JlhaMember(dir, "o5");
  const std::vector<std::uint8_t> plain = DecodeAny(member).bytes;
  // A stream that goes on past the stated size (a bomb, or a wrong size)
  // stops there; a stated size of 0 gives nothing.
  for (std::uint64_t stated : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{12345}}) {
    member.info.original_size = stated;
    const Decoded decoded = Decode(member, 1000, 777);
    EXPECT_EQ(decoded.status, Status::End);
    EXPECT_TRUE(std::vector<std::uint8_t>(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(stated)) ==
                decoded.bytes)
        << stated;
  }
  // The decoder never reads past the compressed size it was told, even
  // when the caller's buffer holds more: it is then cut short.
  member.info.original_size = plain.size();
  member.info.compressed_size = member.data.size() / 2;
  const auto decoder = RowOf(member)->make(member.info);
  std::vector<std::uint8_t> out(plain.size());
  taloris::methods::Buffers buffers{member.data.data(), member.data.size(), out.data(), out.size(), true};
  EXPECT_EQ(decoder->Decode(buffers), Status::NeedInput);
  EXPECT_EQ(buffers.in, member.data.data() + member.info.compressed_size);
  EXPECT_LT(decoder->produced(), plain.size());
}

// Damaged bytes: an impossible code is DataError, anything else decodes to
// bytes whose CRC shows the damage; never past the stated size, never a
// stall.
TEST(LzhMethods, DamagedStreamsEndWithinTheirSize) {
  SKIP_UNLESS_TOOL("jlha");
  TempDir dir;
  const Member whole = JlhaMember(dir, "o6");
  std::mt19937 random(11);
  int errors = 0;
  for (int round = 0; round < 200; ++round) {
    Member member = whole;
    for (int flips = 1 + round % 4; flips > 0; --flips) member.data[random() % member.data.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
    const Decoded decoded = Decode(member, 1 + random() % 5000, 1 + random() % 70000);
    EXPECT_FALSE(decoded.stalled);
    EXPECT_LE(decoded.bytes.size(), member.info.original_size);
    const bool whole_and_right = decoded.status == Status::End && Crc16(decoded.bytes) == member.crc;
    errors += decoded.status == Status::DataError;
    EXPECT_FALSE(whole_and_right && decoded.bytes.size() != member.info.original_size);
  }
  EXPECT_GT(errors, 0) << "no damage was ever found impossible";
}

}  // namespace
