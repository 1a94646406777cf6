// SPDX-License-Identifier: BSD-2-Clause
// The catalogue as an SQLite database: typed tables filled in catalogue
// order, one transaction per batch of rows, the indexes made once at the
// end. The full-text index over the entry names is built at the same time
// in a second database on a second thread, and its tables copied in at the
// end. Both are written to temporary files beside the target; the
// database is renamed over the target when complete, so a failed run
// leaves nothing half-written (and a run that a signal ends, nothing at
// all: catalog/temporaries.hpp).
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "catalog/bounded_queue.hpp"
#include "catalog/output.hpp"
#include "catalog/sqlite.hpp"
#include "catalog/temporaries.hpp"
#include "catalog/write.hpp"

namespace taloris::catalog {
namespace {

// The tables; the schema is documented in taloris-catalog(1).
constexpr const char* kSchema = R"sql(
CREATE TABLE volume (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL,
  path_bytes BLOB,
  inside TEXT,
  kind TEXT NOT NULL,
  label TEXT NOT NULL,
  created TEXT,
  size INTEGER NOT NULL,
  joliet INTEGER NOT NULL,
  rock_ridge INTEGER NOT NULL,
  raw_sectors INTEGER NOT NULL,
  partition INTEGER
);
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
  first_entry INTEGER,
  comment TEXT,
  comment_bytes BLOB,
  host_os TEXT,
  size INTEGER,
  mtime TEXT,
  sha256 TEXT,
  md5 TEXT,
  sha1 TEXT,
  volume_id INTEGER REFERENCES volume(id),
  volume_set TEXT,
  volume_index INTEGER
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
  security_mark TEXT NOT NULL,
  comment TEXT,
  comment_bytes BLOB,
  host_os TEXT,
  attributes INTEGER,
  unix_mode INTEGER,
  encrypted INTEGER NOT NULL,
  utc_time TEXT,
  data TEXT,
  crc32 TEXT,
  sha256 TEXT,
  md5 TEXT,
  sha1 TEXT,
  normalized_name TEXT NOT NULL,
  continues INTEGER NOT NULL,
  continued INTEGER NOT NULL
);
CREATE TABLE files (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL,
  path_bytes BLOB,
  inside TEXT,
  size INTEGER,
  mtime TEXT,
  sha256 TEXT,
  md5 TEXT,
  sha1 TEXT,
  volume_id INTEGER REFERENCES volume(id)
);
CREATE TABLE errors (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL,
  path_bytes BLOB,
  inside TEXT,
  error TEXT NOT NULL,
  volume_id INTEGER REFERENCES volume(id)
);
CREATE TABLE unopened (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL,
  path_bytes BLOB,
  inside TEXT,
  reason TEXT NOT NULL,
  volume_id INTEGER REFERENCES volume(id)
);
)sql";

// Ready queries over the tables (taloris-catalog(1) shows them).
// duplicates: each entry whose file is also elsewhere: the same SHA-256
// where it was hashed, else the same size and CRC-32 (of the decoded data
// where it was decoded, else the stored one of a 32-bit checksum); folders
// and empty files are no copies. damaged: the errors, the archives cut
// short, and the entries whose tested data is damaged (encrypted or not
// decoded data is no damage). per_volume: for each volume (NULL: the files
// on disk) and kind, its archives, their entries and those entries' bytes.
constexpr const char* kViews = R"sql(
CREATE VIEW duplicates AS
SELECT key, copies, entry_id, archive_id, path, inside, name, original_size FROM (
  SELECT key, count(*) OVER (PARTITION BY key) AS copies, entry_id, archive_id, path, inside, name, original_size
  FROM (
    SELECT CASE
             WHEN e.sha256 IS NOT NULL THEN 'sha256:' || e.sha256
             WHEN e.crc32 IS NOT NULL THEN 'crc32:' || e.original_size || ':' || e.crc32
             WHEN e.crc_bits = 32 THEN 'crc32:' || e.original_size || ':' || printf('%08X', e.crc)
           END AS key,
           e.id AS entry_id, e.archive_id, a.path, a.inside, e.name, e.original_size
    FROM entries e JOIN archives a ON a.id = e.archive_id
    WHERE e.directory = 0 AND e.original_size > 0)
  WHERE key IS NOT NULL)
WHERE copies > 1;
CREATE VIEW damaged AS
SELECT 'error' AS what, path, inside, NULL AS archive_id, NULL AS entry_id, NULL AS name, error AS reason
  FROM errors
UNION ALL
SELECT 'archive', path, inside, id, NULL, NULL, 'archive cut short' FROM archives WHERE truncated
UNION ALL
SELECT 'entry', a.path, a.inside, a.id, e.id, e.name, e.data
  FROM entries e JOIN archives a ON a.id = e.archive_id
  WHERE e.data IS NOT NULL AND e.data NOT IN ('ok', 'encrypted', 'not decoded');
CREATE VIEW per_volume AS
SELECT a.volume_id, v.path, v.inside, v.kind AS volume_kind, v.label, v.partition, a.kind,
       count(*) AS archives, sum(a.entries) AS entries, sum(coalesce(b.bytes, 0)) AS bytes
FROM archives a
LEFT JOIN volume v ON v.id = a.volume_id
LEFT JOIN (SELECT archive_id, sum(original_size) AS bytes FROM entries GROUP BY archive_id) b
  ON b.archive_id = a.id
GROUP BY a.volume_id, a.kind;
)sql";

// Made after the rows are in: one sort per index instead of a tree kept
// sorted through a million inserts. Entries need no index on archive_id:
// they are numbered in catalogue order, so an archive's entries are the
// ids from its first_entry on, `entries` of them.
constexpr const char* kIndexes = R"sql(
CREATE INDEX entries_name ON entries(name);
CREATE INDEX entries_normalized_name ON entries(normalized_name);
CREATE INDEX entries_crc ON entries(crc);
CREATE INDEX entries_size ON entries(original_size);
CREATE INDEX entries_sha256 ON entries(sha256);
CREATE INDEX entries_crc32 ON entries(crc32);
CREATE INDEX archives_sha256 ON archives(sha256);
CREATE INDEX files_sha256 ON files(sha256);
)sql";

// The full-text index over the entry names. It reads its text from
// entries (external content): the database holds the names once. It keeps
// no table of each name's count of words (columnsize=0), a million rows
// more to write: a ranking by bm25() counts them from the names instead.
constexpr const char* kNamesTable =
    "CREATE VIRTUAL TABLE entry_names USING fts5(name, content='entries', content_rowid='id', columnsize=0)";
// The tables FTS5 keeps entry_names in; copying them all copies the index.
constexpr const char* kNamesShadows[] = {"entry_names_data", "entry_names_idx", "entry_names_config"};

// A fresh file written by this process alone: no journal, no syncs until
// the end, one lock; pages freed by the full-text merges are not zeroed.
constexpr const char* kPragmas =
    "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE;"
    "PRAGMA temp_store=MEMORY; PRAGMA cache_size=-131072; PRAGMA secure_delete=OFF;";

// Rows between two commits.
constexpr std::uint64_t kBatchRows = 100000;

// Batches handed over but not yet written to the tables: the run's threads
// wait beyond this (about 64 KiB of rows each).
constexpr std::size_t kMostBatchesInFlight = 256;

// Names written to the tables but not yet to the full-text index: the
// tables wait beyond this.
constexpr std::size_t kMostNameBytes = std::size_t{64} << 20;

constexpr std::string_view kProgramPrefix = "taloris-catalog: ";
constexpr std::string_view kStoppedReason = "stopped";

// Lines for standard error, or for the caller that takes them.
void Diagnose(const RunSettings& settings, std::string_view lines) {
  if (settings.diagnostics) {
    settings.diagnostics(lines);
  } else {
    WriteAll(settings.error_fd, lines);
  }
}

// One record as the database keeps it, copied out of the record's views on
// the worker thread; the sink reuses these from file to file.
struct Row {
  RecordType type = RecordType::File;
  std::string path;
  std::string path_bytes;  // empty: the path's text is its bytes
  std::string inside;      // JSON array; empty for a file on disk
  // Archive rows.
  ArchiveFacts facts;
  std::string volume_set;  // as UTF-8; empty: none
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
  std::string comment;        // empty: none
  std::string comment_bytes;  // empty: the comment's text is its bytes
  std::string_view host_os;   // a static text; empty: none
  std::optional<std::uint32_t> attributes;
  std::optional<std::uint32_t> unix_mode;
  bool encrypted = false;
  std::string utc_time;  // empty: none
  bool continues = false;
  bool continued = false;
  // Error and Unopened rows: the reason.
  std::string error;
  // Archive, Entry and File rows: what --test and --hash found; a file
  // inside an image: the image's size and time where nothing measured them.
  ContentTexts content;
  // Entry rows: the name with '/' alone between folders, where it differs.
  std::string normalized_name;
  bool normalized_differs = false;
  // Volume rows (their creation date in mtime).
  Volume volume;
  std::string mtime;  // empty: none
  // The volume the record lies in, counted within its file (0: none).
  std::uint32_t volume_number = 0;
};

void PlaceRow(const std::string& path, const Record& record, Row& row) {
  row.path.clear();
  AppendPathAsUtf8(path, row.path);
  row.path_bytes.clear();
  if (row.path != path) row.path_bytes = path;
  row.inside.clear();
  if (!record.inside.empty()) AppendJsonInside(record.inside, row.inside);
}

// A comment's text, and its bytes when the text is not the bytes.
void FillComment(std::string_view stored, std::string_view text, Row& row) {
  row.comment.assign(text);
  row.comment_bytes.clear();
  if (stored != text) row.comment_bytes.assign(stored);
}

void FillEntry(const Entry& entry, Row& row) {
  // The name in the lister's name encoding (--names), as the other formats
  // write it.
  row.name.assign(entry.name_text);
  row.name_bytes.clear();
  if (row.name != entry.name) row.name_bytes = entry.name;
  // Either the name itself or a part of it, or made in normalized_name.
  const std::string_view normalized = NormalizedName(row.name, row.normalized_name);
  row.normalized_differs = normalized.data() != row.name.data() || normalized.size() != row.name.size();
  if (row.normalized_differs && normalized.data() != row.normalized_name.data()) row.normalized_name.assign(normalized);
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
  FillComment(entry.comment, entry.comment_text, row);
  row.host_os = entry.host_os;
  row.attributes = entry.attributes;
  row.unix_mode = entry.unix_mode;
  row.encrypted = entry.encrypted;
  row.utc_time.clear();
  if (entry.utc_time) AppendUtcTime(*entry.utc_time, row.utc_time);
  row.continues = entry.continues;
  row.continued = entry.continued;
}

// The bytes a row holds, roughly: what the sink reports to the run.
std::size_t RowBytes(const Row& row) {
  if (row.type == RecordType::Entry) {
    return sizeof(Row) + row.name.size() + row.method.size() + row.comment.size() + row.comment_bytes.size();
  }
  return sizeof(Row) + row.path.size() + row.inside.size();
}

// The rows of one delivery, reused from delivery to delivery: its strings
// keep their room.
struct Batch {
  std::vector<Row> rows;
  std::size_t used = 0;
};

std::size_t OneBatch(Batch* const&) { return 1; }

// Hands the run's batches, in catalogue order, to the thread that writes
// the tables; the batches come back when written. The run waits while too
// many are in flight, so memory stays flat.
class Relay : public BoundedQueue<Batch*, OneBatch, kMostBatchesInFlight> {
 public:
  // An empty batch for a sink to fill.
  Batch* Take() {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    if (free_.empty()) {
      all_.push_back(std::make_unique<Batch>());
      free_.push_back(all_.back().get());
    }
    Batch* batch = free_.back();
    free_.pop_back();
    batch->used = 0;
    return batch;
  }
  // A batch back, unused or written.
  void Give(Batch* batch) {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    free_.push_back(batch);
  }
  // In catalogue order; waits while the writer is behind. False once
  // stopped (the batch is kept).
  bool Push(Batch* batch) {
    if (BoundedQueue::Push(std::move(batch))) return true;
    Give(batch);
    return false;
  }
  // The next batch; null at the end or once stopped.
  Batch* Next() {
    Batch* batch = nullptr;
    return Pop(batch) ? batch : nullptr;
  }

 private:
  std::mutex pool_mutex_;  // of the batches, apart from the queue
  std::vector<std::unique_ptr<Batch>> all_;
  std::vector<Batch*> free_;
};

// The names of written entries, in their order, as compact text: what the
// full-text index needs of them, so that it may fall far behind the tables
// (while they sort their indexes) at a few bytes an entry.
struct NameBatch {
  std::string text;                  // the names one after another
  std::vector<std::uint32_t> ends;   // where each ends in text
};

std::size_t NameBatchBytes(const NameBatch& batch) {
  return sizeof batch + batch.text.size() + batch.ends.size() * sizeof(std::uint32_t);
}

// From the tables' thread to the names' thread, at most kMostNameBytes.
using NameQueue = BoundedQueue<NameBatch, NameBatchBytes, kMostNameBytes>;

// One connection to a new database file of this run's, in one transaction
// from the first statement to Commit.
class Connection {
 public:
  explicit Connection(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      return;
    }
    ok_ = true;
    Execute(kPragmas);
  }
  ~Connection() { sqlite3_close(db_); }  // after the owner's statements are finalized
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Ok() const { return ok_; }
  std::string Message() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"; }
  sqlite3* Handle() const { return db_; }

  // Runs `sql` unless an earlier step failed; false when it fails.
  bool Execute(const char* sql) {
    return Check(ok_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK);
  }
  // Keeps `done`, a step's outcome: the first failure stays.
  bool Check(bool done) { return ok_ = ok_ && done; }

 private:
  sqlite3* db_ = nullptr;
  bool ok_ = false;
};

// A run of entry rows of one archive as a table SQLite reads, so that one
// INSERT ... SELECT writes them all: a statement's setup, bindings and
// reset once a run instead of once an entry. An eponymous virtual table
// of the connection's own: it is in no schema.
class EntryFeed {
 public:
  static constexpr const char* kName = "taloris_entry_feed";
  // In the order of the entries table's columns after id.
  static constexpr const char* kColumns =
      "CREATE TABLE x(archive_id, name, name_bytes, directory, original_size, compressed_size, method, crc,"
      " crc_bits, date, time_kind, deleted, security_mark, comment, comment_bytes, host_os, attributes,"
      " unix_mode, encrypted, utc_time, data, crc32, sha256, md5, sha1, normalized_name, continues, continued)";

  bool Register(sqlite3* db) { return sqlite3_create_module(db, kName, &kModule, this) == SQLITE_OK; }
  // The rows the next read of the table gives.
  void Show(const Row* rows, std::size_t count, std::uint64_t archive_id) {
    rows_ = rows;
    count_ = count;
    archive_id_ = archive_id;
  }

 private:
  struct Table {
    sqlite3_vtab base;
    EntryFeed* feed;
  };
  struct Cursor {
    sqlite3_vtab_cursor base;
    EntryFeed* feed;
    std::size_t at;
  };

  static int Connect(sqlite3* db, void* feed, int, const char* const*, sqlite3_vtab** table, char**) {
    const int status = sqlite3_declare_vtab(db, kColumns);
    if (status != SQLITE_OK) return status;
    Table* made = new Table{};
    made->feed = static_cast<EntryFeed*>(feed);
    *table = &made->base;
    return SQLITE_OK;
  }
  static int Disconnect(sqlite3_vtab* table) {
    delete reinterpret_cast<Table*>(table);
    return SQLITE_OK;
  }
  static int BestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
    info->estimatedCost = 1;
    return SQLITE_OK;
  }
  static int Open(sqlite3_vtab* table, sqlite3_vtab_cursor** cursor) {
    Cursor* made = new Cursor{};
    made->feed = reinterpret_cast<Table*>(table)->feed;
    *cursor = &made->base;
    return SQLITE_OK;
  }
  static int Close(sqlite3_vtab_cursor* cursor) {
    delete reinterpret_cast<Cursor*>(cursor);
    return SQLITE_OK;
  }
  static int Filter(sqlite3_vtab_cursor* cursor, int, const char*, int, sqlite3_value**) {
    reinterpret_cast<Cursor*>(cursor)->at = 0;
    return SQLITE_OK;
  }
  static int Next(sqlite3_vtab_cursor* cursor) {
    ++reinterpret_cast<Cursor*>(cursor)->at;
    return SQLITE_OK;
  }
  static int Eof(sqlite3_vtab_cursor* cursor) {
    const Cursor* c = reinterpret_cast<Cursor*>(cursor);
    return c->at >= c->feed->count_;
  }
  static void Text(sqlite3_context* context, std::string_view text) {
    sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  }
  static void TextOrNull(sqlite3_context* context, std::string_view text) {
    if (text.empty()) {
      sqlite3_result_null(context);
    } else {
      Text(context, text);
    }
  }
  static void Integer(sqlite3_context* context, std::uint64_t value) {
    sqlite3_result_int64(context, static_cast<sqlite3_int64>(value));
  }
  static void BlobOrNull(sqlite3_context* context, std::string_view bytes) {
    if (bytes.empty()) {
      sqlite3_result_null(context);
    } else {
      sqlite3_result_blob(context, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    }
  }
  static void IntegerOrNull(sqlite3_context* context, const std::optional<std::uint32_t>& value) {
    if (value) {
      Integer(context, *value);
    } else {
      sqlite3_result_null(context);
    }
  }
  static int Column(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
    const Cursor* c = reinterpret_cast<Cursor*>(cursor);
    const Row& row = c->feed->rows_[c->at];
    switch (column) {
      case 0: Integer(context, c->feed->archive_id_); break;
      case 1: Text(context, row.name); break;
      case 2: BlobOrNull(context, row.name_bytes); break;
      case 3: Integer(context, row.directory); break;
      case 4: Integer(context, row.original_size); break;
      case 5: Integer(context, row.compressed_size); break;
      case 6: Text(context, row.method); break;
      case 7: Integer(context, row.crc.value); break;
      case 8: Integer(context, row.crc.bits); break;
      case 9: TextOrNull(context, row.date); break;
      case 10: TextOrNull(context, row.time_kind); break;
      case 11: Integer(context, row.deleted); break;
      case 12: Text(context, row.security_mark); break;
      case 13: TextOrNull(context, row.comment); break;
      case 14: BlobOrNull(context, row.comment_bytes); break;
      case 15: TextOrNull(context, row.host_os); break;
      case 16: IntegerOrNull(context, row.attributes); break;
      case 17: IntegerOrNull(context, row.unix_mode); break;
      case 18: Integer(context, row.encrypted); break;
      case 19: TextOrNull(context, row.utc_time); break;
      case 20: TextOrNull(context, row.content.data); break;
      case 21: TextOrNull(context, row.content.crc32); break;
      case 22: TextOrNull(context, row.content.sha256); break;
      case 23: TextOrNull(context, row.content.md5); break;
      case 24: TextOrNull(context, row.content.sha1); break;
      case 25: Text(context, row.normalized_differs ? std::string_view(row.normalized_name) : row.name); break;
      case 26: Integer(context, row.continues); break;
      case 27: Integer(context, row.continued); break;
      default: sqlite3_result_null(context); break;
    }
    return SQLITE_OK;
  }
  static int RowId(sqlite3_vtab_cursor* cursor, sqlite3_int64* id) {
    *id = static_cast<sqlite3_int64>(reinterpret_cast<Cursor*>(cursor)->at);
    return SQLITE_OK;
  }

  // Read-only and eponymous (no xCreate): SELECT ... FROM taloris_entry_feed.
  static sqlite3_module Module() {
    sqlite3_module module{};
    module.xConnect = Connect;
    module.xBestIndex = BestIndex;
    module.xDisconnect = Disconnect;
    module.xOpen = Open;
    module.xClose = Close;
    module.xFilter = Filter;
    module.xNext = Next;
    module.xEof = Eof;
    module.xColumn = Column;
    module.xRowid = RowId;
    return module;
  }
  static inline const sqlite3_module kModule = Module();

  const Row* rows_ = nullptr;
  std::size_t count_ = 0;
  std::uint64_t archive_id_ = 0;
};

// The tables of the catalogue, their rows in catalogue order, then their
// indexes.
class Tables {
 public:
  explicit Tables(const std::string& path) : connection_(path) {
    if (!connection_.Ok() || !connection_.Execute(kSchema) || !connection_.Execute(kViews) ||
        !connection_.Execute("BEGIN"))
      return;
    sqlite3* db = connection_.Handle();
    archive_ = std::make_unique<Statement>(
        db,
        "INSERT INTO archives (path, path_bytes, inside, kind, compressor, min_version, self_extractor,"
        " encrypted, solid, locked, security_envelope, note, truncated, entries, first_entry, comment,"
        " comment_bytes, host_os, size, mtime, sha256, md5, sha1, volume_id, volume_set, volume_index)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21,"
        " ?22, ?23, ?24, ?25, ?26)");
    if (!connection_.Check(feed_.Register(db))) return;
    entries_ = std::make_unique<Statement>(
        db,
        "INSERT INTO entries (archive_id, name, name_bytes, directory, original_size, compressed_size, method,"
        " crc, crc_bits, date, time_kind, deleted, security_mark, comment, comment_bytes, host_os, attributes,"
        " unix_mode, encrypted, utc_time, data, crc32, sha256, md5, sha1, normalized_name, continues, continued)"
        " SELECT * FROM taloris_entry_feed");
    file_ = std::make_unique<Statement>(
        db, "INSERT INTO files (path, path_bytes, inside, size, mtime, sha256, md5, sha1, volume_id)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    error_ = std::make_unique<Statement>(
        db, "INSERT INTO errors (path, path_bytes, inside, error, volume_id) VALUES (?1, ?2, ?3, ?4, ?5)");
    unopened_ = std::make_unique<Statement>(
        db, "INSERT INTO unopened (path, path_bytes, inside, reason, volume_id) VALUES (?1, ?2, ?3, ?4, ?5)");
    volume_ = std::make_unique<Statement>(
        db, "INSERT INTO volume (path, path_bytes, inside, kind, label, created, size, joliet, rock_ridge,"
            " raw_sectors, partition) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    connection_.Check(archive_->Ready() && entries_->Ready() && file_->Ready() && error_->Ready() &&
                      unopened_->Ready() && volume_->Ready());
  }
  ~Tables() { FinalizeStatements(); }
  Tables(const Tables&) = delete;
  Tables& operator=(const Tables&) = delete;

  bool Ok() const { return connection_.Ok(); }
  std::string Message() const { return connection_.Message(); }

  // On its thread: every batch of the relay, their names handed on to
  // `names`, then the indexes.
  void Write(Relay& relay, NameQueue& names) {
    while (Batch* batch = relay.Next()) {
      const Row* rows = batch->rows.data();
      for (std::size_t i = 0; i < batch->used && Ok();) {
        std::size_t end = i;
        while (end < batch->used && rows[end].type == RecordType::Entry) ++end;
        if (end > i) {
          InsertEntries(rows + i, end - i);
          i = end;
        } else {
          Insert(rows[i++]);
        }
      }
      if (Ok() && !names.Push(NamesOf(*batch))) relay.Stop();  // the index failed
      relay.Give(batch);
      if (!Ok()) {
        relay.Stop();
        names.Stop();
      }
    }
    names.Close();
    FinalizeStatements();
    connection_.Execute(kIndexes);
  }

  // The full-text index of the names, written whole into `names_path` by
  // Names: its tables copied in, under the name the schema gives, and the
  // last commit.
  bool Finish(const std::string& names_path) {
    if (!Ok() || !connection_.Execute(kNamesTable)) return false;
    {
      Statement attach(connection_.Handle(), "ATTACH DATABASE ?1 AS names");
      if (!connection_.Check(attach.Ready())) return false;
      attach.Text(1, names_path);
      if (!connection_.Check(attach.Step())) return false;
    }
    std::string copy;
    for (const char* table : kNamesShadows) {
      copy = copy + "DELETE FROM main." + table + "; INSERT INTO main." + table + " SELECT * FROM names." + table +
             ";";
    }
    return connection_.Execute(copy.c_str()) && connection_.Execute("COMMIT") &&
           connection_.Execute("DETACH DATABASE names");
  }

 private:
  void FinalizeStatements() {
    archive_.reset();
    entries_.reset();
    file_.reset();
    error_.reset();
    unopened_.reset();
    volume_.reset();
  }

  static NameBatch NamesOf(const Batch& batch) {
    NameBatch names;
    for (std::size_t i = 0; i < batch.used; ++i) {
      const Row& row = batch.rows[i];
      if (row.type != RecordType::Entry) continue;
      names.text += row.name;
      names.ends.push_back(static_cast<std::uint32_t>(names.text.size()));
    }
    return names;
  }

  // One row that is no entry.
  void Insert(const Row& row) {
    bool done = false;
    switch (row.type) {
      case RecordType::Archive: done = InsertArchive(row); break;
      case RecordType::Entry: break;  // InsertEntries
      case RecordType::File:
        InsertPlace(*file_, row);
        InsertContent(*file_, 4, row.content);
        VolumeId(*file_, 9, row);
        done = file_->Step();
        break;
      case RecordType::Error:
        InsertPlace(*error_, row);
        error_->Text(4, row.error);
        VolumeId(*error_, 5, row);
        done = error_->Step();
        break;
      case RecordType::Unopened:
        InsertPlace(*unopened_, row);
        unopened_->Text(4, row.error);
        VolumeId(*unopened_, 5, row);
        done = unopened_->Step();
        break;
      case RecordType::Volume: done = InsertVolume(row); break;
    }
    Counted(done, 1);
  }

  bool InsertVolume(const Row& row) {
    Statement& s = *volume_;
    InsertPlace(s, row);
    const Volume& v = row.volume;
    s.Text(4, v.kind);
    s.Text(5, v.label);
    s.TextOrNull(6, row.mtime);  // the creation date
    s.Integer(7, v.size);
    s.Integer(8, v.joliet);
    s.Integer(9, v.rock_ridge);
    s.Integer(10, v.raw_sectors);
    if (v.partition == 0) {
      s.Null(11);
    } else {
      s.Integer(11, v.partition);
    }
    if (!s.Step()) return false;
    // A file's volumes are numbered from 1 in its records, which come
    // together: the first one starts the file's list.
    if (row.volume_number == 1) volume_ids_.clear();
    volume_ids_.resize(row.volume_number, 0);
    volume_ids_[row.volume_number - 1] = static_cast<std::uint64_t>(sqlite3_last_insert_rowid(connection_.Handle()));
    return true;
  }

  // The volume table's id of the volume a row lies in, NULL for none.
  void VolumeId(Statement& statement, int at, const Row& row) const {
    if (row.volume_number == 0 || row.volume_number > volume_ids_.size()) {
      statement.Null(at);
    } else {
      statement.Integer(at, volume_ids_[row.volume_number - 1]);
    }
  }

  // Entry rows in a row: all of one archive, the last one inserted.
  void InsertEntries(const Row* rows, std::size_t count) {
    feed_.Show(rows, count, archive_id_);
    next_entry_id_ += count;
    Counted(entries_->Step(), count);
  }

  // Commits after every kBatchRows rows.
  void Counted(bool done, std::size_t rows) {
    rows_in_batch_ += rows;
    if (connection_.Check(done) && rows_in_batch_ >= kBatchRows) {
      rows_in_batch_ = 0;
      connection_.Execute("COMMIT; BEGIN");
    }
  }

  // A file's size, time and hashes, from parameter `at` on.
  static void InsertContent(Statement& statement, int at, const ContentTexts& content) {
    if (content.measured) {
      statement.Integer(at, content.size);
    } else {
      statement.Null(at);
    }
    statement.TextOrNull(at + 1, content.mtime);
    statement.TextOrNull(at + 2, content.sha256);
    statement.TextOrNull(at + 3, content.md5);
    statement.TextOrNull(at + 4, content.sha1);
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
    s.TextOrNull(16, row.comment);
    s.BlobOrNull(17, row.comment_bytes);
    s.TextOrNull(18, row.facts.host_os);
    InsertContent(s, 19, row.content);
    VolumeId(s, 24, row);
    s.TextOrNull(25, row.volume_set);
    if (row.facts.volume.index) {
      s.Integer(26, *row.facts.volume.index);
    } else {
      s.Null(26);
    }
    if (!s.Step()) return false;
    archive_id_ = static_cast<std::uint64_t>(sqlite3_last_insert_rowid(connection_.Handle()));
    return true;
  }

  Connection connection_;
  EntryFeed feed_;  // before the statements that read it
  std::unique_ptr<Statement> archive_, entries_, file_, error_, unopened_, volume_;
  std::vector<std::uint64_t> volume_ids_;  // of the current file's volumes, by their number
  std::uint64_t archive_id_ = 0;     // the archive the next entries belong to
  std::uint64_t next_entry_id_ = 1;  // the id the next entry gets
  std::uint64_t rows_in_batch_ = 0;
};

// The full-text index of the entry names, made in a database of its own on
// a thread of its own while Tables writes the rows and sorts the indexes;
// Tables::Finish copies it in. Entries are numbered as Tables numbers
// them: from 1, in catalogue order.
class Names {
 public:
  explicit Names(const std::string& path) : connection_(path) {
    if (!connection_.Ok() || !connection_.Execute(kNamesTable) || !connection_.Execute("BEGIN")) return;
    insert_ = std::make_unique<Statement>(connection_.Handle(),
                                          "INSERT INTO entry_names (rowid, name) VALUES (?1, ?2)");
    connection_.Check(insert_->Ready());
  }
  ~Names() { insert_.reset(); }
  Names(const Names&) = delete;
  Names& operator=(const Names&) = delete;

  bool Ok() const { return connection_.Ok(); }
  std::string Message() const { return connection_.Message(); }

  // On its thread: the names of the queue, and the commit. A failure
  // stops the run (through `relay`) and the tables.
  void Write(NameQueue& names, Relay& relay) {
    NameBatch batch;
    while (names.Pop(batch)) {
      std::uint32_t begin = 0;
      for (std::size_t i = 0; i < batch.ends.size() && Ok(); ++i) {
        insert_->Integer(1, next_entry_id_++);
        insert_->Text(2, std::string_view(batch.text).substr(begin, batch.ends[i] - begin));
        begin = batch.ends[i];
        connection_.Check(insert_->Step());
      }
      if (!Ok()) {
        names.Stop();
        relay.Stop();
      }
    }
    insert_.reset();
    connection_.Execute("COMMIT");
  }

 private:
  Connection connection_;
  std::unique_ptr<Statement> insert_;
  std::uint64_t next_entry_id_ = 1;
};

class SqliteWriter final : public Consumer {
 public:
  SqliteWriter(Relay& relay, const RunSettings& settings)
      : relay_(relay), settings_(settings), progress_(settings.error_fd, settings.progress) {}

  class Sink final : public FileSink {
   public:
    explicit Sink(SqliteWriter& writer) : writer_(writer) {}
    ~Sink() override {
      if (batch_ != nullptr) writer_.relay_.Give(batch_);
    }
    void Reset() override {
      if (batch_ != nullptr) batch_->used = 0;
      bytes_ = 0;
      diagnostics_.clear();
    }
    std::size_t Take(const Record& record) override {
      if (batch_ == nullptr) batch_ = writer_.relay_.Take();
      std::vector<Row>& rows = batch_->rows;
      if (batch_->used == rows.size()) rows.emplace_back();
      Row& row = rows[batch_->used++];
      row.type = record.type;
      row.volume_number = record.volume_number;
      // Entries take their place from their archive's row.
      if (record.type != RecordType::Entry) PlaceRow(StoredPath(record.path, writer_.settings_), record, row);
      DescribeContent(record.content, row.content);
      switch (record.type) {
        case RecordType::Archive:
          row.facts = *record.facts;
          Cp437ToUtf8(record.facts->compressor, row.compressor);
          Cp437ToUtf8(record.facts->note, row.note);
          row.volume_set.clear();
          AppendPathAsUtf8(record.facts->volume.set, row.volume_set);
          FillComment(record.facts->comment, record.facts->comment_text, row);
          if (record.facts->truncated) Diagnostic(record.path, "archive cut short");
          break;
        case RecordType::Entry:
          FillEntry(*record.entry, row);
          if (record.content != nullptr && record.content->tested && record.content->data != nullptr &&
              IsDamage(record.content->data->status)) {
            std::string reason;
            AppendPathForDisplay(row.name, reason);
            Diagnostic(record.path, reason + ": " + row.content.data);
          }
          break;
        case RecordType::File:
          // A file inside an image: the image's size and time where
          // nothing measured them.
          if (record.file != nullptr && !row.content.measured) {
            row.content.measured = true;
            row.content.size = record.file->size;
          }
          if (record.file != nullptr && row.content.mtime.empty()) AppendIsoDate(record.file->modified, row.content.mtime);
          break;
        case RecordType::Volume:
          row.volume = *record.volume;
          row.mtime.clear();
          AppendIsoDate(record.volume->created, row.mtime);
          break;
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
      bool going = true;
      if (batch_ != nullptr && batch_->used > 0) {
        going = writer_.relay_.Push(batch_);
        batch_ = nullptr;
      }
      bytes_ = 0;
      if (complete && !diagnostics_.empty()) {
        writer_.progress_.Clear();
        Diagnose(writer_.settings_, diagnostics_);
        diagnostics_.clear();
      }
      return going && !writer_.Stopped();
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
    Batch* batch_ = nullptr;  // taken from the relay at the first record
    std::size_t bytes_ = 0;
    std::string diagnostics_;
  };

  std::unique_ptr<FileSink> NewSink() override { return std::make_unique<Sink>(*this); }
  void Progress(const ProgressCounts& counts) override { progress_.Update(counts); }
  void Finish() { progress_.Clear(); }
  // Whether the caller's `stop` has ended the run; asked in the delivering
  // turn only.
  bool Stopped() {
    if (stopped_ || !settings_.stop) return stopped_;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_asked_ < std::chrono::milliseconds(100)) return false;
    last_asked_ = now;
    stopped_ = settings_.stop();
    return stopped_;
  }
  bool WasStopped() const { return stopped_; }

 private:
  Relay& relay_;
  const RunSettings& settings_;
  class Progress progress_;
  bool stopped_ = false;
  std::chrono::steady_clock::time_point last_asked_{};
};

}  // namespace

bool MakeTemporaries(const RunSettings& settings, DatabaseTemporaries& out) {
  int error = 0;
  out.database = TemporaryFile::Beside(settings.file, error);
  if (out.database) out.names = TemporaryFile::Beside(settings.file, error);
  if (out.names) return true;
  if (out.database) out.database->Remove();
  ReportFailure(settings, settings.file, error, std::strerror(error));
  return false;
}

void ReportProblem(const RunSettings& settings, std::string_view path, std::string_view reason) {
  std::string message(kProgramPrefix);
  AppendPathForDisplay(path, message);
  message += ": ";
  message += reason;
  message += '\n';
  Diagnose(settings, message);
}

void ReportFailure(const RunSettings& settings, std::string_view path, int error, std::string_view reason) {
  if (settings.failure != nullptr) *settings.failure = {error, std::string(reason)};
  std::string message(kProgramPrefix);
  AppendPathForDisplay(path, message);
  message += ": ";
  message += reason;
  message += '\n';
  Diagnose(settings, message);
}

std::string StoredPath(std::string_view path, const RunSettings& settings) {
  if (settings.tree_name.empty() || !path.starts_with(settings.tree_path)) return std::string(path);
  return settings.tree_name + std::string(path.substr(settings.tree_path.size()));
}

std::string WriteDatabase(const std::string& temporary, const std::string& names_path,
                          const std::vector<std::string>& arguments, const Options& options,
                          const RunSettings& settings, RunSummary& summary) {
  Tables tables(temporary);
  if (!tables.Ok()) return tables.Message();
  {
    Names names(names_path);  // closed before Finish reads its file
    if (!names.Ok()) return names.Message();
    Relay relay;
    NameQueue name_queue;
    std::thread tables_thread([&] { tables.Write(relay, name_queue); });
    std::thread names_thread([&] { names.Write(name_queue, relay); });
    SqliteWriter writer(relay, settings);
    Options run_options = options;
    run_options.progress = settings.progress;
    summary = Run(arguments, run_options, writer);
    writer.Finish();
    if (writer.WasStopped()) relay.Stop();
    relay.Close();
    tables_thread.join();
    names_thread.join();
    if (writer.WasStopped()) return std::string(kStoppedReason);
    if (!tables.Ok()) return tables.Message();
    if (!names.Ok()) return names.Message();
  }
  if (!tables.Finish(names_path)) return tables.Message();
  return {};
}

int RunSqliteCatalog(const std::vector<std::string>& arguments, const Options& options,
                     const RunSettings& settings) {
  if (settings.update) return RunSqliteUpdate(arguments, options, settings);
  // The library's count of its memory takes one lock for the whole
  // process at every allocation, which would make the two connections
  // wait for each other; nothing here reads it. (Refused, harmlessly, once
  // SQLite has started.)
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  DatabaseTemporaries files;
  if (!MakeTemporaries(settings, files)) return kExitFailure;
  const std::unique_ptr<TemporaryFile>& temporary = files.database;
  const std::unique_ptr<TemporaryFile>& names = files.names;
  RunSummary summary;
  std::string failure = WriteDatabase(temporary->Path(), names->Path(), arguments, options, settings, summary);
  names->Remove();
  int system_error = 0;
  if (failure.empty()) {
    system_error = temporary->RenameTo(settings.file);
    if (system_error != 0) failure = std::strerror(system_error);
  }
  if (!failure.empty()) {
    temporary->Remove();
    // A run its caller stopped is the caller's to report.
    if (failure == kStoppedReason && settings.failure != nullptr) {
      *settings.failure = {0, failure};
    } else {
      ReportFailure(settings, settings.file, system_error, failure);
    }
    return kExitFailure;
  }
  ReportTests(summary, options, settings.error_fd);
  return StatusOf(summary);
}

}  // namespace taloris::catalog
