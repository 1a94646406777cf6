// SPDX-License-Identifier: BSD-2-Clause
// The methods that only a reader of the whole archive undoes (the table's
// WholeArchive rows: RAR from version 2.9 on, solid archives too, and
// ZIP's PPMd): the entry is reached through libarchive's reader of its
// kind by its place among the archive's entries, the entries before it
// skipped (decoded, when solid).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

class OpenFile;  // library/owned_sources.hpp

// libarchive's reader of one archive, kept from one entry to the next: the
// entries asked for in order are read in one pass (a solid archive's
// decoded once), any other starts the pass again.
class WholeArchiveSession {
 public:
  WholeArchiveSession(WholeReader kind, platform::FileBackend& backend, std::string path);
  ~WholeArchiveSession();
  WholeArchiveSession(const WholeArchiveSession&) = delete;
  WholeArchiveSession& operator=(const WholeArchiveSession&) = delete;

  // Reads the entry at `ordinal` (0: the first), whose name (where the
  // reader keeps it as stored; '\' read as '/') or stated size must be
  // `name` or `size`, and hands its bytes to `piece` in order; `piece`
  // returns false to stop. `solid`: the entries before it are decoded,
  // not skipped.
  WholeArchiveResult Read(std::uint64_t ordinal, std::string_view name, std::uint64_t size, bool solid,
                          const std::function<bool(const std::uint8_t*, std::size_t)>& piece);

 private:
  struct Reader;
  WholeArchiveResult Open();
  std::string Drain(const std::function<bool(const std::uint8_t*, std::size_t)>& piece);

  WholeReader kind_;
  platform::FileBackend& backend_;
  std::string path_;
  std::unique_ptr<OpenFile> file_;
  std::unique_ptr<Reader> reader_;
  std::uint64_t next_ = 0;  // the place of the next header the reader reads
  bool between_ = false;    // the reader stands between two entries
};

}  // namespace taloris
