// SPDX-License-Identifier: BSD-2-Clause
// Archive::ReadData over real archives: archives made here by Debian's
// archivers, and the shared corpora's. Every entry decoded as ok holds
// exactly the bytes a peer tool extracts, with their CRC-32; every entry a
// peer's test calls damaged is damaged here; encrypted and undecoded
// entries are said to be so, never decoded.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/compressor.hpp"
#include "library/sources.hpp"
#include "library/member_data.hpp"
#include "methods/crc.hpp"
#include "methods/table.hpp"
#include "support/peer_tools.hpp"
#include "support/support.hpp"
#include "support/zip_builder.hpp"
#include "taloris/taloris.hpp"

namespace {

using taloris::DataResult;
using taloris::DataStatus;
using testing_support::RunShell;

// The files the archives made here hold: text with repeats (every method
// finds matches and runs), bytes with little repetition, and an empty file.
std::string MadeText() {
  std::string text;
  std::uint32_t state = 7;
  while (text.size() < 300'000) {
    state = state * 1103515245 + 12345;
    switch ((state >> 16) % 5) {
      case 0: text += "Velquist reads the archives of the last century. "; break;
      case 1: text += std::string(1 + (state >> 8) % 300, ' '); break;
      case 2: text += std::to_string(state) + "\n"; break;
      default: text += "The line " + std::to_string(text.size() % 977) + " of the file.\n"; break;
    }
  }
  return text;
}

std::string MadeBinary() {
  std::string bytes;
  std::uint32_t state = 99;
  for (int i = 0; i < 70'000; ++i) {
    state = state * 1664525 + 1013904223;
    bytes += static_cast<char>(state >> 24);
  }
  return bytes;
}

// Bytes that ARC's archiver packs (a few runs: tiny.dat), squeezes or
// crunches (long runs), as it finds best.
std::string MadeRuns() {
  std::string bytes;
  std::uint32_t state = 5;
  while (bytes.size() < 200'000) {
    state = state * 1103515245 + 12345;
    bytes += std::string(1 + (state >> 8) % 300, static_cast<char>(state >> 24));
  }
  return bytes;
}

std::string MadeSkewed() {
  // Sixteen values, equally likely and never in order: Huffman's four bits
  // a byte beat LZW.
  std::string bytes;
  std::uint32_t state = 11;
  for (int i = 0; i < 40'000; ++i) {
    state = state * 1664525 + 1013904223;
    bytes += static_cast<char>(((state >> 24) & 0x0F) * 9);
  }
  return bytes;
}

// The archives made by the peers themselves, once for the suite. Each
// recipe is a shell command run in the folder of the three files.
struct Recipe {
  const char* archive;
  const char* tool;
  const char* command;
};

const Recipe kRecipes[] = {
    {"store.zip", "zip", "zip -q -Z store store.zip text.txt binary.dat empty.txt"},
    {"deflate.zip", "zip", "zip -q -9 deflate.zip text.txt binary.dat empty.txt"},
    {"bzip2.zip", "zip", "zip -q -Z bzip2 bzip2.zip text.txt binary.dat empty.txt"},
    {"lzma.zip", "7zz", "7zz a -bd -tzip -mm=LZMA lzma.zip text.txt binary.dat empty.txt >/dev/null"},
    {"deflate64.zip", "7zz", "7zz a -bd -tzip -mm=Deflate64 deflate64.zip text.txt >/dev/null"},
    {"ppmd.zip", "7zz", "7zz a -bd -tzip -mm=PPMd ppmd.zip text.txt >/dev/null"},
    {"zipcrypto.zip", "zip", "zip -q -P secret zipcrypto.zip text.txt && zip -q -0 -P secret zipcrypto.zip empty.txt binary.dat"},
    {"aes.zip", "7zz", "7zz a -bd -tzip -psecret -mem=AES256 aes.zip text.txt >/dev/null"},
    {"garbled.arj", "arj", "arj a -gsecret garbled.arj text.txt >/dev/null"},
    {"made.arc", "arc", "arc a made.arc text.txt binary.dat empty.txt runs.dat skewed.dat tiny.dat >/dev/null"},
    {"lh5.lzh", "jlha", "jlha ao5 lh5.lzh text.txt runs.dat skewed.dat >/dev/null 2>&1"},
    {"lh6.lzh", "jlha", "jlha ao6 lh6.lzh text.txt runs.dat >/dev/null 2>&1"},
    {"lh7.lzh", "jlha", "jlha ao7 lh7.lzh text.txt runs.dat >/dev/null 2>&1"},
    {"m1.arj", "arj", "arj a -y -m1 m1.arj text.txt runs.dat </dev/null >/dev/null"},
    {"m4.arj", "arj", "arj a -y -m4 m4.arj text.txt runs.dat </dev/null >/dev/null"},
};

class MemberData : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<testing_support::TempDir>();
    const auto write = [](const char* name, const std::string& bytes) {
      testing_support::WriteFileBytes(folder_->File(name), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    };
    write("text.txt", MadeText());
    write("binary.dat", MadeBinary());
    write("empty.txt", "");
    write("runs.dat", MadeRuns());
    write("skewed.dat", MadeSkewed());
    write("tiny.dat", std::string(40, 'A') + "BBB" + std::string(40, 'C'));
    for (const Recipe& recipe : kRecipes) {
      if (!testing_support::HaveTool(recipe.tool)) continue;
      RunShell("cd '" + folder_->path() + "' && " + recipe.command);
    }
  }
  static void TearDownTestSuite() { folder_.reset(); }

  // "made/NAME" is an archive of the recipes, any other name a fixture.
  static std::string PathOf(const std::string& name) {
    return name.rfind("made/", 0) == 0 ? folder_->File(name.substr(5)) : testing_support::FixturePath(name);
  }

  static std::unique_ptr<testing_support::TempDir> folder_;
};

std::unique_ptr<testing_support::TempDir> MemberData::folder_;

// One entry: what ReadData must say, the peer command that prints the
// entry's bytes ({a}: the archive, {e}: the entry's name; empty: none),
// and the peer command that tests it, which must fail for damage.
struct DataCase {
  const char* archive;
  const char* entry;
  DataStatus status;
  const char* tool;   // the peer that must be there
  const char* bytes;  // prints the entry's bytes
  const char* test;   // fails on a damaged entry
};

constexpr const char* kUnzip = "unzip -p {a} {e}";
constexpr const char* kSevenZip = "7zz x -so {a} {e} 2>/dev/null";
constexpr const char* kUnar = "unar -q -o - {a} {e} 2>/dev/null";
constexpr const char* kNomarch = "nomarch -p -U {a} {e}";
constexpr const char* kLhasa = "lhasa pq {a} {e}";
// lhasa finds MS-DOS names by their lower-case form.
constexpr const char* kLhasaGpl = "lhasa pq {a} gpl-2";
constexpr const char* kShrunkTestExe = "unzip -p {s}/corpus2/zip/sharpc_shrink.zip TEST.EXE";

const DataCase kCases[] = {
    // Made by zip and 7zz.
    {"made/store.zip", "text.txt", DataStatus::Ok, "unzip", kUnzip, ""},
    {"made/store.zip", "empty.txt", DataStatus::Ok, "unzip", kUnzip, ""},
    {"made/deflate.zip", "text.txt", DataStatus::Ok, "unzip", kUnzip, ""},
    {"made/deflate.zip", "binary.dat", DataStatus::Ok, "unzip", kUnzip, ""},
    {"made/deflate.zip", "empty.txt", DataStatus::Ok, "unzip", kUnzip, ""},
    {"made/bzip2.zip", "text.txt", DataStatus::Ok, "unzip", kUnzip, ""},
    {"made/bzip2.zip", "binary.dat", DataStatus::Ok, "unzip", kUnzip, ""},
    {"made/lzma.zip", "text.txt", DataStatus::Ok, "7zz", kSevenZip, ""},
    {"made/lzma.zip", "binary.dat", DataStatus::Ok, "7zz", kSevenZip, ""},
    {"made/lzma.zip", "empty.txt", DataStatus::Ok, "7zz", kSevenZip, ""},
    {"made/deflate64.zip", "text.txt", DataStatus::NotDecoded, "7zz", "", ""},
    {"made/ppmd.zip", "text.txt", DataStatus::Ok, "7zz", kSevenZip, ""},
    // Encrypted: recognised from the headers, whatever the method.
    {"made/zipcrypto.zip", "text.txt", DataStatus::Encrypted, "zip", "", ""},
    {"made/zipcrypto.zip", "binary.dat", DataStatus::Encrypted, "zip", "", ""},
    {"made/aes.zip", "text.txt", DataStatus::Encrypted, "7zz", "", ""},
    {"made/garbled.arj", "text.txt", DataStatus::Encrypted, "arj", "", ""},
    // Real archives: the methods of other archivers.
    {"corpus/zip/libarchive_zip_bzip2.zipx", "vimrc", DataStatus::Ok, "7zz", kSevenZip, ""},
    {"corpus/zip/libarchive_zip_lzma.zipx", "vimrc", DataStatus::Ok, "7zz", kSevenZip, ""},
    {"corpus/zip/libarchive_zip_ppmd8.zipx", "vimrc", DataStatus::Ok, "7zz", kSevenZip, ""},
    {"corpus2/zip/sharpc_deflate64.zip", "exe/test.exe", DataStatus::NotDecoded, "7zz", "", ""},
    // PKZIP 1's methods. No peer here undoes reduce: the same TEST.EXE is
    // shrunk and imploded in the archives beside them, which unzip undoes.
    {"corpus2/zip/commons_SHRUNK.ZIP", "TEST1.XML", DataStatus::Ok, "unzip", kUnzip, ""},
    {"corpus2/zip/commons_SHRUNK.ZIP", "TEST2.XML", DataStatus::Ok, "unzip", kUnzip, ""},
    {"corpus2/zip/sharpc_shrink.zip", "TECT.TXT", DataStatus::Ok, "unzip", kUnzip, ""},
    {"corpus2/zip/sharpc_shrink.zip", "TEST.EXE", DataStatus::Ok, "unzip", kUnzip, ""},
    {"corpus2/zip/commons_imploding_4k_2trees.zip", "HEADER.TXT", DataStatus::Ok, "unzip", kUnzip, ""},
    {"corpus2/zip/commons_imploding_8k_3trees.zip", "LICENSE.TXT", DataStatus::Ok, "unzip", kUnzip, ""},
    {"corpus2/zip/sharpc_implode.zip", "EXE/TEST.EXE", DataStatus::Ok, "unzip", kUnzip, ""},
    {"corpus2/zip/sharpc_reduce1.zip", "TEST.EXE", DataStatus::Ok, "unzip", kShrunkTestExe, ""},
    {"corpus2/zip/sharpc_reduce2.zip", "TEST.EXE", DataStatus::Ok, "unzip", kShrunkTestExe, ""},
    {"corpus2/zip/sharpc_reduce3.zip", "TEST.EXE", DataStatus::Ok, "unzip", kShrunkTestExe, ""},
    {"corpus2/zip/sharpc_reduce4.zip", "TEST.EXE", DataStatus::Ok, "unzip", kShrunkTestExe, ""},
    {"corpus2/zip/sharpc_reduce4.zip", "TEST.JPG", DataStatus::Ok, "unzip", "unzip -p {s}/corpus2/zip/sharpc_shrink.zip TEST.JPG", ""},
    // ARC's archiver picks packing, squeezing or crunching per file; the
    // check below that each method was met keeps the recipe honest.
    {"made/made.arc", "text.txt", DataStatus::Ok, "arc", kNomarch, ""},
    {"made/made.arc", "binary.dat", DataStatus::Ok, "arc", kNomarch, ""},
    {"made/made.arc", "empty.txt", DataStatus::Ok, "arc", kNomarch, ""},
    {"made/made.arc", "runs.dat", DataStatus::Ok, "arc", kNomarch, ""},
    {"made/made.arc", "skewed.dat", DataStatus::Ok, "arc", kNomarch, ""},
    {"made/made.arc", "tiny.dat", DataStatus::Ok, "arc", kNomarch, ""},
    // Real ARC, PAK and ZOO archives.
    {"corpus/arc/unarc_cpm.arc", "DDTZ.COM", DataStatus::Ok, "nomarch", kNomarch, ""},
    {"corpus/arc/unarc_cpm.arc", "READ.COM", DataStatus::Ok, "nomarch", kNomarch, ""},
    {"corpus/arc/unarc_crunch.arc", "LICENSE", DataStatus::Ok, "nomarch", kNomarch, ""},
    {"corpus/arc/unarc_crunch2.arc", "LICENSE", DataStatus::Ok, "nomarch", kNomarch, ""},
    {"corpus/arc/unarc_license_crunched.pak", "LICENSE", DataStatus::Ok, "nomarch", kNomarch, ""},
    {"corpus/arc/unarc_license_squashed.pak", "LICENSE", DataStatus::Ok, "nomarch", kNomarch, ""},
    {"corpus/arc/unarc_squashed.arc", "LICENSE", DataStatus::Ok, "nomarch", kNomarch, ""},
    {"corpus2/arc/sharpc_crunched.arc", "TECT.TXT", DataStatus::Ok, "nomarch", kNomarch, ""},
    {"corpus2/arc/sharpc_crunched.arc", "TEST.EXE", DataStatus::Ok, "nomarch", kNomarch, ""},
    {"corpus2/arc/sharpc_crunched.arc", "TEST.JPG", DataStatus::Ok, "nomarch", kNomarch, ""},
    {"corpus2/arc/sharpc_squashed.arc", "TECT.TXT", DataStatus::Ok, "nomarch", kNomarch, ""},
    {"corpus2/arc/sharpc_squashed.arc", "TEST.EXE", DataStatus::Ok, "nomarch", kNomarch, ""},
    {"corpus2/arc/sharpc_squeezed.arc", "TEST.EXE", DataStatus::Ok, "nomarch", kNomarch, ""},
    {"corpus/arc/unarc_license_crushed.pak", "LICENSE", DataStatus::NotDecoded, "nomarch", "", ""},
    {"corpus/arc/unarc_license.pak", "LICENSE", DataStatus::NotDecoded, "nomarch", "", ""},
    {"corpus/zoo/unarc_default.zoo", "license", DataStatus::Ok, "unar", kUnar, ""},
    {"corpus/zoo/unarc_store.zoo", "../license", DataStatus::Ok, "unar", "unar -q -o - -i {a} 0 2>/dev/null", ""},
    // The LHA family: made by jlha and arj, and real LHA, LArc, ZOO and ARJ
    // archives.
    {"made/lh5.lzh", "text.txt", DataStatus::Ok, "lhasa", kLhasa, ""},
    {"made/lh5.lzh", "runs.dat", DataStatus::Ok, "lhasa", kLhasa, ""},
    {"made/lh5.lzh", "skewed.dat", DataStatus::Ok, "lhasa", kLhasa, ""},
    {"made/lh6.lzh", "text.txt", DataStatus::Ok, "lhasa", kLhasa, ""},
    {"made/lh7.lzh", "text.txt", DataStatus::Ok, "lhasa", kLhasa, ""},
    {"made/lh7.lzh", "runs.dat", DataStatus::Ok, "lhasa", kLhasa, ""},
    {"made/m1.arj", "text.txt", DataStatus::Ok, "7zz", kSevenZip, ""},
    {"made/m1.arj", "runs.dat", DataStatus::Ok, "7zz", kSevenZip, ""},
    {"made/m4.arj", "text.txt", DataStatus::Ok, "7zz", kSevenZip, ""},
    {"made/m4.arj", "runs.dat", DataStatus::Ok, "7zz", kSevenZip, ""},
    {"corpus/lha/lhasa_lharc113_lh1.lzh", "GPL-2", DataStatus::Ok, "lhasa", kLhasaGpl, ""},
    {"corpus/lha/lhasa_lha_amiga_122_lh4.lzh", "gpl-2", DataStatus::Ok, "lhasa", kLhasa, ""},
    {"corpus/lha/lhasa_lha_unix114i_h0_lh6.lzh", "gpl-2", DataStatus::Ok, "lhasa", kLhasa, ""},
    {"corpus/lha/lhasa_lha_unix114i_h1_lh7.lzh", "gpl-2", DataStatus::Ok, "lhasa", kLhasa, ""},
    {"corpus/lha/lhasa_larc333_lz5.lzs", "GPL-2", DataStatus::Ok, "lhasa", kLhasaGpl, ""},
    {"corpus/lha/lhasa_generated_lzs.lzs", "GPL-2", DataStatus::Ok, "lhasa", kLhasaGpl, ""},
    {"corpus-sfx/lha/sfx_larc_999.exe", "GPL-2", DataStatus::Ok, "lhasa", kLhasaGpl, ""},
    {"corpus/zoo/zoo_sample.zoo", "readme", DataStatus::Ok, "unar", kUnar, ""},
    {"corpus/arj/unarc_method1.arj", "LICENSE", DataStatus::Ok, "7zz", kSevenZip, ""},
    {"corpus/arj/unarc_method4.arj", "LICENSE", DataStatus::Ok, "7zz", kSevenZip, ""},
    {"corpus/lha/lhasa_regression_truncated.lzh", "GPL-2", DataStatus::CutShort, "lhasa", "", "lhasa t {a}"},
    // An ARC garbled with a password: nothing in its header says so.
    {"corpus/arc/unarc_license_cypted.arc", "LICENSE", DataStatus::CrcMismatch, "nomarch", "", "nomarch -t {a}"},
    // Damaged, as the peers' tests say.
    {"corpus2/zip/libzip_broken.zip", "storedcrcerror", DataStatus::CrcMismatch, "unzip", "", "unzip -tq {a} {e}"},
    {"corpus2/zip/libzip_broken.zip", "deflatecrcerror", DataStatus::CrcMismatch, "unzip", "", "unzip -tq {a} {e}"},
    {"corpus2/zip/libzip_broken.zip", "deflatezliberror", DataStatus::CrcMismatch, "unzip", "", "unzip -tq {a} {e}"},
    {"corpus2/zip/libzip_incons_local_crc.zip", "a", DataStatus::CrcMismatch, "unzip", "", "unzip -tq {a} {e}"},
    {"corpus2/arj/unarc_wrongcrc32.arj", "LICENSE", DataStatus::CrcMismatch, "arj", "", "arj t {a} | grep -q 'Found *0 error'"},
    {"corpus2/arc/unarc_wrongcrc16.arc", "LICENSE", DataStatus::CrcMismatch, "nomarch", "", "nomarch -t {a}"},
    {"corpus2/arc/patool_p.arc", "t.txt", DataStatus::CrcMismatch, "nomarch", "", "nomarch -t {a}"},
    {"corpus2/zoo/unarc_wrongcrc16.zoo", "../license", DataStatus::CrcMismatch, "lsar", "", "lsar -t {a}"},
    // RAR from 2.9 on, through libarchive's reader; RAR 1.5 and 2.0 are not
    // decoded, nor entries split across volumes, nor solid archives that
    // Debian's libarchive cannot read (lsar and unar can).
    {"corpus/rar/ssokolow_testfile.rar3.rar", "testfile.txt", DataStatus::Ok, "unar", kUnar, ""},
    {"corpus/rar/ssokolow_testfile.rar3.solid.rar", "testfile.txt", DataStatus::Ok, "unar", kUnar, ""},
    {"corpus/rar/rarfile_rar3-solid.rar", "stest1.txt", DataStatus::Ok, "unar", kUnar, ""},
    {"corpus/rar/rarfile_rar3-solid.rar", "stest2.txt", DataStatus::NotDecoded, "unar", "", ""},
    {"corpus2/rar/sharpc_rar4.rar", "exe\\test.exe", DataStatus::Ok, "unar", "unar -q -o - -i {a} 0 2>/dev/null", ""},
    {"corpus2/rar/sharpc_rar4.rar", "jpg\\test.jpg", DataStatus::Ok, "unar", "unar -q -o - -i {a} 1 2>/dev/null", ""},
    {"corpus2/rar/sharpc_rar4.rar", "????.txt", DataStatus::Ok, "unar", "unar -q -o - -i {a} 2 2>/dev/null", ""},
    {"corpus2/rar/sharpc_rar15.rar", "TECT.TXT", DataStatus::NotDecoded, "unar", "", ""},
    {"corpus2/rar/sharpc_rar4_multi_part01.rar", "exe\\test.exe", DataStatus::NotDecoded, "unar", "", ""},
    // RAR: encrypted entries, and the compressed forms not decoded here.
    {"corpus/rar/rarfile_rar3-comment-psw.rar", "file1.txt", DataStatus::Encrypted, "lsar", "", ""},
    {"corpus/rar/rarfile_rar202-comment-psw.rar", "FILE1.TXT", DataStatus::Encrypted, "lsar", "", ""},
    {"corpus/arj/unarc_license_crypted.arj", "LICENSE", DataStatus::Encrypted, "arj", "", ""},
};

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Command(std::string pattern, const std::string& archive, const std::string& entry) {
  const std::string shared = testing_support::CorpusPath("", "corpus2") + "/..";
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{a}", Quoted(archive)},
                                    {"{e}", Quoted(entry)},
                                    {"{s}", Quoted(shared)}}) {
    for (std::size_t at; (at = pattern.find(mark)) != std::string::npos;) pattern.replace(at, mark.size(), value);
  }
  return pattern;
}

// A case whose peer or corpus is missing is passed over (a failure under
// CI, whose machines have them all), without skipping the others.
bool Available(const std::string& archive, const std::string& tool) {
  const bool made = archive.rfind("made/", 0) == 0;
  const std::string corpus = archive.substr(0, archive.find('/'));
  if ((made || testing_support::HaveCorpus(corpus)) && testing_support::HaveTool(tool)) return true;
  if (testing_support::MissingToolFails()) ADD_FAILURE() << archive << ": " << tool << " or the corpus is missing";
  return false;
}

TEST_F(MemberData, EveryCaseAgreesWithThePeers) {
  for (const DataCase& c : kCases) {
    SCOPED_TRACE(std::string(c.archive) + ": " + c.entry);
    const std::string archive = c.archive;
    if (!Available(archive, c.tool)) continue;
    const std::string path = PathOf(archive);
    taloris::Lister lister;
    taloris::OpenResult opened = lister.Open(path);
    ASSERT_TRUE(opened) << path;
    bool found = false;
    for (const taloris::Entry& entry : *opened) {
      if (entry.name != c.entry) continue;
      found = true;
      std::string bytes;
      const DataResult result = opened->ReadData([&](std::span<const std::uint8_t> piece) {
        bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return true;
      });
      EXPECT_EQ(taloris::DataStatusText(result.status), taloris::DataStatusText(c.status)) << result.message;
      EXPECT_EQ(result.decoded, bytes.size());
      const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
      EXPECT_EQ(result.crc32, taloris::methods::Crc32(0, data, bytes.size()));
      if (*c.bytes != '\0') {
        const std::string peer = RunShell(Command(c.bytes, path, c.entry)).output;
        EXPECT_EQ(bytes.size(), peer.size());
        EXPECT_TRUE(bytes == peer) << "the bytes differ from the peer's";
        EXPECT_EQ(result.crc32, taloris::methods::Crc32(0, reinterpret_cast<const std::uint8_t*>(peer.data()), peer.size()));
      }
      if (*c.test != '\0') {
        EXPECT_NE(RunShell(Command(c.test, path, c.entry) + " >/dev/null 2>&1").exitCode, 0)
            << "the peer's test finds no damage";
      }
      if (c.status == DataStatus::Encrypted || c.status == DataStatus::NotDecoded) {
        EXPECT_EQ(result.decoded, 0u);
      }
    }
    EXPECT_TRUE(found) << "no such entry";
  }
}

// The made ARC archive holds each of the methods its archiver picks, so
// that the cases above decode all three.
TEST_F(MemberData, TheMadeArcHoldsEveryMethodItsArchiverPicks) {
  SKIP_UNLESS_TOOL("arc");
  taloris::Lister lister;
  taloris::OpenResult opened = lister.Open(PathOf("made/made.arc"));
  ASSERT_TRUE(opened);
  std::set<std::string> methods;
  for (auto entry = opened->begin(); !(entry == opened->end()); ++entry) methods.insert(opened->TestEntry().method);
  for (const char* method : {"packed", "squeezed", "crunched", "stored"}) EXPECT_EQ(methods.count(method), 1u) << method;
}

// The damage a decoder cannot see from the stream alone: the data past
// the end of the file, a stream that ends early or goes on past its size.
TEST_F(MemberData, DamagedSizesAndCutsAsThePeersSayThem) {
  struct SizeCase {
    const char* archive;
    const char* entry;
    DataStatus status;
  };
  // libzip's inconsistent archives: the local header's sizes disagree
  // with the data (unzip -t: "bad CRC", "invalid compressed data",
  // "ucsize 32 <> csize 1": a failing exit status for each).
  const SizeCase cases[] = {
      {"corpus2/zip/libzip_incons_local_compsize_larger.zip", "a", DataStatus::SizeMismatch},
      {"corpus2/zip/libzip_incons_local_compsize_smaller.zip", "aaaaaaaaa", DataStatus::CutShort},
      {"corpus2/zip/libzip_incons_local_size_larger.zip", "a", DataStatus::CutShort},
  };
  SKIP_UNLESS_CORPUS("corpus2");
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.archive);
    taloris::Lister lister;
    taloris::OpenResult opened = lister.Open(PathOf(c.archive));
    ASSERT_TRUE(opened);
    const auto entry = opened->begin();
    ASSERT_FALSE(entry == opened->end());
    EXPECT_EQ(entry->name, c.entry);
    EXPECT_EQ(taloris::DataStatusText(opened->TestEntry().status), taloris::DataStatusText(c.status));
    EXPECT_TRUE(taloris::IsDamage(c.status));
    if (testing_support::HaveTool("unzip")) {
      EXPECT_NE(RunShell(Command("unzip -tq {a}", PathOf(c.archive), "") + " >/dev/null 2>&1").exitCode, 0);
    }
  }
}

// Each hand-written decoder on a real member, fed a byte at a time into a
// byte of room and in odd chunks: the bytes are those of one whole read.
TEST_F(MemberData, DecodersGiveTheSameBytesInEveryChunking) {
  struct ChunkCase {
    const char* archive;
    const char* entry;
  };
  const ChunkCase cases[] = {
      {"corpus2/zip/sharpc_shrink.zip", "TEST.EXE"},
      {"corpus2/zip/sharpc_reduce1.zip", "TEST.EXE"},
      {"corpus2/zip/sharpc_reduce4.zip", "TEST.JPG"},
      {"corpus2/zip/commons_imploding_4k_2trees.zip", "HEADER.TXT"},
      {"corpus2/zip/sharpc_implode.zip", "EXE/TEST.EXE"},
      {"corpus2/arc/sharpc_crunched.arc", "TECT.TXT"},
      {"corpus2/arc/sharpc_crunched.arc", "TEST.EXE"},
      {"corpus2/arc/sharpc_crunched.arc", "TEST.JPG"},
      {"corpus2/arc/sharpc_squashed.arc", "TECT.TXT"},
      {"corpus/zoo/unarc_default.zoo", "license"},
  };
  SKIP_UNLESS_CORPUS("corpus");
  SKIP_UNLESS_CORPUS("corpus2");
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + ": " + c.entry);
    const std::string path = PathOf(c.archive);
    taloris::SourceLister lister(taloris::BuildProfile::Dos, {});
    taloris::OpenedArchive opened = lister.Open(taloris::ByteSource::OnDisk(path));
    ASSERT_TRUE(opened);
    bool found = false;
    for (const taloris::Entry& entry : *opened) {
      if (entry.name != c.entry) continue;
      found = true;
      std::string whole;
      ASSERT_EQ(opened->ReadData([&](std::span<const std::uint8_t> piece) {
                  whole.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                  return true;
                }).status,
                DataStatus::Ok);
      const taloris::EntryFacts& facts = opened.CurrentFacts();
      const std::vector<std::uint8_t> file = testing_support::ReadFileBytes(path);
      const std::vector<std::uint8_t> packed(file.begin() + static_cast<std::ptrdiff_t>(facts.DataPos),
                                             file.begin() + static_cast<std::ptrdiff_t>(facts.DataPos + facts.CompressedSize));
      const auto* row = taloris::MethodRowOf(opened->Facts().kind, facts);
      ASSERT_NE(row, nullptr);
      for (const auto& [inChunk, outChunk] : {std::pair<std::size_t, std::size_t>{1, 1}, {3, 5}, {packed.size(), 7}}) {
        auto decoder = row->make({facts.OriginalSize, facts.CompressedSize, facts.MethodFlags});
        std::string bytes;
        std::vector<std::uint8_t> room(outChunk);
        taloris::methods::Buffers buffers;
        std::size_t fed = 0;
        taloris::methods::Status status = taloris::methods::Status::Ok;
        while (status == taloris::methods::Status::Ok || status == taloris::methods::Status::NeedInput) {
          if (buffers.in_size == 0 && fed < packed.size()) {
            buffers.in = packed.data() + fed;
            buffers.in_size = std::min(inChunk, packed.size() - fed);
            fed += buffers.in_size;
          }
          buffers.last_input = fed == packed.size();
          buffers.out = room.data();
          buffers.out_size = room.size();
          status = decoder->Decode(buffers);
          ASSERT_FALSE(status == taloris::methods::Status::NeedInput && buffers.last_input) << "cut short";
          bytes.append(reinterpret_cast<const char*>(room.data()), room.size() - buffers.out_size);
        }
        EXPECT_EQ(status, taloris::methods::Status::End) << inChunk << "/" << outChunk;
        EXPECT_TRUE(bytes == whole) << inChunk << "/" << outChunk;
      }
    }
    EXPECT_TRUE(found);
  }
}

// A stream that holds more than its stated size stops there (a bomb ends
// at the stated size, never in memory); one that holds less is a size
// mismatch too. Made by the tests' ZIP builder with zlib's deflate.
TEST(MemberDataBounds, StreamsAreHeldToTheStatedSize) {
  const auto deflated = [](std::size_t zeros) {
    const std::string plain(zeros, '\0');
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string packed(deflateBound(&stream, plain.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    deflate(&stream, Z_FINISH);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    return packed;
  };
  const auto zerosCrc = [](std::size_t count) {
    const std::vector<std::uint8_t> zeros(count);
    return taloris::methods::Crc32(0, zeros.data(), zeros.size());
  };
  testing_support::ZipMember bomb{.name = "bomb", .method = 8, .crc = zerosCrc(1000), .data = deflated(50 << 20)};
  bomb.originalSize = 1000;
  testing_support::ZipMember shorter{.name = "short", .method = 8, .crc = zerosCrc(6000), .data = deflated(5000)};
  shorter.originalSize = 6000;
  testing_support::ZipMember exact{.name = "exact", .method = 8, .crc = zerosCrc(5000), .data = deflated(5000)};
  exact.originalSize = 5000;
  const std::vector<std::uint8_t> zip = testing_support::BuildZip({bomb, shorter, exact});
  taloris::Lister lister;
  taloris::OpenResult opened = lister.Open(std::span<const std::uint8_t>(zip));
  ASSERT_TRUE(opened);
  struct Expected {
    const char* name;
    DataStatus status;
    std::uint64_t decoded;
  };
  const Expected expected[] = {{"bomb", DataStatus::SizeMismatch, 1000},
                               {"short", DataStatus::SizeMismatch, 5000},
                               {"exact", DataStatus::Ok, 5000}};
  std::size_t at = 0;
  for (const taloris::Entry& entry : *opened) {
    ASSERT_LT(at, std::size(expected));
    EXPECT_EQ(entry.name, expected[at].name);
    std::uint64_t given = 0;
    const DataResult result = opened->ReadData([&](std::span<const std::uint8_t> piece) {
      given += piece.size();
      return true;
    });
    EXPECT_EQ(taloris::DataStatusText(result.status), taloris::DataStatusText(expected[at].status)) << entry.name;
    EXPECT_EQ(result.decoded, expected[at].decoded) << entry.name;
    EXPECT_EQ(given, expected[at].decoded) << entry.name;
    ++at;
  }
  EXPECT_EQ(at, std::size(expected));
}

// Entries read through libarchive one after the other in one walk (the
// reader goes on from the last entry) and again out of order (it starts
// again): each holds what unar extracts at its place.
TEST_F(MemberData, WholeArchiveEntriesInOneWalkAndOutOfOrder) {
  SKIP_UNLESS_CORPUS("corpus2");
  SKIP_UNLESS_TOOL("unar");
  const std::string path = PathOf("corpus2/rar/sharpc_rar4.rar");
  taloris::Lister lister;
  taloris::OpenResult opened = lister.Open(path);
  ASSERT_TRUE(opened);
  const auto decodeCurrent = [&] {
    std::string bytes;
    const DataResult result = opened->ReadData([&](std::span<const std::uint8_t> piece) {
      bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      return true;
    });
    EXPECT_EQ(result.status, DataStatus::Ok) << result.message;
    return bytes;
  };
  std::vector<std::string> inOrder;
  for (auto entry = opened->begin(); !(entry == opened->end()); ++entry) inOrder.push_back(decodeCurrent());
  ASSERT_EQ(inOrder.size(), 5u);  // three files, two folders
  for (std::size_t place = 0; place < 3; ++place) {
    const std::string peer = RunShell("unar -q -o - -i " + Quoted(path) + " " + std::to_string(place) + " 2>/dev/null").output;
    EXPECT_FALSE(peer.empty());
    EXPECT_TRUE(inOrder[place] == peer) << place;
  }
  // The third entry alone after a walk that read the first two already.
  auto entry = opened->begin();
  decodeCurrent();
  ++entry;
  ++entry;
  EXPECT_TRUE(decodeCurrent() == inOrder[2]);
  entry = opened->begin();
  EXPECT_TRUE(decodeCurrent() == inOrder[0]);
}

}  // namespace
