// SPDX-License-Identifier: BSD-2-Clause
// The history of an LZ77 decoder that writes straight into the caller's
// buffer: matches are copied from what this call has written where they
// reach no further back, else from a ring of the earlier output, which is
// brought up to date once at the end of each call. Before the first byte
// the history holds spaces, as the LHA family's coders assume.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace taloris::methods {

class History {
 public:
  explicit History(int ring_bits)
      : size_(std::size_t{1} << ring_bits), ring_(std::make_unique<std::uint8_t[]>(size_)) {
    std::memset(ring_.get(), ' ', size_);
  }

  std::size_t size() const { return size_; }

  // Writes `n` bytes from `distance` (1 to size()) back to `op`, where this
  // call's output started at `begin`; `op + n` is at most `end`. Returns
  // the new end of the output.
  std::uint8_t* Copy(std::uint8_t* op, const std::uint8_t* begin, const std::uint8_t* end, std::size_t n,
                     std::size_t distance) const {
    const std::size_t written = static_cast<std::size_t>(op - begin);
    if (distance > written) {
      const std::size_t back = distance - written;
      const std::size_t from_ring = std::min(n, back);
      std::size_t at = (position_ - back) & (size_ - 1);
      for (std::size_t left = from_ring; left > 0;) {
        const std::size_t piece = std::min(left, size_ - at);
        std::memcpy(op, ring_.get() + at, piece);
        op += piece, left -= piece, at = 0;
      }
      n -= from_ring;
    }
    const std::uint8_t* from = op - distance;
    std::uint8_t* const stop = op + n;
    if (distance >= 8 && static_cast<std::size_t>(end - op) >= n + 8) {
      // Eight bytes at a time, as far as eight past the match: the bytes
      // read are always written already, and the spill lies in the buffer.
      while (op < stop) {
        std::memcpy(op, from, 8);
        op += 8, from += 8;
      }
      return stop;
    }
    while (op < stop) *op++ = *from++;
    return stop;
  }

  // Takes this call's output [begin, end) into the ring.
  void Keep(const std::uint8_t* begin, const std::uint8_t* end) {
    std::size_t n = static_cast<std::size_t>(end - begin);
    if (n > size_) begin = end - size_, n = size_;
    while (n > 0) {
      const std::size_t piece = std::min(n, size_ - position_);
      std::memcpy(ring_.get() + position_, begin, piece);
      begin += piece, n -= piece;
      position_ = (position_ + piece) & (size_ - 1);
    }
  }

 private:
  std::size_t size_;
  std::unique_ptr<std::uint8_t[]> ring_;
  std::size_t position_ = 0;  // where the next byte goes
};

}  // namespace taloris::methods
