// SPDX-License-Identifier: BSD-2-Clause
// The walk that every reader test goes through: it keeps the reader's facts
// at the points where the program reads them, and a walk that does not end
// fails the test instead of hanging it or passing unseen.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/reader_support.hpp"
#include "support/reader_walk.hpp"

using namespace testing_support;

namespace {

// A reader that takes every file and lists `count` entries named "E1",
// "E2" ...; the scan learns MinVersion 7 from the first entry, and
// detection leaves HeaderPos on 3.
class CountingReader final : public taloris::CompressorObject {
 public:
  explicit CountingReader(std::size_t count) : count_(count) { ResetTo(kDefaults); }
  bool IsThisTypeFile(taloris::Bytes, std::uint32_t) override {
    ResetTo(kDefaults);
    HeaderPos = 3;
    return true;
  }

 private:
  static constexpr taloris::FormatDefaults kDefaults{"Counting", taloris::ID_IBM, taloris::ScanReach::FirstEntry};
  taloris::WalkStep First() override {
    read_ = 0;
    MinVersion = 7;
    return Next();
  }
  taloris::WalkStep Next() override {
    if (read_ == count_) return taloris::WalkStep::Ended(true);
    ++read_;
    Facts.SetName("E" + std::to_string(read_));
    return taloris::WalkStep::AnEntry();
  }

  std::size_t count_;
  std::size_t read_ = 0;
};

TEST(ReaderWalk, KeepsTheFactsWhereTheProgramReadsThem) {
  CountingReader reader(3);
  const ReaderWalk walk = MemoryArchive(std::vector<std::uint8_t>(10, 'x')).Walk(reader);
  EXPECT_TRUE(walk.accepted);
  EXPECT_EQ(walk.firstHeader, 3u);
  EXPECT_EQ(walk.scan.minVersion, 7);
  EXPECT_EQ(walk.scan.compressorName, "Counting");
  EXPECT_EQ(NamesOf(walk.entries), (std::vector<std::string>{"E1", "E2", "E3"}));
  ASSERT_EQ(walk.facts.size(), 3u);
  EXPECT_EQ(walk.facts[2].Name, "E3");
  EXPECT_TRUE(walk.ended);
  EXPECT_EQ(walk.lastStep.end, taloris::StepEnd::End);
  EXPECT_TRUE(walk.lastStep.endMarkSeen);
}

TEST(ReaderWalk, AWalkThatDoesNotEndFailsTheTest) {
  CountingReader reader(std::numeric_limits<std::size_t>::max());
  MemoryArchive archive(std::vector<std::uint8_t>(10, 'x'));
  ReaderWalk walk;
  EXPECT_NONFATAL_FAILURE(walk = archive.Walk(reader), "the walk did not end within 11 entries");
  EXPECT_FALSE(walk.ended);
  // One entry per byte of the file and one more: no file holds as many.
  EXPECT_EQ(walk.entries.size(), EntryCapFor(10));
}

}  // namespace
