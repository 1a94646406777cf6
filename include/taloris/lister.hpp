// SPDX-License-Identifier: BSD-2-Clause
// The lister, and the archives it opens.
//
// A Lister owns everything a round of work needs: its build profile, one
// instance of each reader in detection order, its file layer with its
// read-ahead cache, and its I/O result. Nothing belongs to the process, so
// listers on different threads share nothing; one lister (and the archives
// it opened) is used by one thread at a time.
//
// An Archive is independent of its lister and of every other archive: it
// owns its reader and its open file, and a lister may hold any number of
// them, each walked at its own pace. Destroying an archive closes its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "taloris/entry.hpp"
#include "taloris/member_data.hpp"
#include "taloris/text.hpp"

namespace taloris {

// Why a file did not open as an archive.
enum class Reason : std::uint8_t {
  NotFound,          // no such file (or a path component is not a folder)
  IsDirectory,       // the path names a folder
  NotRegularFile,    // a FIFO, device or socket: never opened
  PermissionDenied,  // the file cannot be read by this user
  IoError,           // the system failed to read it (its message says why)
  NotAnArchive,      // readable, but no reader takes it (an empty file too)
};

// "not found", "is a directory", "not a regular file", "permission
// denied", "I/O error", "not an archive".
std::string_view ReasonText(Reason reason);

struct OpenError {
  Reason reason = Reason::NotAnArchive;
  // The errno value behind a system failure, 0 for NotAnArchive.
  int system_error = 0;
  // For people: ReasonText, or the system's own message for an I/O error.
  std::string message;
};

// The error for an errno value, as every part of TALORIS reports one:
// ENOENT and ENOTDIR are NotFound, EISDIR IsDirectory, EACCES and EPERM
// PermissionDenied, any other value an IoError with the system's message;
// 0 is NotAnArchive (the file was read, and no reader took it).
OpenError ErrorFromErrno(int error);

// How the last walk over an archive's entries ended: well (the archive's
// own end, or a cut the facts report as truncated), or with a read that
// failed or a file that changed under the walk.
struct ReadStatus {
  // The errno value of the failure (EIO for a file that changed), 0 when
  // the walk ended well.
  int system_error = 0;
  // For people: the system's message, or "the file changed while it was
  // read"; empty when the walk ended well.
  std::string message;
  bool ok() const { return system_error == 0; }
};

class Archive;

// An input range over an archive's entries. Incrementing reads the next
// entry into the archive's one entry record, which the iterator refers to;
// an entry is valid until the next increment.
class EntryIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = Entry;
  using difference_type = std::ptrdiff_t;
  using pointer = const Entry*;
  using reference = const Entry&;

  EntryIterator() = default;
  reference operator*() const;
  pointer operator->() const { return &**this; }
  EntryIterator& operator++();
  void operator++(int) { ++*this; }
  friend bool operator==(const EntryIterator& it, std::default_sentinel_t) { return it.archive_ == nullptr; }

 private:
  friend class Archive;
  explicit EntryIterator(Archive* archive) : archive_(archive) {}
  Archive* archive_ = nullptr;
};

class Archive {
 public:
  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  // Archive-wide facts, the entry count and whether it was cut short,
  // all known from the scan that opening ran.
  const ArchiveFacts& Facts() const;

  // Each begin() walks the entries from the first again. A walk that a
  // failed read ends stops there; LastWalk() then says why.
  EntryIterator begin();
  std::default_sentinel_t end() { return {}; }
  // How the last walk over the entries ended; ok() before the first.
  const ReadStatus& LastWalk() const;

  // The information block of the listing (Filename, Compressor, Platform
  // and note lines, the empty line and the column header), as UTF-8 lines
  // each ending in "\n": what velquist prints before the entry lines.
  std::string InformationBlock() const;

  // The listing line of the entry the iteration last read, as UTF-8 and
  // without the line end: what velquist prints for it in the lister's
  // build profile. Built on each call, whether or not the lister fills
  // Entry::listing_line; `out` is replaced (its storage is reused).
  void ListingLine(std::string& out) const;
  std::string ListingLine() const;

  // Decodes the data of the entry the iteration last read, in pieces of
  // bounded size (never the whole entry in memory), and checks it against
  // its stated size and stored CRC (16 or 32 bits, as the kind stores
  // it). Each piece goes to `sink` when one is given. An encrypted entry
  // is recognised from its header and never decoded. Walks and entries
  // are left as they were.
  DataResult ReadData(const DataSink& sink = {});
  // The same without the bytes: the entry's test.
  DataResult TestEntry() { return ReadData(); }

  // The encoding the entries' name_text is read in from here on (the
  // lister's when it opened the archive).
  void SetNameEncoding(const NameEncoding& names);

  struct State;  // the reader and its file; opaque to callers

 private:
  friend class EntryIterator;
  friend class Lister;
  explicit Archive(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// An archive, or the reason there is none.
class OpenResult {
 public:
  explicit OpenResult(Archive archive);
  explicit OpenResult(OpenError error);
  OpenResult(OpenResult&&) noexcept;
  OpenResult& operator=(OpenResult&&) noexcept;
  ~OpenResult();

  bool has_value() const { return archive_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  Archive& operator*() { return *archive_; }
  Archive* operator->() { return archive_.get(); }
  // Only when there is no archive.
  const OpenError& error() const { return error_; }

 private:
  std::unique_ptr<Archive> archive_;
  OpenError error_;
};

// What a lister fills in besides the typed facts.
struct ListerOptions {
  // Each Entry's listing_line holds velquist's line for it. Off by
  // default: most callers never read it, and formatting it costs as much
  // as reading the entry. Archive::ListingLine gives it on request.
  bool listing_lines = false;
  // Archives and entries carry the metadata beyond the listing (comments,
  // host systems, attributes, exact times). On by default; off saves the
  // reads of a ZIP's central directory that only it needs.
  bool metadata = true;
  // Also the kinds beyond the ten (RAR 5, 7z, CAB, TAR, and files
  // compressed by gzip or bzip2), read through libarchive. On by default;
  // velquist itself lists the ten alone.
  bool other_kinds = true;
};

class Lister {
 public:
  explicit Lister(BuildProfile profile = BuildProfile::Dos, ListerOptions options = {});
  Lister(Lister&&) noexcept;
  Lister& operator=(Lister&&) noexcept;
  ~Lister();

  BuildProfile Profile() const;

  // The encoding of stored names for the archives opened from here on
  // (Entry::name_text): "cp437" (the default), "auto", or an encoding
  // iconv(3) knows. False, and the encoding unchanged, for a name that is
  // none of them.
  bool SetNameEncoding(std::string_view name);
  const NameEncoding& Names() const;

  // Opens a file by its path, its bytes exactly as given ('\' is an
  // ordinary byte of a POSIX name): only a regular file is opened, always
  // read-only, never blocking and never as a controlling terminal. A path
  // holding a NUL byte names no file (NotFound, "not found: the path holds
  // a NUL byte"). The archive's facts are known on return: opening walks
  // the whole archive once, and a read that fails on the way, or a file
  // that changes under it, is an IoError.
  OpenResult Open(std::string_view path);
  // The same for bytes in memory, which must stay alive and unchanged
  // while the archive is in use; `name` stands in for the file name.
  OpenResult Open(std::span<const std::uint8_t> bytes, std::string_view name = {});

  struct State;  // the registry and the file layer; opaque to callers

 private:
  std::unique_ptr<State> state_;
};

}  // namespace taloris
