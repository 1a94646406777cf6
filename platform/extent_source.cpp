// SPDX-License-Identifier: BSD-2-Clause
#include "platform/extent_source.hpp"

#include <algorithm>
#include <limits>

namespace taloris::platform {
namespace {

// Nothing but this source sees its handle.
constexpr FileHandle kExtentHandle = 0;
// The limit is 2^63 - 1, the largest count that ReadAt's signed result can hold.
constexpr std::uint64_t kMaxPosition = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

}  // namespace

ExtentSource::ExtentSource(FileBackend& under, FileHandle handle, std::span<const Extent> extents)
    : under_(under), handle_(handle) {
  std::uint64_t total = 0;
  for (const Extent& e : extents) {
    if (e.length == 0) continue;
    // Subtracts instead of adding, so that no check can itself overflow. It breaks rather than
    // skips, because leaving out one piece would shift every later piece to a wrong virtual
    // offset.
    if (e.offset > kMaxPosition || e.length > kMaxPosition - e.offset || e.length > kMaxPosition - total) break;
    total += e.length;
    extents_.push_back(e);
    ends_.push_back(total);
  }
}

int ExtentSource::Open(const std::string& /*path*/, int /*flags*/, FileHandle& handle) {
  handle = kExtentHandle;
  return 0;
}

std::int64_t ExtentSource::ReadAt(FileHandle /*handle*/, void* buffer, std::size_t size, std::uint64_t offset) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint64_t delivered = 0;
  // The first extent that ends past `offset`.
  std::size_t i = static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), offset) - ends_.begin());
  while (delivered < size && i < extents_.size()) {
    // With extents of 100 and 50 bytes, `ends_` is 100, 150. A read of 30 at offset 90 starts in
    // extent 0 with `within` 90 and takes 10, then takes 20 from extent 1 with `within` 0. An
    // offset of 150 or more finds no extent and reads 0 bytes.
    const std::uint64_t start = ends_[i] - extents_[i].length;
    const std::uint64_t within = offset + delivered - start;
    const std::uint64_t want = std::min<std::uint64_t>(size - delivered, extents_[i].length - within);
    const std::int64_t got = under_.ReadAt(handle_, out + delivered, static_cast<std::size_t>(want),
                                           extents_[i].offset + within);
    if (got < 0) return delivered > 0 ? static_cast<std::int64_t>(delivered) : got;
    delivered += static_cast<std::uint64_t>(got);
    // Going on after a short read would leave a gap in the buffer.
    if (static_cast<std::uint64_t>(got) < want) break;
    ++i;
  }
  return static_cast<std::int64_t>(delivered);
}

int ExtentSource::Size(FileHandle /*handle*/, std::uint64_t& size) {
  size = VirtualSize();
  return 0;
}

void ExtentSource::Close(FileHandle /*handle*/) {}

}  // namespace taloris::platform
