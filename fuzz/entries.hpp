// SPDX-License-Identifier: BSD-2-Clause
// The bodies of the fuzz targets, as plain functions: the targets call them
// on every input, and the regression test replays the checked-in inputs
// through them. Each lists the input in both builds and returns the rule
// the listing broke, empty when it kept them all.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "fuzz/readers.hpp"

namespace taloris::hardening {

// Detection with all readers, then the scan, the information block and
// every entry line.
std::string CheckWholePath(std::span<const std::uint8_t> input);

// The same with one reader, on the input as it is when the reader takes it,
// else with the reader's mark written in.
std::string CheckReader(const ReaderRow& row, std::span<const std::uint8_t> input);

// The catalogue's nested path: the input as a file, and as a stored and a
// deflated member of a ZIP, catalogued with every member tried, images
// walked and programs searched, to a small depth and member-size limit.
// Every record must stay within the depth, name a reason when it is an
// error, and the records must stay within a bound of the input's size.
std::string CheckNestedPath(std::span<const std::uint8_t> input);

}  // namespace taloris::hardening
