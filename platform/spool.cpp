// SPDX-License-Identifier: BSD-2-Clause
#include "platform/spool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace taloris::platform {
namespace {

// Memory for bytes of a size not known starts at this and doubles.
constexpr std::uint64_t kFirstGrowth = 256 * 1024;
constexpr FileHandle kSpoolHandle = 0;

std::string TemporaryFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace

int OpenUnnamedTemporary() {
  const std::string dir = TemporaryFolder();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd >= 0) return fd;
  // A file system without unnamed files: a named one, removed at once.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -errno;
  std::string name = dir + "/taloris-spool-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -errno;
  ::unlink(name.c_str());
  return fd;
}

Spool::Spool(std::uint64_t expected, MemoryBudget* budget) : budget_(budget) {
  // A size known to fit is held in memory whole, in one allocation; a
  // larger one goes to the file from its first byte.
  fileFirst_ = expected > kSpoolInMemory;
  if (expected == 0 || fileFirst_ || !Hold(expected)) return;
  try {
    memory_.reserve(static_cast<std::size_t>(expected));
  } catch (const std::bad_alloc&) {
    ReleaseMemory();
  }
}

Spool::~Spool() {
  ReleaseMemory();
  if (fd_ >= 0) ::close(fd_);
}

bool Spool::Hold(std::uint64_t more) {
  if (budget_ != nullptr && !budget_->Reserve(more)) return false;
  reserved_ += more;
  return true;
}

void Spool::ReleaseMemory() {
  std::vector<std::uint8_t>().swap(memory_);
  if (budget_ != nullptr) budget_->Give(reserved_);
  reserved_ = 0;
}

int Spool::Append(std::span<const std::uint8_t> bytes) {
  if (error_ != 0) return error_;
  if (fd_ < 0) {
    const std::uint64_t needed = memory_.size() + bytes.size();
    bool fits = needed <= reserved_;
    if (!fits && !fileFirst_ && needed <= kSpoolInMemory) {
      const std::uint64_t grown = std::min(kSpoolInMemory, std::max({needed, 2 * reserved_, kFirstGrowth}));
      fits = Hold(grown - reserved_);
      if (fits) {
        try {
          memory_.reserve(static_cast<std::size_t>(grown));
        } catch (const std::bad_alloc&) {
          fits = false;
        }
      }
    }
    if (fits) {
      memory_.insert(memory_.end(), bytes.begin(), bytes.end());
      size_ += bytes.size();
      return 0;
    }
    if ((error_ = MoveToFile()) != 0) return error_;
  }
  if ((error_ = WriteToFile(bytes)) != 0) return error_;
  size_ += bytes.size();
  return 0;
}

int Spool::MoveToFile() {
  const int fd = OpenUnnamedTemporary();
  if (fd < 0) return -fd;
  fd_ = fd;
  const int error = WriteToFile(memory_);
  ReleaseMemory();
  return error;
}

int Spool::WriteToFile(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return errno;
    if (wrote == 0) return ENOSPC;
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
  }
  return 0;
}

std::span<const std::uint8_t> Spool::InMemory() const {
  return fd_ < 0 ? std::span<const std::uint8_t>(memory_) : std::span<const std::uint8_t>();
}

int Spool::Open(const std::string& /*path*/, int /*flags*/, FileHandle& handle) {
  handle = kSpoolHandle;
  return 0;
}

std::int64_t Spool::ReadAt(FileHandle /*handle*/, void* buffer, std::size_t size, std::uint64_t offset) {
  if (offset >= size_) return 0;
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
  if (fd_ < 0) {
    std::memcpy(buffer, memory_.data() + offset, count);
    return static_cast<std::int64_t>(count);
  }
  for (;;) {
    const ssize_t got = ::pread(fd_, buffer, count, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno != EINTR) return -errno;
  }
}

int Spool::Size(FileHandle /*handle*/, std::uint64_t& size) {
  size = size_;
  return 0;
}

void Spool::Close(FileHandle /*handle*/) {}

}  // namespace taloris::platform
