// SPDX-License-Identifier: BSD-2-Clause
// The file-open frame of the format operations.
#pragma once

#include <cstdint>

#include "archive/compressor.hpp"
#include "platform/file.hpp"

namespace taloris {

// One format operation's hold on the archive: the read-only file-open mode
// is in force and FileName is open from construction to destruction, on
// every return path.
class ArchiveFile {
 public:
  // Defined here, as the reads are: two of these frames and a few reads
  // per entry are most of a walk.
  [[gnu::always_inline]] explicit ArchiveFile(CompressorObject& handler) : handler_(handler), file_(handler.Files()) {
    handler_.SaveFileMode(kReadOnlyDenyNone);
    file_.Open(handler_.FileName);
  }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  [[gnu::always_inline]] ~ArchiveFile() {
    file_.Close();
    handler_.RestoreFileMode();
  }

  bool Seek(std::uint64_t position) { return file_.Seek(position); }
  // Reads up to `size` bytes into `buffer`, the count into BytesRead.
  [[gnu::always_inline]] std::uint32_t Read(void* buffer, std::uint32_t size) {
    return handler_.CountRead(file_.Read(buffer, size));
  }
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
  std::uint64_t Size() { return file_.Size(); }
  std::uint64_t Position() const { return file_.Position(); }
  bool IsOpen() const { return file_.IsOpen(); }

 private:
  // Whatever a reader must read whole and cannot, short of a read at the
  // very end of the file, was cut off.
  void MarkCutUnlessAtEnd(std::uint64_t position);

  CompressorObject& handler_;
  platform::BinaryFile file_;
};

}  // namespace taloris
