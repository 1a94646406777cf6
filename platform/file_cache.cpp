// SPDX-License-Identifier: BSD-2-Clause
#include "platform/file_cache.hpp"

#include <algorithm>
#include <cstring>

namespace taloris::platform {

int CachedFileBackend::Open(const std::string& path, int flags, FileHandle& handle) {
  if (kept_ && !lent_ && flags == keptFlags_ && path == keptPath_) {
    lent_ = true;
    handle = keptHandle_;
    return 0;
  }
  return inner_.Open(path, flags, handle);
}

int CachedFileBackend::OpenAfresh(const std::string& path, int flags, FileHandle& handle) {
  Release();
  const int error = inner_.OpenLearningSize(path, flags, handle, size_, sizeKnown_);
  if (error != 0) return error;
  // Never read before it is filled, so it needs no zero fill.
  if (!block_) block_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBlockSize);
  kept_ = true;
  lent_ = true;
  ++keptSerial_;
  keptPath_ = path;
  keptFlags_ = flags;
  keptHandle_ = handle;
  blockValid_ = false;
  readAhead_ = kSmallestFetch;
  return 0;
}

int CachedFileBackend::Size(FileHandle handle, std::uint64_t& size) {
  if (!IsKept(handle)) return inner_.Size(handle, size);
  if (!sizeKnown_) {
    const int error = inner_.Size(handle, size_);
    if (error != 0) return error;
    sizeKnown_ = true;
  }
  size = size_;
  return 0;
}

void CachedFileBackend::Release() {
  if (!kept_) return;
  // A file still lent out is closed by its holder, through the inner
  // backend, once it is no longer kept.
  if (!lent_) inner_.Close(keptHandle_);
  kept_ = false;
  lent_ = false;
  keptHandle_ = kNoFile;
  blockValid_ = false;
  pinned_ = false;
}

void CachedFileBackend::TakeKeptFile(CachedFileBackend& other) {
  Release();
  if (!other.kept_ || other.lent_) return;
  kept_ = true;
  lent_ = false;
  ++keptSerial_;
  keptPath_.swap(other.keptPath_);
  keptFlags_ = other.keptFlags_;
  keptHandle_ = other.keptHandle_;
  sizeKnown_ = other.sizeKnown_;
  size_ = other.size_;
  block_.swap(other.block_);
  blockValid_ = other.blockValid_;
  blockReachesEnd_ = other.blockReachesEnd_;
  blockStart_ = other.blockStart_;
  blockLength_ = other.blockLength_;
  readAhead_ = other.readAhead_;
  other.kept_ = false;
  other.keptHandle_ = kNoFile;
  other.blockValid_ = false;
  other.pinned_ = false;
}

std::int64_t CachedFileBackend::ReadMissed(FileHandle handle, void* buffer, std::size_t size,
                                           std::uint64_t offset) {
  if (!IsKept(handle)) return inner_.ReadAt(handle, buffer, size, offset);
  // A read as large as the block gains nothing from it; a pinned block
  // must not change.
  if (size >= kBlockSize || pinned_) return inner_.ReadAt(keptHandle_, buffer, size, offset);
  readAhead_ = ReadAheadFor(offset);
  const std::size_t wanted = std::max(size, readAhead_);
  const std::int64_t got = inner_.ReadAt(keptHandle_, block_.get(), wanted, offset);
  if (got < 0) {
    blockValid_ = false;
    return got;
  }
  blockValid_ = true;
  blockStart_ = offset;
  blockLength_ = static_cast<std::size_t>(got);
  blockReachesEnd_ = blockLength_ < wanted;
  return CopyFromBlock(buffer, size, offset);
}

}  // namespace taloris::platform
