// SPDX-License-Identifier: BSD-2-Clause
// The state behind the caller's Lister and Archive, for the library's own
// code: the lister's core and encoding, an archive's reader and its file.
// `opened`, where a function takes it, is set to the state of the archive
// it opened, which lives as long as that archive.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "archive/compressor.hpp"
#include "library/lister_core.hpp"
#include "platform/file.hpp"
#include "taloris/lister.hpp"

namespace taloris {

struct ReaderRow;  // library/reader_table.hpp

// What decoding the entries' data keeps from one entry to the next: the
// archive's file, opened at the first, and the buffers
// (library/member_data.cpp).
struct DataScratch;
struct DataScratchFree {
  void operator()(DataScratch* scratch) const;
};

struct Archive::State {
  State(platform::FileBackend& backend, bool cached) : under(backend), files(backend, cached) {}

  // What the file layer reads through, without its cache.
  platform::FileBackend& under;
  // The source of an archive opened from bytes or from a window of another
  // file; declared first so that it outlives the file layer that reads it.
  std::unique_ptr<platform::FileBackend> source;
  platform::FileLayer files;
  std::unique_ptr<CompressorObject> handler;
  ArchiveFacts facts;
  // How the last walk ended: the count's, then each iteration's.
  WalkStep walkEnd;
  // Where every walk starts: the first header, as the scan left it.
  std::uint64_t firstHeader = 0;
  NameEncoding names;
  Entry entry;
  // The place of the entry the iteration stands on (0: the first).
  std::uint64_t walkIndex = 0;
  std::unique_ptr<DataScratch, DataScratchFree> dataScratch;
  bool listingLines = false;

  // The scan and the count; false, with walkEnd saying why, when a read
  // failed.
  bool Scan(const ReaderRow& kind);
  // Fills `entry` from the handler's current entry.
  void TakeEntry();
  // A stored comment, and its text: in the archive's name encoding, or as
  // the UTF-8 it is marked as (`utf8`).
  void TakeComment(std::string_view stored, std::string& comment, std::string& text, bool utf8);
  // Records how a walk over the entries ended.
  void EndWalk(const WalkStep& step);
  ReadStatus status;
};

struct Lister::State {
  State(BuildProfile profile, ListerOptions options, platform::FileBackend& backend = platform::PosixFileBackend(),
        bool keepUnrecognised = false)
      : publicProfile(profile),
        options(options),
        core(TraitsOf(profile), backend, true, options.other_kinds),
        keepUnrecognised(keepUnrecognised) {}

  BuildProfile publicProfile;
  ListerOptions options;
  ListerCore core;
  NameEncoding names;
  // A file found to be no archive stays open in the core's cache, with the
  // head detection read (SourceLister).
  bool keepUnrecognised;

  // Lister::Open of a path and of bytes, in the lister's encoding.
  OpenResult OpenPath(std::string_view path, Archive::State** opened = nullptr);
  OpenResult OpenBytes(std::span<const std::uint8_t> bytes, std::string_view name, Archive::State** opened = nullptr);

  // Detection through `core`; on success the accepted handler and the file
  // it keeps open move into an archive of their own. A file that is no
  // archive is let go of unless `keepUnrecognised`.
  // The archive reads through `backend` (behind a cache if `cached`) and
  // keeps `source`, if any; it is built only for a file that is one.
  static OpenResult OpenThrough(ListerCore& detector, std::string_view path, platform::FileBackend& backend,
                                bool cached, ListerOptions options, std::unique_ptr<platform::FileBackend> source,
                                bool keepUnrecognised = false, Archive::State** opened = nullptr);
  // A source of its own is its own file: detection reads it through a
  // lister core of the same profile over that source, and the archive
  // keeps it.
  // `cached`: a read-ahead block in front of the source, for sources whose
  // reads are system calls (windows of a file); bytes in memory need none.
  static OpenResult OpenOwnSource(const ProfileTraits& profile, std::unique_ptr<platform::FileBackend> source, bool cached,
                                  std::string_view name, ListerOptions options, Archive::State** opened = nullptr);
  // The same through `detector`, a core kept for such sources, rebound to
  // this one: its reader instances are not made again for each source.
  static OpenResult OpenOwnSource(ListerCore& detector, std::unique_ptr<platform::FileBackend> source, bool cached,
                                  std::string_view name, ListerOptions options, Archive::State** opened = nullptr);
};

}  // namespace taloris
