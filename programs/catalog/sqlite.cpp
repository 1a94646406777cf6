// SPDX-License-Identifier: BSD-2-Clause
// The catalogue as an SQLite database: typed tables filled in catalogue
// order, one transaction per batch of rows, the indexes and the full-text
// table over entry names made once at the end. The database is written to
// a temporary file beside the target and renamed over it when complete, so
// a failed run leaves nothing half-written.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "programs/catalog/catalog.hpp"
#include "programs/catalog/output.hpp"

namespace taloris::catalog {
namespace {

// The tables; the schema is documented in taloris-catalog(1).
constexpr const char* kSchema = R"sql(
CREATE TABLE archives (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL,
  path_bytes BLOB,
  inside TEXT,
  kind TEXT NOT NULL,
  compressor TEXT NOT NULL,
  min_version INTEGER,
  self_extractor INTEGER NOT NULL,
  encrypted INTEGER NOT NULL,
  solid INTEGER NOT NULL,
  locked INTEGER NOT NULL,
  security_envelope INTEGER NOT NULL,
  note TEXT NOT NULL,
  truncated INTEGER NOT NULL,
  entries INTEGER NOT NULL,
  first_entry INTEGER
);
CREATE TABLE entries (
  id INTEGER PRIMARY KEY,
  archive_id INTEGER NOT NULL REFERENCES archives(id),
  name TEXT NOT NULL,
  name_bytes BLOB,
  directory INTEGER NOT NULL,
  original_size INTEGER NOT NULL,
  compressed_size INTEGER NOT NULL,
  method TEXT NOT NULL,
  crc INTEGER NOT NULL,
  crc_bits INTEGER NOT NULL,
  date TEXT,
  time_kind TEXT,
  deleted INTEGER NOT NULL,
  security_mark TEXT NOT NULL
);
CREATE TABLE files (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL,
  path_bytes BLOB,
  inside TEXT
);
CREATE TABLE errors (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL,
  path_bytes BLOB,
  inside TEXT,
  error TEXT NOT NULL
);
CREATE TABLE unopened (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL,
  path_bytes BLOB,
  inside TEXT,
  reason TEXT NOT NULL
);
)sql";

// Made after the rows are in: one sort per index instead of a tree kept
// sorted through a million inserts. Entries need no index on archive_id:
// they are numbered in catalogue order, so an archive's entries are the
// ids from its first_entry on, `entries` of them.
constexpr const char* kIndexes = R"sql(
CREATE INDEX entries_name ON entries(name);
CREATE INDEX entries_crc ON entries(crc);
CREATE INDEX entries_size ON entries(original_size);
CREATE VIRTUAL TABLE entry_names USING fts5(name, content='entries', content_rowid='id');
INSERT INTO entry_names(entry_names) VALUES('rebuild');
)sql";

// A fresh file written by this process alone: no journal, no syncs until
// the end, one lock.
constexpr const char* kPragmas =
    "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE;"
    "PRAGMA temp_store=MEMORY; PRAGMA cache_size=-131072;";

// Rows between two commits.
constexpr std::uint64_t kBatchRows = 100000;

constexpr std::string_view kProgramPrefix = "taloris-catalog: ";

// One record as the database keeps it, copied out of the record's views on
// the worker thread; the sink reuses these from file to file.
struct Row {
  RecordType type = RecordType::File;
  std::string path;
  std::string path_bytes;  // empty: the path's text is its bytes
  std::string inside;      // JSON array; empty for a file on disk
  // Archive rows.
  ArchiveFacts facts;
  std::string compressor;
  std::string note;
  // Entry rows.
  std::string name;
  std::string name_bytes;  // empty: the name's text is its bytes
  bool directory = false;
  std::uint64_t original_size = 0;
  std::uint64_t compressed_size = 0;
  std::string method;
  Checksum crc;
  std::string date;  // empty: no valid date
  std::string_view time_kind;
  bool deleted = false;
  std::string security_mark;
  // Error and Unopened rows: the reason.
  std::string error;
};

void PlaceRow(const Record& record, Row& row) {
  row.path.clear();
  AppendPathAsUtf8(record.path, row.path);
  row.path_bytes.clear();
  if (row.path != record.path) row.path_bytes = record.path;
  row.inside.clear();
  if (record.inside.empty()) return;
  row.inside += '[';
  for (const Step& step : record.inside) {
    if (row.inside.size() > 1) row.inside += ',';
    row.inside += R"({"kind":)";
    AppendJsonString(step.kind, row.inside);
    row.inside += R"(,"name":)";
    AppendJsonString(step.text, row.inside);
    row.inside += '}';
  }
  row.inside += ']';
}

void FillEntry(const Entry& entry, Row& row) {
  DisplayName(entry, row.name);
  row.name_bytes.clear();
  if (row.name != entry.name) row.name_bytes = entry.name;
  row.directory = entry.directory;
  row.original_size = entry.original_size;
  row.compressed_size = entry.compressed_size;
  Cp437ToUtf8(entry.method, row.method);
  row.crc = entry.crc;
  row.date.clear();
  AppendIsoDate(entry.time, row.date);
  row.time_kind = TimeKindName(entry.time.kind);
  row.deleted = entry.deleted;
  Cp437ToUtf8(entry.security_mark, row.security_mark);
}

// The bytes a row holds, roughly: what the sink reports to the run.
std::size_t RowBytes(const Row& row) {
  if (row.type == RecordType::Entry) return sizeof(Row) + row.name.size() + row.method.size();
  return sizeof(Row) + row.path.size() + row.inside.size();
}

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
  void Null(int at) { sqlite3_bind_null(statement_, at); }
  // Runs it once; false on an error.
  bool Step() {
    const int status = sqlite3_step(statement_);
    sqlite3_reset(statement_);
    return status == SQLITE_DONE;
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

class Database {
 public:
  explicit Database(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      return;
    }
    if (!Execute(kPragmas) || !Execute(kSchema) || !Execute("BEGIN")) return;
    archive_ = std::make_unique<Statement>(
        db_,
        "INSERT INTO archives (path, path_bytes, inside, kind, compressor, min_version, self_extractor,"
        " encrypted, solid, locked, security_envelope, note, truncated, entries, first_entry)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
    entry_ = std::make_unique<Statement>(
        db_,
        "INSERT INTO entries (archive_id, name, name_bytes, directory, original_size, compressed_size, method,"
        " crc, crc_bits, date, time_kind, deleted, security_mark)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    file_ = std::make_unique<Statement>(db_, "INSERT INTO files (path, path_bytes, inside) VALUES (?1, ?2, ?3)");
    error_ = std::make_unique<Statement>(
        db_, "INSERT INTO errors (path, path_bytes, inside, error) VALUES (?1, ?2, ?3, ?4)");
    unopened_ = std::make_unique<Statement>(
        db_, "INSERT INTO unopened (path, path_bytes, inside, reason) VALUES (?1, ?2, ?3, ?4)");
    ok_ = archive_->Ready() && entry_->Ready() && file_->Ready() && error_->Ready() && unopened_->Ready();
  }
  ~Database() {
    archive_.reset();
    entry_.reset();
    file_.reset();
    error_.reset();
    unopened_.reset();
    sqlite3_close(db_);
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  bool Ok() const { return ok_; }
  std::string Message() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"; }

  bool Insert(const Row& row) {
    if (!ok_) return false;
    switch (row.type) {
      case RecordType::Archive: ok_ = InsertArchive(row); break;
      case RecordType::Entry: ok_ = InsertEntry(row); break;
      case RecordType::File: ok_ = InsertPlace(*file_, row) && file_->Step(); break;
      case RecordType::Error:
        ok_ = InsertPlace(*error_, row);
        error_->Text(4, row.error);
        ok_ = ok_ && error_->Step();
        break;
      case RecordType::Unopened:
        ok_ = InsertPlace(*unopened_, row);
        unopened_->Text(4, row.error);
        ok_ = ok_ && unopened_->Step();
        break;
    }
    if (ok_ && ++rows_in_batch_ >= kBatchRows) {
      rows_in_batch_ = 0;
      ok_ = Execute("COMMIT; BEGIN");
    }
    return ok_;
  }

  // The indexes, the full-text table and the last commit.
  bool Finish() {
    ok_ = ok_ && Execute(kIndexes) && Execute("COMMIT");
    return ok_;
  }

 private:
  bool Execute(const char* sql) {
    ok_ = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    return ok_;
  }

  static bool InsertPlace(Statement& statement, const Row& row) {
    statement.Text(1, row.path);
    statement.BlobOrNull(2, row.path_bytes);
    statement.TextOrNull(3, row.inside);
    return true;
  }

  bool InsertArchive(const Row& row) {
    Statement& s = *archive_;
    InsertPlace(s, row);
    s.Text(4, KindName(row.facts.kind));
    s.Text(5, row.compressor);
    if (row.facts.min_version == 0) {
      s.Null(6);
    } else {
      s.Integer(6, row.facts.min_version);
    }
    s.Integer(7, row.facts.self_extractor);
    s.Integer(8, row.facts.encrypted);
    s.Integer(9, row.facts.solid);
    s.Integer(10, row.facts.locked);
    s.Integer(11, row.facts.security_envelope);
    s.Text(12, row.note);
    s.Integer(13, row.facts.truncated);
    s.Integer(14, row.facts.entries);
    if (row.facts.entries == 0) {
      s.Null(15);
    } else {
      s.Integer(15, next_entry_id_);
    }
    if (!s.Step()) return false;
    archive_id_ = static_cast<std::uint64_t>(sqlite3_last_insert_rowid(db_));
    return true;
  }

  bool InsertEntry(const Row& row) {
    Statement& s = *entry_;
    s.Integer(1, archive_id_);
    s.Text(2, row.name);
    s.BlobOrNull(3, row.name_bytes);
    s.Integer(4, row.directory);
    s.Integer(5, row.original_size);
    s.Integer(6, row.compressed_size);
    s.Text(7, row.method);
    s.Integer(8, row.crc.value);
    s.Integer(9, row.crc.bits);
    s.TextOrNull(10, row.date);
    s.TextOrNull(11, row.time_kind);
    s.Integer(12, row.deleted);
    s.Text(13, row.security_mark);
    ++next_entry_id_;
    return s.Step();
  }

  sqlite3* db_ = nullptr;
  std::unique_ptr<Statement> archive_, entry_, file_, error_, unopened_;
  std::uint64_t archive_id_ = 0;     // the archive the next entries belong to
  std::uint64_t next_entry_id_ = 1;  // the id the next entry gets
  std::uint64_t rows_in_batch_ = 0;
  bool ok_ = false;
};

class SqliteWriter final : public Consumer {
 public:
  SqliteWriter(Database& database, const RunSettings& settings)
      : database_(database), settings_(settings), progress_(settings.error_fd, settings.progress) {}

  class Sink final : public FileSink {
   public:
    explicit Sink(SqliteWriter& writer) : writer_(writer) {}
    void Reset() override {
      used_ = 0;
      bytes_ = 0;
      diagnostics_.clear();
    }
    std::size_t Take(const Record& record) override {
      if (used_ == rows_.size()) rows_.emplace_back();
      Row& row = rows_[used_++];
      row.type = record.type;
      // Entries take their place from their archive's row.
      if (record.type != RecordType::Entry) PlaceRow(record, row);
      switch (record.type) {
        case RecordType::Archive:
          row.facts = *record.facts;
          Cp437ToUtf8(record.facts->compressor, row.compressor);
          Cp437ToUtf8(record.facts->note, row.note);
          if (record.facts->truncated) Diagnostic(record.path, "archive cut short");
          break;
        case RecordType::Entry: FillEntry(*record.entry, row); break;
        case RecordType::File: break;
        case RecordType::Error:
          row.error = record.error->message;
          Diagnostic(record.path, record.error->message);
          break;
        case RecordType::Unopened: row.error = record.error->message; break;
      }
      bytes_ += RowBytes(row);
      return bytes_;
    }
    bool Deliver(bool complete, const FileSummary&) override {
      for (std::size_t i = 0; i < used_; ++i) {
        if (!writer_.database_.Insert(rows_[i])) break;
      }
      used_ = 0;
      bytes_ = 0;
      if (complete && !diagnostics_.empty()) {
        writer_.progress_.Clear();
        WriteAll(writer_.settings_.error_fd, diagnostics_);
        diagnostics_.clear();
      }
      return writer_.database_.Ok();
    }

   private:
    void Diagnostic(std::string_view path, std::string_view reason) {
      diagnostics_ += kProgramPrefix;
      AppendPathForDisplay(path, diagnostics_);
      diagnostics_ += ": ";
      diagnostics_ += reason;
      diagnostics_ += '\n';
    }

    SqliteWriter& writer_;
    std::vector<Row> rows_;
    std::size_t used_ = 0;
    std::size_t bytes_ = 0;
    std::string diagnostics_;
  };

  std::unique_ptr<FileSink> NewSink() override { return std::make_unique<Sink>(*this); }
  void Progress(const ProgressCounts& counts) override { progress_.Update(counts); }
  void Finish() { progress_.Clear(); }

 private:
  Database& database_;
  const RunSettings& settings_;
  class Progress progress_;
};

void ReportFailure(const RunSettings& settings, std::string_view path, std::string_view reason) {
  std::string message(kProgramPrefix);
  AppendPathForDisplay(path, message);
  message += ": ";
  message += reason;
  message += '\n';
  WriteAll(settings.error_fd, message);
}

// A new empty file beside `target`, named after it.
std::string TemporaryBeside(const std::string& target, int& error) {
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string path = folder + "." + base + ".XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) {
    error = errno;
    return {};
  }
  // mkstemp makes it private; the database gets the mode of a new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  return path;
}

}  // namespace

int RunSqliteCatalog(const std::vector<std::string>& arguments, const Options& options,
                     const RunSettings& settings) {
  int error = 0;
  const std::string temporary = TemporaryBeside(settings.database, error);
  if (temporary.empty()) {
    ReportFailure(settings, settings.database, std::strerror(error));
    return kExitFailure;
  }
  RunSummary summary;
  std::string failure;
  {
    Database database(temporary);
    if (database.Ok()) {
      SqliteWriter writer(database, settings);
      Options run_options = options;
      run_options.progress = settings.progress;
      summary = Run(arguments, run_options, writer);
      writer.Finish();
      database.Finish();
    }
    if (!database.Ok()) failure = database.Message();
  }
  if (failure.empty() && ::rename(temporary.c_str(), settings.database.c_str()) != 0) {
    failure = std::strerror(errno);
  }
  if (!failure.empty()) {
    ::unlink(temporary.c_str());
    ReportFailure(settings, settings.database, failure);
    return kExitFailure;
  }
  return StatusOf(summary);
}

}  // namespace taloris::catalog
