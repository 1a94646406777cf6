// SPDX-License-Identifier: BSD-2-Clause
// The catalogue as a stream for Python (catalog_stream.hpp).
//
// The run's workers copy each record into a plain C++ form without the
// GIL (FileSink::Take); in catalogue order the run hands a file's copies,
// in pieces of at most about 64 KiB, to a queue of bounded size
// (FileSink::Deliver), which waits while the queue is full: so memory stays
// flat however large an archive or a collection is. Python's iterator takes
// the pieces from the queue and makes their records into dicts, each
// file's path and way inside made into Python objects once and shared by
// its records. Closing the stream (or dropping it) ends the run.
#include "catalog_stream.hpp"

#include "frame_columns.hpp"

#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "catalog/bounded_queue.hpp"
#include "catalog/formats.hpp"
#include "catalog/temporaries.hpp"
#include "catalog/write.hpp"
#include "taloris/catalog_format.hpp"
#include "taloris/catalog.hpp"
#include "taloris/text.hpp"

namespace py = pybind11;

namespace taloris_python {
namespace {

using taloris::catalog::Record;
using taloris::catalog::RecordType;

// The bytes of a path or name beside its text: none when the text is the
// bytes themselves.
struct Text {
  std::string text;
  std::string bytes;
  bool differ = false;
  void Set(std::string_view stored, std::string converted) {
    text = std::move(converted);
    differ = text != stored;
    if (differ) {
      bytes.assign(stored);
    } else {
      bytes.clear();
    }
  }
};

// Where records are: a path on disk and the way inside it.
struct Place {
  Text path;
  struct Step {
    std::string kind;
    Text name;
    unsigned partition = 0;
  };
  std::vector<Step> inside;

  bool Is(const Record& record) const {
    if (record.inside.size() != inside.size()) return false;
    if (record.path != (path.differ ? std::string_view(path.bytes) : std::string_view(path.text))) return false;
    for (std::size_t i = 0; i < inside.size(); ++i) {
      const Step& step = inside[i];
      const std::string_view stored = step.name.differ ? step.name.bytes : step.name.text;
      if (record.inside[i].kind != step.kind || record.inside[i].name != stored ||
          record.inside[i].partition != step.partition)
        return false;
    }
    return true;
  }
};

// One record, copied out of the run's views.
struct RecordCopy {
  RecordType type = RecordType::File;
  std::uint32_t place = 0;  // its Place in the piece
  // Archive records.
  std::string_view kind;  // a static name
  std::string compressor;
  std::uint32_t min_version = 0;
  bool self_extractor = false, encrypted = false, solid = false, locked = false, security_envelope = false;
  bool truncated = false;
  std::string note;
  std::uint64_t entries = 0;
  // Entry records.
  Text name;
  bool directory = false, deleted = false;
  std::uint64_t original_size = 0, compressed_size = 0;
  std::string method;
  std::uint32_t crc = 0;
  unsigned crc_bits = 0;
  std::string date;  // ISO text, empty without a valid stamp
  std::string_view time_kind;
  std::string security_mark;
  // Archive and entry records: the metadata (an entry's encryption in
  // `encrypted`).
  Text comment;
  bool has_comment = false;
  std::string_view host_os;  // a static text
  std::optional<std::uint32_t> attributes, unix_mode;
  std::string utc_time;  // ISO text, empty without one
  // Multi-volume sets: an archive's set (UTF-8; empty: none) and place, an
  // entry's continuation.
  std::string volume_set;
  std::optional<std::uint32_t> volume_index;
  bool continues = false, continued = false;
  // Error records.
  std::string error;
  // With --test or --hash: an entry's test and CRC-32, a file's size and
  // time, the hashes; a file inside an image: the image's size and time.
  taloris::catalog::ContentTexts content;
  // Archive and Entry records: the archive's id; an entry's normalized name.
  std::uint64_t archive_id = 0;
  std::string normalized;
  // Volume records (kind above).
  std::string label;
  std::string created;  // ISO text
  std::uint64_t size = 0;
  bool joliet = false, rock_ridge = false, raw_sectors = false;
  unsigned partition = 0;
};

std::size_t SizeOf(const RecordCopy& r) {
  return sizeof r + r.compressor.size() + r.note.size() + r.name.text.size() + r.name.bytes.size() +
         r.method.size() + r.date.size() + r.security_mark.size() + r.error.size() + r.comment.text.size() +
         r.comment.bytes.size() + r.content.sha256.size() + r.content.md5.size() + r.content.sha1.size() +
         r.label.size() + r.created.size() + r.normalized.size() + r.volume_set.size();
}

// What a sink hands on in one delivery.
struct Piece {
  std::vector<Place> places;
  std::vector<RecordCopy> records;
  std::string text;         // a mode of lines: the records' lines
  PieceColumns columns;     // mode "columns": the rows of a frame
  std::string diagnostics;  // a mode of lines: their lines for standard error
  std::size_t bytes = 0;
};

// What a stream gives: records as dicts, taloris-catalog's lines in one
// of its formats, or the rows of a frame.
struct Mode {
  bool records = true;
  const taloris::catalog::OutputFormat* format = nullptr;  // of the lines
  FrameColumns* frame = nullptr;                            // of the rows

  static Mode Records() { return {}; }
  static Mode Lines(const taloris::catalog::OutputFormat& format) { return {false, &format}; }
  static Mode Columns(FrameColumns& frame) { return {false, nullptr, &frame}; }
};

// Copies records into a piece.
class Copier {
 public:
  explicit Copier(Mode mode)
      : records_(mode.records), lines_(mode.format != nullptr ? mode.format->lines() : nullptr) {
    if (mode.frame != nullptr) cells_.emplace(mode.frame->schema());
  }

  std::size_t Take(const Record& record, Piece& piece) {
    if (cells_) {
      if (cells_->Takes(record)) cells_->Take(record, PlaceOf(record, piece), piece.columns);
      return piece.bytes + piece.columns.bytes;
    }
    if (!records_) {
      lines_->Write(record, piece.text, piece.diagnostics);
      return piece.text.size() + piece.diagnostics.size();
    }
    RecordCopy& copy = piece.records.emplace_back();
    copy.type = record.type;
    copy.archive_id = record.archive_id;
    copy.place = PlaceOf(record, piece);
    switch (record.type) {
      case RecordType::Archive: CopyFacts(*record.facts, copy); break;
      case RecordType::Entry: {
        CopyEntry(*record.entry, copy);
        const std::string_view normalized = taloris::catalog::NormalizedName(record.entry->name_text, copy.normalized);
        if (normalized.data() != copy.normalized.data()) copy.normalized.assign(normalized);
        break;
      }
      case RecordType::File: break;
      case RecordType::Error:
      case RecordType::Unopened: copy.error = record.error->message; break;
      case RecordType::Volume: CopyVolume(*record.volume, copy); break;
    }
    ContentOf(record, copy.content);
    piece.bytes += SizeOf(copy);
    return piece.bytes;
  }

 private:

  static std::uint32_t PlaceOf(const Record& record, Piece& piece) {
    if (piece.places.empty() || !piece.places.back().Is(record)) {
      Place& place = piece.places.emplace_back();
      std::string text;
      taloris::catalog::AppendPathAsUtf8(record.path, text);
      place.path.Set(record.path, std::move(text));
      for (const taloris::catalog::Step& step : record.inside) {
        Place::Step& copy = place.inside.emplace_back();
        copy.kind = step.kind;
        copy.name.Set(step.name, step.text);
        copy.partition = step.partition;
      }
      piece.bytes += sizeof place + place.path.text.size() + place.path.bytes.size();
    }
    return static_cast<std::uint32_t>(piece.places.size() - 1);
  }

  static void CopyFacts(const taloris::ArchiveFacts& facts, RecordCopy& copy) {
    copy.kind = taloris::KindName(facts.kind);
    taloris::Cp437ToUtf8(facts.compressor, copy.compressor);
    copy.min_version = facts.min_version;
    copy.self_extractor = facts.self_extractor;
    copy.encrypted = facts.encrypted;
    copy.solid = facts.solid;
    copy.locked = facts.locked;
    copy.security_envelope = facts.security_envelope;
    taloris::Cp437ToUtf8(facts.note, copy.note);
    copy.truncated = facts.truncated;
    copy.entries = facts.entries;
    CopyComment(facts.comment, facts.comment_text, copy);
    copy.host_os = facts.host_os;
    taloris::catalog::AppendPathAsUtf8(facts.volume.set, copy.volume_set);
    copy.volume_index = facts.volume.index;
  }

  static void CopyComment(const std::string& stored, const std::string& text, RecordCopy& copy) {
    copy.has_comment = !stored.empty();
    if (copy.has_comment) copy.comment.Set(stored, text);
  }

  static void CopyVolume(const taloris::catalog::Volume& volume, RecordCopy& copy) {
    copy.kind = volume.kind;
    copy.label = volume.label;
    taloris::catalog::AppendIsoDate(volume.created, copy.created);
    copy.size = volume.size;
    copy.joliet = volume.joliet;
    copy.rock_ridge = volume.rock_ridge;
    copy.raw_sectors = volume.raw_sectors;
    copy.partition = volume.partition;
  }

  static void CopyEntry(const taloris::Entry& entry, RecordCopy& copy) {
    copy.name.Set(entry.name, entry.name_text);
    copy.directory = entry.directory;
    copy.original_size = entry.original_size;
    copy.compressed_size = entry.compressed_size;
    taloris::Cp437ToUtf8(entry.method, copy.method);
    copy.crc = entry.crc.value;
    copy.crc_bits = entry.crc.bits;
    taloris::catalog::AppendIsoDate(entry.time, copy.date);
    copy.time_kind = taloris::catalog::TimeKindName(entry.time.kind);
    copy.deleted = entry.deleted;
    taloris::Cp437ToUtf8(entry.security_mark, copy.security_mark);
    CopyComment(entry.comment, entry.comment_text, copy);
    copy.host_os = entry.host_os;
    copy.attributes = entry.attributes;
    copy.unix_mode = entry.unix_mode;
    copy.encrypted = entry.encrypted;
    if (entry.utc_time) taloris::catalog::AppendUtcTime(*entry.utc_time, copy.utc_time);
    copy.continues = entry.continues;
    copy.continued = entry.continued;
  }

  bool records_;
  // taloris-catalog's own writer of lines.
  std::unique_ptr<taloris::catalog::RecordText> lines_;
  std::optional<CellCopier> cells_;  // of a frame's rows
};

// The keys of the records, made once.
struct Keys {
  py::object type, path, kind, compressor, min_version, self_extractor, encrypted, solid, locked,
      security_envelope, note, truncated, entries, name, directory, original_size, compressed_size, method,
      crc, date, deleted, security_mark, time_kind, crc_bits, path_bytes, name_bytes, inside, error, reason,
      comment, comment_bytes, host_os, attributes, unix_mode, utc_time, data, crc32, size, mtime, sha256, md5, sha1;
  py::object label, created, joliet, rock_ridge, raw_sectors, partition, id, archive_id, normalized_name;
  py::object volume_set, volume_index, continues, continued;
  py::object archive, entry, file, unopened, volume;  // the values of "type"
  Keys() {
    auto intern = [](const char* text) {
      return py::reinterpret_steal<py::object>(PyUnicode_InternFromString(text));
    };
    type = intern("type"), path = intern("path"), kind = intern("kind"), compressor = intern("compressor");
    min_version = intern("min_version"), self_extractor = intern("self_extractor");
    encrypted = intern("encrypted"), solid = intern("solid"), locked = intern("locked");
    security_envelope = intern("security_envelope"), note = intern("note"), truncated = intern("truncated");
    entries = intern("entries"), name = intern("name"), directory = intern("directory");
    original_size = intern("original_size"), compressed_size = intern("compressed_size");
    method = intern("method"), crc = intern("crc"), date = intern("date"), deleted = intern("deleted");
    security_mark = intern("security_mark"), time_kind = intern("time_kind"), crc_bits = intern("crc_bits");
    path_bytes = intern("path_bytes"), name_bytes = intern("name_bytes"), inside = intern("inside");
    error = intern("error"), reason = intern("reason");
    comment = intern("comment"), comment_bytes = intern("comment_bytes"), host_os = intern("host_os");
    attributes = intern("attributes"), unix_mode = intern("unix_mode"), utc_time = intern("utc_time");
    data = intern("data"), crc32 = intern("crc32"), size = intern("size"), mtime = intern("mtime");
    sha256 = intern("sha256"), md5 = intern("md5"), sha1 = intern("sha1");
    label = intern("label"), created = intern("created");
    joliet = intern("joliet"), rock_ridge = intern("rock_ridge"), raw_sectors = intern("raw_sectors");
    partition = intern("partition"), id = intern("id"), archive_id = intern("archive_id");
    normalized_name = intern("normalized_name");
    volume_set = intern("volume_set"), volume_index = intern("volume_index");
    continues = intern("continues"), continued = intern("continued");
    archive = intern("archive"), entry = intern("entry"), file = intern("file"), unopened = intern("unopened");
    volume = intern("volume");
  }
};

const Keys& TheKeys() {
  static const Keys* keys = new Keys();  // made under the GIL, never freed (interned strings)
  return *keys;
}

py::object Str(std::string_view text) {
  return py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape"));
}

py::object BytesOf(const Text& text) {
  if (!text.differ) return py::none();
  return py::bytes(text.bytes);
}

py::object Bool(bool value) { return py::bool_(value); }

py::object Hex(std::uint32_t value, unsigned bits) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  char digits[8];
  int count = 0;
  for (int shift = static_cast<int>(bits) - 4; shift >= 0 && count < 8; shift -= 4) {
    digits[count++] = kHex[(value >> shift) & 0xF];
  }
  return Str(std::string_view(digits, static_cast<std::size_t>(count)));
}

PlaceObjects ObjectsOf(const Place& place, const Keys& keys) {
  PlaceObjects objects{Str(place.path.text), BytesOf(place.path), py::list()};
  py::list inside;
  for (const Place::Step& step : place.inside) {
    py::dict d;
    d[keys.kind] = Str(step.kind);
    d[keys.name] = Str(step.name.text);
    d[keys.name_bytes] = BytesOf(step.name);
    if (step.partition != 0) d[keys.partition] = py::int_(step.partition);
    inside.append(std::move(d));
  }
  objects.inside = std::move(inside);
  return objects;
}

void Set(py::dict& d, const py::object& key, py::object value) {
  if (PyDict_SetItem(d.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

py::object OrNone(const std::optional<std::uint32_t>& value) {
  return value ? py::object(py::int_(*value)) : py::object(py::none());
}

// The metadata fields behind "inside", as the JSON line has them.
void SetMetadata(py::dict& d, const RecordCopy& r, const Keys& k) {
  Set(d, k.comment, r.has_comment ? Str(r.comment.text) : py::object(py::none()));
  Set(d, k.comment_bytes, r.has_comment ? BytesOf(r.comment) : py::object(py::none()));
  Set(d, k.host_os, r.host_os.empty() ? py::object(py::none()) : Str(r.host_os));
  if (r.type != RecordType::Entry) return;
  Set(d, k.attributes, OrNone(r.attributes));
  Set(d, k.unix_mode, OrNone(r.unix_mode));
  Set(d, k.encrypted, Bool(r.encrypted));
  Set(d, k.utc_time, r.utc_time.empty() ? py::object(py::none()) : Str(r.utc_time));
}

py::object StrOrNone(std::string_view text) { return text.empty() ? py::object(py::none()) : Str(text); }

// The content fields, after the others as the JSON lines have them.
void SetContent(const RecordCopy& r, const Keys& k, py::dict& d) {
  const taloris::catalog::ContentTexts& c = r.content;
  if (r.type == RecordType::Entry) {
    Set(d, k.data, StrOrNone(c.data));
    Set(d, k.crc32, StrOrNone(c.crc32));
  } else if (r.type == RecordType::Archive || r.type == RecordType::File) {
    Set(d, k.size, c.measured ? py::object(py::int_(c.size)) : py::object(py::none()));
    Set(d, k.mtime, StrOrNone(c.mtime));
  } else {
    return;
  }
  Set(d, k.sha256, StrOrNone(c.sha256));
  Set(d, k.md5, StrOrNone(c.md5));
  Set(d, k.sha1, StrOrNone(c.sha1));
}

// The fields of multi-volume sets, the last of their records.
void SetVolumeSet(const RecordCopy& r, const Keys& k, py::dict& d) {
  if (r.type == RecordType::Archive) {
    Set(d, k.volume_set, StrOrNone(r.volume_set));
    Set(d, k.volume_index, OrNone(r.volume_index));
  } else if (r.type == RecordType::Entry) {
    Set(d, k.continues, Bool(r.continues));
    Set(d, k.continued, Bool(r.continued));
  }
}

// A record as the dict of its JSON line, field for field and in order;
// the bytes of a path or name are Python bytes.
py::dict DictOf(const RecordCopy& r, const PlaceObjects& place, const Keys& k) {
  py::dict d;
  switch (r.type) {
    case RecordType::Archive:
      Set(d, k.type, k.archive);
      Set(d, k.path, place.path);
      Set(d, k.kind, Str(r.kind));
      Set(d, k.compressor, Str(r.compressor));
      Set(d, k.min_version, r.min_version == 0 ? py::object(py::none()) : py::object(py::int_(r.min_version)));
      Set(d, k.self_extractor, Bool(r.self_extractor));
      Set(d, k.encrypted, Bool(r.encrypted));
      Set(d, k.solid, Bool(r.solid));
      Set(d, k.locked, Bool(r.locked));
      Set(d, k.security_envelope, Bool(r.security_envelope));
      Set(d, k.note, Str(r.note));
      Set(d, k.truncated, Bool(r.truncated));
      Set(d, k.entries, py::int_(r.entries));
      break;
    case RecordType::Entry:
      Set(d, k.type, k.entry);
      Set(d, k.path, place.path);
      Set(d, k.name, Str(r.name.text));
      Set(d, k.directory, Bool(r.directory));
      Set(d, k.original_size, py::int_(r.original_size));
      Set(d, k.compressed_size, py::int_(r.compressed_size));
      Set(d, k.method, Str(r.method));
      Set(d, k.crc, Hex(r.crc, r.crc_bits));
      Set(d, k.date, r.date.empty() ? py::object(py::none()) : Str(r.date));
      Set(d, k.deleted, Bool(r.deleted));
      Set(d, k.security_mark, Str(r.security_mark));
      Set(d, k.time_kind, r.time_kind.empty() ? py::object(py::none()) : Str(r.time_kind));
      Set(d, k.crc_bits, r.crc_bits == 0 ? py::object(py::none()) : py::object(py::int_(r.crc_bits)));
      break;
    case RecordType::File:
      Set(d, k.type, k.file);
      Set(d, k.path, place.path);
      Set(d, k.kind, py::none());
      break;
    case RecordType::Error:
      Set(d, k.type, k.error);
      Set(d, k.path, place.path);
      Set(d, k.error, Str(r.error));
      break;
    case RecordType::Unopened:
      Set(d, k.type, k.unopened);
      Set(d, k.path, place.path);
      Set(d, k.reason, Str(r.error));
      break;
    case RecordType::Volume:
      Set(d, k.type, k.volume);
      Set(d, k.path, place.path);
      Set(d, k.kind, Str(r.kind));
      Set(d, k.label, Str(r.label));
      Set(d, k.created, r.created.empty() ? py::object(py::none()) : Str(r.created));
      Set(d, k.size, py::int_(r.size));
      Set(d, k.joliet, Bool(r.joliet));
      Set(d, k.rock_ridge, Bool(r.rock_ridge));
      Set(d, k.raw_sectors, Bool(r.raw_sectors));
      Set(d, k.partition, r.partition == 0 ? py::object(py::none()) : py::object(py::int_(r.partition)));
      break;
  }
  Set(d, k.path_bytes, place.path_bytes);
  if (r.type == RecordType::Entry) Set(d, k.name_bytes, BytesOf(r.name));
  // A list of its own for each record, so that changing one changes no other.
  Set(d, k.inside, py::reinterpret_steal<py::object>(PySequence_List(place.inside.ptr())));
  if (r.type == RecordType::Archive || r.type == RecordType::Entry) SetMetadata(d, r, k);
  SetContent(r, k, d);
  if (r.type == RecordType::Archive) Set(d, k.id, py::int_(r.archive_id));
  if (r.type == RecordType::Entry) {
    Set(d, k.archive_id, py::int_(r.archive_id));
    Set(d, k.normalized_name, Str(r.normalized));
  }
  SetVolumeSet(r, k, d);
  return d;
}

std::vector<PlaceObjects> PlacesOf(const Piece& piece, const Keys& keys) {
  std::vector<PlaceObjects> places;
  places.reserve(piece.places.size());
  for (const Place& place : piece.places) places.push_back(ObjectsOf(place, keys));
  return places;
}

py::list DictsOf(const Piece& piece) {
  const Keys& keys = TheKeys();
  const std::vector<PlaceObjects> places = PlacesOf(piece, keys);
  py::list out(piece.records.size());
  for (std::size_t i = 0; i < piece.records.size(); ++i) {
    const RecordCopy& r = piece.records[i];
    py::dict d = DictOf(r, places[r.place], keys);
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), d.release().ptr());
  }
  return out;
}

// The options of a run, from Python's keywords (checked there).
taloris::catalog::Options OptionsOf(const py::dict& given) {
  taloris::catalog::Options options;
  options.jobs = given["jobs"].cast<unsigned>();
  const auto profile = given["profile"].cast<std::string>();
  options.profile = profile == "os2" ? taloris::BuildProfile::Os2 : taloris::BuildProfile::Dos;
  options.recurse = given["recurse"].cast<bool>();
  options.all = given["include_all"].cast<bool>();
  options.standard_input = given["standard_input"].cast<bool>();
  options.images = given["images"].cast<bool>();
  const auto nested = given["nested"].cast<std::string>();
  options.nested = nested == "none"  ? taloris::catalog::Nested::Off
                   : nested == "all" ? taloris::catalog::Nested::All
                                     : taloris::catalog::Nested::Names;
  options.max_depth = given["max_depth"].cast<unsigned>();
  options.max_member_size = given["max_member_size"].cast<std::uint64_t>();
  options.max_memory = given["max_memory"].cast<std::uint64_t>();
  options.max_file_records = given["max_file_records"].cast<std::uint64_t>();
  options.max_file_bytes = given["max_file_bytes"].cast<std::uint64_t>();
  options.deep_sfx = given["deep_sfx"].cast<bool>();
  options.names = given["names"].cast<std::string>();
  options.test = given["test"].cast<bool>();
  // The Dask cataloguer's parts: the place of each part's first file.
  if (given.contains("first_file_number")) options.first_file_number = given["first_file_number"].cast<std::uint64_t>();
  for (const auto& name : given["hash"].cast<std::vector<std::string>>()) {
    if (name == "sha256") options.hash.sha256 = true;
    if (name == "md5") options.hash.md5 = true;
    if (name == "sha1") options.hash.sha1 = true;
  }
  return options;
}

// The most of the run's output waiting for Python: the run's threads
// wait while more is queued.
constexpr std::size_t kMostQueued = std::size_t{8} << 20;

class Stream;

class Sink final : public taloris::catalog::FileSink {
 public:
  Sink(Stream& stream, Mode mode) : stream_(stream), copier_(mode), columns_(mode.frame != nullptr) {}
  void Reset() override { Renew(); }
  std::size_t Take(const Record& record) override { return copier_.Take(record, piece_); }
  bool Deliver(bool complete, const taloris::catalog::FileSummary& summary) override;

 private:
  // An empty piece; one of a frame's rows takes the room of a piece
  // Python is done with.
  void Renew();

  Stream& stream_;
  Copier copier_;
  bool columns_;
  Piece piece_;
};

// Files in a row, the first with the given place in the whole run (for
// the archives' ids): what a Dask task catalogues.
struct FileRun {
  std::uint64_t first_file_number = 0;
  std::vector<std::string> paths;
};

// What a sink holds at most before it is handed on: the run's own bound.
constexpr std::size_t kMostPieceBytes = std::size_t{64} << 10;

// The run on its thread and the queue between it and Python.
class Stream final : public taloris::catalog::Consumer {
 public:
  // The catalogue of `arguments` (walked), or of the files of `runs`, one
  // after another on the stream's thread.
  Stream(std::vector<std::string> arguments, std::optional<std::vector<FileRun>> runs,
         taloris::catalog::Options options, Mode mode)
      : arguments_(std::move(arguments)), runs_(std::move(runs)), options_(std::move(options)), mode_(mode) {
    runner_ = std::thread([this] { RunOnThread(); });
  }
  ~Stream() override { Close(); }

  std::unique_ptr<taloris::catalog::FileSink> NewSink() override { return std::make_unique<Sink>(*this, mode_); }

  // From a sink, in catalogue order: waits while the queue is full.
  bool Push(Piece&& piece) { return queue_.Push(std::move(piece)); }

  // A frame's piece that Python has appended, kept for its room: a few
  // at most.
  void Recycle(PieceColumns&& columns) {
    columns.Clear();
    std::lock_guard<std::mutex> lock(spare_mutex_);
    if (spare_.size() < kMostSpare) spare_.push_back(std::move(columns));
  }

  PieceColumns Spare() {
    std::lock_guard<std::mutex> lock(spare_mutex_);
    if (spare_.empty()) return {};
    PieceColumns columns = std::move(spare_.back());
    spare_.pop_back();
    return columns;
  }

  // The next piece, or none at the end; waits without the GIL.
  std::optional<Piece> Pop() {
    Piece piece;
    bool got = false;
    {
      py::gil_scoped_release release;
      got = queue_.Pop(piece);
    }
    // The run's failure was kept before the queue was closed.
    if (!got && failure_) std::rethrow_exception(failure_);
    return got ? std::optional<Piece>(std::move(piece)) : std::nullopt;
  }

  void Close() {
    queue_.Stop();
    if (runner_.joinable()) {
      if (PyGILState_Check() != 0) {
        py::gil_scoped_release release;
        runner_.join();
      } else {
        runner_.join();
      }
    }
  }

  // The run's counts once it has ended: None before.
  py::object Summary() {
    if (!finished_.load()) return py::none();
    py::dict d;
    d["files"] = summary_.files;
    d["archives"] = summary_.archives;
    d["entries"] = summary_.entries;
    d["truncated"] = summary_.truncated;
    d["failed"] = summary_.failed;
    d["missing_arguments"] = summary_.missing_arguments;
    d["stopped"] = summary_.stopped;
    const taloris::catalog::DataCounts& data = summary_.data;
    d["data_ok"] = data.ok;
    d["damaged"] = data.damaged;
    d["encrypted"] = data.encrypted;
    d["not_decoded"] = data.not_decoded;
    d["unreadable"] = data.unreadable;
    py::object result = d;
    return result;
  }

 private:
  static std::size_t Weight(const Piece& piece) {
    return piece.bytes + piece.columns.bytes + piece.text.size() + piece.diagnostics.size() + sizeof piece;
  }

  void RunOnThread() {
    taloris::catalog::RunSummary summary;
    std::exception_ptr failure;
    try {
      summary = runs_ ? CatalogRuns() : taloris::catalog::Run(arguments_, options_, *this);
    } catch (...) {
      failure = std::current_exception();
    }
    summary_ = summary;
    failure_ = failure;
    finished_.store(true);
    queue_.Close();
  }

  // One cataloguer for each run of files, their pieces handed on as the
  // run's are.
  taloris::catalog::RunSummary CatalogRuns() {
    Sink sink(*this, mode_);
    bool going = true;
    for (const FileRun& run : *runs_) {
      taloris::catalog::Options options = options_;
      options.first_file_number = run.first_file_number;
      taloris::catalog::FileCataloguer cataloguer(options);
      for (const std::string& path : run.paths) {
        if (!going) break;
        sink.Reset();
        const taloris::catalog::FileSummary summary = cataloguer.Catalog(path, [&](const Record& record) {
          if (going && sink.Take(record) > kMostPieceBytes) going = sink.Deliver(false, {});
        });
        going = going && sink.Deliver(true, summary);
      }
    }
    return {};
  }

  const std::vector<std::string> arguments_;
  const std::optional<std::vector<FileRun>> runs_;
  const taloris::catalog::Options options_;
  const Mode mode_;
  taloris::catalog::BoundedQueue<Piece, Weight, kMostQueued> queue_;
  std::atomic<bool> finished_{false};  // summary_ and failure_ are set
  static constexpr std::size_t kMostSpare = 8;
  std::mutex spare_mutex_;
  std::vector<PieceColumns> spare_;  // of Recycle
  taloris::catalog::RunSummary summary_;
  std::exception_ptr failure_;
  std::thread runner_;  // last: started when the rest is ready
};

void Sink::Renew() {
  PieceColumns columns = std::move(piece_.columns);  // none once delivered
  piece_ = Piece();
  if (!columns_) return;
  columns.Clear();
  piece_.columns = columns.columns.empty() ? stream_.Spare() : std::move(columns);
}

bool Sink::Deliver(bool, const taloris::catalog::FileSummary&) {
  Piece piece = std::move(piece_);
  Renew();
  if (piece.records.empty() && piece.text.empty() && piece.diagnostics.empty() && piece.columns.rows == 0) return true;
  return stream_.Push(std::move(piece));
}

// The Python object: iterating gives pieces, each a list of dicts (mode
// "records"), (lines as bytes, diagnostics text) (modes "json", "csv" and
// "text": taloris-catalog's formats), or the number of rows appended to
// `frame` (mode "columns": a _FrameColumns).
class PyStream {
 public:
  PyStream(std::vector<std::string> arguments, const py::dict& options, const std::string& mode,
           const py::object& frame)
      : frame_(frame), mode_(ModeNamed(mode, frame)),
        stream_(std::make_unique<Stream>(std::move(arguments), std::nullopt, RunOptions(options), mode_)) {}

  // The files of `runs`, each run (number of its first file in the whole
  // run, paths) catalogued in a row on the stream's thread.
  PyStream(std::vector<FileRun> runs, const py::dict& options, const std::string& mode, const py::object& frame)
      : frame_(frame), mode_(ModeNamed(mode, frame)),
        stream_(std::make_unique<Stream>(std::vector<std::string>(), std::move(runs), RunOptions(options), mode_)) {}

  py::object Next() {
    if (!stream_) throw py::stop_iteration();
    std::optional<Piece> piece = stream_->Pop();
    if (!piece) {
      summary_ = stream_->Summary();
      throw py::stop_iteration();
    }
    if (mode_.frame != nullptr) {
      mode_.frame->Append(piece->columns, PlacesOf(*piece, TheKeys()));
      const std::size_t rows = piece->columns.rows;
      stream_->Recycle(std::move(piece->columns));
      return py::int_(rows);
    }
    if (!mode_.records) return py::make_tuple(py::bytes(piece->text), Str(piece->diagnostics));
    return DictsOf(*piece);
  }

  void Close() {
    if (!stream_) return;
    stream_->Close();
    if (summary_.is_none()) summary_ = stream_->Summary();
    stream_.reset();
  }

  py::object Summary() { return stream_ ? stream_->Summary() : summary_; }

 private:
  static Mode ModeNamed(const std::string& mode, const py::object& frame) {
    if (mode == "columns") {
      if (frame.is_none()) throw py::value_error("mode 'columns' needs a frame");
      return Mode::Columns(*frame.cast<FrameColumns*>());
    }
    if (mode == "records") return Mode::Records();
    const taloris::catalog::OutputFormat* format = taloris::catalog::FindOutputFormat(mode);
    if (format != nullptr && format->lines != nullptr) return Mode::Lines(*format);
    std::string message = "mode must be 'records', 'columns'";
    for (const taloris::catalog::OutputFormat& row : taloris::catalog::OutputFormats()) {
      if (row.lines != nullptr) message += ", '" + std::string(row.name) + "'";
    }
    throw py::value_error(message + ", not '" + mode + "'");
  }

  // The text format writes each entry's listing line, which only a lister
  // asked for them makes.
  taloris::catalog::Options RunOptions(const py::dict& given) const {
    taloris::catalog::Options options = OptionsOf(given);
    options.listing_lines = mode_.format != nullptr && mode_.format->listing_lines;
    return options;
  }
  py::object frame_;  // kept while the stream fills it
  Mode mode_;
  std::unique_ptr<Stream> stream_;
  py::object summary_ = py::none();
};

// The records of files (paths as the walk gave them), one after another on
// this thread, as dicts: what a Dask task makes of its files.
py::list CatalogRecords(const std::vector<std::string>& paths, const py::dict& given) {
  const taloris::catalog::Options options = OptionsOf(given);
  Piece piece;
  {
    py::gil_scoped_release release;
    Copier copier(Mode::Records());
    taloris::catalog::FileCataloguer cataloguer(options);
    for (const std::string& path : paths) {
      cataloguer.Catalog(path, [&](const Record& r) { copier.Take(r, piece); });
    }
  }
  return DictsOf(piece);
}

// The Error record of a path the walk could not read, as a dict.
py::dict ErrorRecord(const std::string& path, const std::string& message) {
  taloris::OpenError error;
  error.message = message;
  Record record;
  record.type = RecordType::Error;
  record.path = path;
  record.error = &error;
  Piece piece;
  Copier(Mode::Records()).Take(record, piece);
  return DictsOf(piece)[0].cast<py::dict>();
}

// The same as taloris-catalog's JSON lines: for each file (JSON bytes,
// diagnostics, failed, truncated, archive, entries), what a Dask task of
// the command sends back.
py::list CatalogJson(const std::vector<std::string>& paths, const py::dict& given) {
  const taloris::catalog::Options options = OptionsOf(given);
  std::vector<std::pair<Piece, taloris::catalog::FileSummary>> files(paths.size());
  {
    py::gil_scoped_release release;
    Copier copier(Mode::Lines(*taloris::catalog::FindOutputFormat("jsonl")));
    taloris::catalog::FileCataloguer cataloguer(options);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      Piece& piece = files[i].first;
      files[i].second = cataloguer.Catalog(paths[i], [&](const Record& r) { copier.Take(r, piece); });
    }
  }
  py::list out;
  for (const auto& [piece, summary] : files) {
    out.append(py::make_tuple(py::bytes(piece.text), Str(piece.diagnostics), summary.failed, summary.truncated,
                              summary.archive, summary.entries));
  }
  return out;
}

// A Python string of the catalogue's lines for standard error.
py::str Lines(std::string_view lines) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(lines.data(), static_cast<Py_ssize_t>(lines.size()), "surrogateescape"));
}

// The catalogue into the SQLite database `file` by the catalogue's own
// writer, on threads of this process: `diagnostic` is handed the lines
// for standard error as they come; returns the exit status and, when the
// database could not be written, (errno or None, reason). The run goes on
// a thread of its own so that this one can look for signals (Ctrl-C):
// one ends the run, the database left as it was, and raises here.
py::tuple CatalogToSqlite(const std::vector<std::string>& paths, const std::string& file, const py::dict& given,
                          const py::object& diagnostic) {
  const taloris::catalog::Options options = OptionsOf(given);
  taloris::catalog::RunSettings settings;
  settings.format = taloris::catalog::FindOutputFormat("sqlite");
  settings.file = file;
  settings.update = given.contains("update") && given["update"].cast<bool>();
  if (given.contains("tree_name") && !given["tree_name"].is_none()) {
    settings.tree_name = given["tree_name"].cast<std::string>();
    if (!paths.empty()) settings.tree_path = paths.front();
  }
  taloris::catalog::FileFailure failure;
  settings.failure = &failure;
  std::atomic<bool> stop{false};
  std::exception_ptr raised;  // by `diagnostic`
  settings.stop = [&] { return stop.load(); };
  settings.diagnostics = [&](std::string_view lines) {
    py::gil_scoped_acquire gil;
    if (raised) return;
    try {
      diagnostic(Lines(lines));
    } catch (py::error_already_set&) {
      raised = std::current_exception();
      stop = true;
    }
  };
  int status = 0;
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread run([&] {
      status = taloris::catalog::RunCatalog(paths, options, settings);
      std::lock_guard lock(mutex);
      done = true;
      finished.notify_all();
    });
    std::unique_lock lock(mutex);
    while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) {
      if (interrupted) continue;
      lock.unlock();
      {
        py::gil_scoped_acquire gil;
        interrupted = PyErr_CheckSignals() != 0;
      }
      if (interrupted) stop = true;
      lock.lock();
    }
    lock.unlock();
    run.join();
  }
  if (interrupted) throw py::error_already_set();
  if (raised) std::rethrow_exception(raised);
  if (failure.reason.empty()) return py::make_tuple(status, py::none());
  py::object error = failure.error != 0 ? py::object(py::int_(failure.error)) : py::object(py::none());
  return py::make_tuple(status, py::make_tuple(error, Lines(failure.reason)));
}

}  // namespace

void RegisterCatalogStream(py::module_& m) {
  py::class_<PyStream>(m, "_CatalogStream")
      .def(py::init<std::vector<std::string>, const py::dict&, const std::string&, const py::object&>(),
           py::arg("paths"), py::arg("options"), py::arg("mode"), py::arg("frame") = py::none())
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &PyStream::Next)
      .def("close", &PyStream::Close)
      .def_property_readonly("summary", &PyStream::Summary);
  m.def(
      "catalog_file_runs",
      [](const std::vector<std::pair<std::uint64_t, std::vector<std::string>>>& runs, const py::dict& options,
         const py::object& frame) {
        std::vector<FileRun> files;
        for (const auto& [first, paths] : runs) files.push_back({first, paths});
        return std::make_unique<PyStream>(std::move(files), options, "columns", frame);
      },
      py::arg("runs"), py::arg("options"), py::arg("frame"));
  py::class_<FrameColumns>(m, "_FrameColumns")
      .def(py::init<const std::string&, const std::vector<std::string>&, py::object>(), py::arg("record_type"),
           py::arg("names"), py::arg("missing"))
      .def("finish", &FrameColumns::Finish)
      .def_property_readonly("rows", &FrameColumns::rows);
  m.def("catalog_records", &CatalogRecords, py::arg("paths"), py::arg("options"));
  m.def("catalog_json", &CatalogJson, py::arg("paths"), py::arg("options"));
  m.def("error_record", &ErrorRecord, py::arg("path"), py::arg("message"));
  // For the command: SIGTERM and SIGHUP remove the database's temporary
  // files before they end it, as they do for taloris-catalog.
  m.def("remove_temporaries_on_signals", [] { taloris::catalog::RemoveTemporariesOnSignals(false); });
  m.def("catalog_to_sqlite", &CatalogToSqlite, py::arg("paths"), py::arg("file"), py::arg("options"),
        py::arg("diagnostic"));
  // The table of output formats: (name, needs a file, what its output
  // starts with).
  m.def("output_formats", [] {
    py::list formats;
    for (const taloris::catalog::OutputFormat& row : taloris::catalog::OutputFormats()) {
      formats.append(py::make_tuple(std::string(row.name), row.needs_file,
                                    py::bytes(row.head != nullptr ? std::string(row.head()) : std::string())));
    }
    return formats;
  });
}

}  // namespace taloris_python
