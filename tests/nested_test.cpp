// SPDX-License-Identifier: BSD-2-Clause
// Archives inside archives: which members are tried, and the inflation of
// a ZIP member with its limits and checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/bytes.hpp"
#include "library/nested.hpp"
#include "platform/memory_source.hpp"
#include "platform/spool.hpp"
#include "support/peer_tools.hpp"
#include "support/support.hpp"
#include "taloris/lister.hpp"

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
      {"FLOPPY.IMG", true},        {"DISK.IMA", true},         {"OLD.XZIP", false},
      {"Mixed.Zip", true},         {"README.", false},         {"DIR.ZIP\\README", false},
      {"ARCHIVES.ARJ/.", false},   {"A.MD", true},             {"MD", false},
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
  // Held in memory, and in a temporary file when there is no room.
  taloris::platform::MemoryBudget roomy(kNumbersSize);
  taloris::platform::MemoryBudget none(0);
  for (taloris::platform::MemoryBudget* budget : {&roomy, &none}) {
    taloris::platform::Spool out(kNumbersSize, budget);
    const auto result = InflateMember(source, 0, NumbersMember(zip), kNumbersSize, out);
    ASSERT_EQ(result.outcome, Outcome::Ok) << result.reason;
    EXPECT_EQ(out.InFile(), budget == &none);
    std::string text(out.Written(), '\0');
    EXPECT_EQ(out.ReadAt(0, text.data(), text.size(), 0), static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(text, SeqText());
  }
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
    taloris::platform::Spool out(c.member.originalSize, nullptr);
    const auto result = InflateMember(source, 0, c.member, c.limit, out);
    EXPECT_EQ(result.outcome, c.outcome) << c.what << ": " << result.reason;
    EXPECT_NE(result.reason.find(c.reasonPart), std::string::npos) << c.what << ": " << result.reason;
    EXPECT_LE(out.Written(), std::min(c.limit, c.member.originalSize)) << c.what;
  }

  FailingReads failing;
  taloris::platform::Spool out(good.originalSize, nullptr);
  const auto result = InflateMember(failing, 0, good, kNumbersSize, out);
  EXPECT_EQ(result.outcome, Outcome::ReadError);
  EXPECT_NE(result.reason.find("Input/output error"), std::string::npos) << result.reason;
}

// The members of a ZIP as their local headers give them (the fixtures
// made by zip keep their sizes there: no data descriptors).
struct LocalMember {
  std::string name;
  Member member;
};

std::vector<LocalMember> LocalMembers(const std::vector<std::uint8_t>& zip) {
  const taloris::Bytes bytes(zip);
  std::vector<LocalMember> members;
  for (std::size_t at = 0; at + 30 <= zip.size() && taloris::Le32(bytes, at) == 0x04034B50;) {
    LocalMember local;
    const std::uint16_t nameLength = taloris::Le16(bytes, at + 26);
    local.name.assign(reinterpret_cast<const char*>(zip.data() + at + 30), nameLength);
    Member& m = local.member;
    m.dataPos = at + 30 + nameLength + taloris::Le16(bytes, at + 28);
    m.compressedSize = taloris::Le32(bytes, at + 18);
    m.originalSize = taloris::Le32(bytes, at + 22);
    m.crc = taloris::Le32(bytes, at + 14);
    m.stored = taloris::Le16(bytes, at + 8) == 0;
    m.zipDeflate = taloris::Le16(bytes, at + 8) == 8;
    members.push_back(local);
    at = m.dataPos + m.compressedSize;
  }
  return members;
}

std::vector<std::string> EntryLines(taloris::Archive& archive) {
  std::vector<std::string> lines;
  for (const taloris::Entry& entry : archive) lines.push_back(entry.listing_line);
  return lines;
}

// Each member of kinds.zip and stored.zip, opened where it lies, lists as
// the same member extracted by unzip and opened as a file.
TEST(NestedMembers, ListAsThePeerExtractedMember) {
  SKIP_UNLESS_TOOL("unzip");
  testing_support::TempDir dir;
  taloris::Lister lister(taloris::BuildProfile::Dos, {.listing_lines = true});
  for (const char* fixture : {"nested/kinds.zip", "nested/stored.zip"}) {
    const std::string path = DataPath(fixture);
    for (const LocalMember& local : LocalMembers(ReadFileBytes(path))) {
      if (!Selects(Selection::Names, local.name)) continue;
      const std::string extracted = dir.File(local.name);
      ASSERT_EQ(testing_support::RunShell("unzip -p '" + path + "' " + local.name + " > '" + extracted + "'").exitCode, 0);
      taloris::OpenResult expected = lister.Open(extracted);
      ASSERT_TRUE(expected.has_value()) << local.name;

      taloris::nesting::MemberBytes status;
      taloris::OpenResult nested = taloris::nesting::OpenMember(taloris::platform::PosixFileBackend(), path,
                                                                local.member, local.name,
                                                                {.lister = {.listing_lines = true}}, status);
      ASSERT_EQ(status.outcome, Outcome::Ok) << fixture << " " << local.name << ": " << status.reason;
      ASSERT_TRUE(nested.has_value()) << fixture << " " << local.name;
      EXPECT_EQ(nested->Facts().kind, expected->Facts().kind) << local.name;
      EXPECT_EQ(nested->Facts().entries, expected->Facts().entries) << local.name;
      EXPECT_FALSE(nested->Facts().truncated) << local.name;
      ASSERT_FALSE(EntryLines(*expected).empty()) << local.name;
      EXPECT_EQ(EntryLines(*nested), EntryLines(*expected)) << fixture << " " << local.name;
    }
  }
}

TEST(NestedMembers, AMemberThatIsNoArchiveOrRunsPastItsHostSaysSo) {
  const std::string path = DataPath("nested/kinds.zip");
  const std::vector<LocalMember> members = LocalMembers(ReadFileBytes(path));
  ASSERT_EQ(members.back().name, "NUMBERS.TXT");
  taloris::nesting::MemberBytes status;
  taloris::nesting::MemberOptions options;
  options.limit = kNumbersSize;
  taloris::OpenResult text = taloris::nesting::OpenMember(taloris::platform::PosixFileBackend(), path,
                                                          members.back().member, "NUMBERS.TXT", options, status);
  EXPECT_EQ(status.outcome, Outcome::Ok);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().reason, taloris::Reason::NotAnArchive);

  Member past = members.front().member;
  past.stored = true;
  past.compressedSize = 1 << 20;
  taloris::OpenResult runs =
      taloris::nesting::OpenMember(taloris::platform::PosixFileBackend(), path, past, "INNER.ZIP", {}, status);
  EXPECT_FALSE(runs.has_value());
  EXPECT_EQ(status.outcome, Outcome::DataError) << status.reason;
}

}  // namespace
