// SPDX-License-Identifier: BSD-2-Clause
#include "platform/memory_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace taloris::platform {

// Serves files from byte buffers kept in a map by path. Each successful open ties a new handle to
// a pointer to the stored buffer, which reads and sizes then follow. Adding a path again therefore
// changes what its open handles see.
void MemoryFileBackend::AddFile(const std::string& path, std::vector<std::uint8_t> bytes) {
  files_[path] = std::move(bytes);
}

void MemoryFileBackend::FailOpen(const std::string& path, int error) {
  failures_[path] = error;
}

void MemoryFileBackend::Clear() {
  files_.clear();
  failures_.clear();
  // These point into files_, so they must go with it; nextHandle_ runs on, so an old handle gets
  // EBADF, not a newer file.
  open_.clear();
  openFlags_.clear();
  readCount_ = 0;
}

int MemoryFileBackend::Open(const std::string& path, int flags, FileHandle& handle) {
  openFlags_.push_back(flags);
  // A set failure wins over stored bytes, and its flags are already recorded.
  if (const auto failure = failures_.find(path); failure != failures_.end()) {
    return failure->second;
  }
  const auto file = files_.find(path);
  if (file == files_.end()) return ENOENT;
  handle = nextHandle_++;
  open_[handle] = &file->second;
  return 0;
}

std::int64_t MemoryFileBackend::ReadAt(FileHandle handle, void* buffer, std::size_t size,
                                       std::uint64_t offset) {
  ++readCount_;
  const auto file = open_.find(handle);
  if (file == open_.end()) return -EBADF;
  const std::vector<std::uint8_t>& bytes = *file->second;
  // Keeps the subtraction below from wrapping: of 10 bytes, 4 asked for at 8 give 2.
  if (offset >= bytes.size()) return 0;
  const std::size_t count = std::min<std::uint64_t>(size, bytes.size() - offset);
  std::memcpy(buffer, bytes.data() + offset, count);
  return static_cast<std::int64_t>(count);
}

int MemoryFileBackend::Size(FileHandle handle, std::uint64_t& size) {
  const auto file = open_.find(handle);
  if (file == open_.end()) return EBADF;
  size = file->second->size();
  return 0;
}

void MemoryFileBackend::Close(FileHandle handle) { open_.erase(handle); }

}  // namespace taloris::platform
