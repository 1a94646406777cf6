// SPDX-License-Identifier: BSD-2-Clause
#include "library/owned_sources.hpp"

#include <cerrno>

namespace taloris {

// Opens a file once and records its size; reads are then checked against that size until the
// destructor closes the handle.
OpenFile::OpenFile(std::unique_ptr<platform::FileBackend> backend, const std::string& path)
    : OpenFile(*backend, path) {
  // Moving the pointer leaves the backend object where it is, so `backend_` stays valid.
  owned_ = std::move(backend);
}

OpenFile::OpenFile(platform::FileBackend& backend, const std::string& path) : backend_(backend) {
  error_ = backend_.Open(path, platform::ReadOnlyOpenFlags(), handle_);
  if (error_ != 0) {
    handle_ = platform::kNoFile;
    return;
  }
  error_ = backend_.Size(handle_, size_);
  // The handle stays open here, so IsOpen() is true while Error() is not 0.
  if (error_ != 0) size_ = 0;
}

OpenFile::~OpenFile() {
  if (IsOpen()) backend_.Close(handle_);
  // owned_, if any, goes after the close.
}

bool OpenFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
  // Subtracting avoids a wrapping `offset + size`: with `size_` 10 and offset 8, size 3 exceeds 2
  // and fails.
  if (!IsOpen() || offset > size_ || size > size_ - offset) return false;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const std::int64_t got = backend_.ReadAt(handle_, bytes + done, size - done, offset + done);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::vector<std::uint8_t> OpenFile::Bytes(std::uint64_t offset, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // An empty result also answers a `size` of 0.
  if (!ReadAt(offset, bytes.data(), size)) bytes.clear();
  return bytes;
}

}  // namespace taloris
