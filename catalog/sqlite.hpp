// SPDX-License-Identifier: BSD-2-Clause
// Inside the SQLite part: the writer of a whole database, which the update
// uses for the files it catalogues again.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/temporaries.hpp"
#include "catalog/write.hpp"

namespace taloris::catalog {

// One prepared statement: its parameters bound by place, run once or read
// row by row.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Ready() const { return statement_ != nullptr; }

  void Text(int at, std::string_view text) {
    sqlite3_bind_text(statement_, at, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  }
  // NULL for an empty text.
  void TextOrNull(int at, std::string_view text) {
    if (text.empty()) {
      sqlite3_bind_null(statement_, at);
    } else {
      Text(at, text);
    }
  }
  void BlobOrNull(int at, std::string_view bytes) {
    if (bytes.empty()) {
      sqlite3_bind_null(statement_, at);
    } else {
      sqlite3_bind_blob(statement_, at, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    }
  }
  void Integer(int at, std::uint64_t value) {
    sqlite3_bind_int64(statement_, at, static_cast<sqlite3_int64>(value));
  }
  void Signed(int at, std::int64_t value) { sqlite3_bind_int64(statement_, at, value); }
  void Null(int at) { sqlite3_bind_null(statement_, at); }
  // Runs it once; false on an error.
  bool Step() {
    const int status = sqlite3_step(statement_);
    sqlite3_reset(statement_);
    return status == SQLITE_DONE;
  }
  // A query's next row, false after the last (then the query starts over).
  bool NextRow() {
    if (sqlite3_step(statement_) == SQLITE_ROW) return true;
    sqlite3_reset(statement_);
    return false;
  }
  std::string ColumnText(int at) const {
    const unsigned char* text = sqlite3_column_text(statement_, at);
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text),
                                         static_cast<std::size_t>(sqlite3_column_bytes(statement_, at)))
                           : std::string();
  }
  std::int64_t ColumnInteger(int at) const { return sqlite3_column_int64(statement_, at); }

 private:
  sqlite3_stmt* statement_ = nullptr;
};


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
