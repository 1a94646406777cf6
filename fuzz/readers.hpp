// SPDX-License-Identifier: BSD-2-Clause
// The readers as the fuzz targets and the hardening tests see them: for
// each kind of the library's registration table (library/readers.cpp), the
// mark that makes its reader take a file. The fuzz build makes one target
// of every registered kind; adding a reader adds a row here, and
// ReaderTableMismatch() tells when the two tables disagree.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "taloris/entry.hpp"

namespace taloris::hardening {

struct ReaderRow {
  // The registered reader's kind.
  Kind kind;
  // Bytes that make the reader accept a file: at `offset` from the start,
  // or, with `fromEnd`, as the file's last bytes.
  std::string_view mark;
  std::size_t offset = 0;
  bool fromEnd = false;
};

// The rows, in registration order.
std::span<const ReaderRow> Readers();

// The kinds of the registration table, in registration order.
std::vector<Kind> RegisteredKinds();

// The target name of a kind: its name in lower case ("zip"); the fuzz
// target is reader_<name>, and tests/data/<name> (and the shared corpus's
// <name>) holds its fixtures.
std::string TargetName(Kind kind);

// The row whose target name is `name`, or nullptr.
const ReaderRow* FindReader(std::string_view name);

// Empty when every registered reader has exactly one row, in registration
// order, and every row a registered reader; otherwise what differs.
std::string ReaderTableMismatch();

// The input as the reader's target walks it: as it is when the reader takes
// it already, else with the mark written in place (the file grown with
// zeros where it is too short to hold it).
std::vector<std::uint8_t> Marked(const ReaderRow& row, std::span<const std::uint8_t> input);

}  // namespace taloris::hardening
