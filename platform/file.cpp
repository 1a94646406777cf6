// SPDX-License-Identifier: BSD-2-Clause
#include "platform/file.hpp"

#include "platform/file_cache.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace taloris::platform {

std::string ErrorText(int error) {
  switch (error) {
    case kNotRegularFile: return "not a regular file";
    case kFileChanged: return "the file changed while it was read";
    default: return std::error_code(error, std::generic_category()).message();
  }
}

namespace {

// The most Linux delivers in one read.
constexpr std::size_t kLargestRead = 0x7FFFF000;

int NotRegularError(const struct stat& info) {
  return S_ISDIR(info.st_mode) ? EISDIR : kNotRegularFile;
}

class PosixFiles final : public FileBackend {
 public:
  // `walked`: the paths come from a walk that saw each to be a regular
  // file, so the stat before the open is left out; the fstat after it
  // still refuses whatever the path has become since.
  explicit PosixFiles(bool walked) : walked_(walked) {}

  int Open(const std::string& path, int flags, FileHandle& handle) override {
    struct stat info {};
    return OpenRegular(path, flags, handle, info);
  }

  // The fstat after the open gives the size at no cost.
  int OpenLearningSize(const std::string& path, int flags, FileHandle& handle, std::uint64_t& size,
                       bool& sizeKnown) override {
    struct stat info {};
    const int error = OpenRegular(path, flags, handle, info);
    sizeKnown = error == 0;
    size = error == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return error;
  }

  int OpenRegular(const std::string& path, int flags, FileHandle& handle, struct stat& info) {
    // stat first so that a FIFO or device is never opened at all; fstat
    // again afterwards in case the path was replaced in between.
    // No POSIX name holds a NUL byte: the system would read the path only
    // up to it and open another file.
    if (path.find('\0') != std::string::npos) return ENOENT;
    if (!walked_) {
      if (::stat(path.c_str(), &info) != 0) return errno;
      if (!S_ISREG(info.st_mode)) return NotRegularError(info);
    }
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return walked_ ? OpenFailure(path, errno) : errno;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return NotRegularError(info);
    }
    handle = fd;
    return 0;
  }

  // A walked path that did not open: a FIFO or device it has become is
  // told as the stat before the open would have told it (a device may
  // refuse the open with an error of its own).
  static int OpenFailure(const std::string& path, int error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return NotRegularError(info);
    return error;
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

 private:
  const bool walked_;
};

// Stateless: one object of each serves every file layer.
PosixFiles posixFiles(false);
PosixFiles walkedPosixFiles(true);

}  // namespace

int ReadOnlyOpenFlags() { return O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY; }

FileBackend& PosixFileBackend() { return posixFiles; }

FileBackend& WalkedPosixFileBackend() { return walkedPosixFiles; }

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

const std::string& FileLayer::PathString(std::string_view path) {
  // The readers open the same archive twice per entry: only a new path is
  // copied.
  if (!IsGivenPath(path)) {
    givenPath_.assign(path);
    keptSerialOfPath_ = 0;
  }
  return givenPath_;
}

int FileLayer::OpenThroughBackend(std::string_view path, bool afresh, FileHandle& handle) {
  const std::string& pathString = PathString(path);
  const int flags = ReadOnlyOpenFlags();
  if (!cache_) {
    return afresh ? active_->OpenAfresh(pathString, flags, handle) : active_->Open(pathString, flags, handle);
  }
  const int error = afresh ? cache_->OpenAfresh(pathString, flags, handle) : cache_->Open(pathString, flags, handle);
  // The cache lends its kept file only to the path and flags it keeps.
  if (error == 0 && cache_->IsKept(handle)) keptSerialOfPath_ = cache_->KeptSerial();
  return error;
}

std::uint64_t BinaryFile::Size() {
  std::uint64_t size = 0;
  if (!IsOpen()) {
    files_.IoResult().Record(EBADF);
    return 0;
  }
  const int error = files_.Size(handle_, size);
  if (error != 0) files_.RecordSystemFailure(error);
  return size;
}

std::uint64_t BinaryFile::FreshSize() {
  std::uint64_t size = 0;
  if (!IsOpen()) {
    files_.IoResult().Record(EBADF);
    return 0;
  }
  const int error = files_.FreshSize(handle_, size);
  if (error != 0) files_.RecordSystemFailure(error);
  return size;
}

bool BinaryFile::Eof() { return position_ >= Size(); }

}  // namespace taloris::platform
