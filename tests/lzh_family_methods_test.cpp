// SPDX-License-Identifier: BSD-2-Clause
// The LHA family's decoders: LHA's -lh5-, -lh6-, -lh7- (and ZOO's method
// 2), ARJ's methods 1 to 3 on the same static Huffman decoder, and ARJ's
// method 4. Archives made by jlha and arj at test time decode to the files
// they were made from, in every split of input and output; the real
// archives of the shared corpora decode to what the peers extract, and
// where a peer's test calls an archive damaged it is damaged here; cut,
// damaged and overlong streams end as they must.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "formats/arj.hpp"
#include "formats/lha.hpp"
#include "formats/zoo.hpp"
#include "methods/crc.hpp"
#include "methods/table.hpp"
#include "methods_support.hpp"
#include "support/peer_tools.hpp"
#include "support/reader_walk.hpp"

using namespace testing_support;
using namespace methods_test;
using taloris::methods::MemberInfo;
using taloris::methods::Status;

namespace {

std::vector<Member> LhaMembers(const std::string& path) {
  taloris::LhaObject lha;
  return MembersOf(lha, "LHA", path);
}

std::vector<Member> ZooMembers(const std::string& path) {
  taloris::ZooObject zoo;
  return MembersOf(zoo, "ZOO", path);
}

std::vector<Member> ArjMembers(const std::string& path) {
  taloris::ArjObject arj;
  return MembersOf(arj, "ARJ", path);
}

// An archive of the sources made by a Debian tool: the command (run in
// the sources' folder, the archive's name appended, then the files), the
// method every member must have, and the reader.
struct MadeCase {
  const char* command;
  const char* method;  // as the reader names it
  std::uint32_t code;
  std::vector<Member> (*members)(const std::string& path);
};

// arj reads its answers from the terminal: it is given none.
const MadeCase kMadeCases[] = {
    {"jlha ao5", "-lh5-", 0, LhaMembers},
    {"jlha ao6", "-lh6-", 0, LhaMembers},
    {"jlha ao7", "-lh7-", 0, LhaMembers},
    {"arj a -y -m1 </dev/null", "", 1, ArjMembers},
    {"arj a -y -m2 </dev/null", "", 2, ArjMembers},
    {"arj a -y -m3 </dev/null", "", 3, ArjMembers},
    {"arj a -y -m4 </dev/null", "", 4, ArjMembers},
};

// The archive `c` makes of `files` (in WriteSources' folder `dir`).
std::vector<Member> MakeArchive(const TempDir& dir, const MadeCase& c, const std::string& files) {
  const std::string archive = dir.File("made.arc");
  std::remove(archive.c_str());
  std::string command = c.command;
  const std::size_t redirect = command.find(" <");
  command.insert(redirect == std::string::npos ? command.size() : redirect, " " + Quoted(archive) + " " + files);
  EXPECT_EQ(RunShell("cd " + Quoted(dir.path()) + " && " + command + " >/dev/null 2>&1").exitCode, 0) << command;
  return c.members(archive);
}

// How the input and the output are split: whole, input a byte at a time,
// and odd sizes that cut codes, block headers and matches anywhere.
struct Split {
  std::size_t in, out;
};
const Split kSplits[] = {{1 << 30, 1 << 24}, {1, 100}, {7, 3}, {4096, 65536}, {13, 1000}};

TEST(LzhMethods, MadeArchivesDecodeToTheirSourcesInEverySplit) {
  SKIP_UNLESS_TOOL("jlha");
  SKIP_UNLESS_TOOL("arj");
  TempDir dir;
  WriteSources(dir);
  for (const MadeCase& c : kMadeCases) {
    const std::string command = c.command;
    const std::vector<Member> members = MakeArchive(dir, c, "words.txt far.txt run.bin");
    ASSERT_EQ(members.size(), 3u) << command;
    for (std::size_t i = 0; i < members.size(); ++i) {
      const Member& member = members[i];
      ASSERT_EQ(member.method.substr(0, std::string_view(c.method).size()), c.method) << command;
      ASSERT_EQ(member.code, c.code) << command;
      const std::vector<std::uint8_t> source = ReadFileBytes(dir.File(kSources[i]));
      for (const Split& split : kSplits) {
        const std::string where =
            command + ": " + member.name + " in " + std::to_string(split.in) + "/" + std::to_string(split.out);
        const Decoded decoded = Decode(member, split.in, split.out);
        ExpectWhole(decoded, member, where);
        EXPECT_TRUE(decoded.bytes == source) << where;
      }
    }
  }
}

// The real archives: every member, of the methods these decoders serve or
// stored; what the peer extracts of the whole archive is the members'
// bytes in order, and an archive the peer's test fails has a member that
// fails here (and the other way round).
struct Peer {
  std::vector<Member> (*members)(const std::string& path);
  // The members' bytes, in order, on standard output; or, where the
  // command names {dir}, the members extracted into that folder by their
  // stored names.
  const char* extract;
  const char* test;  // fails on a damaged member
};

const Peer kLhasa{LhaMembers, "lhasa pq", "lhasa t"};
const Peer kUnarZoo{ZooMembers, "unar -q -o -", "lsar -t"};
// arj reads no answers: it is given none. A name longer than a file name
// may be is extracted by 7-Zip, to standard output.
const Peer kArj{ArjMembers, "arj x -y {archive} {dir}/ </dev/null", "arj t </dev/null"};
const Peer kArjLongNames{ArjMembers, "7zz x -so", "arj t </dev/null"};

// What the peer extracts, in the order of `members`.
std::vector<std::uint8_t> PeerExtraction(const Peer& peer, const std::string& path, const std::vector<Member>& members) {
  std::string command = peer.extract;
  const std::size_t dirAt = command.find("{dir}");
  if (dirAt == std::string::npos) {
    const CommandResult theirs = RunShell(command + " " + Quoted(path) + " 2>/dev/null");
    return std::vector<std::uint8_t>(theirs.output.begin(), theirs.output.end());
  }
  TempDir dir;
  command.replace(dirAt, 5, Quoted(dir.path()));
  command.replace(command.find("{archive}"), 9, Quoted(path));
  RunShell(command + " >/dev/null 2>&1");
  std::vector<std::uint8_t> bytes;
  for (const Member& member : members) {
    if (member.folder) continue;
    std::string name = member.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    const std::vector<std::uint8_t> file = ReadFileBytes(dir.File(name));
    bytes.insert(bytes.end(), file.begin(), file.end());
  }
  return bytes;
}

struct CorpusCase {
  const char* corpus;
  const char* file;
  const Peer& peer;
};

// Garbled (encrypted) ARJ members and the volumes of split sets are left
// to the library, which knows them before any decoder runs.
const CorpusCase kCorpus[] = {
    {"corpus", "lha/lhasa_lharc113_lh1.lzh", kLhasa},
    {"corpus", "lha/lhasa_lharc113_subdir.lzh", kLhasa},
    {"corpus", "lha/lhasa_larc333_lz4.lzs", kLhasa},
    {"corpus", "lha/lhasa_larc333_lz5.lzs", kLhasa},
    {"corpus", "lha/lhasa_larc333_initial.lzs", kLhasa},
    {"corpus", "lha/lhasa_larc333_subdir.lzs", kLhasa},
    {"corpus", "lha/lhasa_larc333_sfx.com", kLhasa},
    {"corpus", "lha/lhasa_generated_lzs.lzs", kLhasa},
    {"corpus", "lha/lhasa_lharc_atari_313a_lz5.lzh", kLhasa},
    {"corpus", "lha/lhasa_lha_amiga_122_lh4.lzh", kLhasa},
    {"corpus", "lha/lhasa_lha213_lh5.lzh", kLhasa},
    {"corpus", "lha/lhasa_lha255e_lh5.lzh", kLhasa},
    {"corpus", "lha/lhasa_lha213_sfx.exe", kLhasa},
    {"corpus", "lha/lhasa_lha255e_sfx.exe", kLhasa},
    {"corpus", "lha/lhasa_lha_os2_208_h3_lh5.lzh", kLhasa},
    {"corpus", "lha/lhasa_lha_unix114i_h0_lh6.lzh", kLhasa},
    {"corpus", "lha/lhasa_lha_unix114i_h1_lh7.lzh", kLhasa},
    {"corpus", "lha/lhasa_lha_unix114i_h2_subdir.lzh", kLhasa},
    {"corpus", "lha/lhasa_regression_multiple.lzh", kLhasa},
    {"corpus", "lha/lhasa_regression_truncated.lzh", kLhasa},
    {"corpus", "lha/libarchive_lha_lh6.lzh", kLhasa},
    {"corpus", "lha/libarchive_lha_lh7.lzh", kLhasa},
    {"corpus", "lha/libarchive_lha_header0.lzh", kLhasa},
    {"corpus", "lha/libarchive_lha_header1.lzh", kLhasa},
    {"corpus", "lha/libarchive_lha_header2.lzh", kLhasa},
    {"corpus", "lha/libarchive_lha_header3.lzh", kLhasa},
    {"corpus", "lha/libarchive_lha_bugfix_0.lzh", kLhasa},
    {"corpus", "lha/libarchive_lha_withjunk.lzh", kLhasa},
    {"corpus2", "lha/delharc_lha213_lh5_long.lzh", kLhasa},
    {"corpus2", "lha/delharc_larc333_long.lzs", kLhasa},
    {"corpus2", "lha/delharc_lh1_0.lzh", kLhasa},
    {"corpus2", "lha/delharc_lz5_0.lzs", kLhasa},
    {"corpus2", "lha/commons_msdos_l0_lz4.lzs", kLhasa},
    {"corpus2", "lha/commons_msdos_l0.lha", kLhasa},
    {"corpus2", "lha/commons_msdos_l1.lha", kLhasa},
    {"corpus2", "lha/commons_msdos_l2.lha", kLhasa},
    {"corpus2", "lha/commons_macos_l0_rle.lha", kLhasa},
    {"corpus2", "lha/commons_amiga_l2.lha", kLhasa},
    {"corpus2", "lha/patool_t.lzh", kLhasa},
    {"corpus", "zoo/zoo_sample.zoo", kUnarZoo},
    {"corpus", "zoo/unarc_high_per.zoo", kUnarZoo},
    {"corpus", "arj/unarc_method1.arj", kArj},
    {"corpus", "arj/unarc_method2.arj", kArj},
    {"corpus", "arj/unarc_method3.arj", kArj},
    {"corpus", "arj/unarc_method4.arj", kArj},
    {"corpus", "arj/unarc_stored.arj", kArj},
    {"corpus", "arj/corkami_mini_arj.arj", kArj},
    {"corpus2", "arj/sharpc_method1.arj", kArj},
    {"corpus2", "arj/sharpc_method2.arj", kArj},
    {"corpus2", "arj/sharpc_method3.arj", kArj},
    {"corpus2", "arj/sharpc_method4.arj", kArj},
    {"corpus2", "arj/sharpc_store.arj", kArj},
    {"corpus2", "arj/commons_bla.arj", kArj},
    {"corpus2", "arj/commons_bla_unix.arj", kArj},
    {"corpus2", "arj/commons_long_name.arj", kArjLongNames},
    {"corpus2", "arj/patool_t.arj", kArj},
    {"corpus2", "arj/unarc_wrongcrc32.arj", kArj},
};

// The members' methods, as "KIND method" (LHA's by their text, the
// others' by their code).
std::set<std::string> ExpectPeerAgreement(const CorpusCase& c, const std::string& path) {
  std::set<std::string> methods;
  std::vector<std::uint8_t> ours;
  bool allWhole = true;
  const std::vector<Member> members = c.peer.members(path);
  for (const Member& member : members) {
    if (member.folder) continue;
    methods.insert(member.kind + " " + (member.kind == "LHA" ? member.method : std::to_string(member.code)));
    const Outcome outcome = DecodeWhole(member);
    allWhole = allWhole && outcome.whole;
    // In odd pieces, the same.
    const Decoded pieces = Decode(member, 13, 1000);
    EXPECT_TRUE(pieces.bytes == outcome.bytes) << path << ": " << member.name << " in pieces";
    ours.insert(ours.end(), outcome.bytes.begin(), outcome.bytes.end());
  }
  std::string test = c.peer.test;
  const std::size_t redirect = test.find(" <");
  test.insert(redirect == std::string::npos ? test.size() : redirect, " " + Quoted(path));
  const bool peerPasses = RunShell(test + " >/dev/null 2>&1").exitCode == 0;
  EXPECT_EQ(allWhole, peerPasses) << path << ": " << c.peer.test << (peerPasses ? " passes" : " fails");
  if (!peerPasses) return methods;
  EXPECT_TRUE(PeerExtraction(c.peer, path, members) == ours)
      << path << ": the members differ from what " << c.peer.extract << " extracts";
  return methods;
}

TEST(LzhMethods, CorpusArchivesAgreeWithThePeers) {
  for (const char* tool : {"lhasa", "unar", "lsar", "7zz", "arj"}) SKIP_UNLESS_TOOL(tool);
  std::set<std::string> methods;
  for (const CorpusCase& c : kCorpus) {
    SKIP_UNLESS_CORPUS(c.corpus);
    methods.merge(ExpectPeerAgreement(c, CorpusPath(c.file, c.corpus)));
  }
  for (const char* method : {"LHA -lh1-", "LHA -lh4-", "LHA -lh5-", "LHA -lh6-", "LHA -lh7-", "LHA -lzs-", "LHA -lz4-",
                             "LHA -lz5-", "ZOO 2", "ARJ 1", "ARJ 2", "ARJ 3", "ARJ 4"}) {
    EXPECT_TRUE(methods.count(method)) << method << " is in no archive of the table";
  }
}

// PMarc's archive: an LHA level-0 header that the LHA reader leaves alone
// (its method does not start "-l"); its one member is read by the level-0
// layout: header size at 0, sizes at 7 and 11, the name's length at 21,
// the CRC after the name, the data after the header. lhasa's listing
// agrees on the sizes and CRC.
TEST(LzhMethods, PmarcMemberAgreesWithLhasa) {
  SKIP_UNLESS_TOOL("lhasa");
  SKIP_UNLESS_CORPUS("corpus");
  const std::string path = CorpusPath("lha/lhasa_pmarc2_pm2.pma");
  const std::vector<std::uint8_t> file = ReadFileBytes(path);
  ASSERT_GT(file.size(), 30u);
  const auto le = [&](std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | file.at(at + static_cast<std::size_t>(i));
    return value;
  };
  Member member;
  member.kind = "LHA";
  member.method = std::string(file.begin() + 2, file.begin() + 7);
  member.info.compressed_size = le(7, 4);
  member.info.original_size = le(11, 4);
  member.crc = le(22 + file.at(21), 2);
  member.crc_bits = 16;
  const std::size_t data = file.at(0) + 2u;
  ASSERT_LE(data + member.info.compressed_size, file.size());
  member.data.assign(file.begin() + static_cast<std::ptrdiff_t>(data),
                     file.begin() + static_cast<std::ptrdiff_t>(data + member.info.compressed_size));
  ASSERT_EQ(member.method, "-pm2-");
  const std::string listing = RunShell("lhasa v " + Quoted(path)).output;
  EXPECT_NE(listing.find(std::to_string(member.info.compressed_size) + "   " + std::to_string(member.info.original_size)),
            std::string::npos)
      << listing;
  const Outcome outcome = DecodeWhole(member);
  EXPECT_TRUE(outcome.whole);
  const CommandResult theirs = RunShell("lhasa pq " + Quoted(path));
  EXPECT_TRUE(std::vector<std::uint8_t>(theirs.output.begin(), theirs.output.end()) == outcome.bytes);
  EXPECT_TRUE(Decode(member, 5, 77).bytes == outcome.bytes);
}

// far.txt as each tool made it, and its bytes, for the tests of bad input.
struct BadInputCase {
  std::string command;
  Member member;
  std::vector<std::uint8_t> plain;
};

std::vector<BadInputCase> BadInputCases(const TempDir& dir) {
  WriteSources(dir);
  std::vector<BadInputCase> cases;
  for (const MadeCase& c : kMadeCases) {
    const std::vector<Member> members = MakeArchive(dir, c, "far.txt");
    EXPECT_EQ(members.size(), 1u) << c.command;
    if (members.size() != 1) continue;
    cases.push_back({c.command, members.front(), ReadFileBytes(dir.File("far.txt"))});
  }
  return cases;
}

TEST(LzhMethods, StreamCutAnywhereIsCutShortNeverMore) {
  SKIP_UNLESS_TOOL("jlha");
  SKIP_UNLESS_TOOL("arj");
  TempDir dir;
  for (const BadInputCase& c : BadInputCases(dir)) {
    const Member& whole = c.member;
    ASSERT_GT(whole.data.size(), 1000u) << c.command;
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{100},
                            whole.data.size() / 2, whole.data.size() - 1}) {
      Member member = whole;
      member.data.resize(cut);
      member.info.compressed_size = cut;
      for (const Split& split : {Split{1 << 30, 1 << 24}, Split{3, 5}}) {
        const Decoded decoded = Decode(member, split.in, split.out);
        EXPECT_TRUE(decoded.cut_short) << c.command << ": cut at " << cut;
        ASSERT_LE(decoded.bytes.size(), c.plain.size());
        EXPECT_TRUE(std::equal(decoded.bytes.begin(), decoded.bytes.end(), c.plain.begin()))
            << c.command << ": cut at " << cut << ": bytes before the cut differ";
      }
    }
  }
}

TEST(LzhMethods, StatedSizesEndTheOutputAndTheInput) {
  SKIP_UNLESS_TOOL("jlha");
  SKIP_UNLESS_TOOL("arj");
  TempDir dir;
  for (BadInputCase& c : BadInputCases(dir)) {
    Member& member = c.member;
    // A stream that goes on past the stated size (a bomb, or a wrong size)
    // stops there, and says so where its block has codes left or a match
    // goes on (method 4 has no blocks: only the match shows it); a stated
    // size of 0 gives nothing.
    for (std::uint64_t stated : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{12345}}) {
      member.info.original_size = stated;
      const Decoded decoded = Decode(member, 1000, 777);
      if (stated == 0) {
        EXPECT_EQ(decoded.status, Status::End) << c.command;
      } else if (member.code != 4) {
        EXPECT_EQ(decoded.status, Status::PastSize) << c.command << ": stated " << stated;
      } else {
        EXPECT_TRUE(decoded.status == Status::PastSize || decoded.status == Status::End) << c.command;
      }
      EXPECT_TRUE(std::vector<std::uint8_t>(c.plain.begin(), c.plain.begin() + static_cast<std::ptrdiff_t>(stated)) ==
                  decoded.bytes)
          << c.command << ": stated " << stated;
    }
    // The decoder never reads past the compressed size it was told, even
    // when the caller's buffer holds more: it is then cut short.
    member.info.original_size = c.plain.size();
    member.info.compressed_size = member.data.size() / 2;
    const auto decoder = RowOf(member)->make(member.info);
    std::vector<std::uint8_t> out(c.plain.size());
    taloris::methods::Buffers buffers{member.data.data(), member.data.size(), out.data(), out.size(), true};
    EXPECT_EQ(decoder->Decode(buffers), Status::NeedInput) << c.command;
    EXPECT_EQ(buffers.in, member.data.data() + member.info.compressed_size) << c.command;
    EXPECT_LT(decoder->produced(), c.plain.size()) << c.command;
  }
}

// Damaged bytes: an impossible code (a Huffman code outside its table, a
// match before the window) is DataError, anything else decodes to bytes
// whose CRC shows the damage; never past the stated size, never a stall.
TEST(LzhMethods, DamagedStreamsAreFoundAndEndWithinTheirSize) {
  SKIP_UNLESS_TOOL("jlha");
  SKIP_UNLESS_TOOL("arj");
  TempDir dir;
  std::mt19937 random(11);
  for (const BadInputCase& c : BadInputCases(dir)) {
    int errors = 0;
    int found = 0;
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
      Member member = c.member;
      for (int flips = 1 + round % 4; flips > 0; --flips) {
        member.data[random() % member.data.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
      }
      const Decoded decoded = Decode(member, 1 + random() % 5000, 1 + random() % 70000);
      EXPECT_FALSE(decoded.stalled) << c.command;
      EXPECT_LE(decoded.bytes.size(), member.info.original_size) << c.command;
      errors += decoded.status == Status::DataError;
      found += decoded.status != Status::End || decoded.bytes != c.plain;
    }
    // A flip may hit the padding after the last code.
    EXPECT_GE(found, kRounds - 2) << c.command;
    // Method 4 has no impossible code.
    if (c.member.code != 4) {
      EXPECT_GT(errors, 0) << c.command << ": no damage was ever found impossible";
    }
  }
}

// The rare methods through liblhasa, cut and damaged: each ends, cut short
// or damaged, within its stated size.
TEST(LzhMethods, LiblhasaMethodsEndOnBadInput) {
  SKIP_UNLESS_CORPUS("corpus");
  SKIP_UNLESS_CORPUS("corpus2");
  std::mt19937 random(5);
  for (const std::string& path : {CorpusPath("lha/lhasa_lharc113_lh1.lzh"), CorpusPath("lha/lhasa_larc333_lz5.lzs"),
                                  CorpusPath("lha/lhasa_generated_lzs.lzs"),
                                  CorpusPath("lha/delharc_larc333_long.lzs", "corpus2")}) {
    for (const Member& whole : LhaMembers(path)) {
      if (whole.folder || whole.data.size() < 100) continue;
      const Outcome plain = DecodeWhole(whole);
      ASSERT_TRUE(plain.whole) << path;
      for (std::size_t cut : {std::size_t{0}, std::size_t{1}, whole.data.size() / 3, whole.data.size() - 1}) {
        Member member = whole;
        member.data.resize(cut);
        member.info.compressed_size = cut;
        const Decoded decoded = Decode(member, 4096, 1000);
        // One byte short, a stream's last byte may hold no code at all.
        const bool ended = decoded.status == Status::End && cut + 1 == whole.data.size();
        EXPECT_TRUE(decoded.cut_short || decoded.status == Status::DataError || ended) << path << " cut at " << cut;
        EXPECT_FALSE(decoded.stalled) << path;
        ASSERT_LE(decoded.bytes.size(), plain.bytes.size());
      }
      for (int round = 0; round < 30; ++round) {
        Member member = whole;
        member.data[random() % member.data.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
        const Decoded decoded = Decode(member, 1 + random() % 3000, 1 + random() % 9000);
        EXPECT_FALSE(decoded.stalled) << path;
        EXPECT_LE(decoded.bytes.size(), member.info.original_size) << path;
      }
    }
  }
}

// Streams written bit by bit, from the top of each byte down, as the LHA
// family reads them.
class MsbWriter {
 public:
  MsbWriter& Put(std::uint32_t value, int bits) {
    for (int bit = bits - 1; bit >= 0; --bit) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> bit) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
    return *this;
  }
  // A temp code of four symbols, two bits each (0: 00, 1: 01, 2: 10,
  // 3: 11): 3-bit lengths, and after the third two bits of no skip.
  MsbWriter& FourTempCodes() { return Put(4, 5).Put(2, 3).Put(2, 3).Put(2, 3).Put(0, 2).Put(2, 3); }
  // Literal/length lengths where only `symbol` has a code, of one bit: a
  // run of zeros (temp 2 and 9 bits) up to it, then length 1 (temp 3).
  MsbWriter& OnlySymbol(int symbol) { return Put(symbol + 1, 9).Put(2, 2).Put(symbol - 20, 9).Put(3, 2); }
  std::vector<std::uint8_t> Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  int used_ = 0;
};

struct HostileCase {
  const char* what;
  const char* kind;
  std::uint32_t code;
  const char* method;
  std::vector<std::uint8_t> stream;
  Status status;
  const char* output;  // what comes out before the end
  const char* fault;   // a word of the decoder's message
};

// Each fault in its smallest stream: a block of one code, stated size 8.
TEST(LzhMethods, HostileBlocksAreDataErrors) {
  const std::uint32_t one = 1;
  const HostileCase cases[] = {
      {"a temp code of 20 symbols", "LHA", 0, "-lh5-", MsbWriter().Put(one, 16).Put(20, 5).Bytes(), Status::DataError,
       "", "more symbols"},
      {"a single temp symbol past the last", "LHA", 0, "-lh5-", MsbWriter().Put(one, 16).Put(0, 5).Put(19, 5).Bytes(),
       Status::DataError, "", "single symbol"},
      {"a code length of 17 bits", "LHA", 0, "-lh5-", MsbWriter().Put(one, 16).Put(1, 5).Put(0x7FFF, 15).Bytes(),
       Status::DataError, "", "longer than 16"},
      {"three temp codes of one bit", "LHA", 0, "-lh5-",
       MsbWriter().Put(one, 16).Put(3, 5).Put(1, 3).Put(1, 3).Put(1, 3).Put(0, 2).Bytes(), Status::DataError, "",
       "do not form"},
      {"zero lengths past the last symbol", "LHA", 0, "-lh5-",
       MsbWriter().Put(one, 16).FourTempCodes().Put(510, 9).Put(2, 2).Put(511, 9).Bytes(), Status::DataError, "",
       "passes the last"},
      // 'A' alone has a code (0): the next bit, 1, starts none.
      {"a code outside the block's table", "LHA", 0, "-lh5-",
       MsbWriter().Put(2, 16).FourTempCodes().OnlySymbol('A').Put(0, 4).Put(0, 4).Put(0, 1).Put(1, 1).Put(0, 16).Bytes(),
       Status::DataError, "A", "not in the block"},
      // A match of 3 whose one position symbol (16) reaches 32,768 and
      // more back: past ARJ's window, and no symbol of -lh6-'s position
      // code; within -lh7-'s, where the history before the data is spaces.
      {"a match past ARJ's window", "ARJ", 1, "",
       MsbWriter().Put(one, 16).FourTempCodes().OnlySymbol(256).Put(0, 5).Put(16, 5).Put(0, 1).Put(0x7FFF, 15).Bytes(),
       Status::DataError, "", "past the window"},
      {"a position symbol -lh6- has not", "LHA", 0, "-lh6-",
       MsbWriter().Put(one, 16).FourTempCodes().OnlySymbol(256).Put(0, 5).Put(16, 5).Put(0, 1).Put(0x7FFF, 15).Bytes(),
       Status::DataError, "", "single symbol"},
      {"the same match in -lh7-'s window", "LHA", 0, "-lh7-",
       MsbWriter().Put(one, 16).FourTempCodes().OnlySymbol(256).Put(0, 5).Put(16, 5).Put(0, 1).Put(0x7FFF, 15)
           .Put(0, 16).Bytes(),
       Status::End, "   ", ""},
  };
  for (const HostileCase& c : cases) {
    Member member;
    member.kind = c.kind;
    member.code = c.code;
    member.method = c.method;
    member.data = c.stream;
    member.info.original_size = std::string_view(c.output).size() + (c.status == Status::End ? 0 : 8);
    member.info.compressed_size = c.stream.size();
    for (const Split& split : {Split{1 << 30, 1 << 24}, Split{1, 1}}) {
      const Decoded decoded = Decode(member, split.in, split.out);
      EXPECT_EQ(decoded.status, c.status) << c.what;
      EXPECT_EQ(std::string(decoded.bytes.begin(), decoded.bytes.end()), c.output) << c.what;
      EXPECT_NE(decoded.message.find(c.fault), std::string::npos) << c.what << ": " << decoded.message;
    }
  }
}

}  // namespace
