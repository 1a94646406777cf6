// SPDX-License-Identifier: BSD-2-Clause
// The parts of an image already read as directories: each byte is read as
// one at most once, so that folders whose extents overlap cannot make a
// walk read the same bytes again and again.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>

namespace taloris::images {

class ReadOnce {
 public:
  // True when no byte of [offset, offset + length) is taken yet.
  bool Free(std::uint64_t offset, std::uint64_t length) const {
    if (length == 0) return true;
    // The first range that ends after `offset`: taken ranges never touch,
    // so it is the one after the last range that starts at or before it.
    auto after = taken_.upper_bound(offset);
    if (after != taken_.begin() && std::prev(after)->second > offset) return false;
    return after == taken_.end() || after->first >= offset + length;
  }
  // Takes [offset, offset + length): true when it was free.
  bool Take(std::uint64_t offset, std::uint64_t length) {
    if (!Free(offset, length)) return false;
    if (length > 0) taken_.emplace(offset, offset + length);
    return true;
  }

 private:
  std::map<std::uint64_t, std::uint64_t> taken_;  // start -> end
};

}  // namespace taloris::images
