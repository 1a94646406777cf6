// SPDX-License-Identifier: BSD-2-Clause
// taloris-catalog: the library's catalogue written as JSON Lines, CSV,
// listing text or an SQLite database.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <taloris/catalog.hpp>
#include <taloris/catalog_format.hpp>
#include <taloris/taloris.hpp>

#include "catalog/formats.hpp"

namespace taloris::catalog {

// Exit statuses.
inline constexpr int kExitSuccess = 0;  // every file read, every archive complete
inline constexpr int kExitTrouble = 1;  // a file unreadable or an archive cut short
inline constexpr int kExitFailure = 2;  // usage, a missing argument, a failed write

struct RunSettings {
  const OutputFormat* format = &DefaultOutputFormat();
  // The file of a format that needs one (OutputFormat::needs_file).
  std::string file;
  int output_fd = 1;
  int error_fd = 2;
  bool progress = false;  // the progress line on error_fd (a terminal)
  // A caller of its own (the Python module), for a format of a file:
  // `diagnostics` takes the lines for standard error instead of error_fd;
  // `stop`, asked after a file at most ten times a second, ends the run
  // early when it says so, with the file left as it was; `failure` is
  // told why the file could not be written.
  std::function<void(std::string_view lines)> diagnostics;
  std::function<bool()> stop;
  struct FileFailure* failure = nullptr;
  // --format=sqlite: add the arguments' trees to the database `file`,
  // cataloguing again only what changed (sqlite_update.cpp); `tree_name`
  // (--as) records the one tree under that name in place of its path.
  bool update = false;
  std::string tree_name;
  std::string tree_path;  // the one argument a tree name stands for
};

// Why the file of a run was not written: the errno value where the system
// gave one (0 otherwise, as for the database's own messages, or a run
// that `stop` ended) and the reason for people.
struct FileFailure {
  int error = 0;
  std::string reason;
};

// With Options::test, the line on `fd` that counts what the tests found.
void ReportTests(const RunSummary& summary, const Options& options, int fd);

// Catalogues the arguments and writes the records in `settings.format`
// (its `run`); returns the exit status.
int RunCatalog(const std::vector<std::string>& arguments, const Options& options, const RunSettings& settings);

// The run of a format of lines (OutputFormat::lines) on `settings.output_fd`.
// A failed write of the output stops the run with a message.
int RunLines(const std::vector<std::string>& arguments, const Options& options, const RunSettings& settings);

// The run into the SQLite database `settings.file`, made whole under a
// temporary name beside it and renamed over it at the end; a failure (the
// folder cannot be written, the disk is full) leaves nothing behind and
// returns kExitFailure with a message.
int RunSqliteCatalog(const std::vector<std::string>& arguments, const Options& options,
                     const RunSettings& settings);

// The update of the SQLite database `settings.file` with the arguments'
// trees: their files whose size, time or inode changed, or that are new,
// are catalogued again, the records of files gone from them removed, the
// rest kept. One transaction: a run that ends early leaves the database
// as it was.
int RunSqliteUpdate(const std::vector<std::string>& arguments, const Options& options, const RunSettings& settings);

// The path a record of the database keeps for `path`: with a tree name,
// the tree's path replaced by it.
std::string StoredPath(std::string_view path, const RunSettings& settings);

// The exit status of a run.
int StatusOf(const RunSummary& summary);

}  // namespace taloris::catalog
