// SPDX-License-Identifier: BSD-2-Clause
// A DOS stamp is a date only when it names a real calendar day: every bit
// pattern unpacks, so an archive may say 31 February. The library's typed
// stamp and the catalogue's date field both follow the Gregorian calendar.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "support/zip_builder.hpp"
#include "taloris/taloris.hpp"

namespace {

using namespace testing_support;

struct DateCase {
  unsigned year;
  unsigned month;
  unsigned day;
  bool real;
};

// Leap years: every fourth, but not a century year unless it is a fourth one.
constexpr DateCase kDates[] = {
    {1996, 2, 29, true},  {2000, 2, 29, true},   {2096, 2, 29, true},  {1997, 2, 29, false},
    {2100, 2, 29, false}, {1996, 2, 30, false},  {1996, 2, 31, false}, {1999, 2, 28, true},
    {1995, 4, 30, true},  {1995, 4, 31, false},  {1995, 6, 31, false}, {1995, 9, 31, false},
    {1995, 11, 31, false}, {1995, 1, 31, true},  {1995, 12, 31, true}, {1995, 7, 31, true},
    {1995, 1, 0, false},  {1995, 13, 1, false},  {1995, 0, 10, false},
};

std::string NameOf(const DateCase& c) {
  return std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day) + ".TXT";
}

// One member per case, named after its date, stamped 12:34:56.
std::vector<std::uint8_t> DatedZip() {
  std::vector<ZipMember> members;
  for (const DateCase& c : kDates) {
    ZipMember member;
    member.name = NameOf(c);
    member.date = DosDate(c.year, c.month, c.day);
    member.time = DosTime(12, 34, 56);
    members.push_back(member);
  }
  return BuildZip(members);
}

TEST(CalendarDates, OnlyARealDayIsAValidStamp) {
  const std::vector<std::uint8_t> zip = DatedZip();
  taloris::Lister lister;
  taloris::OpenResult result = lister.Open(zip, "DATES.ZIP");
  ASSERT_TRUE(result);
  std::size_t index = 0;
  for (const taloris::Entry& entry : *result) {
    ASSERT_LT(index, std::size(kDates));
    const DateCase& c = kDates[index++];
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.name, NameOf(c));
    EXPECT_EQ(entry.time.kind, taloris::TimeKind::Dos);
    EXPECT_EQ(entry.time.valid, c.real);
    // The numbers stay as stored either way.
    EXPECT_EQ(entry.time.year, c.year);
    EXPECT_EQ(entry.time.month, c.month);
    EXPECT_EQ(entry.time.day, c.day);
  }
  EXPECT_EQ(index, std::size(kDates));
}

TEST(CalendarDates, TheCatalogueGivesNoDateForADayThatIsNone) {
  TempDir dir;
  WriteFileBytes(dir.File("DATES.ZIP"), DatedZip());
  const CommandResult result = RunExecutable(TALORIS_CATALOG_EXE, {"--quiet", dir.File("DATES.ZIP")});
  EXPECT_EQ(result.exitCode, 0);
  for (const DateCase& c : kDates) {
    SCOPED_TRACE(NameOf(c));
    const std::size_t at = result.output.find("\"name\":\"" + NameOf(c) + "\"");
    ASSERT_NE(at, std::string::npos);
    const std::string line = result.output.substr(at, result.output.find('\n', at) - at);
    char date[32];
    std::snprintf(date, sizeof date, "\"date\":\"%04u-%02u-%02uT12:34:56", c.year, c.month, c.day);
    EXPECT_EQ(line.find(c.real ? std::string(date) : "\"date\":null") != std::string::npos, true) << line;
  }
}

}  // namespace
