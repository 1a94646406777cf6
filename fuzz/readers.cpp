// SPDX-License-Identifier: BSD-2-Clause
#include "fuzz/readers.hpp"

#include <algorithm>

namespace taloris::hardening {
namespace {

using namespace std::string_view_literals;

// One row per reader, in registration order. fuzz/CMakeLists.txt reads the
// names from the lines that start with {" to make one target per row.
constexpr ReaderRow kReaders[] = {
    {"zip", ZIP_Type, "PK\x03\x04"sv},
    {"lha", LHA_Type, "-lh5-"sv, 2},
    {"arj", ARJ_Type, "\x60\xEA"sv},
    {"sqz", SQZ_Type, "HLSQZ"sv},
    {"arc", ARC_Type, "\x1A"sv},
    {"hyp", HYP_Type, "\x1AHP"sv},
    {"dwc", DWC_Type, "DWC"sv, 0, true},
    {"mdcd", MDCD_Type, "MDmd"sv},
    {"zoo", ZOO_Type, "ZOO"sv},
    {"rar", RAR_Type, "Rar!\x1A\x07\x00"sv},
};

}  // namespace

std::span<const ReaderRow> Readers() { return kReaders; }

const ReaderRow* FindReader(std::string_view name) {
  for (const ReaderRow& row : kReaders) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::vector<std::uint8_t> Marked(const ReaderRow& row, std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> file(input.begin(), input.end());
  const std::size_t needed = row.offset + row.mark.size();
  if (file.size() < needed) file.resize(needed, 0);
  const std::size_t at = row.fromEnd ? file.size() - row.mark.size() : row.offset;
  std::copy(row.mark.begin(), row.mark.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
  return file;
}

}  // namespace taloris::hardening
