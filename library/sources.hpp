// SPDX-License-Identifier: BSD-2-Clause
// The library's face to the catalogue above it: archives opened on every
// byte source the catalogue meets (a file by its path, bytes in memory,
// pieces of an open file: a file inside a disc or disk image, a member
// stored in place), the archive behind a program, a source's bytes for the
// image readers, and where the data of an archive's entries lies.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "library/nested.hpp"
#include "platform/extent_source.hpp"
#include "platform/file_backend.hpp"
#include "taloris/lister.hpp"

namespace taloris {

class ListerCore;   // library/lister_core.hpp
struct EntryFacts;  // archive/compressor.hpp

// A run of bytes to open: a file on disk, bytes in memory (standard input,
// a member unpacked), or pieces of a file open on a backend (a file inside
// an image, a member stored in place), read where they lie.
struct ByteSource {
  enum class Where : std::uint8_t { Disk, Memory, Window };
  Where where = Where::Disk;
  std::string_view path;                 // Disk: the path to open
  std::span<const std::uint8_t> bytes;   // Memory: the bytes, alive while in use
  std::string_view name;                 // Memory, Window: the name the archive is opened by
  // Window: pieces of a file open on `under`.
  platform::FileBackend* under = nullptr;
  platform::FileHandle handle = platform::kNoFile;
  std::span<const platform::Extent> extents;

  static ByteSource OnDisk(std::string_view path) {
    ByteSource source;
    source.path = path;
    return source;
  }
  static ByteSource InMemory(std::span<const std::uint8_t> bytes, std::string_view name) {
    ByteSource source;
    source.where = Where::Memory;
    source.bytes = bytes;
    source.name = name;
    return source;
  }
  static ByteSource InWindow(platform::FileBackend& under, platform::FileHandle handle,
                             std::span<const platform::Extent> extents, std::string_view name) {
    ByteSource source;
    source.where = Where::Window;
    source.under = &under;
    source.handle = handle;
    source.extents = extents;
    source.name = name;
    return source;
  }
  // A member's bytes as ReachMember left them: in place in its host, which
  // `reached` holds open, or in its spool.
  static ByteSource OfMember(const nesting::ReachedMember& reached, std::string_view name);
};

// Where a member's data lies in the file of its archive: noted while the
// archive is walked, reached after.
struct MemberPlace {
  // The archive's file is opened by `path` through `backend`, which lives
  // as long as the archive.
  platform::FileBackend* backend = nullptr;
  std::string path;
  nesting::Member member;
};

// The member's bytes (nesting::ReachMember for the member at `place`).
inline nesting::MemberBytes ReachMember(const MemberPlace& place, std::uint64_t limit, nesting::ReachedMember& out,
                                        platform::MemoryBudget* memory) {
  return nesting::ReachMember(*place.backend, place.path, place.member, limit, out, memory);
}

// An archive a SourceLister opened, or the reason there is none.
class OpenedArchive {
 public:
  explicit OpenedArchive(OpenResult result, const Archive::State* state = nullptr)
      : result_(std::move(result)), state_(state) {}

  explicit operator bool() const { return result_.has_value(); }
  Archive& operator*() { return *result_; }
  Archive* operator->() { return result_.operator->(); }
  const OpenError& error() const { return result_.error(); }

  // Where the data of the entry the archive's iteration stands on lies,
  // and all its reader says of it.
  MemberPlace CurrentMember() const;
  const EntryFacts& CurrentFacts() const;

 private:
  OpenResult result_;
  const Archive::State* state_;
};

// A source's bytes opened for the image readers: a backend and a handle
// on it, closed with the object.
class SourceBytes {
 public:
  // A file on disk opens through `disk`, with `more_flags` added to the
  // read-only flags of the open.
  explicit SourceBytes(const ByteSource& source, platform::FileBackend& disk = platform::PosixFileBackend(),
                       int more_flags = 0);
  SourceBytes(const SourceBytes&) = delete;
  SourceBytes& operator=(const SourceBytes&) = delete;
  ~SourceBytes();

  // Null when a file on disk did not open.
  platform::FileBackend* Backend() const { return backend_; }
  platform::FileHandle Handle() const { return handle_; }
  std::uint64_t Size() const { return size_; }
  // The errno value of a failed open of a file on disk.
  int OpenError() const { return open_error_; }

 private:
  void Close();
  std::unique_ptr<platform::FileBackend> own_;
  platform::FileBackend* backend_ = nullptr;
  platform::FileHandle handle_ = platform::kNoFile;
  std::uint64_t size_ = 0;
  int open_error_ = 0;
};

// A lister that opens byte sources of every kind, one thread's worth, its
// reader instances kept from one source to the next.
class SourceLister {
 public:
  enum class Files : std::uint8_t {
    Any,     // paths are checked to name regular files before each open
    Walked,  // paths come from a folder walk that found them regular
  };
  SourceLister(BuildProfile profile, ListerOptions options, Files files = Files::Any);
  SourceLister(SourceLister&&) noexcept;
  ~SourceLister();

  BuildProfile Profile() const;
  // As Lister::SetNameEncoding and Lister::Names.
  bool SetNameEncoding(std::string_view name);
  const NameEncoding& Names() const;

  // `source` opened as an archive, as Lister::Open opens a file.
  OpenedArchive Open(const ByteSource& source);
  // The archive the deep search finds behind a program in `source`
  // (library/deep_sfx.hpp).
  OpenedArchive OpenProgramArchive(const ByteSource& source);
  // The bytes of `source` for the image readers. A file on disk that the
  // last Open found no archive in is still open, its head read already;
  // it is let go of by ReleaseUnrecognised or the next Open of a path.
  std::unique_ptr<SourceBytes> Bytes(const ByteSource& source);
  void ReleaseUnrecognised();

 private:
  // Bytes in memory and windows: detected through one core kept for them.
  OpenResult OpenOwn(std::unique_ptr<platform::FileBackend> source, bool cached, std::string_view name,
                     Archive::State** opened);
  std::unique_ptr<Lister::State> state_;
  std::unique_ptr<ListerCore> sources_;
};

// Opens `source` as an archive, as Lister::Open opens a file: detection
// reads it through a lister core of `profile`, and the archive owns the
// source (whatever the source reads from must outlive the archive).
// `name` stands in for the file name. `opened`: as library/lister_state.hpp.
OpenResult OpenOnSource(BuildProfile profile, std::unique_ptr<platform::FileBackend> source,
                        std::string_view name = {}, ListerOptions options = {}, Archive::State** opened = nullptr);

}  // namespace taloris
