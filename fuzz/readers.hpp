// SPDX-License-Identifier: BSD-2-Clause
// The readers as the fuzz targets and the hardening tests see them: one row
// each, with the mark that makes the reader take a file. Adding a reader is
// one row in readers.cpp; the fuzz build makes a target of every row.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "archive/compressor.hpp"

namespace taloris::hardening {

struct ReaderRow {
  // Target and corpus name; also the folder of its fixtures in tests/data.
  std::string_view name;
  MagicTypes kind;
  // Bytes that make the reader accept a file: at `offset` from the start,
  // or, with `fromEnd`, as the file's last bytes.
  std::string_view mark;
  std::size_t offset = 0;
  bool fromEnd = false;
};

std::span<const ReaderRow> Readers();
const ReaderRow* FindReader(std::string_view name);

// The input as the reader's target walks it: as it is when the reader takes
// it already, else with the mark written in place (the file grown with
// zeros where it is too short to hold it).
std::vector<std::uint8_t> Marked(const ReaderRow& row, std::span<const std::uint8_t> input);

}  // namespace taloris::hardening
