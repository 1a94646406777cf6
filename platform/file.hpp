// SPDX-License-Identifier: BSD-2-Clause
// Binary files for the readers: read-only opens of regular files, counted
// reads at a position, and an I/O result instead of aborts.
//
// The system calls live behind FileBackend, so that a caller can feed bytes
// in memory as a file, and tests and fuzzers can make an open fail or watch
// its flags. A file layer over the system's files keeps the file being
// listed open between the readers' opens (platform/file_cache.hpp); a
// layer over a test's backend uses it as it is, and it sees every open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// The system calls themselves, without a cache. Stateless, so one object
// serves every file layer.
FileBackend& PosixFileBackend();

// An open's failure for a path that exists but is neither a regular file
// nor a folder (a FIFO, device or socket): never opened at all.
inline constexpr int kNotRegularFile = 0x10000;

// The I/O result: the first error since it was last read; reading resets it.
class IoResultCode {
 public:
  int Take() {
    const int result = error_;
    error_ = 0;
    return result;
  }
  void Record(int error) {
    if (error_ == 0) error_ = error;
  }

 private:
  int error_ = 0;
};

class CachedFileBackend;

// Everything the readers' files share: the backend the opens go to (behind
// a read-ahead cache unless the backend is fed by a test), the I/O result
// and the file-open mode byte. One belongs to each lister and each open
// archive; nothing is shared between them.
class FileLayer {
 public:
  // `cached`: keep the file being listed open, with a read-ahead block, in
  // front of `backend` (platform/file_cache.hpp).
  FileLayer(FileBackend& backend, bool cached);
  FileLayer(const FileLayer&) = delete;
  FileLayer& operator=(const FileLayer&) = delete;
  ~FileLayer();

  FileBackend& Backend() { return *active_; }
  IoResultCode& IoResult() { return ioResult_; }
  // The file-open mode byte (64: read-only, deny none). On this platform it
  // never widens an open: every open is read-only.
  std::uint8_t FileMode() const { return fileMode_; }
  void SetFileMode(std::uint8_t mode) { fileMode_ = mode; }
  // Lets go of the file the cache keeps.
  void ReleaseKeptFile();
  // Takes over the file `other` keeps, with its read-ahead block; `other`
  // then keeps none. Both must be cached layers over the same backend.
  void TakeKeptFile(FileLayer& other);
  // `path` as the system reads it ('\' as '/'); converted only when it
  // differs from the last path asked for.
  const std::string& SystemPath(std::string_view path);

 private:
  std::unique_ptr<CachedFileBackend> cache_;
  FileBackend* active_;
  IoResultCode ioResult_;
  std::uint8_t fileMode_ = 2;
  std::string givenPath_;
  std::string systemPath_;
};

class BinaryFile {
 public:
  explicit BinaryFile(FileLayer& files) : files_(files) {}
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

  FileLayer& files_;
  FileHandle handle_ = kNoFile;
  std::uint64_t position_ = 0;
  bool seekFailed_ = false;
};

}  // namespace taloris::platform
