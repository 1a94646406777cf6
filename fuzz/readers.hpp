// SPDX-License-Identifier: BSD-2-Clause
// The readers as the fuzz targets and the hardening tests see them: the
// rows of the library's reader table (library/reader_table.hpp), each with
// the mark that makes its reader take a file. The fuzz build makes one
// target of every row (cmake/ReaderTargets.cmake).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/reader_table.hpp"
#include "taloris/entry.hpp"

namespace taloris::hardening {

using taloris::ReaderRow;

// The rows, in detection order.
std::span<const ReaderRow> Readers();

// The kinds of the reader table, in detection order.
std::vector<Kind> RegisteredKinds();

// The target name of a kind: its name in lower case ("zip"); the fuzz
// target is reader_<name>, and tests/data/<name> (and the shared corpus's
// <name>) holds its fixtures.
std::string TargetName(Kind kind);

// The target names of every row, in order, separated by blanks: what the
// build made targets for.
std::string TargetNames();

// The row whose target name is `name`, or nullptr.
const ReaderRow* FindReader(std::string_view name);

// The input as the reader's target walks it: as it is when the reader takes
// it already, else with the mark written in place (the file grown with
// zeros where it is too short to hold it).
std::vector<std::uint8_t> Marked(const ReaderRow& row, std::span<const std::uint8_t> input);

}  // namespace taloris::hardening
