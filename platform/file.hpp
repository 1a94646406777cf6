// SPDX-License-Identifier: BSD-2-Clause
// Binary files for the readers: read-only opens of regular files, counted
// reads at a position, and an I/O result instead of aborts.
//
// The system calls live behind FileBackend, so that tests and fuzzers can
// feed a byte buffer as a file, make an open fail, or watch its flags. The
// default backend keeps the file being listed open between the readers'
// opens (platform/file_cache.hpp); a backend installed by SetFileBackend is
// used as it is, and sees every open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace taloris::platform {

using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

// The flags of every open: the program never writes, never waits on a
// FIFO or device and never takes a terminal as its controlling one.
int ReadOnlyOpenFlags();

class FileBackend {
 public:
  virtual ~FileBackend() = default;
  // Opens a regular file; 0 or an errno value.
  virtual int Open(const std::string& path, int flags, FileHandle& handle) = 0;
  // Up to `size` bytes at `offset`: the count delivered, or -errno.
  virtual std::int64_t ReadAt(FileHandle handle, void* buffer, std::size_t size,
                              std::uint64_t offset) = 0;
  // 0 or an errno value.
  virtual int Size(FileHandle handle, std::uint64_t& size) = 0;
  virtual void Close(FileHandle handle) = 0;
  // Opens the file whose listing begins, never from a cache; a caching
  // backend keeps it for the opens of the same path that follow.
  virtual int OpenAfresh(const std::string& path, int flags, FileHandle& handle) {
    return Open(path, flags, handle);
  }
};

// The system calls themselves, without a cache.
FileBackend& PosixFileBackend();
// Installs a backend (nullptr: the default one) and returns the previous one.
FileBackend* SetFileBackend(FileBackend* backend);
FileBackend& ActiveFileBackend();
// Lets go of the file the default backend keeps (at program end).
void ReleaseKeptFile();

// The I/O result: the first error since it was last read; reading resets it.
int IoResult();
void RecordIoError(int error);

// The process-wide file-open mode byte (64: read-only, deny none). On this
// platform it never widens an open: every open is read-only.
std::uint8_t FileMode();
void SetFileMode(std::uint8_t mode);

class BinaryFile {
 public:
  BinaryFile() = default;
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;
  ~BinaryFile() { Close(); }

  // Opens `path` ('\' read as '/') at position 0; false, with the I/O
  // result recorded, when it is not a readable regular file.
  bool Open(std::string_view path);
  // The same for the file whose listing begins (detection): never served
  // from a cache, and kept by a caching backend for the opens that follow.
  bool OpenAfresh(std::string_view path);
  // Reads up to `size` bytes at the current position and moves past them;
  // a file that is not open, or a failed seek, delivers 0 bytes.
  std::uint32_t Read(void* buffer, std::uint32_t size);
  // Any position up to 2^63 - 1 is allowed; past the end, reads deliver 0.
  bool Seek(std::uint64_t position);
  std::uint64_t Size();
  std::uint64_t Position() const { return position_; }
  bool Eof();
  bool IsOpen() const { return handle_ != kNoFile; }
  void Close();

 private:
  bool OpenWith(std::string_view path, bool afresh);

  FileHandle handle_ = kNoFile;
  std::uint64_t position_ = 0;
  bool seekFailed_ = false;
};

}  // namespace taloris::platform
