// SPDX-License-Identifier: BSD-2-Clause
// What a ZIP entry takes from the central directory where the walk reads
// it: the UTF-8 flag of an entry whose facts follow its data (bit 3), and
// the DOS folder attribute of an entry without data.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/zip_builder.hpp"
#include "taloris/lister.hpp"

namespace {

using testing_support::BuildZip;
using testing_support::ZipDescriptor;
using testing_support::ZipMember;

constexpr std::uint16_t kSizesBehindData = 0x0008;
constexpr std::uint16_t kUtf8 = 0x0800;
constexpr std::uint16_t kMadeOnDos = 20;            // host 0, version 2.0
constexpr std::uint16_t kMadeOnUnix = 0x0300 | 30;  // host 3

struct Listed {
  std::string name;
  bool utf8 = false;
  bool directory = false;
};

std::vector<Listed> ListZip(const std::vector<ZipMember>& members) {
  const std::vector<std::uint8_t> bytes = BuildZip(members);
  taloris::Lister lister;
  taloris::OpenResult archive = lister.Open(std::span<const std::uint8_t>(bytes), "CENTRAL.ZIP");
  std::vector<Listed> listed;
  if (!archive) return listed;
  for (const taloris::Entry& entry : *archive) listed.push_back({entry.name, entry.name_is_utf8, entry.directory});
  return listed;
}

TEST(ZipCentralFacts, TheUtf8FlagOfAStreamedEntryIsTheDirectorys) {
  const std::string name = "caf\xC3\xA9.txt";
  const struct {
    std::uint16_t local;
    std::optional<std::uint16_t> central;
    bool utf8;
  } cases[] = {
      {kSizesBehindData, kSizesBehindData | kUtf8, true},    // only the directory says UTF-8
      {kSizesBehindData | kUtf8, kSizesBehindData, false},   // the directory says otherwise
      {kSizesBehindData | kUtf8, std::nullopt, true},        // both say UTF-8
      {0, kUtf8, false},                                      // no descriptor: the local header's flag
  };
  for (const auto& c : cases) {
    ZipMember member{.name = name, .flags = c.local, .centralFlags = c.central};
    if ((c.local & kSizesBehindData) != 0) member.descriptor = ZipDescriptor::Signed;
    const std::vector<Listed> listed = ListZip({member});
    ASSERT_EQ(listed.size(), 1u) << c.local;
    EXPECT_EQ(listed[0].utf8, c.utf8) << c.local << " " << c.central.value_or(c.local);
  }
}

TEST(ZipCentralFacts, AnEmptyEntryWithTheDosFolderBitIsAFolder) {
  const struct {
    const char* what;
    ZipMember member;
    bool folder;
  } cases[] = {
      {"DOS host, bit 0x10", {.name = "DIR", .data = "", .versionMadeBy = kMadeOnDos, .externalAttributes = 0x10},
       true},
      {"Unix host, bit 0x10", {.name = "DIR", .data = "", .versionMadeBy = kMadeOnUnix, .externalAttributes = 0x10},
       false},
      {"DOS host, no bit", {.name = "FILE", .data = "", .versionMadeBy = kMadeOnDos}, false},
      {"name ending in '/'", {.name = "DIR/", .data = "", .versionMadeBy = kMadeOnUnix}, true},
      {"data, bit 0x10", {.name = "DATA", .data = "abc", .versionMadeBy = kMadeOnDos, .externalAttributes = 0x10},
       false},
  };
  for (const auto& c : cases) {
    const std::vector<Listed> listed = ListZip({{.name = "FIRST"}, c.member});
    ASSERT_EQ(listed.size(), 2u) << c.what;
    EXPECT_FALSE(listed[0].directory) << c.what;
    EXPECT_EQ(listed[1].directory, c.folder) << c.what;
  }
}

}  // namespace
