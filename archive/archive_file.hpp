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
  explicit ArchiveFile(CompressorObject& handler);
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ~ArchiveFile();

  bool Seek(std::uint64_t position) { return file_.Seek(position); }
  // Reads up to `size` bytes into `buffer`, the count into BytesRead.
  std::uint32_t Read(void* buffer, std::uint32_t size);
  // Reads exactly `size` bytes at `position`; false on a short read.
  bool ReadAt(std::uint64_t position, void* buffer, std::uint32_t size);
  std::uint64_t Size() { return file_.Size(); }
  std::uint64_t Position() const { return file_.Position(); }
  bool IsOpen() const { return file_.IsOpen(); }

 private:
  CompressorObject& handler_;
  platform::BinaryFile file_;
};

}  // namespace taloris
