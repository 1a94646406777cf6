// SPDX-License-Identifier: BSD-2-Clause
// Inputs that once made a fuzz target report a finding, replayed through
// the targets' own bodies: fuzz/regressions/<target>/<input>, where the
// target is whole_path, nested_path, reader_<name>, image_<layout> or
// method_<kind>_<method>.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "archive/archive_file.hpp"
#include "fuzz/entries.hpp"
#include "fuzz/harness.hpp"
#include "fuzz/images.hpp"
#include "fuzz/methods.hpp"
#include "library/readers.hpp"
#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using taloris::hardening::CheckReader;
using taloris::hardening::CheckWholePath;
using taloris::hardening::FindReader;

struct Regression {
  std::string target;
  fs::path input;
};

std::vector<Regression> Regressions() {
  std::vector<Regression> found;
  if (!fs::is_directory(FUZZ_REGRESSIONS_DIR)) return found;
  for (const auto& folder : fs::directory_iterator(FUZZ_REGRESSIONS_DIR)) {
    if (!folder.is_directory()) continue;
    for (const auto& input : fs::directory_iterator(folder.path())) {
      if (input.is_regular_file()) found.push_back({folder.path().filename().string(), input.path()});
    }
  }
  std::sort(found.begin(), found.end(), [](const Regression& a, const Regression& b) { return a.input < b.input; });
  return found;
}

std::string Replay(const Regression& regression) {
  const std::vector<std::uint8_t> bytes = testing_support::ReadFileBytes(regression.input.string());
  if (regression.target == "whole_path") return CheckWholePath(bytes);
  if (regression.target == "nested_path") return taloris::hardening::CheckNestedPath(bytes);
  constexpr std::string_view kReaderPrefix = "reader_";
  if (regression.target.starts_with(kReaderPrefix)) {
    const auto* row = FindReader(std::string_view(regression.target).substr(kReaderPrefix.size()));
    if (row != nullptr) return CheckReader(*row, bytes);
  }
  constexpr std::string_view kImagePrefix = "image_";
  if (regression.target.starts_with(kImagePrefix)) {
    const auto* layout =
        taloris::hardening::FindImageTarget(std::string_view(regression.target).substr(kImagePrefix.size()));
    if (layout != nullptr) return taloris::hardening::CheckImage(*layout, bytes);
  }
  constexpr std::string_view kMethodPrefix = "method_";
  if (regression.target.starts_with(kMethodPrefix)) {
    const auto* row =
        taloris::hardening::FindMethodTarget(std::string_view(regression.target).substr(kMethodPrefix.size()));
    if (row != nullptr) return taloris::hardening::CheckMethod(*row, bytes);
  }
  return "no fuzz target named " + regression.target;
}

TEST(FuzzRegressions, EveryInputThatOnceFailedKeepsTheRules) {
  const std::vector<Regression> regressions = Regressions();
  // An empty or missing folder checks nothing: it fails instead of passing.
  ASSERT_FALSE(regressions.empty()) << "no inputs under " << FUZZ_REGRESSIONS_DIR;
  for (const Regression& regression : regressions) {
    EXPECT_EQ(Replay(regression), "") << regression.target << "/" << regression.input.filename().string();
  }
  RecordProperty("inputs", static_cast<int>(regressions.size()));
}

// The reader targets follow the library's reader table: each row finds
// its registered reader by kind and by target name, the registry holds the
// table's readers in its order, and every regression folder names a
// target.
TEST(FuzzRegressions, ReaderTargetsFollowTheReaderTable) {
  using taloris::hardening::Readers;
  using taloris::hardening::TargetName;
  ASSERT_FALSE(Readers().empty());
  for (std::size_t slot = 0; slot < Readers().size(); ++slot) {
    const taloris::ReaderRow& row = Readers()[slot];
    const std::string name = TargetName(row.kind);
    SCOPED_TRACE(name);
    EXPECT_EQ(name.size(), row.name.size());
    ASSERT_EQ(FindReader(name), &row);
    EXPECT_EQ(&taloris::KindOfSlot(slot), &row);
    taloris::CompressorObject* reader = taloris::hardening::RegisteredReader(row.kind);
    ASSERT_NE(reader, nullptr);
    const std::unique_ptr<taloris::CompressorObject> fresh = row.make();
    const taloris::CompressorObject& registered = *reader;
    const taloris::CompressorObject& made = *fresh;
    EXPECT_EQ(typeid(registered), typeid(made));
  }
  EXPECT_EQ(TargetName(taloris::Kind::Zip), "zip");
  EXPECT_EQ(TargetName(taloris::Kind::Mdcd), "mdcd");
  EXPECT_EQ(FindReader("whole_path"), nullptr);
  for (const auto& folder : fs::directory_iterator(FUZZ_REGRESSIONS_DIR)) {
    if (!folder.is_directory()) continue;
    const std::string target = folder.path().filename().string();
    EXPECT_TRUE(target == "whole_path" || target == "nested_path" ||
                (target.starts_with("reader_") && FindReader(target.substr(7)) != nullptr) ||
                (target.starts_with("image_") && taloris::hardening::FindImageTarget(target.substr(6)) != nullptr) ||
                (target.starts_with("method_") && taloris::hardening::FindMethodTarget(target.substr(7)) != nullptr))
        << "fuzz/regressions/" << target << " names no fuzz target";
  }
}

// The targets' own check sees what it must: a listing that runs past its
// cap and output that a terminal could act on.
TEST(FuzzRegressions, TheRulesCatchWhatTheyAreFor) {
  using taloris::hardening::MalformedOutput;
  EXPECT_EQ(MalformedOutput("plain line\n\xE2\x95\x90\n"), "");
  EXPECT_NE(MalformedOutput("bell \x07\n"), "");
  EXPECT_NE(MalformedOutput("escape \x1B[2J\n"), "");
  EXPECT_NE(MalformedOutput("carriage return\r\n"), "");
  EXPECT_NE(MalformedOutput("latin-1 \xE9\n"), "");
  EXPECT_NE(MalformedOutput("overlong \xC0\xAF\n"), "");
  EXPECT_NE(MalformedOutput("C1 control \xC2\x9B\n"), "");
  EXPECT_NE(MalformedOutput("bidi override \xE2\x80\xAE\n"), "");
  EXPECT_NE(MalformedOutput("bidi isolate \xE2\x81\xA6\n"), "");
  EXPECT_EQ(MalformedOutput("UTF-8 name caf\xC3\xA9\n"), "");
  EXPECT_NE(MalformedOutput("cut \xE2\x95"), "");
  EXPECT_NE(MalformedOutput("no line end"), "");
}

// A reader whose walk goes back to the start for ever: every call reads the
// first byte again, and only a failed read ends the walk, as in every
// reader.
class EndlessReader final : public taloris::CompressorObject {
 public:
  EndlessReader() { ResetTo(kDefaults); }
  bool IsThisTypeFile(taloris::Bytes, std::uint32_t) override {
    ResetTo(kDefaults);
    return true;
  }

 private:
  static constexpr taloris::FormatDefaults kDefaults{"Endless"};
  taloris::WalkStep First() override { return Step(); }
  taloris::WalkStep Next() override { return Step(); }
  taloris::WalkStep Step() {
    taloris::ArchiveFile file(*this);
    std::uint8_t byte = 0;
    if (!file.ReadAt(0, &byte, 1)) return taloris::WalkStep::Ended(false);
    Facts.SetName("LOOP");
    return taloris::WalkStep::AnEntry();
  }
};

TEST(FuzzRegressions, AWalkThatNeverEndsIsCutOffAtTheCap) {
  EndlessReader reader;
  const std::vector<std::uint8_t> file(100, 'x');
  const taloris::hardening::ListingFacts facts =
      taloris::hardening::ListWithReader(file, taloris::BuildProfile::Dos, reader);
  EXPECT_TRUE(facts.accepted);
  EXPECT_TRUE(facts.capReached);
  EXPECT_NE(taloris::hardening::BrokenRule(facts, file.size()), "");
  EXPECT_LE(facts.handlerCalls, taloris::hardening::HandlerCallCap(file.size()) + 1);
}

}  // namespace
