// SPDX-License-Identifier: BSD-2-Clause
// The one table of taloris-catalog's options. Each row is an option's
// spelling, its help text, and how its value is checked and which field
// of the run it sets: the program builds its getopt_long table, its
// --help and its parsing from it, and the Python module its command line.
// A new option is its row (and its field).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "catalog/write.hpp"

namespace taloris::catalog {

// What an option's value is.
enum class ValueKind : std::uint8_t {
  Switch,  // no value: sets its field to the row's `on`
  Number,  // decimal digits, from the row's `least` to `most`
  Size,    // decimal digits with an optional K, M or G (powers of 1024)
  Choice,  // one of the row's `choices`
  List,    // comma-separated `choices`, each once or more; an optional value
  Text,    // a text that is not empty and that the row's `accepts` takes
  Action,  // --help, --version: the program answers them itself
};

// What the options of one command line set.
struct CommandLine {
  Options options;
  RunSettings settings;
  std::string output;  // --output, checked against the format at the end
  bool quiet = false;
};

// An option's value, checked.
struct OptionValue {
  bool on = false;            // Switch
  std::uint64_t number = 0;   // Number, Size
  std::size_t choice = 0;     // Choice: its place in `choices`
  std::uint32_t chosen = 0;   // List: bit i for choices()[i]
  std::string_view text;      // Choice, Text: as given
};

struct CommandOption {
  std::string_view name;   // --name
  char letter = 0;         // -l; 0 for none
  std::string_view value;  // the value's name in the help: "N"; "[=LIST]" when optional; "" for none
  std::string_view help;   // lines of help, '\n' between them
  ValueKind kind = ValueKind::Switch;
  // The field it sets, as Options, RunSettings or CommandLine call it.
  std::string_view field;
  // The usage error of a value refused, said before the value in quotes.
  std::string_view invalid;
  std::uint64_t least = 0;
  std::uint64_t most = UINT64_MAX;
  bool on = false;
  std::span<const std::string_view> (*choices)() = nullptr;
  std::string_view fallback;  // List: the value of the option given alone
  bool (*accepts)(std::string_view text) = nullptr;
  void (*set)(const OptionValue& value, CommandLine& line) = nullptr;
};

// In the order of --help.
std::span<const CommandOption> CommandOptions();
const CommandOption* FindCommandOption(std::string_view name);

// Checks `text` (null: an optional value left out) as the value of
// `option`; false when it is refused.
bool ParseOptionValue(const CommandOption& option, const char* text, OptionValue& value);
// The usage error of `text` refused: "invalid number of jobs 'x'".
std::string InvalidValue(const CommandOption& option, const char* text);

// What the command line says of the program, before the options.
extern const std::string_view kCommandDescription;
// One option's lines of --help.
std::string OptionHelp(std::string_view name, char letter, std::string_view value, std::string_view help);
// The whole --help of `program`: the table's options, with `extra` (the
// help lines of a command's own options) before --help and --version.
std::string CommandUsage(std::string_view program, std::string_view description, std::string_view extra = {});

// The --version of `program`.
std::string CommandVersion(std::string_view program);

// What is wrong with a command line whose options all parsed: a missing
// PATH, an --output that does not go with the format, --update or --as
// without a database, --as with more than one PATH; nothing when it is
// sound.
std::optional<std::string> CommandLineProblem(const OutputFormat& format, bool output_given, bool update,
                                              bool tree_name, std::size_t paths);

}  // namespace taloris::catalog
