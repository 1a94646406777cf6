// SPDX-License-Identifier: BSD-2-Clause
#include "platform/file.hpp"

#include "platform/file_cache.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace taloris::platform {
namespace {

// The most Linux delivers in one read.
constexpr std::size_t kLargestRead = 0x7FFFF000;

class PosixFiles final : public FileBackend {
 public:
  int Open(const std::string& path, int flags, FileHandle& handle) override {
    // stat first so that a FIFO or device is never opened at all; fstat
    // again afterwards in case the path was replaced in between.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return EISDIR;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return errno;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return EISDIR;
    }
    handle = fd;
    return 0;
  }

  std::int64_t ReadAt(FileHandle handle, void* buffer, std::size_t size,
                      std::uint64_t offset) override {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
      const std::size_t wanted = size - done;
      const ssize_t got = ::pread(handle, out + done, wanted, static_cast<off_t>(offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        return done > 0 ? static_cast<std::int64_t>(done) : -errno;
      }
      done += static_cast<std::size_t>(got);
      // A regular file delivers less than asked only at its end, or at the
      // most one read gives: asking again at the end would cost a system
      // call to learn nothing.
      if (static_cast<std::size_t>(got) < std::min(wanted, kLargestRead)) break;
    }
    return static_cast<std::int64_t>(done);
  }

  int Size(FileHandle handle, std::uint64_t& size) override {
    struct stat info {};
    if (::fstat(handle, &info) != 0) return errno;
    size = static_cast<std::uint64_t>(info.st_size);
    return 0;
  }

  void Close(FileHandle handle) override { ::close(handle); }
};

// Declared in this order so that the cache, destroyed first, still has its
// backend when it closes the kept file.
PosixFiles posixFiles;
CachedFileBackend cachedPosixFiles(posixFiles);
FileBackend* activeBackend = &cachedPosixFiles;
int ioResult = 0;
std::uint8_t fileMode = 2;

constexpr std::uint64_t kLargestPosition =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

}  // namespace

int ReadOnlyOpenFlags() { return O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY; }

FileBackend& PosixFileBackend() { return posixFiles; }

FileBackend* SetFileBackend(FileBackend* backend) {
  FileBackend* previous = activeBackend;
  activeBackend = backend != nullptr ? backend : &cachedPosixFiles;
  return previous;
}

void ReleaseKeptFile() { cachedPosixFiles.Release(); }

FileBackend& ActiveFileBackend() { return *activeBackend; }

int IoResult() {
  const int result = ioResult;
  ioResult = 0;
  return result;
}

void RecordIoError(int error) {
  if (ioResult == 0) ioResult = error;
}

std::uint8_t FileMode() { return fileMode; }
void SetFileMode(std::uint8_t mode) { fileMode = mode; }

bool BinaryFile::Open(std::string_view path) { return OpenWith(path, false); }

bool BinaryFile::OpenAfresh(std::string_view path) { return OpenWith(path, true); }

bool BinaryFile::OpenWith(std::string_view path, bool afresh) {
  Close();
  // The readers open the same archive twice per entry: its path is kept as
  // given and as the system reads it, and only a new path is converted.
  static std::string givenPath;
  static std::string systemPath;
  if (path != givenPath) {
    givenPath.assign(path);
    systemPath.assign(path);
    for (std::size_t at = systemPath.find('\\'); at != std::string::npos; at = systemPath.find('\\', at + 1)) {
      systemPath[at] = '/';
    }
  }
  FileHandle handle = kNoFile;
  const int flags = ReadOnlyOpenFlags();
  const int error = afresh ? activeBackend->OpenAfresh(systemPath, flags, handle)
                           : activeBackend->Open(systemPath, flags, handle);
  if (error != 0) {
    RecordIoError(error);
    return false;
  }
  handle_ = handle;
  position_ = 0;
  seekFailed_ = false;
  return true;
}

std::uint32_t BinaryFile::Read(void* buffer, std::uint32_t size) {
  if (!IsOpen()) {
    RecordIoError(EBADF);
    return 0;
  }
  if (seekFailed_ || size == 0) return 0;
  const std::int64_t got = activeBackend->ReadAt(handle_, buffer, size, position_);
  if (got < 0) {
    RecordIoError(static_cast<int>(-got));
    return 0;
  }
  position_ += static_cast<std::uint64_t>(got);
  return static_cast<std::uint32_t>(got);
}

bool BinaryFile::Seek(std::uint64_t position) {
  if (!IsOpen()) {
    RecordIoError(EBADF);
    return false;
  }
  seekFailed_ = position > kLargestPosition;
  if (seekFailed_) {
    RecordIoError(EINVAL);
    return false;
  }
  position_ = position;
  return true;
}

std::uint64_t BinaryFile::Size() {
  std::uint64_t size = 0;
  if (!IsOpen()) {
    RecordIoError(EBADF);
    return 0;
  }
  const int error = activeBackend->Size(handle_, size);
  if (error != 0) RecordIoError(error);
  return size;
}

bool BinaryFile::Eof() { return position_ >= Size(); }

void BinaryFile::Close() {
  if (!IsOpen()) return;
  activeBackend->Close(handle_);
  handle_ = kNoFile;
}

}  // namespace taloris::platform
