// SPDX-License-Identifier: BSD-2-Clause
// Bits taken from the low end of each byte first (ZIP's old methods, ARC
// and ZOO), held across calls so that a decoder can stop between two of
// its codes whenever the input runs out. A decoder decodes a code only when
// the bits it may need are held, or when no more input follows: then the
// missing bits read as zeros and Overrun() says the stream was cut short.
#pragma once

#include <cstdint>

#include "methods/decoder.hpp"

namespace taloris::methods {

class LsbBits {
 public:
  // The most bits a decoder may ask to be held at once.
  static constexpr unsigned kMostHeld = 57;

  // Takes input bytes until at least kMostHeld bits are held or the input
  // is out.
  void Refill(Buffers& buffers) {
    while (count_ < kMostHeld && buffers.in_size > 0) {
      bits_ |= std::uint64_t{*buffers.in} << count_;
      count_ += 8;
      buffers.Consume(1);
    }
  }
  // `count` bits are held, or they never will be (the input is out): a
  // code of up to `count` bits may be decoded now.
  bool Ready(unsigned count, const Buffers& buffers) const {
    return count_ >= count || (buffers.last_input && buffers.in_size == 0);
  }
  // At most 32 bits.
  std::uint32_t Peek(unsigned count) const { return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << count) - 1)); }
  // Any count: a step may skip all the bits held (64 of them).
  void Drop(unsigned count) {
    if (count > count_) {
      overrun_ = true;
      count = count_;
    }
    bits_ = count < 64 ? bits_ >> count : 0;
    count_ -= count;
  }
  std::uint32_t Take(unsigned count) {
    const std::uint32_t value = Peek(count);
    Drop(count);
    return value;
  }
  // To the next byte boundary.
  void Align() { Drop(count_ % 8); }
  unsigned Held() const { return count_; }
  // A code was read past the end of the input.
  bool Overrun() const { return overrun_; }

 private:
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
  bool overrun_ = false;
};

}  // namespace taloris::methods
