// SPDX-License-Identifier: BSD-2-Clause
// taloris-catalog's command line.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/command_options.hpp"
#include "catalog/temporaries.hpp"
#include "catalog/write.hpp"

namespace {

using taloris::catalog::CommandLine;
using taloris::catalog::CommandOption;
using taloris::catalog::CommandOptions;
using taloris::catalog::ValueKind;

constexpr const char* kProgram = "taloris-catalog";

// getopt_long's code of an option without a letter: past every letter.
constexpr int kFirstLongCode = 256;

// getopt_long's table and letters, from the table of options.
struct GetoptTable {
  std::vector<option> long_options;
  std::string letters;
};

GetoptTable MakeGetoptTable() {
  GetoptTable table;
  const std::span<const CommandOption> rows = CommandOptions();
  for (std::size_t at = 0; at < rows.size(); ++at) {
    const CommandOption& row = rows[at];
    const int takes = row.value.empty()          ? no_argument
                      : row.value.front() == '[' ? optional_argument
                                                  : required_argument;
    const int code = row.letter != 0 ? row.letter : kFirstLongCode + static_cast<int>(at);
    table.long_options.push_back({row.name.data(), takes, nullptr, code});
    if (row.letter == 0) continue;
    table.letters += row.letter;
    if (takes != no_argument) table.letters += takes == optional_argument ? "::" : ":";
  }
  table.long_options.push_back({nullptr, 0, nullptr, 0});
  return table;
}

// The row of a code getopt_long returned; null for its '?'.
const CommandOption* RowOf(int code) {
  const std::span<const CommandOption> rows = CommandOptions();
  if (code >= kFirstLongCode) return &rows[static_cast<std::size_t>(code - kFirstLongCode)];
  for (const CommandOption& row : rows) {
    if (row.letter != 0 && row.letter == code) return &row;
  }
  return nullptr;
}

int UsageError(const std::string* message) {
  if (message != nullptr) std::fprintf(stderr, "%s: %s\n", kProgram, message->c_str());
  std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
  return taloris::catalog::kExitFailure;
}

// Writes to standard output and reports a failure as the catalogue would.
int PrintAndExit(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::perror("taloris-catalog: write error");
    return taloris::catalog::kExitFailure;
  }
  return taloris::catalog::kExitSuccess;
}

// --help or --version.
int Answer(const CommandOption& row) {
  if (row.name == "help") {
    return PrintAndExit(taloris::catalog::CommandUsage(kProgram, taloris::catalog::kCommandDescription));
  }
  return PrintAndExit(taloris::catalog::CommandVersion(kProgram));
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  line.options.standard_input = true;
  const GetoptTable table = MakeGetoptTable();
  for (int code; (code = ::getopt_long(argc, argv, table.letters.c_str(), table.long_options.data(), nullptr)) != -1;) {
    const CommandOption* row = RowOf(code);
    if (row == nullptr) return UsageError(nullptr);  // getopt_long has said what is wrong
    if (row->kind == ValueKind::Action) return Answer(*row);
    taloris::catalog::OptionValue value;
    if (!taloris::catalog::ParseOptionValue(*row, optarg, value)) {
      const std::string message = taloris::catalog::InvalidValue(*row, optarg);
      return UsageError(&message);
    }
    row->set(value, line);
  }
  taloris::catalog::RunSettings& settings = line.settings;
  const std::vector<std::string> paths(argv + optind, argv + argc);
  if (const std::optional<std::string> problem = taloris::catalog::CommandLineProblem(
          *settings.format, !line.output.empty(), settings.update, !settings.tree_name.empty(), paths.size())) {
    return UsageError(&*problem);
  }
  settings.file = line.output;
  if (!settings.tree_name.empty()) settings.tree_path = paths[0];

  settings.progress = !line.quiet && ::isatty(settings.error_fd) == 1;
  // Ended by a signal, the run leaves no temporary file behind.
  taloris::catalog::RemoveTemporariesOnSignals();
  return taloris::catalog::RunCatalog(paths, line.options, settings);
}
