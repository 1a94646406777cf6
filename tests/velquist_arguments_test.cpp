// SPDX-License-Identifier: BSD-2-Clause
// velquist's command line as people type it: every argument is a FileSpec,
// listed in the order given under one banner; a FileSpec that matches no
// file is named on standard error and makes the exit status 1; --help and
// --version answer and exit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arj_support.hpp"
#include "support/support.hpp"
#include "support/zip_builder.hpp"
#include "taloris/version.hpp"

namespace {

using namespace testing_support;

// Runs `exe` in `cwd`, its standard error kept apart from its output.
CommandResult RunIn(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd) {
  return RunExecutable(exe, args, cwd, ErrorsGo::IntoResult);
}

std::size_t CountOf(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The archive file names on the Filename lines, in the order listed.
std::vector<std::string> ListedFiles(const std::string& output) {
  constexpr std::string_view kLabel = "Filename    : ";
  std::vector<std::string> names;
  for (std::size_t at = output.find(kLabel); at != std::string::npos; at = output.find(kLabel, at + 1)) {
    const std::size_t start = at + kLabel.size();
    names.push_back(output.substr(start, output.find('\n', start) - start));
  }
  return names;
}

constexpr std::string_view kBannerStart = "Velquist/ZEPH for TALORIS";

// A folder with two ZIPs, an ARJ, a text file, and an ARJ named "--help".
class Folder {
 public:
  Folder() {
    ZipMember member;
    member.name = "INSIDE.TXT";
    const std::vector<std::uint8_t> zip = BuildZip({member});
    WriteFileBytes(dir_.File("ONE.ZIP"), zip);
    WriteFileBytes(dir_.File("TWO.ZIP"), zip);
    const std::vector<std::uint8_t> arj = arj_testing::MakeArchive(arj_testing::MainHeader(), {{}});
    WriteFileBytes(dir_.File("THREE.ARJ"), arj);
    WriteFileBytes(dir_.File("--help"), arj);
    WriteFileBytes(dir_.File("NOTES.TXT"), {'h', 'i', '\n'});
  }
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

TEST(VelquistArguments, EveryFileSpecInTheOrderGivenUnderOneBanner) {
  const Folder folder;
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> listed;
    std::vector<std::string> missing;  // named on standard error, in order
  } cases[] = {
      // What the shell hands over for `velquist *.ZIP *.ARJ`.
      {{"ONE.ZIP", "TWO.ZIP", "THREE.ARJ"}, {"ONE.ZIP", "TWO.ZIP", "THREE.ARJ"}, {}},
      {{"THREE.ARJ", "ONE.ZIP"}, {"THREE.ARJ", "ONE.ZIP"}, {}},
      {{"*.ZIP", "*.ARJ"}, {"ONE.ZIP", "TWO.ZIP", "THREE.ARJ"}, {}},
      // A file listed twice is listed twice.
      {{"ONE.ZIP", "one.zip"}, {"ONE.ZIP", "ONE.ZIP"}, {}},
      // Matching files that are no archives is no error.
      {{"NOTES.TXT", "ONE.ZIP"}, {"ONE.ZIP"}, {}},
      {{"NOPE.ZIP"}, {}, {"NOPE.ZIP"}},
      {{"ONE.ZIP", "NOPE.ZIP", "*.ARJ", "gone/*.*", "*.LZH"}, {"ONE.ZIP", "THREE.ARJ"}, {"NOPE.ZIP", "gone/*.*", "*.LZH"}},
      // "--" ends the options: a file may be called --help.
      {{"--", "--help"}, {"--help"}, {}},
      {{"ONE.ZIP", "--", "--version"}, {"ONE.ZIP"}, {"--version"}},
  };
  for (const char* exe : {VELQUIST_EXE, VELQUIST_OS2_EXE}) {
    const std::string program = std::string(exe).substr(std::string(exe).find_last_of('/') + 1);
    for (const auto& c : cases) {
      std::string shown;
      for (const std::string& arg : c.args) shown += " " + arg;
      SCOPED_TRACE(program + shown);
      const CommandResult run = RunIn(exe, c.args, folder.path());
      EXPECT_EQ(CountOf(run.output, kBannerStart), 1u);
      EXPECT_EQ(run.output.rfind(kBannerStart, 0), 0u);
      EXPECT_EQ(ListedFiles(run.output), c.listed);
      std::string expectedErrors;
      for (const std::string& name : c.missing) expectedErrors += program + ": " + name + ": no such file\n";
      EXPECT_EQ(run.errors, expectedErrors);
      EXPECT_EQ(run.exitCode, c.missing.empty() ? 0 : 1);
    }
  }
}

TEST(VelquistArguments, HelpAndVersionAnswerAndExit) {
  const Folder folder;
  const std::string versionLine = std::string(" (Velquist) ") + taloris::kVersionText + "\n";
  const struct {
    std::vector<std::string> args;
    std::string_view starts;  // after the program's name
  } cases[] = {
      {{"--help"}, ""},
      {{"ONE.ZIP", "--help"}, ""},
      {{"--version", "--help"}, ""},  // help wins, wherever it stands
      {{"--version"}, versionLine},
      {{"NOPE.ZIP", "--version"}, versionLine},
  };
  for (const char* exe : {VELQUIST_EXE, VELQUIST_OS2_EXE}) {
    const std::string program = std::string(exe).substr(std::string(exe).find_last_of('/') + 1);
    for (const auto& c : cases) {
      SCOPED_TRACE(program + " " + c.args[0]);
      const CommandResult run = RunIn(exe, c.args, folder.path());
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.errors, "");
      EXPECT_EQ(run.output.find(kBannerStart), std::string::npos);  // nothing is listed
      const std::string expectedStart = c.starts.empty() ? "Usage: " + program + " FILESPEC...\n" : program + std::string(c.starts);
      EXPECT_EQ(run.output.rfind(expectedStart, 0), 0u) << run.output;
      EXPECT_EQ(run.output.find('\x1B'), std::string::npos);
    }
  }
}

TEST(VelquistArguments, WithoutAFileSpecTheUsageLineAsBefore) {
  const Folder folder;
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--"}}) {
    const CommandResult run = RunIn(VELQUIST_EXE, args, folder.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(WithoutBanner(run.output), "\nUsage: VELQUIST <FileSpec>\n\n");
  }
}

}  // namespace
