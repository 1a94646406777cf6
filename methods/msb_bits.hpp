// SPDX-License-Identifier: BSD-2-Clause
// A bit reader for the streams that are read from the most significant
// bit of each byte down (the LHA family and ARJ): 64 bits at hand, filled
// from the caller's buffers eight bytes at a time where it can. Past the
// last input it reads zero bits and counts them, so that a decoder can
// take a whole code at the end of its stream and learn afterwards whether
// that code was really there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "methods/decoder.hpp"

namespace taloris::methods {

class MsbBits {
 public:
  // The most bits a decoder may ask for between two fills.
  static constexpr int kFill = 56;

  // Takes bytes from `in` (at most `limit` of them in all) until at least
  // kFill bits are at hand or the input is out.
  void Fill(Buffers& buffers, std::uint64_t& limit) {
    if (count_ >= kFill || count_ < 0) return;
    std::size_t avail = buffers.in_size < limit ? buffers.in_size : static_cast<std::size_t>(limit);
    if (avail >= 8) {
      // The next eight bytes placed below what is at hand; only whole bytes
      // are counted, and the rest is read again next time.
      std::uint64_t next;
      std::memcpy(&next, buffers.in, 8);
      next = __builtin_bswap64(next);
      bits_ |= next >> count_;
      const std::size_t take = static_cast<std::size_t>((63 - count_) >> 3);
      Take(buffers, limit, take);
      count_ += static_cast<int>(take) * 8;
      return;
    }
    while (count_ <= kFill && avail > 0) {
      bits_ |= static_cast<std::uint64_t>(*buffers.in) << (56 - count_);
      Take(buffers, limit, 1);
      --avail;
      count_ += 8;
    }
  }

  // The next `n` bits (1 to 32) without taking them.
  std::uint32_t Peek(int n) const { return static_cast<std::uint32_t>(bits_ >> (64 - n)); }
  void Skip(int n) {
    bits_ <<= n;
    count_ -= n;
  }
  std::uint32_t Read(int n) {
    const std::uint32_t value = Peek(n);
    Skip(n);
    return value;
  }
  // Bits 0..n-1 may be 0; Read(0) gives 0.
  std::uint32_t ReadUpTo32(int n) { return n == 0 ? 0 : Read(n); }

  // Bits at hand; negative once more were taken than the input held.
  int count() const { return count_; }
  bool overrun() const { return count_ < 0; }
  // Enough bits at hand for a step that takes up to `n`, or no input will
  // come: the missing bits then read as zeros and count() shows the debt.
  bool Has(int n, bool ended) const { return count_ >= n || ended; }

 private:
  static void Take(Buffers& buffers, std::uint64_t& limit, std::size_t n) {
    buffers.in += n;
    buffers.in_size -= n;
    limit -= n;
  }

  std::uint64_t bits_ = 0;  // the next bit is the top one
  int count_ = 0;
};

}  // namespace taloris::methods
