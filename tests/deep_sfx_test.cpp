// SPDX-License-Identifier: BSD-2-Clause
// The deep search for an archive behind a large program: archives found
// wherever they start, hits that do not hold up as a whole refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/deep_sfx.hpp"
#include "platform/memory_source.hpp"
#include "support/peer_tools.hpp"
#include "support/support.hpp"
#include "support/zip_builder.hpp"
#include "taloris/lister.hpp"

namespace {

using taloris::Kind;
using testing_support::DataPath;
using testing_support::ReadFileBytes;

// A program of `size` bytes: "MZ", then bytes from a fixed generator, so
// that the stub holds the chance matches of two-byte signatures a real
// program's code does.
std::vector<std::uint8_t> Program(std::size_t size, std::uint32_t seed = 12345) {
  std::vector<std::uint8_t> bytes(size);
  for (std::uint8_t& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(seed >> 16);
  }
  bytes[0] = 'M';
  bytes[1] = 'Z';
  return bytes;
}

std::vector<std::uint8_t> Joined(std::vector<std::uint8_t> front, const std::vector<std::uint8_t>& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

std::optional<taloris::ProgramArchive> Search(const std::vector<std::uint8_t>& file) {
  taloris::platform::MemorySource source(file);
  return taloris::FindArchiveInProgram(source, "program.exe", taloris::BuildProfile::Dos);
}

// The bytes of a member of tests/data/nested/kinds.zip, as unzip gives them.
std::vector<std::uint8_t> KindsMember(const std::string& name) {
  const auto result = testing_support::RunShell("unzip -p '" + DataPath("nested/kinds.zip") + "' " + name);
  return std::vector<std::uint8_t>(result.output.begin(), result.output.end());
}

constexpr std::size_t kLargeStub = 300 * 1024;

TEST(DeepSfx, FindsEachKindBehindALargeProgram) {
  SKIP_UNLESS_TOOL("unzip");
  std::vector<std::uint8_t> arcStub = Program(kLargeStub);
  // ARC's self-extractors end their program with this text.
  const std::string arcTail("it?\0", 4);
  std::copy(arcTail.begin(), arcTail.end(), arcStub.end() - 4);

  const testing_support::ZipLayout relative =
      testing_support::LayOutZip({{.name = "A.TXT"}, {.name = "B.TXT"}},
                                 {.stubSize = kLargeStub, .offsetBase = kLargeStub});
  const testing_support::ZipLayout absolute =
      testing_support::LayOutZip({{.name = "A.TXT"}}, {.stubSize = kLargeStub, .offsetBase = 0});
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    Kind kind;
    std::uint64_t offset;
  };
  const Case cases[] = {
      {"ZIP, offsets from the archive", relative.bytes, Kind::Zip, kLargeStub},
      {"ZIP, offsets from the program", absolute.bytes, Kind::Zip, kLargeStub},
      {"ZIP member of kinds.zip", Joined(Program(kLargeStub), KindsMember("INNER.ZIP")), Kind::Zip, kLargeStub},
      // The ZIP reader takes the last end record whose comment fits in the
      // file, bytes behind it or not; so does the search.
      {"ZIP with bytes behind its end record", Joined(absolute.bytes, std::vector<std::uint8_t>(16, 0)), Kind::Zip,
       kLargeStub},
      {"ARJ", Joined(Program(kLargeStub), KindsMember("INNER.ARJ")), Kind::Arj, kLargeStub},
      {"LHA level 1", Joined(Program(kLargeStub), KindsMember("INNER.LZH")), Kind::Lha, kLargeStub},
      {"LHA level 0", Joined(Program(40000), ReadFileBytes(DataPath("lha/jlha_h0.lzh"))), Kind::Lha, 40000},
      {"LHA level 2", Joined(Program(40000), ReadFileBytes(DataPath("lha/jlha_h2.lzh"))), Kind::Lha, 40000},
      {"ARC", Joined(arcStub, KindsMember("INNER.ARC")), Kind::Arc, kLargeStub},
      {"ARJ past a 1 MiB search block", Joined(Program((1 << 20) - 1), KindsMember("INNER.ARJ")), Kind::Arj,
       (1 << 20) - 1},
  };
  for (const Case& c : cases) {
    const auto found = Search(c.file);
    ASSERT_TRUE(found.has_value()) << c.what;
    EXPECT_EQ(found->kind, c.kind) << c.what;
    EXPECT_EQ(found->offset, c.offset) << c.what;
  }
}

TEST(DeepSfx, RefusesHitsThatDoNotHoldUp) {
  SKIP_UNLESS_TOOL("unzip");
  const std::vector<std::uint8_t> arj = KindsMember("INNER.ARJ");
  ASSERT_GT(arj.size(), 40u);
  std::vector<std::uint8_t> badCrc = arj;
  badCrc[10] ^= 0x01;  // inside the main header, which its CRC-32 covers
  std::vector<std::uint8_t> lzh = KindsMember("INNER.LZH");
  lzh[1] ^= 0x01;  // the level-1 header's byte sum
  std::vector<std::uint8_t> cutArj(arj.begin(), arj.end() - 4);  // without its end mark
  std::vector<std::uint8_t> strayZip = testing_support::LayOutZip({{.name = "A.TXT"}}, {.stubSize = 5000}).bytes;
  strayZip.insert(strayZip.begin() + 100, 64, 0);  // the directory now points past the archive's start

  // Each hit at the stub's end is refused; an archive that starts at a
  // later header of the same bytes (LHA's second member) may still be found.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    std::uint64_t refusedAt;
  };
  const Case cases[] = {
      {"ARJ main header CRC wrong", Joined(Program(kLargeStub), badCrc), kLargeStub},
      {"LHA header sum wrong", Joined(Program(kLargeStub), lzh), kLargeStub},
      {"ARJ cut before its end mark", Joined(Program(kLargeStub), cutArj), kLargeStub},
      {"ZIP whose directory points elsewhere", strayZip, 5000},
      {"not a program", Joined(std::vector<std::uint8_t>(kLargeStub, 'x'), arj), 0},
  };
  for (const Case& c : cases) {
    const auto found = Search(c.file);
    if (found) {
      EXPECT_GT(found->offset, c.refusedAt) << c.what;
    }
    if (c.refusedAt == 0) {
      EXPECT_FALSE(found.has_value()) << c.what;
    }
  }
  EXPECT_FALSE(Search(Program(kLargeStub)).has_value()) << "a program without an archive";
  EXPECT_FALSE(Search(Program(3 << 20, 99)).has_value()) << "a program of several search blocks";
}

TEST(DeepSfx, OpensTheArchiveItFinds) {
  SKIP_UNLESS_TOOL("unzip");
  testing_support::TempDir dir;
  const std::string path = dir.File("INSTALL.EXE");
  testing_support::WriteFileBytes(path, Joined(Program(kLargeStub), KindsMember("INNER.ARJ")));

  taloris::Lister lister;
  EXPECT_FALSE(lister.Open(path).has_value()) << "the archive lies outside ARJ's windows";
  taloris::OpenResult opened =
      taloris::OpenArchiveInProgram(taloris::platform::PosixFileBackend(), path, taloris::BuildProfile::Dos);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ(opened->Facts().kind, Kind::Arj);
  std::vector<std::string> names;
  for (const taloris::Entry& entry : *opened) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"README.TXT", "LINES.TXT"}));

  const taloris::OpenResult none = taloris::OpenArchiveInProgram(taloris::platform::PosixFileBackend(),
                                                                 DataPath("nested/numbers.zip"),
                                                                 taloris::BuildProfile::Dos);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().reason, taloris::Reason::NotAnArchive);
}

// Programs from ../shared whose archive lies just past the window that
// detection searches, and a Windows-era LHA self-extractor.
TEST(DeepSfx, FindsTheArchivesOfRealSelfExtractorsPastTheirWindows) {
  const std::filesystem::path shared = std::filesystem::path(TEST_DATA_DIR) / "../../../shared";
  if (!std::filesystem::exists(shared / "corpus-sfx") || !std::filesystem::exists(shared / "corpus")) {
    if (testing_support::MissingToolFails()) GTEST_FAIL() << "../shared/corpus-sfx or corpus is missing (CI=true)";
    GTEST_SKIP() << "../shared/corpus-sfx or corpus is missing";
  }
  struct Case {
    const char* path;
    Kind kind;
    std::uint64_t offset;
  };
  // The offsets of corpus-sfx are in the file names.
  const Case cases[] = {
      {"corpus-sfx/sqz/sfxneg_sqz_25000.exe", Kind::Sqz, 25000},
      {"corpus-sfx/sqz/sfxneg_sqz_20549.exe", Kind::Sqz, 20549},
      {"corpus-sfx/rar/sfxneg_rar_9500.exe", Kind::Rar, 9500},
      {"corpus-sfx/rar/sfxneg_rar_5999.exe", Kind::Rar, 5999},
      {"corpus-sfx/lha/sfxneg_larc_1000.exe", Kind::Lha, 998},
      // Windows self-extractors: the offsets of "-lh5-" less two, and of
      // the RAR marker, in their bytes (lsar calls them "Self-extracting
      // LZH" and "Embedded RAR").
      {"corpus/lha/lhasa_lhmelt_winsfx_213.exe", Kind::Lha, 14970},
      {"corpus/rar/libarchive_rar_sfx.exe", Kind::Rar, 98816},
      {"corpus/rar/ssokolow_testfile.rar3.dos_sfx.exe", Kind::Rar, 210432},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> file = ReadFileBytes((shared / c.path).string());
    ASSERT_FALSE(file.empty()) << c.path;
    const auto found = Search(file);
    ASSERT_TRUE(found.has_value()) << c.path;
    EXPECT_EQ(found->kind, c.kind) << c.path;
    EXPECT_EQ(found->offset, c.offset) << c.path;
  }
}

}  // namespace
