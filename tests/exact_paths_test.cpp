// SPDX-License-Identifier: BSD-2-Clause
// Names are opened by their exact bytes: on POSIX a '\' is an ordinary
// byte of a file name, and only the text of velquist's FileSpec argument
// reads it as a folder separator. The pair that tells them apart: a file
// named `a\b.arj` (an ARJ) beside a folder `a` holding `b.arj` (a ZIP).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "arj_support.hpp"
#include "platform/file.hpp"
#include "support/support.hpp"
#include "support/zip_builder.hpp"
#include "taloris/taloris.hpp"

namespace {

using namespace testing_support;

constexpr const char* kArjMember = "OUTER.TXT";  // in the file `a\b.arj`
constexpr const char* kZipMember = "INNER.TXT";  // in the file `a/b.arj`

// The pair in `dir`; without `withFolder` the ARJ alone.
void MakeBackslashPair(const TempDir& dir, bool withFolder = true) {
  arj_testing::HeaderSpec member;
  member.name = kArjMember;
  WriteFileBytes(dir.File("a\\b.arj"), arj_testing::MakeArchive(arj_testing::MainHeader(), {member}));
  if (!withFolder) return;
  ASSERT_EQ(::mkdir(dir.File("a").c_str(), 0755), 0);
  ZipMember zipMember;
  zipMember.name = kZipMember;
  WriteFileBytes(dir.File("a/b.arj"), BuildZip({zipMember}));
}

bool Holds(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(ExactPaths, TheFileLayerOpensABackslashAsAnOrdinaryByte) {
  TempDir dir;
  WriteFileBytes(dir.File("a\\b"), {1});
  ::mkdir(dir.File("sub").c_str(), 0755);
  WriteFileBytes(dir.File("sub/f"), {2, 2});
  taloris::platform::FileLayer files(taloris::platform::PosixFileBackend(), true);
  taloris::platform::BinaryFile file(files);
  ASSERT_TRUE(file.Open(dir.File("a\\b")));
  EXPECT_EQ(file.Size(), 1u);
  EXPECT_FALSE(file.Open(dir.File("sub\\f")));  // no file has that name
  EXPECT_EQ(files.IoResult().Take(), ENOENT);
}

TEST(ExactPaths, ListerOpensEachOfThePairByItsOwnName) {
  TempDir dir;
  MakeBackslashPair(dir);
  taloris::Lister lister;
  const struct {
    std::string path;
    taloris::Kind kind;
    const char* member;
  } cases[] = {
      {dir.File("a\\b.arj"), taloris::Kind::Arj, kArjMember},
      {dir.File("a/b.arj"), taloris::Kind::Zip, kZipMember},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    taloris::OpenResult result = lister.Open(c.path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Facts().kind, c.kind);
    EXPECT_EQ(result->Facts().file_name, c.path);
    std::vector<std::string> names;
    for (const taloris::Entry& entry : *result) names.push_back(entry.name);
    EXPECT_EQ(names, std::vector<std::string>{c.member});
  }
}

TEST(ExactPaths, VelquistReadsBackslashesOnlyInTheFileSpec) {
  TempDir pair;
  MakeBackslashPair(pair);
  TempDir alone;
  MakeBackslashPair(alone, false);
  const struct {
    const TempDir& dir;
    std::string fileSpec;
    const char* listed;  // the one member the listing shows, or none
  } cases[] = {
      // The search returns the name `a\b.arj`, which is opened as it is.
      {pair, "*.*", kArjMember},
      {alone, "*.*", kArjMember},
      {pair, "*.ARJ", kArjMember},
      // In the FileSpec a '\' separates the folder `a` from its file.
      {pair, "a\\b.arj", kZipMember},
      {pair, "a\\*.*", kZipMember},
      {pair, "a/b.arj", kZipMember},
      {alone, "a\\b.arj", nullptr},
  };
  for (const char* exe : {VELQUIST_EXE, VELQUIST_OS2_EXE}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(exe) + " " + c.fileSpec);
      const CommandResult result = RunExecutable(exe, {c.fileSpec}, c.dir.path());
      EXPECT_EQ(Holds(result.output, kArjMember), c.listed == kArjMember);
      EXPECT_EQ(Holds(result.output, kZipMember), c.listed == kZipMember);
      // Both files show their last component on the Filename line.
      EXPECT_EQ(Holds(result.output, "Filename    : b.arj\n"), c.listed != nullptr);
    }
  }
}

TEST(ExactPaths, TheCatalogueRecordsEachOfThePairUnderItsOwnPath) {
  TempDir dir;
  MakeBackslashPair(dir);
  const CommandResult result = RunExecutable(TALORIS_CATALOG_EXE, {"--quiet", "."}, dir.path());
  EXPECT_EQ(result.exitCode, 0);
  // One record line for each archive and entry: the path (as JSON writes
  // it), its kind or its member.
  const struct {
    std::string_view path;
    std::string_view archiveKind;
    std::string_view member;
  } cases[] = {
      {"\"path\":\"./a\\\\b.arj\"", "\"kind\":\"ARJ\"", kArjMember},
      {"\"path\":\"./a/b.arj\"", "\"kind\":\"ZIP\"", kZipMember},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    int archives = 0;
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (std::size_t end = result.output.find('\n'); end != std::string::npos;
         start = end + 1, end = result.output.find('\n', start)) {
      const std::string line = result.output.substr(start, end - start);
      if (!Holds(line, c.path)) continue;
      if (Holds(line, "\"type\":\"archive\"")) {
        ++archives;
        EXPECT_TRUE(Holds(line, c.archiveKind)) << line;
      } else if (Holds(line, "\"type\":\"entry\"")) {
        entries.push_back(line);
        EXPECT_TRUE(Holds(line, "\"name\":\"" + std::string(c.member) + "\"")) << line;
      }
    }
    EXPECT_EQ(archives, 1);
    EXPECT_EQ(entries.size(), 1u);
  }
}

TEST(ExactPaths, APathHoldingANulByteIsNotCutThere) {
  TempDir dir;
  ZipMember member;
  member.name = kZipMember;
  WriteFileBytes(dir.File("DEMO.ZIP"), BuildZip({member}));
  const std::string path = dir.File("DEMO.ZIP") + std::string("\0junk.arj", 9);
  taloris::Lister lister;
  taloris::OpenResult result = lister.Open(path);
  ASSERT_FALSE(result);  // the file "DEMO.ZIP" must not open in its place
  EXPECT_EQ(result.error().reason, taloris::Reason::NotFound);
  EXPECT_EQ(result.error().system_error, ENOENT);
  EXPECT_TRUE(Holds(result.error().message, "NUL")) << result.error().message;
  // The file layer below refuses it the same way.
  taloris::platform::FileLayer files(taloris::platform::PosixFileBackend(), false);
  taloris::platform::BinaryFile file(files);
  EXPECT_FALSE(file.Open(path));
  EXPECT_EQ(files.IoResult().Take(), ENOENT);
}

}  // namespace
