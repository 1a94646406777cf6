// SPDX-License-Identifier: BSD-2-Clause
// Binary files for the readers: read-only opens of regular files, counted
// reads at a position, and an I/O result instead of aborts.
//
// The system calls live behind FileBackend (platform/file_backend.hpp),
// so that a caller can feed bytes in memory as a file, and tests and
// fuzzers can make an open fail or watch its flags. A file layer over the
// system's files keeps the file being listed open between the readers'
// opens (platform/file_cache.hpp); a layer over a test's backend uses it
// as it is, and it sees every open.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_backend.hpp"
#include "platform/file_cache.hpp"

namespace taloris::platform {

// The I/O result: the first error since it was last read; reading resets it.
class IoResultCode {
 public:
  bool Any() const { return error_ != 0; }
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
  // The first failure of the system itself (an open, read or size that
  // failed) since it was last taken; a seek out of reach is no such
  // failure. A walk ends on it.
  IoResultCode& SystemFailure() { return systemFailure_; }
  void RecordSystemFailure(int error) {
    ioResult_.Record(error);
    systemFailure_.Record(error);
  }
  // The file-open mode byte (64: read-only, deny none). On this platform it
  // never widens an open: every open is read-only.
  std::uint8_t FileMode() const { return fileMode_; }
  void SetFileMode(std::uint8_t mode) { fileMode_ = mode; }
  // Lets go of the file the cache keeps.
  void ReleaseKeptFile();
  // CachedFileBackend::PinHead of the layer's cache; empty without one.
  std::span<const std::uint8_t> PinKeptHead(std::size_t size) {
    return cache_ ? cache_->PinHead(size) : std::span<const std::uint8_t>();
  }
  void UnpinKeptHead() {
    if (cache_) cache_->UnpinBlock();
  }
  bool Cached() const { return cache_ != nullptr; }
  // Takes over the file `other` keeps, with its read-ahead block; `other`
  // then keeps none. Both must be cached layers over the same backend.
  void TakeKeptFile(FileLayer& other);
  // `path` as a string for the backend, its bytes exactly as given ('\'
  // is an ordinary byte of a POSIX name); copied only when it differs from
  // the last path asked for.
  const std::string& PathString(std::string_view path);

  // The backend's operations, as BinaryFile uses them. The layer's own
  // cache is called directly, and inline: an open of the path it keeps and
  // a read inside its block cost no virtual call, and the open compares the
  // path once.
  [[gnu::always_inline]] int Open(std::string_view path, bool afresh, FileHandle& handle) {
    // The path, with the flags of every open, was seen to be the kept one,
    // and the cache has kept no other file since.
    if (!afresh && cache_ && keptSerialOfPath_ == cache_->KeptSerial() && IsGivenPath(path) &&
        cache_->LendKept(handle)) {
      return 0;
    }
    return OpenThroughBackend(path, afresh, handle);
  }
  [[gnu::always_inline]] std::int64_t ReadAt(FileHandle handle, void* buffer, std::size_t size, std::uint64_t offset) {
    return cache_ ? cache_->ReadAt(handle, buffer, size, offset) : active_->ReadAt(handle, buffer, size, offset);
  }
  int Size(FileHandle handle, std::uint64_t& size) {
    return cache_ ? cache_->Size(handle, size) : active_->Size(handle, size);
  }
  // The size the system gives now: a cache keeps the size it first saw.
  int FreshSize(FileHandle handle, std::uint64_t& size) {
    return cache_ ? cache_->FreshSize(handle, size) : active_->Size(handle, size);
  }
  [[gnu::always_inline]] void Close(FileHandle handle) {
    if (cache_) {
      cache_->Close(handle);
    } else {
      active_->Close(handle);
    }
  }

 private:
  int OpenThroughBackend(std::string_view path, bool afresh, FileHandle& handle);
  // Sizes first, then the bytes: a path of 8 to 16 bytes (most names in
  // a folder) as its first and last eight, without a call; any other by
  // one memcmp (string_view's == calls compare()).
  [[gnu::always_inline]] bool IsGivenPath(std::string_view path) const {
    const std::size_t size = path.size();
    if (size != givenPath_.size()) return false;
    if (size >= 8 && size <= 16) return SameWord(path.data(), givenPath_.data(), 0) &&
                                        SameWord(path.data(), givenPath_.data(), size - 8);
    // An empty view may hold no pointer at all, which memcmp must not see.
    return size == 0 || std::memcmp(path.data(), givenPath_.data(), size) == 0;
  }
  static bool SameWord(const char* a, const char* b, std::size_t at) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + at, 8);
    std::memcpy(&y, b + at, 8);
    return x == y;
  }

  std::unique_ptr<CachedFileBackend> cache_;
  FileBackend* active_;
  IoResultCode ioResult_;
  IoResultCode systemFailure_;
  std::uint8_t fileMode_ = 2;
  std::string givenPath_;
  // The cache's KeptSerial() when givenPath_ was last seen to be the path
  // it keeps, opened with the flags of every open (0: not seen).
  std::uint64_t keptSerialOfPath_ = 0;
};

class BinaryFile {
 public:
  explicit BinaryFile(FileLayer& files) : files_(files) {}
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;
  ~BinaryFile() { Close(); }

  // Opens `path`, by its exact bytes, at position 0; false, with the I/O
  // result recorded, when it is not a readable regular file.
  [[gnu::always_inline]] bool Open(std::string_view path) { return OpenWith(path, false); }
  // The same for the file whose listing begins (detection): never served
  // from a cache, and kept by a caching backend for the opens that follow.
  bool OpenAfresh(std::string_view path) { return OpenWith(path, true); }
  // Reads up to `size` bytes at the current position and moves past them;
  // a file that is not open, or a failed seek, delivers 0 bytes.
  [[gnu::always_inline]] std::uint32_t Read(void* buffer, std::uint32_t size) {
    if (!IsOpen()) {
      files_.IoResult().Record(EBADF);
      return 0;
    }
    if (seekFailed_ || size == 0) return 0;
    const std::int64_t got = files_.ReadAt(handle_, buffer, size, position_);
    if (got < 0) {
      files_.RecordSystemFailure(static_cast<int>(-got));
      return 0;
    }
    position_ += static_cast<std::uint64_t>(got);
    return static_cast<std::uint32_t>(got);
  }
  // Any position up to 2^63 - 1 is allowed; past the end, reads deliver 0.
  [[gnu::always_inline]] bool Seek(std::uint64_t position) {
    if (!IsOpen()) {
      files_.IoResult().Record(EBADF);
      return false;
    }
    seekFailed_ = position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (seekFailed_) {
      files_.IoResult().Record(EINVAL);
      return false;
    }
    position_ = position;
    return true;
  }
  std::uint64_t Size();
  // The size the system gives now (Size may give the one first seen).
  std::uint64_t FreshSize();
  std::uint64_t Position() const { return position_; }
  bool Eof();
  bool IsOpen() const { return handle_ != kNoFile; }
  [[gnu::always_inline]] void Close() {
    if (!IsOpen()) return;
    files_.Close(handle_);
    handle_ = kNoFile;
  }

 private:
  [[gnu::always_inline]] bool OpenWith(std::string_view path, bool afresh) {
    Close();
    FileHandle handle = kNoFile;
    const int error = files_.Open(path, afresh, handle);
    if (error != 0) {
      files_.RecordSystemFailure(error);
      return false;
    }
    handle_ = handle;
    position_ = 0;
    seekFailed_ = false;
    return true;
  }

  FileLayer& files_;
  FileHandle handle_ = kNoFile;
  std::uint64_t position_ = 0;
  bool seekFailed_ = false;
};

}  // namespace taloris::platform
