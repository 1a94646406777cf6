// SPDX-License-Identifier: BSD-2-Clause
// Shared by the LHA tests: the shared walk (support/reader_walk.hpp) of the
// LHA reader alone over a file on disk or in memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/lha.hpp"
#include "support/reader_support.hpp"
#include "support/reader_walk.hpp"

namespace lha_test {

// The LHA reader alone over a file on disk.
inline testing_support::ReaderWalk ListLhaFile(const std::string& path) {
  taloris::LhaObject lha;
  return testing_support::WalkReader(lha, path);
}

// The same over an in-memory file, for the many small inputs of the
// malformed-input tests.
inline testing_support::ReaderWalk ListLhaBytes(const std::vector<std::uint8_t>& bytes) {
  taloris::LhaObject lha;
  return testing_support::MemoryArchive(bytes, "/memory/archive.lzh").Walk(lha);
}

inline std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace lha_test
