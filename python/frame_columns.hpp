// SPDX-License-Identifier: BSD-2-Clause
// The catalogue's entry or archive records as the columns of a data frame.
//
// A thread of the run copies each record's fields into a piece, column by
// column (numbers as numbers, texts as UTF-8 one after another), without
// the GIL; under the GIL the piece's columns are appended to the frame's:
// numbers in chunks of contiguous memory, each text made into one Python
// object (the same object again where a cell repeats the one above, as
// the path and the method of an archive's entries do). Finish() hands the
// columns to Python as numpy arrays that own the memory they were filled
// in.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "taloris/catalog.hpp"
#include "taloris/catalog_format.hpp"

namespace taloris_python {

// A file's path, its bytes (or None) and the way inside, as Python
// objects shared by the file's records.
struct PlaceObjects {
  pybind11::object path, path_bytes, inside;
};

// One piece's cells, column by column.
struct PieceColumns {
  struct Column {
    std::vector<std::int64_t> numbers;  // numbers, times (ns), places
    std::vector<std::uint8_t> marks;    // flags; what a cell of text or an optional number holds
    std::string text;                   // the cells' texts, one after another
    std::vector<std::uint32_t> ends;    // where each cell's text ends
  };
  std::vector<Column> columns;
  std::size_t rows = 0;
  std::size_t bytes = 0;

  // No rows, the room kept.
  void Clear() {
    for (Column& column : columns) {
      column.numbers.clear();
      column.marks.clear();
      column.text.clear();
      column.ends.clear();
    }
    rows = bytes = 0;
  }
};

// The fields of one record type's frame, in the frame's order.
class FrameSchema;

// Copies the records of a schema's type into pieces (on a thread of the
// run, without the GIL).
class CellCopier {
 public:
  explicit CellCopier(const FrameSchema& schema);
  // Whether the record is one of the frame's rows.
  bool Takes(const taloris::catalog::Record& record) const;
  // Appends the record's row to `piece`; `place` is its place's number in
  // the piece.
  void Take(const taloris::catalog::Record& record, std::uint32_t place, PieceColumns& piece);

 private:
  const FrameSchema& schema_;
  taloris::catalog::ContentTexts content_;
  std::string scratch_;
};

// A frame's columns as they are built, piece after piece, under the GIL.
class FrameColumns {
 public:
  // `names` are the columns of the frame (record_type "entry" or
  // "archive"), in order; `missing` is the value of a text cell without a
  // text (pandas.NA). Raises ValueError for a name the records lack.
  FrameColumns(const std::string& record_type, const std::vector<std::string>& names, pybind11::object missing);
  ~FrameColumns();
  FrameColumns(const FrameColumns&) = delete;
  FrameColumns& operator=(const FrameColumns&) = delete;

  const FrameSchema& schema() const { return *schema_; }
  void Append(const PieceColumns& piece, const std::vector<PlaceObjects>& places);
  // {name: numpy array} (an optional number: (values, mask of the missing))
  // of the rows so far; the columns are empty afterwards.
  pybind11::dict Finish();
  std::size_t rows() const { return rows_; }

 private:
  class Column;
  void AppendTexts(Column& column, const PieceColumns::Column& cells);
  std::unique_ptr<FrameSchema> schema_;
  std::vector<Column> columns_;
  pybind11::object missing_;
  std::size_t rows_ = 0;
};

// A record's content texts (--test, --hash) and, for a file inside an
// image, the image's size and time where nothing measured them. False
// for a record without either.
bool ContentOf(const taloris::catalog::Record& record, taloris::catalog::ContentTexts& out);

}  // namespace taloris_python
