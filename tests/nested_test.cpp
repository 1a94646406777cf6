// SPDX-License-Identifier: BSD-2-Clause
// Archives inside archives: which members are tried, and the inflation of
// a ZIP member with its limits and checks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/bytes.hpp"
#include "library/nested.hpp"
#include "platform/memory_source.hpp"
#include "support/support.hpp"

namespace {

using taloris::nesting::InflateMember;
using taloris::nesting::Member;
using taloris::nesting::Outcome;
using taloris::nesting::Selection;
using taloris::nesting::Selects;
using testing_support::DataPath;
using testing_support::ReadFileBytes;

TEST(NestedSelection, NamesPicksTheKindsExtensionsOnly) {
  struct Case {
    const char* name;
    bool selected;
  };
  const Case cases[] = {
      {"INNER.ZIP", true},         {"inner.zip", true},        {"DISK1/INSTALL.LZH", true},
      {"a\\b\\OLD.LHA", true},     {"LARC.LZS", true},         {"ICE.ICE", true},
      {"SET.ARJ", true},           {"SET.A01", true},          {"SET.a99", true},
      {"S.SQZ", true},             {"C.ARC", true},            {"C.PAK", true},
      {"H.HYP", true},             {"D.DWC", true},            {"M.MD", true},
      {"Z.ZOO", true},             {"R.RAR", true},            {"R.R00", true},
      {"INSTALL.EXE", false},      {"COMMAND.COM", false},     {"README.TXT", false},
      {"ZIP", false},              {"DIR.ZIP/README", false},  {"SET.A1", false},
      {"SET.AB1", false},          {"NOTES.MDX", false},       {".zip", true},
      {"archive.zip.bak", false},  {"", false},                {"CD.ISO", true},
      {"FLOPPY.IMG", true},        {"DISK.IMA", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Selects(Selection::Names, c.name), c.selected) << c.name;
    EXPECT_TRUE(Selects(Selection::All, c.name)) << c.name;
    EXPECT_FALSE(Selects(Selection::None, c.name)) << c.name;
  }
}

// numbers.zip (tests/data/nested/MANIFEST.md) holds NUMBERS.TXT, the output
// of `seq 1 1000`, deflated by Info-ZIP; its facts as unzip -v shows them.
constexpr std::uint32_t kNumbersCrc = 0x8dc4565d;
constexpr std::uint64_t kNumbersSize = 3893;
constexpr std::uint64_t kNumbersPacked = 1830;

std::string SeqText() {
  std::string text;
  for (int i = 1; i <= 1000; ++i) text += std::to_string(i) + "\n";
  return text;
}

// The member as its local header places it: the data follows the fixed 30
// bytes, the name and the extra field.
Member NumbersMember(const std::vector<std::uint8_t>& zip) {
  const taloris::Bytes bytes(zip);
  Member member;
  member.dataPos = 30 + taloris::Le16(bytes, 26) + taloris::Le16(bytes, 28);
  member.compressedSize = kNumbersPacked;
  member.originalSize = kNumbersSize;
  member.crc = kNumbersCrc;
  member.zipDeflate = true;
  return member;
}

TEST(NestedInflate, UnpacksTheMemberAndChecksItsCrc) {
  const std::vector<std::uint8_t> zip = ReadFileBytes(DataPath("nested/numbers.zip"));
  ASSERT_EQ(taloris::Le16(taloris::Bytes(zip), 8), 8) << "method deflate";
  taloris::platform::MemorySource source(zip);
  std::vector<std::uint8_t> out(7, 0xAA);  // earlier contents are dropped
  const auto result = InflateMember(source, 0, NumbersMember(zip), kNumbersSize, out);
  ASSERT_EQ(result.outcome, Outcome::Ok) << result.reason;
  EXPECT_EQ(std::string(out.begin(), out.end()), SeqText());
}

// A backend whose reads fail, as a disk's would.
class FailingReads final : public taloris::platform::FileBackend {
 public:
  int Open(const std::string&, int, taloris::platform::FileHandle& handle) override {
    handle = 0;
    return 0;
  }
  std::int64_t ReadAt(taloris::platform::FileHandle, void*, std::size_t, std::uint64_t) override { return -EIO; }
  int Size(taloris::platform::FileHandle, std::uint64_t& size) override {
    size = 1 << 20;
    return 0;
  }
  void Close(taloris::platform::FileHandle) override {}
};

TEST(NestedInflate, EachFaultEndsWithItsOutcomeAndBoundedMemory) {
  const std::vector<std::uint8_t> zip = ReadFileBytes(DataPath("nested/numbers.zip"));
  const Member good = NumbersMember(zip);
  struct Case {
    const char* what;
    Member member;
    std::uint64_t limit;
    std::vector<std::uint8_t> bytes;
    Outcome outcome;
    const char* reasonPart;
  };
  std::vector<Case> cases;
  Member m = good;
  m.crc ^= 1;
  cases.push_back({"CRC stored wrong", m, kNumbersSize, zip, Outcome::CrcMismatch, "CRC-32 mismatch: 8DC4565D"});
  std::vector<std::uint8_t> damaged = zip;
  damaged[good.dataPos] = 0x07;  // a final block of the reserved type 3
  cases.push_back({"invalid block type", good, kNumbersSize, damaged, Outcome::DataError, "invalid block type"});
  const std::vector<std::uint8_t> cut(zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(good.dataPos + 900));
  cases.push_back({"file ends inside the data", good, kNumbersSize, cut, Outcome::DataError, "cut short"});
  m = good;
  m.compressedSize = 900;
  cases.push_back({"stated packed size too small", m, kNumbersSize, zip, Outcome::DataError, "ends inside"});
  m = good;
  m.originalSize = 1000;
  cases.push_back({"unpacks past its stated size", m, kNumbersSize, zip, Outcome::DataError, "past its stated size"});
  cases.push_back({"stated size over the limit", good, kNumbersSize - 1, zip, Outcome::OverLimit, "3893 bytes"});
  m = good;
  m.originalSize = 1000;
  cases.push_back({"a bomb: unpacks past the limit", m, 1000, zip, Outcome::OverLimit, "past the limit of 1000"});
  m = good;
  m.originalSize = std::uint64_t{1} << 40;
  cases.push_back({"stated size huge", m, std::uint64_t{1} << 41, zip, Outcome::DataError, "more than its data"});
  m = good;
  m.originalSize = 5000;
  cases.push_back({"unpacks short of its stated size", m, kNumbersSize * 2, zip, Outcome::DataError,
                   "unpacks to 3893 bytes"});
  m = good;
  m.zipDeflate = false;
  cases.push_back({"another method", m, kNumbersSize, zip, Outcome::NotReadable, "not opened"});

  for (const Case& c : cases) {
    taloris::platform::MemorySource source(c.bytes);
    std::vector<std::uint8_t> out;
    const auto result = InflateMember(source, 0, c.member, c.limit, out);
    EXPECT_EQ(result.outcome, c.outcome) << c.what << ": " << result.reason;
    EXPECT_NE(result.reason.find(c.reasonPart), std::string::npos) << c.what << ": " << result.reason;
    EXPECT_LE(out.capacity(), c.limit) << c.what;
  }

  FailingReads failing;
  std::vector<std::uint8_t> out;
  const auto result = InflateMember(failing, 0, good, kNumbersSize, out);
  EXPECT_EQ(result.outcome, Outcome::ReadError);
  EXPECT_NE(result.reason.find("Input/output error"), std::string::npos) << result.reason;
}

}  // namespace
