// SPDX-License-Identifier: BSD-2-Clause
// A kept string given a new text in the storage it has: an entry's name is
// rarely longer than the one before it, so most entries cost a copy of
// their bytes and no more.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace taloris {

// A `text` that lies inside `kept` is no longer than it: it is moved to
// the front before the string is cut to its length.
inline void Overwrite(std::string& kept, std::string_view text) {
  if (text.size() <= kept.size()) {
    if (!text.empty()) std::memmove(kept.data(), text.data(), text.size());
    kept.resize(text.size());
  } else {
    kept.resize(text.size());
    std::memcpy(kept.data(), text.data(), text.size());
  }
}

}  // namespace taloris
