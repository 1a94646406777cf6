// SPDX-License-Identifier: BSD-2-Clause
// The catalogue's records as the columns of a data frame (frame_columns.hpp).
#include "frame_columns.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "taloris/text.hpp"

namespace py = pybind11;

namespace taloris_python {

using taloris::catalog::Record;
using taloris::catalog::RecordType;
using PieceColumn = PieceColumns::Column;

namespace {

// What a cell of text or an optional number holds.
enum Mark : std::uint8_t {
  kNull = 0,
  kValue = 1,
  kName = 2,  // the text of the row's "name" cell
};

// How a column's cells are kept and handed to Python.
enum class Kind {
  Number,          // int64
  Flag,            // bool
  OptionalNumber,  // int64 and a mask
  Time,            // nanoseconds since 1970, NaT where there is none
  Text,            // str, `missing` where there is none
  Bytes,           // bytes or None
  Path,            // the place's objects
  PathBytes,
  Inside,
};

constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();

// What a field's copier reads.
struct Cells {
  const Record& record;
  std::uint32_t place;
  const taloris::catalog::ContentTexts* content;  // null without content facts
  std::string& scratch;
};

void Number(PieceColumn& c, std::int64_t value) { c.numbers.push_back(value); }
void Flag(PieceColumn& c, bool value) { c.marks.push_back(value ? 1 : 0); }
void Optional(PieceColumn& c, std::optional<std::int64_t> value) {
  c.numbers.push_back(value.value_or(0));
  c.marks.push_back(value ? kValue : kNull);
}
void Text(PieceColumn& c, std::string_view text) {
  c.text.append(text);
  c.ends.push_back(static_cast<std::uint32_t>(c.text.size()));
  c.marks.push_back(kValue);
}
void Null(PieceColumn& c) {
  c.ends.push_back(static_cast<std::uint32_t>(c.text.size()));
  c.marks.push_back(kNull);
}
void TextOrNull(PieceColumn& c, std::string_view text) { text.empty() ? Null(c) : Text(c, text); }
// The bytes as stored where they are not the text shown.
void BytesOf(PieceColumn& c, std::string_view stored, std::string_view text) {
  stored == text ? Null(c) : Text(c, stored);
}
void Cp437(PieceColumn& c, std::string_view stored, std::string& scratch) {
  scratch.clear();
  taloris::Cp437ToUtf8(stored, scratch);
  Text(c, scratch);
}

// "YYYY-MM-DDTHH:MM:SS", a "Z" after it or not, as nanoseconds since
// 1970: NaT for a text that names no time of a real day, or one outside
// the years a datetime64[ns] holds (1677 to 2262).
std::int64_t NanosecondsOf(std::string_view iso) {
  if (iso.size() < 19 || iso.size() > 20 || (iso.size() == 20 && iso[19] != 'Z')) return kNaT;
  const auto digits = [&](std::size_t at, std::size_t count, int& out) {
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (iso[i] < '0' || iso[i] > '9') return false;
      out = out * 10 + (iso[i] - '0');
    }
    return true;
  };
  int year, month, day, hour, minute, second;
  if (!digits(0, 4, year) || iso[4] != '-' || !digits(5, 2, month) || iso[7] != '-' || !digits(8, 2, day) ||
      iso[10] != 'T' || !digits(11, 2, hour) || iso[13] != ':' || !digits(14, 2, minute) || iso[16] != ':' ||
      !digits(17, 2, second))
    return kNaT;
  namespace chrono = std::chrono;
  const chrono::year_month_day date{chrono::year(year), chrono::month(static_cast<unsigned>(month)),
                                    chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return kNaT;
  const std::int64_t seconds = std::int64_t{chrono::sys_days(date).time_since_epoch().count()} * 86'400 +
                               hour * 3'600 + minute * 60 + second;
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  if (seconds < -kMost || seconds > kMost) return kNaT;
  return seconds * 1'000'000'000;
}

void IsoTime(PieceColumn& c, const taloris::Timestamp& stamp, std::string& scratch) {
  scratch.clear();
  taloris::catalog::AppendIsoDate(stamp, scratch);
  Number(c, NanosecondsOf(scratch));
}

void UtcTime(PieceColumn& c, const std::optional<std::int64_t>& seconds, std::string& scratch) {
  scratch.clear();
  if (seconds) taloris::catalog::AppendUtcTime(*seconds, scratch);
  Number(c, NanosecondsOf(scratch));
}

void Hex(PieceColumn& c, const taloris::Checksum& crc) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  char digits[8];
  std::size_t count = 0;
  for (int shift = static_cast<int>(crc.bits) - 4; shift >= 0 && count < 8; shift -= 4) {
    digits[count++] = kHex[(crc.value >> shift) & 0xF];
  }
  Text(c, std::string_view(digits, count));
}

void Comment(PieceColumn& c, const std::string& stored, const std::string& text) {
  stored.empty() ? Null(c) : Text(c, text);
}
void CommentBytes(PieceColumn& c, const std::string& stored, const std::string& text) {
  stored.empty() ? Null(c) : BytesOf(c, stored, text);
}

using ContentText = std::string taloris::catalog::ContentTexts::*;
template <ContentText field>
void ContentCell(const Cells& s, PieceColumn& c) {
  s.content == nullptr ? Null(c) : TextOrNull(c, s.content->*field);
}

const taloris::Entry& E(const Cells& s) { return *s.record.entry; }
const taloris::ArchiveFacts& A(const Cells& s) { return *s.record.facts; }
std::int64_t Signed(std::uint64_t value) { return static_cast<std::int64_t>(value); }

void PlaceCell(const Cells& s, PieceColumn& c) { Number(c, s.place); }
void NormalizedName(const Cells& s, PieceColumn& c) {
  const std::string_view name = E(s).name_text;
  const std::string_view normalized = taloris::catalog::NormalizedName(name, s.scratch);
  if (normalized.data() == name.data() && normalized.size() == name.size()) {
    c.ends.push_back(static_cast<std::uint32_t>(c.text.size()));
    c.marks.push_back(kName);
  } else {
    Text(c, normalized);
  }
}

// One column a frame can hold: a field of one record type.
struct Field {
  RecordType type;
  std::string_view name;
  Kind kind;
  void (*copy)(const Cells&, PieceColumn&);
};

// The fields of the entry and archive records, as their JSON lines have
// them (taloris.catalog's dicts, field for field).
const Field kFields[] = {
    {RecordType::Entry, "path", Kind::Path, PlaceCell},
    {RecordType::Entry, "name", Kind::Text, [](const Cells& s, PieceColumn& c) { Text(c, E(s).name_text); }},
    {RecordType::Entry, "directory", Kind::Flag, [](const Cells& s, PieceColumn& c) { Flag(c, E(s).directory); }},
    {RecordType::Entry, "original_size", Kind::Number,
     [](const Cells& s, PieceColumn& c) { Number(c, Signed(E(s).original_size)); }},
    {RecordType::Entry, "compressed_size", Kind::Number,
     [](const Cells& s, PieceColumn& c) { Number(c, Signed(E(s).compressed_size)); }},
    {RecordType::Entry, "method", Kind::Text, [](const Cells& s, PieceColumn& c) { Cp437(c, E(s).method, s.scratch); }},
    {RecordType::Entry, "crc", Kind::Text, [](const Cells& s, PieceColumn& c) { Hex(c, E(s).crc); }},
    {RecordType::Entry, "crc_bits", Kind::OptionalNumber,
     [](const Cells& s, PieceColumn& c) {
       Optional(c, E(s).crc.bits == 0 ? std::nullopt : std::optional<std::int64_t>(E(s).crc.bits));
     }},
    {RecordType::Entry, "date", Kind::Time, [](const Cells& s, PieceColumn& c) { IsoTime(c, E(s).time, s.scratch); }},
    {RecordType::Entry, "time_kind", Kind::Text,
     [](const Cells& s, PieceColumn& c) { TextOrNull(c, taloris::catalog::TimeKindName(E(s).time.kind)); }},
    {RecordType::Entry, "deleted", Kind::Flag, [](const Cells& s, PieceColumn& c) { Flag(c, E(s).deleted); }},
    {RecordType::Entry, "security_mark", Kind::Text,
     [](const Cells& s, PieceColumn& c) { Cp437(c, E(s).security_mark, s.scratch); }},
    {RecordType::Entry, "path_bytes", Kind::PathBytes, PlaceCell},
    {RecordType::Entry, "name_bytes", Kind::Bytes,
     [](const Cells& s, PieceColumn& c) { BytesOf(c, E(s).name, E(s).name_text); }},
    {RecordType::Entry, "inside", Kind::Inside, PlaceCell},
    {RecordType::Entry, "comment", Kind::Text,
     [](const Cells& s, PieceColumn& c) { Comment(c, E(s).comment, E(s).comment_text); }},
    {RecordType::Entry, "comment_bytes", Kind::Bytes,
     [](const Cells& s, PieceColumn& c) { CommentBytes(c, E(s).comment, E(s).comment_text); }},
    {RecordType::Entry, "host_os", Kind::Text, [](const Cells& s, PieceColumn& c) { TextOrNull(c, E(s).host_os); }},
    {RecordType::Entry, "attributes", Kind::OptionalNumber,
     [](const Cells& s, PieceColumn& c) { Optional(c, E(s).attributes); }},
    {RecordType::Entry, "unix_mode", Kind::OptionalNumber,
     [](const Cells& s, PieceColumn& c) { Optional(c, E(s).unix_mode); }},
    {RecordType::Entry, "encrypted", Kind::Flag, [](const Cells& s, PieceColumn& c) { Flag(c, E(s).encrypted); }},
    {RecordType::Entry, "utc_time", Kind::Time,
     [](const Cells& s, PieceColumn& c) { UtcTime(c, E(s).utc_time, s.scratch); }},
    {RecordType::Entry, "archive_id", Kind::Number,
     [](const Cells& s, PieceColumn& c) { Number(c, Signed(s.record.archive_id)); }},
    {RecordType::Entry, "normalized_name", Kind::Text, NormalizedName},
    {RecordType::Entry, "data", Kind::Text, ContentCell<&taloris::catalog::ContentTexts::data>},
    {RecordType::Entry, "crc32", Kind::Text, ContentCell<&taloris::catalog::ContentTexts::crc32>},
    {RecordType::Entry, "sha256", Kind::Text, ContentCell<&taloris::catalog::ContentTexts::sha256>},
    {RecordType::Entry, "md5", Kind::Text, ContentCell<&taloris::catalog::ContentTexts::md5>},
    {RecordType::Entry, "sha1", Kind::Text, ContentCell<&taloris::catalog::ContentTexts::sha1>},
    {RecordType::Entry, "continues", Kind::Flag, [](const Cells& s, PieceColumn& c) { Flag(c, E(s).continues); }},
    {RecordType::Entry, "continued", Kind::Flag, [](const Cells& s, PieceColumn& c) { Flag(c, E(s).continued); }},

    {RecordType::Archive, "path", Kind::Path, PlaceCell},
    {RecordType::Archive, "kind", Kind::Text,
     [](const Cells& s, PieceColumn& c) { Text(c, taloris::KindName(A(s).kind)); }},
    {RecordType::Archive, "compressor", Kind::Text,
     [](const Cells& s, PieceColumn& c) { Cp437(c, A(s).compressor, s.scratch); }},
    {RecordType::Archive, "min_version", Kind::OptionalNumber,
     [](const Cells& s, PieceColumn& c) {
       Optional(c, A(s).min_version == 0 ? std::nullopt : std::optional<std::int64_t>(A(s).min_version));
     }},
    {RecordType::Archive, "self_extractor", Kind::Flag,
     [](const Cells& s, PieceColumn& c) { Flag(c, A(s).self_extractor); }},
    {RecordType::Archive, "encrypted", Kind::Flag, [](const Cells& s, PieceColumn& c) { Flag(c, A(s).encrypted); }},
    {RecordType::Archive, "solid", Kind::Flag, [](const Cells& s, PieceColumn& c) { Flag(c, A(s).solid); }},
    {RecordType::Archive, "locked", Kind::Flag, [](const Cells& s, PieceColumn& c) { Flag(c, A(s).locked); }},
    {RecordType::Archive, "security_envelope", Kind::Flag,
     [](const Cells& s, PieceColumn& c) { Flag(c, A(s).security_envelope); }},
    {RecordType::Archive, "note", Kind::Text, [](const Cells& s, PieceColumn& c) { Cp437(c, A(s).note, s.scratch); }},
    {RecordType::Archive, "truncated", Kind::Flag, [](const Cells& s, PieceColumn& c) { Flag(c, A(s).truncated); }},
    {RecordType::Archive, "entries", Kind::Number,
     [](const Cells& s, PieceColumn& c) { Number(c, Signed(A(s).entries)); }},
    {RecordType::Archive, "path_bytes", Kind::PathBytes, PlaceCell},
    {RecordType::Archive, "inside", Kind::Inside, PlaceCell},
    {RecordType::Archive, "comment", Kind::Text,
     [](const Cells& s, PieceColumn& c) { Comment(c, A(s).comment, A(s).comment_text); }},
    {RecordType::Archive, "comment_bytes", Kind::Bytes,
     [](const Cells& s, PieceColumn& c) { CommentBytes(c, A(s).comment, A(s).comment_text); }},
    {RecordType::Archive, "host_os", Kind::Text, [](const Cells& s, PieceColumn& c) { TextOrNull(c, A(s).host_os); }},
    {RecordType::Archive, "id", Kind::Number,
     [](const Cells& s, PieceColumn& c) { Number(c, Signed(s.record.archive_id)); }},
    {RecordType::Archive, "size", Kind::OptionalNumber,
     [](const Cells& s, PieceColumn& c) {
       const bool measured = s.content != nullptr && s.content->measured;
       Optional(c, measured ? std::optional<std::int64_t>(Signed(s.content->size)) : std::nullopt);
     }},
    {RecordType::Archive, "mtime", Kind::Time,
     [](const Cells& s, PieceColumn& c) { Number(c, s.content == nullptr ? kNaT : NanosecondsOf(s.content->mtime)); }},
    {RecordType::Archive, "sha256", Kind::Text, ContentCell<&taloris::catalog::ContentTexts::sha256>},
    {RecordType::Archive, "md5", Kind::Text, ContentCell<&taloris::catalog::ContentTexts::md5>},
    {RecordType::Archive, "sha1", Kind::Text, ContentCell<&taloris::catalog::ContentTexts::sha1>},
    {RecordType::Archive, "volume_set", Kind::Text,
     [](const Cells& s, PieceColumn& c) {
       s.scratch.clear();
       taloris::catalog::AppendPathAsUtf8(A(s).volume.set, s.scratch);
       TextOrNull(c, s.scratch);
     }},
    {RecordType::Archive, "volume_index", Kind::OptionalNumber,
     [](const Cells& s, PieceColumn& c) { Optional(c, A(s).volume.index); }},
};

}  // namespace

class FrameSchema {
 public:
  FrameSchema(const std::string& record_type, const std::vector<std::string>& names) {
    if (record_type != "entry" && record_type != "archive") {
      throw py::value_error("record_type must be 'entry' or 'archive', not '" + record_type + "'");
    }
    type = record_type == "entry" ? RecordType::Entry : RecordType::Archive;
    for (const std::string& name : names) {
      const Field* found = nullptr;
      for (const Field& field : kFields) {
        if (field.type == type && field.name == name) found = &field;
      }
      if (found == nullptr) throw py::value_error("the " + record_type + " records have no field '" + name + "'");
      if (name == "name") name_column = fields.size();
      if (name == "normalized_name" && name_column == kNone) {
        throw py::value_error("normalized_name needs the column name before it");
      }
      fields.push_back(found);
    }
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  RecordType type;
  std::vector<const Field*> fields;
  std::size_t name_column = kNone;  // the column whose text a kName cell repeats
};

CellCopier::CellCopier(const FrameSchema& schema) : schema_(schema) {}

bool CellCopier::Takes(const Record& record) const { return record.type == schema_.type; }

void CellCopier::Take(const Record& record, std::uint32_t place, PieceColumns& piece) {
  const bool content = ContentOf(record, content_);
  const Cells cells{record, place, content ? &content_ : nullptr, scratch_};
  piece.columns.resize(schema_.fields.size());
  std::size_t text = 0;
  for (std::size_t i = 0; i < schema_.fields.size(); ++i) {
    PieceColumn& column = piece.columns[i];
    const std::size_t before = column.text.size();
    schema_.fields[i]->copy(cells, column);
    text += column.text.size() - before;
  }
  ++piece.rows;
  piece.bytes += text + schema_.fields.size() * (sizeof(std::int64_t) + sizeof(std::uint32_t) + 1);
}

bool ContentOf(const Record& record, taloris::catalog::ContentTexts& out) {
  if (record.content == nullptr && record.file == nullptr) return false;
  out = taloris::catalog::ContentTexts();
  if (record.content != nullptr) taloris::catalog::DescribeContent(record.content, out);
  if (record.file != nullptr) {
    // A file inside an image: its size and time as the image gives them,
    // where nothing measured them.
    if (!out.measured) {
      out.measured = true;
      out.size = record.file->size;
    }
    if (out.mtime.empty()) taloris::catalog::AppendIsoDate(record.file->modified, out.mtime);
  }
  return true;
}

namespace {

// Values in one block of memory, grown by doubling with realloc (which
// moves a large block by remapping its pages, not by copying them; the
// pages not yet written take no memory), and handed to numpy as they are.
template <typename T>
class Values {
 public:
  Values() = default;
  Values(Values&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  Values& operator=(Values&&) = delete;
  ~Values() { std::free(data_); }

  void Push(T value) {
    if (size_ == capacity_) Grow(size_ + 1);
    data_[size_++] = value;
  }
  void Append(const T* values, std::size_t count) {
    if (count == 0) return;
    if (count > capacity_ - size_) Grow(size_ + count);
    std::memcpy(data_ + size_, values, count * sizeof(T));
    size_ += count;
  }
  std::size_t size() const { return size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  // The block, cut to its values, for the caller to free; empty afterwards.
  T* Release() {
    if (size_ != 0 && size_ != capacity_) {
      if (void* cut = std::realloc(data_, size_ * sizeof(T))) data_ = static_cast<T*>(cut);
    }
    size_ = capacity_ = 0;
    return std::exchange(data_, nullptr);
  }

 private:
  void Grow(std::size_t least) {
    constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max() / sizeof(T) / 2;
    if (least > kMost) throw std::bad_alloc();
    const std::size_t capacity = std::max({least, capacity_ * 2, std::size_t{1} << 12});
    void* grown = std::realloc(data_, capacity * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(grown);
    capacity_ = capacity;
  }
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

PyObject* Checked(PyObject* object) {
  if (object == nullptr) throw py::error_already_set();
  return object;
}

PyObject* NewText(std::string_view text, Kind kind) {
  const auto size = static_cast<Py_ssize_t>(text.size());
  return Checked(kind == Kind::Bytes ? PyBytes_FromStringAndSize(text.data(), size)
                                     : PyUnicode_DecodeUTF8(text.data(), size, "surrogateescape"));
}

// An object array's references, let go with the array.
struct OwnedObjects {
  PyObject** objects;
  std::size_t size;
  static void Free(void* pointer) {
    auto* owned = static_cast<OwnedObjects*>(pointer);
    for (std::size_t i = 0; i < owned->size; ++i) Py_XDECREF(owned->objects[i]);
    std::free(owned->objects);
    delete owned;
  }
};

// A block of values as a one-dimensional numpy array that owns it.
template <typename T>
py::array Handed(Values<T>& values, const py::dtype& dtype) {
  const auto size = static_cast<py::ssize_t>(values.size());
  if (size == 0) return py::array(dtype, std::vector<py::ssize_t>{0});
  T* data = values.Release();
  py::capsule owner;
  if constexpr (std::is_same_v<T, PyObject*>) {
    owner = py::capsule(new OwnedObjects{data, static_cast<std::size_t>(size)}, &OwnedObjects::Free);
  } else {
    owner = py::capsule(data, [](void* pointer) { std::free(pointer); });
  }
  return py::array(dtype, std::vector<py::ssize_t>{size}, std::vector<py::ssize_t>{}, data, owner);
}

}  // namespace

// A frame's column: numbers, flags or owned references to Python objects.
class FrameColumns::Column {
 public:
  explicit Column(Kind kind) : kind_(kind) {}
  Column(Column&&) = default;
  ~Column() {
    for (PyObject* object : objects) Py_DECREF(object);
  }

  Kind kind() const { return kind_; }
  Values<std::int64_t> numbers;
  Values<std::uint8_t> flags;  // a Flag's values, an OptionalNumber's mask of the missing
  Values<PyObject*> objects;   // owned
  std::size_t piece_start = 0;  // where the piece being appended begins in `objects`

 private:
  Kind kind_;
};

FrameColumns::FrameColumns(const std::string& record_type, const std::vector<std::string>& names,
                           py::object missing)
    : schema_(std::make_unique<FrameSchema>(record_type, names)), missing_(std::move(missing)) {
  columns_.reserve(schema_->fields.size());
  for (const Field* field : schema_->fields) columns_.emplace_back(field->kind);
}

FrameColumns::~FrameColumns() = default;

void FrameColumns::AppendTexts(Column& column, const PieceColumns::Column& cells) {
  PyObject* const none = column.kind() == Kind::Text ? missing_.ptr() : Py_None;
  const PyObject* const* name = nullptr;  // the row's "name" objects
  if (schema_->name_column != FrameSchema::kNone) {
    const Column& names = columns_[schema_->name_column];
    name = names.objects.begin() + names.piece_start;
  }
  std::string_view previous;
  PyObject* previous_object = nullptr;  // of `previous`
  std::uint32_t start = 0;
  for (std::size_t row = 0; row < cells.marks.size(); ++row) {
    const std::uint32_t end = cells.ends[row];
    const std::string_view text(cells.text.data() + start, end - start);
    start = end;
    PyObject* object;
    switch (cells.marks[row]) {
      case kNull: object = none; break;
      case kName: object = const_cast<PyObject*>(name[row]); break;
      default:
        if (previous_object == nullptr || text != previous) {
          previous_object = NewText(text, column.kind());
          previous = text;
          column.objects.Push(previous_object);  // owns the new reference
          continue;
        }
        object = previous_object;  // a cell that repeats the one above: the same object
    }
    Py_INCREF(object);
    column.objects.Push(object);
  }
}

void FrameColumns::Append(const PieceColumns& piece, const std::vector<PlaceObjects>& places) {
  if (piece.rows == 0) return;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    Column& column = columns_[i];
    const PieceColumns::Column& cells = piece.columns[i];
    column.piece_start = column.objects.size();
    const auto place_objects = [&](py::object PlaceObjects::*member) {
      for (const std::int64_t place : cells.numbers) {
        PyObject* object = (places[static_cast<std::size_t>(place)].*member).ptr();
        Py_INCREF(object);
        column.objects.Push(object);
      }
    };
    switch (column.kind()) {
      case Kind::Number:
      case Kind::Time: column.numbers.Append(cells.numbers.data(), cells.numbers.size()); break;
      case Kind::Flag: column.flags.Append(cells.marks.data(), cells.marks.size()); break;
      case Kind::OptionalNumber:
        column.numbers.Append(cells.numbers.data(), cells.numbers.size());
        for (const std::uint8_t mark : cells.marks) column.flags.Push(mark == kNull ? 1 : 0);
        break;
      case Kind::Text:
      case Kind::Bytes: AppendTexts(column, cells); break;
      case Kind::Path: place_objects(&PlaceObjects::path); break;
      case Kind::PathBytes: place_objects(&PlaceObjects::path_bytes); break;
      case Kind::Inside: place_objects(&PlaceObjects::inside); break;
    }
  }
  rows_ += piece.rows;
}

py::dict FrameColumns::Finish() {
  py::dict out;
  const py::dtype int64 = py::dtype::of<std::int64_t>();
  const py::dtype boolean = py::dtype::of<bool>();
  const py::dtype object("O");
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    Column& column = columns_[i];
    const py::str name(std::string(schema_->fields[i]->name));
    switch (column.kind()) {
      case Kind::Number:
      case Kind::Time: out[name] = Handed(column.numbers, int64); break;
      case Kind::Flag: out[name] = Handed(column.flags, boolean); break;
      case Kind::OptionalNumber: {
        py::array values = Handed(column.numbers, int64);
        out[name] = py::make_tuple(values, Handed(column.flags, boolean));
        break;
      }
      default: out[name] = Handed(column.objects, object);
    }
    column.piece_start = 0;
  }
  rows_ = 0;
  return out;
}

}  // namespace taloris_python
