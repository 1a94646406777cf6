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
#include <memory>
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

// What the walk of the trees found, against what the database knows:
// the files that are new or changed, every file met, and the problems of
// the walk itself (a folder that cannot be read, a tree that is not there).
struct WalkedTrees {
  std::vector<std::string> changed_paths;  // as walked, to catalogue
  std::vector<Source> changed;             // as the database keeps them
  std::unordered_set<std::string> seen;
  struct Problem {
    std::string path;  // as the database keeps it
    std::string reason;
    bool missing_argument = false;
  };
  std::vector<Problem> problems;
};

// The tree a walked path belongs to: the argument it starts with.
std::string TreeOf(std::string_view path, const RunSettings& settings, const std::vector<std::string>& arguments) {
  if (!settings.tree_name.empty()) return settings.tree_name;
  for (const std::string& tree : arguments) {
    if (path.starts_with(tree)) return tree;
  }
  return std::string(path);
}

WalkedTrees WalkTrees(const std::vector<std::string>& arguments, const Options& options,
                      const RunSettings& settings, const std::unordered_map<std::string, Stamp>& known) {
  WalkedTrees walked;
  const auto file = [&](const std::string& path) {
    Source source{StoredPath(path, settings), TreeOf(path, settings, arguments), {}};
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
      source.stamp = {static_cast<std::int64_t>(status.st_size),
                      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
                      static_cast<std::int64_t>(status.st_ino)};
    }
    walked.seen.insert(source.path);
    const auto old = known.find(source.path);
    if (old != known.end() && old->second == source.stamp) return;
    walked.changed_paths.push_back(path);
    walked.changed.push_back(std::move(source));
  };
  const auto missing = [&](const std::string& path, const OpenError& error, bool argument) {
    walked.problems.push_back({StoredPath(path, settings), error.message, argument && error.reason == Reason::NotFound});
  };
  WalkPaths(arguments, options.recurse, file, missing);
  return walked;
}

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
  sqlite3* Handle() const { return db_; }

  bool Execute(const std::string& sql) {
    if (ok_ && sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail();
    return ok_;
  }
  // `sql` prepared; null, with the failure kept, when it cannot be.
  std::unique_ptr<Statement> Prepare(const std::string& sql) {
    if (!ok_) return nullptr;
    auto statement = std::make_unique<Statement>(db_, sql.c_str());
    if (statement->Ready()) return statement;
    Fail();
    return nullptr;
  }
  // Runs `statement` once; false, with the failure kept, when it fails.
  bool Run(Statement& statement) { return statement.Step() || Fail(); }
  // Runs `sql` with `text` bound to each ?1 it holds.
  bool ExecuteWith(const char* sql, std::string_view text) {
    const std::unique_ptr<Statement> statement = Prepare(sql);
    if (!statement) return false;
    statement->Text(1, text);
    return Run(*statement);
  }
  // The integer in the first column of `sql`'s first row.
  std::int64_t Number(const std::string& sql) {
    const std::unique_ptr<Statement> statement = Prepare(sql);
    return statement && statement->NextRow() ? statement->ColumnInteger(0) : 0;
  }
  // The names of the columns of `table` in the schema `schema`.
  std::vector<std::string> Columns(const std::string& schema, const std::string& table) {
    std::vector<std::string> columns;
    const std::unique_ptr<Statement> statement = Prepare("PRAGMA " + schema + ".table_info(" + table + ")");
    while (statement && statement->NextRow()) columns.push_back(statement->ColumnText(1));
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

bool HasTable(Database& db, std::string_view schema, std::string_view table) {
  return db.Number("SELECT count(*) FROM " + std::string(schema) + ".sqlite_master WHERE type = 'table' AND name = '" +
                   std::string(table) + "'") > 0;
}

// What the database knows of the files it catalogued (none before its
// first update, which makes the table).
std::unordered_map<std::string, Stamp> KnownFiles(Database& db) {
  std::unordered_map<std::string, Stamp> known;
  if (!HasTable(db, "main", "sources")) return known;
  const std::unique_ptr<Statement> statement = db.Prepare("SELECT path, size, mtime_ns, inode FROM sources");
  while (statement && statement->NextRow()) {
    known[statement->ColumnText(0)] = {statement->ColumnInteger(1), statement->ColumnInteger(2),
                                       statement->ColumnInteger(3)};
  }
  return known;
}

// The files the database knows in the trees of this run that the walk did
// not meet: gone.
std::vector<std::string> GoneFiles(Database& db, const std::vector<std::string>& trees, const WalkedTrees& walked) {
  std::vector<std::string> gone;
  if (!HasTable(db, "main", "sources")) return gone;
  const std::unique_ptr<Statement> statement = db.Prepare("SELECT path FROM sources WHERE tree = ?1");
  for (const std::string& tree : trees) {
    if (!statement) break;
    statement->Text(1, tree);
    while (statement->NextRow()) {
      std::string path = statement->ColumnText(0);
      if (walked.seen.count(path) == 0) gone.push_back(std::move(path));
    }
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

// The walk's problems, as error records of their own.
void AddWalkProblems(Database& db, const std::vector<WalkedTrees::Problem>& problems) {
  if (problems.empty()) return;
  const std::unique_ptr<Statement> statement =
      db.Prepare("INSERT INTO errors (path, path_bytes, error) VALUES (?1, ?2, ?3)");
  std::string text;
  for (const WalkedTrees::Problem& problem : problems) {
    if (!statement) return;
    text.clear();
    AppendPathAsUtf8(problem.path, text);
    statement->Text(1, text);
    statement->BlobOrNull(2, text != problem.path ? std::string_view(problem.path) : std::string_view());
    statement->Text(3, problem.reason);
    if (!db.Run(*statement)) return;
  }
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
  const std::unique_ptr<Statement> statement =
      db.Prepare("INSERT OR REPLACE INTO sources (path, tree, size, mtime_ns, inode) VALUES (?1, ?2, ?3, ?4, ?5)");
  for (const Source& source : changed) {
    if (!statement) return;
    statement->Text(1, source.path);
    statement->Text(2, source.tree);
    statement->Signed(3, source.stamp.size);
    statement->Signed(4, source.stamp.mtime_ns);
    statement->Signed(5, source.stamp.inode);
    if (!db.Run(*statement)) return;
  }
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
  // First the walk alone: a tree that has not changed costs no more.
  const WalkedTrees walked = WalkTrees(arguments, options, settings, known);
  std::vector<std::string> gone;
  if (!fresh) {
    Database db(settings.file);
    gone = GoneFiles(db, trees, walked);
  }
  RunSummary summary;
  for (const WalkedTrees::Problem& problem : walked.problems) {
    ReportProblem(settings, problem.path, problem.reason);
    ++summary.failed;
    if (problem.missing_argument) ++summary.missing_arguments;
  }
  if (!fresh && walked.changed.empty() && gone.empty() && walked.problems.empty()) return StatusOf(summary);

  // The new and changed files, catalogued into a database of their own.
  DatabaseTemporaries files;
  if (!MakeTemporaries(settings, files)) return kExitFailure;
  const std::unique_ptr<TemporaryFile>& delta = files.database;
  const std::unique_ptr<TemporaryFile>& names = files.names;
  int error = 0;
  Options run_options = options;
  run_options.recurse = false;
  RunSummary run;
  std::string failure = WriteDatabase(delta->Path(), names->Path(), walked.changed_paths, run_options, settings, run);
  names->Remove();
  if (failure.empty()) {
    Database db(fresh ? delta->Path() : settings.file);
    if (!fresh) db.ExecuteWith("ATTACH DATABASE ?1 AS delta", delta->Path());
    db.Execute("BEGIN IMMEDIATE");
    db.Execute(kSourcesTable);
    if (!fresh) {
      Offsets offsets = IdOffsets(db);
      for (const Source& source : walked.changed) RemoveRecordsOf(db, source.path);
      for (const std::string& path : gone) RemoveRecordsOf(db, path);
      for (const std::string& tree : trees) RemoveWalkProblems(db, tree);
      CopyRecords(db, offsets);
    }
    AddWalkProblems(db, walked.problems);
    RecordSources(db, walked.changed, gone);
    db.Execute("COMMIT");
    failure = db.Ok() ? std::string() : db.Message();
    if (!failure.empty()) db.RollBack();
    // A first update: the new database is the whole of it.
    if (fresh && failure.empty() && (error = delta->RenameTo(settings.file)) != 0) failure = std::strerror(error);
  }
  delta->Remove();
  if (!failure.empty()) {
    ReportFailure(settings, settings.file, 0, failure);
    return kExitFailure;
  }
  run.failed += summary.failed;
  run.missing_arguments += summary.missing_arguments;
  ReportTests(run, options, settings.error_fd);
  return StatusOf(run);
}

}  // namespace taloris::catalog
