// SPDX-License-Identifier: BSD-2-Clause
// The methods that only a reader of the whole archive undoes (the table's
// WholeArchive rows: RAR from version 2.9 on, solid archives too, and
// ZIP's PPMd): the entry is reached through libarchive's reader of its
// kind by its place among the archive's entries, the entries before it
// skipped (decoded, when solid).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file_backend.hpp"

namespace taloris {

enum class WholeArchiveEnd : std::uint8_t {
  Done,       // the entry's data came to its end
  Stopped,    // the receiver asked to stop
  Damaged,    // the reader found the data damaged (`message`)
  CutShort,   // the data ends with the file
  NotFound,   // the reader does not see the entry at that place
  ReadError,  // the file could not be read (`message`)
};

struct WholeArchiveResult {
  WholeArchiveEnd end = WholeArchiveEnd::Done;
  std::string message;
};

// The kinds libarchive's readers are asked for.
enum class WholeReader : std::uint8_t { Rar, Zip };

// Reads the entry at `ordinal` (0: the first) of the archive of `kind` in the
// file `path` on `backend`, whose name (when ASCII; '\' read as '/') and
// stated size must be `name` and `size`, and hands its bytes to `piece` in
// order; `piece` returns false to stop. `solid`: the entries before it are
// decoded, not skipped.
WholeArchiveResult ReadWholeEntry(WholeReader kind, platform::FileBackend& backend, const std::string& path,
                                  std::uint64_t ordinal,
                                std::string_view name, std::uint64_t size, bool solid,
                                const std::function<bool(const std::uint8_t*, std::size_t)>& piece);

}  // namespace taloris
