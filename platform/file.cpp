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

int NotRegularError(const struct stat& info) {
  return S_ISDIR(info.st_mode) ? EISDIR : kNotRegularFile;
}

class PosixFiles final : public FileBackend {
 public:
  int Open(const std::string& path, int flags, FileHandle& handle) override {
    // stat first so that a FIFO or device is never opened at all; fstat
    // again afterwards in case the path was replaced in between.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return NotRegularError(info);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return errno;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return NotRegularError(info);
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

PosixFiles posixFiles;  // stateless

constexpr std::uint64_t kLargestPosition =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

}  // namespace

int ReadOnlyOpenFlags() { return O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY; }

FileBackend& PosixFileBackend() { return posixFiles; }

FileLayer::FileLayer(FileBackend& backend, bool cached)
    : cache_(cached ? std::make_unique<CachedFileBackend>(backend) : nullptr),
      active_(cached ? static_cast<FileBackend*>(cache_.get()) : &backend) {}

FileLayer::~FileLayer() = default;

void FileLayer::ReleaseKeptFile() {
  if (cache_) cache_->Release();
}

void FileLayer::TakeKeptFile(FileLayer& other) {
  if (cache_ && other.cache_) cache_->TakeKeptFile(*other.cache_);
}

const std::string& FileLayer::SystemPath(std::string_view path) {
  // The readers open the same archive twice per entry: its path is kept as
  // given and as the system reads it, and only a new path is converted.
  if (path != givenPath_) {
    givenPath_.assign(path);
    systemPath_.assign(path);
    for (std::size_t at = systemPath_.find('\\'); at != std::string::npos; at = systemPath_.find('\\', at + 1)) {
      systemPath_[at] = '/';
    }
  }
  return systemPath_;
}

bool BinaryFile::Open(std::string_view path) { return OpenWith(path, false); }

bool BinaryFile::OpenAfresh(std::string_view path) { return OpenWith(path, true); }

bool BinaryFile::OpenWith(std::string_view path, bool afresh) {
  Close();
  const std::string& systemPath = files_.SystemPath(path);
  FileHandle handle = kNoFile;
  const int flags = ReadOnlyOpenFlags();
  FileBackend& backend = files_.Backend();
  const int error = afresh ? backend.OpenAfresh(systemPath, flags, handle) : backend.Open(systemPath, flags, handle);
  if (error != 0) {
    files_.IoResult().Record(error);
    return false;
  }
  handle_ = handle;
  position_ = 0;
  seekFailed_ = false;
  return true;
}

std::uint32_t BinaryFile::Read(void* buffer, std::uint32_t size) {
  if (!IsOpen()) {
    files_.IoResult().Record(EBADF);
    return 0;
  }
  if (seekFailed_ || size == 0) return 0;
  const std::int64_t got = files_.Backend().ReadAt(handle_, buffer, size, position_);
  if (got < 0) {
    files_.IoResult().Record(static_cast<int>(-got));
    return 0;
  }
  position_ += static_cast<std::uint64_t>(got);
  return static_cast<std::uint32_t>(got);
}

bool BinaryFile::Seek(std::uint64_t position) {
  if (!IsOpen()) {
    files_.IoResult().Record(EBADF);
    return false;
  }
  seekFailed_ = position > kLargestPosition;
  if (seekFailed_) {
    files_.IoResult().Record(EINVAL);
    return false;
  }
  position_ = position;
  return true;
}

std::uint64_t BinaryFile::Size() {
  std::uint64_t size = 0;
  if (!IsOpen()) {
    files_.IoResult().Record(EBADF);
    return 0;
  }
  const int error = files_.Backend().Size(handle_, size);
  if (error != 0) files_.IoResult().Record(error);
  return size;
}

bool BinaryFile::Eof() { return position_ >= Size(); }

void BinaryFile::Close() {
  if (!IsOpen()) return;
  files_.Backend().Close(handle_);
  handle_ = kNoFile;
}

}  // namespace taloris::platform
