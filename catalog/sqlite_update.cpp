// SPDX-License-Identifier: BSD-2-Clause
// A collection catalogued over time: --update adds trees to a database
// made before, and catalogues again only the files whose size, time or
// inode changed since. The files to catalogue again are written into a
// database of their own, as a whole run writes one; then, in one
// transaction on the database itself, the records of the changed and
// vanished files go, the new ones come in with their ids moved past the
// database's, and the table of the files seen (`sources`) follows. A run
// that ends before the commit leaves the database as it was.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "catalog/sqlite.hpp"
#include "catalog/temporaries.hpp"
#include "catalog/write.hpp"

namespace taloris::catalog {
namespace {

constexpr const char* kSourcesTable =
    "CREATE TABLE IF NOT EXISTS sources (path TEXT PRIMARY KEY, tree TEXT NOT NULL, size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL, inode INTEGER NOT NULL)";

// What a file on disk was when it was last catalogued.
struct Stamp {
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t inode = 0;
  bool operator==(const Stamp&) const = default;
};

struct Source {
  std::string path;  // as the database keeps it
  std::string tree;
  Stamp stamp;
};

// The walk's files against the database's: only the new and the changed
// are catalogued; every file met is noted, so that the others of the
// trees are known to be gone.
class ChangedFiles final : public FileFilter {
 public:
  ChangedFiles(std::unordered_map<std::string, Stamp> known, const RunSettings& settings,
               const std::vector<std::string>& trees)
      : known_(std::move(known)), settings_(settings), trees_(trees) {}

  bool Wanted(const std::string& path) const override {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return true;  // its error is the catalogue's to give
    Source source{StoredPath(path, settings_), TreeOf(path), {}};
    source.stamp = {static_cast<std::int64_t>(status.st_size),
                    static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
                    static_cast<std::int64_t>(status.st_ino)};
    std::lock_guard lock(mutex_);
    const auto known = known_.find(source.path);
    const bool same = known != known_.end() && known->second == source.stamp;
    seen_.insert(source.path);
    if (!same) changed_.push_back(std::move(source));
    return !same;
  }

  // After the run.
  const std::vector<Source>& Changed() const { return changed_; }
  bool Seen(const std::string& path) const { return seen_.count(path) != 0; }

 private:
  // The tree a walked path belongs to: the argument it starts with.
  std::string TreeOf(std::string_view path) const {
    if (!settings_.tree_name.empty()) return settings_.tree_name;
    for (const std::string& tree : trees_) {
      if (path.starts_with(tree)) return tree;
    }
    return std::string(path);
  }

  std::unordered_map<std::string, Stamp> known_;
  const RunSettings& settings_;
  const std::vector<std::string>& trees_;
  mutable std::mutex mutex_;
  mutable std::unordered_set<std::string> seen_;
  mutable std::vector<Source> changed_;
};

class Database {
 public:
  explicit Database(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) Fail();
    if (ok_) sqlite3_busy_timeout(db_, 5000);
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  bool Ok() const { return ok_; }
  const std::string& Message() const { return message_; }
  // After a failure: the transaction undone.
  void RollBack() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }
  bool Fail(const char* message) {
    if (ok_) message_ = message;
    ok_ = false;
    return false;
  }
  sqlite3* Handle() const { return db_; }

  bool Execute(const std::string& sql) {
    if (ok_ && sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail();
    return ok_;
  }
  // Runs `sql` with `text` bound to each ?1 it holds.
  bool ExecuteWith(const char* sql, std::string_view text) {
    if (!ok_) return false;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) return Fail();
    sqlite3_bind_text(statement, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    const int status = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (status != SQLITE_DONE && status != SQLITE_ROW) Fail();
    return ok_;
  }
  // The integers of the first column of `sql`'s rows.
  std::int64_t Number(const std::string& sql) {
    std::int64_t value = 0;
    sqlite3_stmt* statement = nullptr;
    if (!ok_ || sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      Fail();
      return 0;
    }
    if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
  }
  // The names of the columns of `table` in the schema `schema`.
  std::vector<std::string> Columns(const std::string& schema, const std::string& table) {
    std::vector<std::string> columns;
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "PRAGMA " + schema + ".table_info(" + table + ")";
    if (!ok_ || sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return columns;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
    }
    sqlite3_finalize(statement);
    return columns;
  }

 private:
  bool Fail() {
    if (ok_) message_ = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    ok_ = false;
    return false;
  }
  sqlite3* db_ = nullptr;
  bool ok_ = true;
  std::string message_;
};

std::unordered_map<std::string, Stamp> KnownFiles(Database& db) {
  std::unordered_map<std::string, Stamp> known;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db.Handle(), "SELECT path, size, mtime_ns, inode FROM sources", -1, &statement, nullptr) !=
      SQLITE_OK) {
    return known;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    known[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] = {
        sqlite3_column_int64(statement, 1), sqlite3_column_int64(statement, 2), sqlite3_column_int64(statement, 3)};
  }
  sqlite3_finalize(statement);
  return known;
}

// The files the database knows in the trees of this run that the walk did
// not meet: gone.
std::vector<std::string> GoneFiles(Database& db, const std::vector<std::string>& trees, const ChangedFiles& walked) {
  std::vector<std::string> gone;
  for (const std::string& tree : trees) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.Handle(), "SELECT path FROM sources WHERE tree = ?1", -1, &statement, nullptr) !=
        SQLITE_OK) {
      continue;
    }
    sqlite3_bind_text(statement, 1, tree.data(), static_cast<int>(tree.size()), SQLITE_STATIC);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string path(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
      if (!walked.Seen(path)) gone.push_back(std::move(path));
    }
    sqlite3_finalize(statement);
  }
  return gone;
}

// The record tables, and the columns of each that hold another's id.
struct IdColumn {
  std::string_view column;
  std::string_view table;  // whose id it holds
};
struct RecordTable {
  std::string_view name;
  std::vector<IdColumn> references;
};
const std::vector<RecordTable>& RecordTables() {
  static const std::vector<RecordTable> tables = {
      {"volume", {}},
      {"archives", {{"first_entry", "entries"}, {"volume_id", "volume"}}},
      {"entries", {{"archive_id", "archives"}}},
      {"files", {{"volume_id", "volume"}}},
      {"errors", {{"volume_id", "volume"}}},
      {"unopened", {{"volume_id", "volume"}}},
  };
  return tables;
}

bool HasTable(Database& db, std::string_view schema, std::string_view table) {
  return db.Number("SELECT count(*) FROM " + std::string(schema) + ".sqlite_master WHERE type = 'table' AND name = '" +
                   std::string(table) + "'") > 0;
}

// Removes every record of the file `path`: its entries (from the
// full-text index too), archives, files, problems and volumes.
void RemoveRecordsOf(Database& db, const std::string& path) {
  db.ExecuteWith(
      "INSERT INTO entry_names (entry_names, rowid, name) SELECT 'delete', id, name FROM entries"
      " WHERE archive_id IN (SELECT id FROM archives WHERE path = ?1)",
      path);
  db.ExecuteWith("DELETE FROM entries WHERE archive_id IN (SELECT id FROM archives WHERE path = ?1)", path);
  for (const RecordTable& table : RecordTables()) {
    if (table.name == "entries" || !HasTable(db, "main", table.name)) continue;
    db.ExecuteWith(("DELETE FROM " + std::string(table.name) + " WHERE path = ?1").c_str(), path);
  }
}

// The problems of a tree's walk that belong to no file (a folder that
// cannot be read, a tree that is not there): the walk gives them again.
void RemoveWalkProblems(Database& db, const std::string& tree) {
  db.ExecuteWith(
      "DELETE FROM errors WHERE (path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/')"
      " AND path NOT IN (SELECT path FROM sources)",
      tree);
}

using Offsets = std::unordered_map<std::string, std::int64_t>;

// Where the new records' ids begin in each table: past every id the table
// has held, so that an id never names two records (`id_marks` keeps the
// highest of those removed).
Offsets IdOffsets(Database& db) {
  db.Execute("CREATE TABLE IF NOT EXISTS id_marks (name TEXT PRIMARY KEY, last INTEGER NOT NULL)");
  Offsets offsets;
  for (const RecordTable& table : RecordTables()) {
    const std::string name(table.name);
    if (!HasTable(db, "main", name)) continue;
    offsets[name] = db.Number("SELECT max(coalesce((SELECT max(id) FROM main." + name +
                              "), 0), coalesce((SELECT last FROM id_marks WHERE name = '" + name + "'), 0))");
  }
  return offsets;
}

// The new records, from the database `delta` attached as such, their ids
// moved by `offsets`.
void CopyRecords(Database& db, Offsets& offsets) {
  for (const RecordTable& table : RecordTables()) {
    const std::string name(table.name);
    if (!HasTable(db, "main", name) || !HasTable(db, "delta", name)) continue;
    std::string columns;
    std::string values;
    for (const std::string& column : db.Columns("delta", name)) {
      std::string value = column;
      if (column == "id") value = "id + " + std::to_string(offsets[name]);
      for (const IdColumn& reference : table.references) {
        if (column == reference.column) value = column + " + " + std::to_string(offsets[std::string(reference.table)]);
      }
      columns += (columns.empty() ? "" : ", ") + column;
      values += (values.empty() ? "" : ", ") + value;
    }
    db.Execute("INSERT INTO main." + name + " (" + columns + ") SELECT " + values + " FROM delta." + name +
               " ORDER BY id");
  }
  db.Execute("INSERT INTO entry_names (rowid, name) SELECT id, name FROM main.entries WHERE id > " +
             std::to_string(offsets["entries"]));
  for (const auto& [name, offset] : offsets) {
    db.Execute("INSERT OR REPLACE INTO id_marks (name, last) VALUES ('" + name +
               "', max(coalesce((SELECT max(id) FROM main." + name + "), 0), " + std::to_string(offset) + "))");
  }
}

void RecordSources(Database& db, const std::vector<Source>& changed, const std::vector<std::string>& gone) {
  db.Execute(kSourcesTable);
  for (const std::string& path : gone) db.ExecuteWith("DELETE FROM sources WHERE path = ?1", path);
  sqlite3_stmt* statement = nullptr;
  if (!db.Ok() || sqlite3_prepare_v2(db.Handle(),
                                     "INSERT OR REPLACE INTO sources (path, tree, size, mtime_ns, inode)"
                                     " VALUES (?1, ?2, ?3, ?4, ?5)",
                                     -1, &statement, nullptr) != SQLITE_OK) {
    db.Fail(sqlite3_errmsg(db.Handle()));
    return;
  }
  for (const Source& source : changed) {
    sqlite3_bind_text(statement, 1, source.path.data(), static_cast<int>(source.path.size()), SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, source.tree.data(), static_cast<int>(source.tree.size()), SQLITE_STATIC);
    sqlite3_bind_int64(statement, 3, source.stamp.size);
    sqlite3_bind_int64(statement, 4, source.stamp.mtime_ns);
    sqlite3_bind_int64(statement, 5, source.stamp.inode);
    const int status = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (status != SQLITE_DONE) {
      db.Fail(sqlite3_errmsg(db.Handle()));
      break;
    }
  }
  sqlite3_finalize(statement);
}

// The trees of the run, as the database names them.
std::vector<std::string> TreesOf(const std::vector<std::string>& arguments, const RunSettings& settings) {
  if (!settings.tree_name.empty()) return {settings.tree_name};
  return arguments;
}

bool Exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

int RunSqliteUpdate(const std::vector<std::string>& arguments, const Options& options, const RunSettings& settings) {
  const bool fresh = !Exists(settings.file);
  std::unordered_map<std::string, Stamp> known;
  if (!fresh) {
    Database db(settings.file);
    if (!db.Ok()) {
      ReportFailure(settings, settings.file, 0, db.Message());
      return kExitFailure;
    }
    known = KnownFiles(db);
  }
  const std::vector<std::string> trees = TreesOf(arguments, settings);
  ChangedFiles walked(std::move(known), settings, arguments);

  // The files to catalogue again, into a database of their own.
  int error = 0;
  const std::unique_ptr<TemporaryFile> delta = TemporaryFile::Beside(settings.file, error);
  const std::unique_ptr<TemporaryFile> names = delta ? TemporaryFile::Beside(settings.file, error) : nullptr;
  if (!names) {
    if (delta) delta->Remove();
    ReportFailure(settings, settings.file, error, std::strerror(error));
    return kExitFailure;
  }
  Options run_options = options;
  run_options.filter = &walked;
  RunSummary summary;
  std::string failure = WriteDatabase(delta->Path(), names->Path(), arguments, run_options, settings, summary);
  names->Remove();
  if (failure.empty()) {
    if (fresh) {
      // A first update: the new database is the whole of it.
      Database db(delta->Path());
      db.Execute("BEGIN");
      RecordSources(db, walked.Changed(), {});
      db.Execute("COMMIT");
      failure = db.Ok() ? std::string() : db.Message();
      if (failure.empty() && (error = delta->RenameTo(settings.file)) != 0) failure = std::strerror(error);
    } else {
      Database db(settings.file);
      const std::vector<std::string> gone = GoneFiles(db, trees, walked);
      db.ExecuteWith("ATTACH DATABASE ?1 AS delta", delta->Path());
      db.Execute("BEGIN IMMEDIATE");
      db.Execute(kSourcesTable);
      Offsets offsets = IdOffsets(db);
      for (const Source& source : walked.Changed()) RemoveRecordsOf(db, source.path);
      for (const std::string& path : gone) RemoveRecordsOf(db, path);
      for (const std::string& tree : trees) RemoveWalkProblems(db, tree);
      CopyRecords(db, offsets);
      RecordSources(db, walked.Changed(), gone);
      db.Execute("COMMIT");
      failure = db.Ok() ? std::string() : db.Message();
      if (!failure.empty()) db.RollBack();
    }
  }
  delta->Remove();
  if (!failure.empty()) {
    ReportFailure(settings, settings.file, 0, failure);
    return kExitFailure;
  }
  ReportTests(summary, options, settings.error_fd);
  return StatusOf(summary);
}

}  // namespace taloris::catalog
