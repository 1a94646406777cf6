// SPDX-License-Identifier: BSD-2-Clause
// The catalogue's records as text: JSON Lines, CSV rows or velquist's
// listing blocks, byte for byte what taloris-catalog writes, so that every
// front end on the catalogue (the program, the Python module) writes the
// same lines.
#pragma once

#include <span>
#include <cstdint>
#include <string>
#include <string_view>

#include "taloris/catalog.hpp"
#include "taloris/entry.hpp"

namespace taloris::catalog {

enum class Format { Jsonl, Csv, Text };

class Room;  // where a record's line is written

// The text of records, reused from record to record: `output` for
// standard output, `diagnostics` for standard error.
class RecordWriter {
 public:
  explicit RecordWriter(Format format) : format_(format) {}
  void Write(const Record& record, std::string& output, std::string& diagnostics);

 private:
  void Archive(const Record& record, std::string& out);
  void Entry(const Record& record, std::string& out);
  void Other(const Record& record, std::string& out);
  void Error(const Record& record, std::string& out);
  void Unopened(const Record& record, std::string& out);
  void VolumeRecord(const taloris::catalog::Volume& volume, std::string& out);
  // The line of an error or unopened record: `head` opens it, `key` names its message.
  void Problem(std::string_view head, std::string_view key, const Record& record, std::string& out);
  // The record's path and chain as JSON fields or CSV fields, kept for the
  // entries of the same archive.
  void Place(const Record& record);
  // A CSV row's fields from truncated on, and its end.
  void CsvArchiveFacts(const ArchiveFacts& facts);
  void JsonEntry(const taloris::Entry& entry, const Content* content, std::string& out);
  void CsvEntry(const taloris::Entry& entry, const Content* content, std::string& out);
  // The room a row's end takes, and the end itself, with the entry's
  // security mark as its field; no entry for an archive's row without one.
  std::size_t CsvRowEndRoom(const taloris::Entry* entry, std::string_view mark) const;
  void CsvRowEnd(const taloris::Entry* entry, std::string_view mark, const Content* content, Room& row) const;

  Format format_;
  const ArchiveFacts* place_facts_ = nullptr;  // the archive Place was made for
  std::string json_path_;   // the path as a JSON string
  std::string json_path_bytes_;  // ,"path_bytes":...
  std::string json_inside_;      // ,"inside":[...]
  std::string csv_path_;    // the path field
  std::string csv_path_bytes_;
  std::string csv_inside_;
  std::string csv_prefix_;  // path,kind,compressor, of the archive's rows
  std::string csv_archive_;  // the archive's other facts, as the rows end
  std::string csv_archive_metadata_;  // its comment and host, behind the security mark
  std::string volume_fields_;  // ,volume_set,volume_index of the archive (JSON or CSV), at each row's end
  bool truncated_ = false;
  std::string text_;
  // The fixed parts of the place's entry lines, made at its first entry:
  // JSON's head up to the name, its path bytes up to the name's, and its
  // end; CSV's fields from inside to the security mark.
  void MakeEntryParts();
  bool entry_parts_made_ = false;
  std::string entry_head_;
  std::string entry_bytes_;
  std::string entry_tail_;
  // An entry's line is made here, then appended to the output: the room
  // is made once, not cleared for each line.
  char* LineRoom(std::size_t most);
  void AppendLine(const Room& line, std::string& out) const;
  std::string line_;
  // A text that most entries of an archive share (the method, the
  // security mark), kept as this format writes it until an entry's differs.
  struct SharedField {
    std::string stored;
    std::string text;
    bool made = false;
  };
  std::string_view Shared(SharedField& field, std::string_view stored);
  std::uint64_t archive_id_ = 0;  // of the archive the records are about
  mutable std::string normalized_;  // an entry's normalized name, where it differs
  SharedField method_;
  SharedField mark_;
};

// The first line of a CSV catalogue.
std::string_view CsvHeader();

// Text helpers, shared by the formats and the tests.

// A record's content facts (--test, --hash) as the formats write them;
// empty texts are null.
struct ContentTexts {
  std::string data;   // an entry's test: "ok", "crc mismatch" ...
  std::string crc32;  // an entry's decoded data, eight hex digits
  bool measured = false;  // a file's size is known
  std::uint64_t size = 0;
  std::string mtime;  // a file's time, "YYYY-MM-DDTHH:MM:SSZ"
  std::string sha256, md5, sha1;
};
void DescribeContent(const Content* content, ContentTexts& out);

// A path the way a person should see it on a terminal: as its own
// characters when it is displayable UTF-8, otherwise through code page 437
// with its glyphs. Appends to `out`.
void AppendPathForDisplay(std::string_view path, std::string& out);

// `text` (valid UTF-8) as a JSON string with its quotes; every control
// character (U+0000-U+001F, U+007F-U+009F) is escaped. Appends to `out`.
void AppendJsonString(std::string_view text, std::string& out);

// The way inside, [{"kind":...,"name":...,"name_bytes":...}, ...] from the
// host inwards, as every format and the database write it. Appends to `out`.
void AppendJsonInside(std::span<const Step> inside, std::string& out);

// An entry name with '/' as its only separator ('\\' becomes '/') and no
// leading "/" or "./": `name` itself where that changes nothing, otherwise
// the name made in `scratch`.
std::string_view NormalizedName(std::string_view name, std::string& scratch);

// `text` as one CSV field, quoted when it holds a comma, a quote, CR or LF.
void AppendCsvField(std::string_view text, std::string& out);

}  // namespace taloris::catalog
