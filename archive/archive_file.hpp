// SPDX-License-Identifier: BSD-2-Clause
// The open archive of one step of a walk.
#pragma once

#include <cstdint>
#include <string>

#include "archive/compressor.hpp"
#include "platform/file.hpp"

namespace taloris {

// One step's hold on the archive: FileName is open from construction to
// destruction, on every return path. Every open is read-only.
class ArchiveFile {
 public:
  // Defined here, as the reads are: two of these frames and a few reads
  // per entry are most of a walk.
  [[gnu::always_inline]] explicit ArchiveFile(CompressorObject& handler) : handler_(handler), file_(handler.Files()) {
    file_.Open(handler_.FileName);
  }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  [[gnu::always_inline]] ~ArchiveFile() { file_.Close(); }

  bool Seek(std::uint64_t position) { return file_.Seek(position); }
  // Reads up to `size` bytes into `buffer` and returns the count.
  [[gnu::always_inline]] std::uint32_t Read(void* buffer, std::uint32_t size) { return file_.Read(buffer, size); }
  // Reads exactly `size` bytes at `position`; false on a short read.
  [[gnu::always_inline]] bool ReadAt(std::uint64_t position, void* buffer, std::uint32_t size) {
    return ReadSomeAt(position, buffer, size, size) == size;
  }
  // Reads up to `size` bytes at `position` and returns the count; fewer
  // than `needed` of them are a cut, as for ReadAt.
  [[gnu::always_inline]] std::uint32_t ReadSomeAt(std::uint64_t position, void* buffer, std::uint32_t size,
                                                  std::uint32_t needed) {
    const std::uint32_t got = file_.Seek(position) ? Read(buffer, size) : 0;
    if (got < needed) MarkCutUnlessAtEnd(position);
    return got;
  }
  // Reads up to `size` bytes at `position` into `out` (what the file holds
  // of them, cut there), reusing its storage. A text beside the walk's
  // facts: a short read is no cut of the walk. `size` is the caller's
  // bound (64 KiB for every comment), as `out` takes that room first.
  void ReadText(std::uint64_t position, std::uint32_t size, std::string& out) {
    out.resize(size);
    out.resize(size != 0 && file_.Seek(position) ? Read(out.data(), size) : 0);
  }
  std::uint64_t Size() { return file_.Size(); }
  std::uint64_t Position() const { return file_.Position(); }
  bool IsOpen() const { return file_.IsOpen(); }

 private:
  // Notes a cut in the walk at `position`: whatever a reader must read
  // whole and cannot, short of a read at the very end of the file.
  void MarkCutUnlessAtEnd(std::uint64_t position);
  // The same for a place the reader knows to be past the end.
  void MarkCut(std::uint64_t position) { handler_.NoteCut(position); }

  CompressorObject& handler_;
  platform::BinaryFile file_;
};

}  // namespace taloris
