// SPDX-License-Identifier: BSD-2-Clause
// taloris-catalog's table of options: each row is whole, so that a new
// option needs its row only, and one value sets its field.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "catalog/command_options.hpp"

namespace {

using taloris::catalog::CommandLine;
using taloris::catalog::CommandOption;
using taloris::catalog::ValueKind;

TEST(CommandOptions, EveryRowIsWhole) {
  std::set<std::string_view> names;
  std::set<char> letters;
  for (const CommandOption& row : taloris::catalog::CommandOptions()) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_TRUE(names.insert(row.name).second) << "a name twice";
    if (row.letter != 0) {
      EXPECT_TRUE(letters.insert(row.letter).second) << "a letter twice";
    }
    EXPECT_FALSE(row.help.empty());
    EXPECT_NE(row.help.back(), '\n') << "help lines have '\\n' between them, not after";
    if (row.kind == ValueKind::Action) continue;
    EXPECT_NE(row.set, nullptr);
    EXPECT_FALSE(row.field.empty());
    const bool takes_value = row.kind != ValueKind::Switch;
    EXPECT_EQ(row.value.empty(), !takes_value);
    if (takes_value) {
      EXPECT_FALSE(row.invalid.empty()) << "a refused value needs its message";
    }
    if (row.kind == ValueKind::Choice || row.kind == ValueKind::List) {
      EXPECT_NE(row.choices, nullptr);
    }
    if (row.kind == ValueKind::Text) {
      EXPECT_NE(row.accepts, nullptr);
    }
    EXPECT_EQ(row.value.starts_with("["), row.kind == ValueKind::List) << "only a list's value is optional";
  }
}

// A few values through their rows into the fields they set.
TEST(CommandOptions, ValuesSetTheirFields) {
  CommandLine line;
  const auto give = [&line](const char* name, const char* text) {
    const CommandOption* row = taloris::catalog::FindCommandOption(name);
    taloris::catalog::OptionValue value;
    if (row == nullptr || !taloris::catalog::ParseOptionValue(*row, text, value)) return false;
    row->set(value, line);
    return true;
  };
  EXPECT_TRUE(give("jobs", "1024"));
  EXPECT_FALSE(give("jobs", "1025"));
  EXPECT_EQ(line.options.jobs, 1024u);
  EXPECT_TRUE(give("max-memory", "17179869183G"));  // (2^34 - 1) * 2^30, the largest that fits 64 bits
  EXPECT_EQ(line.options.max_memory, ((std::uint64_t{1} << 34) - 1) << 30);
  EXPECT_FALSE(give("max-memory", "17179869184G"));
  EXPECT_TRUE(give("hash", nullptr));  // --hash alone
  EXPECT_TRUE(line.options.hash.sha256 && !line.options.hash.md5 && !line.options.hash.sha1);
  EXPECT_TRUE(give("hash", "sha1,md5,sha1"));
  EXPECT_TRUE(!line.options.hash.sha256 && line.options.hash.md5 && line.options.hash.sha1);
  EXPECT_FALSE(give("hash", "md5,"));
  EXPECT_TRUE(give("no-recurse", nullptr));
  EXPECT_FALSE(line.options.recurse);
  EXPECT_TRUE(give("nested", "none"));
  EXPECT_EQ(line.options.nested, taloris::catalog::Nested::Off);
  EXPECT_TRUE(give("format", "sqlite"));
  EXPECT_EQ(line.settings.format->name, "sqlite");
  EXPECT_FALSE(give("as", ""));
}

}  // namespace
