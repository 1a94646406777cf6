// SPDX-License-Identifier: BSD-2-Clause
#include "platform/memory_source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace taloris::platform {
namespace {

// Any valid descriptor number will do: nothing but this source sees it.
constexpr FileHandle kMemoryHandle = 0;

}  // namespace

int MemorySource::Open(const std::string& /*path*/, int /*flags*/, FileHandle& handle) {
  handle = kMemoryHandle;
  return 0;
}

std::int64_t MemorySource::ReadAt(FileHandle /*handle*/, void* buffer, std::size_t size, std::uint64_t offset) {
  if (offset >= bytes_.size()) return 0;
  const std::size_t count = std::min<std::uint64_t>(size, bytes_.size() - offset);
  if (count > 0) std::memcpy(buffer, bytes_.data() + offset, count);
  return static_cast<std::int64_t>(count);
}

int MemorySource::Size(FileHandle /*handle*/, std::uint64_t& size) {
  size = bytes_.size();
  return 0;
}

void MemorySource::Close(FileHandle /*handle*/) {}

}  // namespace taloris::platform
