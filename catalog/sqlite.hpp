// SPDX-License-Identifier: BSD-2-Clause
// Inside the SQLite part: the writer of a whole database, which the update
// uses for the files it catalogues again.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/temporaries.hpp"
#include "catalog/write.hpp"

namespace taloris::catalog {

// Writes the catalogue of the arguments into the new files `temporary`
// (the database) and `names_path` (its full-text index, copied in at the
// end); returns the failure, empty for none.
std::string WriteDatabase(const std::string& temporary, const std::string& names_path,
                          const std::vector<std::string>& arguments, const Options& options,
                          const RunSettings& settings, RunSummary& summary);

// The two files a database is written in, beside `settings.file`: the
// database and its full-text index. Null, with the failure reported, when
// they cannot be made.
struct DatabaseTemporaries {
  std::unique_ptr<TemporaryFile> database;
  std::unique_ptr<TemporaryFile> names;
};
bool MakeTemporaries(const RunSettings& settings, DatabaseTemporaries& out);

// "taloris-catalog: PATH: REASON" on standard error (or the caller's).
void ReportProblem(const RunSettings& settings, std::string_view path, std::string_view reason);

// The message of a database that could not be written, on standard error
// (or the caller's) and in settings.failure.
void ReportFailure(const RunSettings& settings, std::string_view path, int error, std::string_view reason);

}  // namespace taloris::catalog
