// SPDX-License-Identifier: BSD-2-Clause
#include "fuzz/readers.hpp"

#include <algorithm>
#include <cctype>

namespace taloris::hardening {

std::span<const ReaderRow> Readers() { return kReaderTable; }

std::vector<Kind> RegisteredKinds() {
  std::vector<Kind> kinds;
  for (const ReaderRow& row : kReaderTable) kinds.push_back(row.kind);
  return kinds;
}

std::string TargetName(Kind kind) {
  std::string name(KindName(kind));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

std::string TargetNames() {
  std::string names;
  for (const ReaderRow& row : kReaderTable) names += (names.empty() ? "" : " ") + TargetName(row.kind);
  return names;
}

const ReaderRow* FindReader(std::string_view name) {
  for (const ReaderRow& row : kReaderTable) {
    if (TargetName(row.kind) == name) return &row;
  }
  return nullptr;
}

std::vector<std::uint8_t> Marked(const ReaderRow& row, std::span<const std::uint8_t> input) {
  const DetectionMark& mark = row.detection;
  std::vector<std::uint8_t> file(input.begin(), input.end());
  const std::size_t needed = mark.offset + mark.bytes.size();
  if (file.size() < needed) file.resize(needed, 0);
  const std::size_t at = mark.fromEnd ? file.size() - mark.bytes.size() : mark.offset;
  std::copy(mark.bytes.begin(), mark.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
  return file;
}

}  // namespace taloris::hardening
