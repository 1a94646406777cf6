// SPDX-License-Identifier: BSD-2-Clause
// The fuzz targets of the method table: one per decoder (the first row
// that makes it), named by its kind and method: "zip_8", "lha_-lh5-".
#pragma once

#include <string>

#include "methods/table.hpp"

namespace fuzz_methods {

inline std::string TargetName(const taloris::methods::MethodRow& row) {
  std::string name;
  for (const char c : row.kind) name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  name += '_';
  name += row.text.empty() ? std::to_string(row.code) : std::string(row.text);
  return name;
}

// The row is the first of the table with its decoder.
inline bool FirstOfItsDecoder(const taloris::methods::MethodRow& row) {
  if (row.make == nullptr) return false;
  for (const auto& earlier : taloris::methods::Methods()) {
    if (&earlier == &row) return true;
    if (earlier.make == row.make) return false;
  }
  return false;
}

}  // namespace fuzz_methods
