// SPDX-License-Identifier: BSD-2-Clause
#include "fuzz/readers.hpp"

#include <algorithm>
#include <cctype>

#include "library/readers.hpp"

namespace taloris::hardening {
namespace {

using namespace std::string_view_literals;

// One row per registered reader, in registration order.
constexpr ReaderRow kRows[] = {
    {Kind::Zip, "PK\x03\x04"sv},
    {Kind::Lha, "-lh5-"sv, 2},
    {Kind::Arj, "\x60\xEA"sv},
    {Kind::Sqz, "HLSQZ"sv},
    {Kind::Arc, "\x1A"sv},
    {Kind::Hyp, "\x1AHP"sv},
    {Kind::Dwc, "DWC"sv, 0, true},
    {Kind::Mdcd, "MDmd"sv},
    {Kind::Zoo, "ZOO"sv},
    {Kind::Rar, "Rar!\x1A\x07\x00"sv},
};

std::string Listed(const std::vector<Kind>& kinds) {
  std::string text;
  for (const Kind kind : kinds) {
    const std::string name = TargetName(kind);
    text += (text.empty() ? "" : " ") + (name.empty() ? "kind " + std::to_string(static_cast<int>(kind)) : name);
  }
  return text;
}

}  // namespace

std::span<const ReaderRow> Readers() { return kRows; }

std::vector<Kind> RegisteredKinds() {
  std::vector<Kind> kinds;
  for (std::size_t slot = 0; MakeReader(slot) != nullptr; ++slot) kinds.push_back(KindOfSlot(slot).kind);
  return kinds;
}

std::string TargetName(Kind kind) {
  std::string name(KindName(kind));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

const ReaderRow* FindReader(std::string_view name) {
  for (const ReaderRow& row : kRows) {
    if (TargetName(row.kind) == name) return &row;
  }
  return nullptr;
}

std::string ReaderTableMismatch() {
  const std::vector<Kind> registered = RegisteredKinds();
  std::vector<Kind> rows;
  for (const ReaderRow& row : kRows) rows.push_back(row.kind);
  if (rows == registered) return {};
  return "registered readers: " + Listed(registered) + "; fuzz rows: " + Listed(rows);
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
