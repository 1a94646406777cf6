// SPDX-License-Identifier: BSD-2-Clause
// ARJ's method 4 ("fastest"): LZ77 without Huffman tables, its lengths
// and distances in fixed prefix codes, read from the top of each byte
// down:
//   a run of up to 7 one bits (a 0 ends it, none after the seventh), then
//   as many bits as there were ones: n ones and the value v give
//   2^n - 1 + v. 0 is a literal, its 8 bits next; any other value m is a
//   match of m + 2 bytes (3 to 256),
//   followed by its distance: a run of up to 4 one bits, then 9 + ones
//   bits of value v: the distance is 2^9 (2^ones - 1) + v + 1 (1 to
//   15,872).
// The stream has no end mark: it ends at the stated size.
#include <algorithm>
#include <bit>

#include "methods/lz_stream.hpp"
#include "methods/makers.hpp"

namespace taloris::methods {
namespace {

constexpr int kMostLengthOnes = 7;
constexpr int kDistanceBits = 9;
constexpr int kMostDistanceOnes = 4;
constexpr int kMatchBias = 2;        // a length value of 1 is a match of 3
constexpr int kRingBits = 14;        // distances reach 15,872 bytes back
constexpr int kMostCodeBits = 7 + 7 + 4 + 13;  // the longest length and distance

class ArjFastestDecoder final : public LzStreamDecoder<ArjFastestDecoder> {
 public:
  explicit ArjFastestDecoder(const MemberInfo& member) : LzStreamDecoder(member, kRingBits) {}

  // The stream has no blocks or end mark that would show codes left.
  bool CodesLeft() const { return false; }

 private:
  friend class LzStreamDecoder<ArjFastestDecoder>;

  // A run of ones (at most `most`, a 0 after fewer) and `base` bits more
  // than there were ones: 2^base (2^ones - 1) + their value.
  std::uint32_t ReadPrefixed(int most, int base) {
    const int ones = std::countl_one(bits_.Peek(most) << (32 - most));
    bits_.Skip(ones < most ? ones + 1 : ones);
    return (((std::uint32_t{1} << ones) - 1) << base) + bits_.ReadUpTo32(base + ones);
  }

  Status Run(Buffers& buffers, std::uint8_t*& op, const std::uint8_t* begin, std::uint8_t* end) {
    if (copy_left_ > 0) CopyMatch(op, begin, end);
    while (op < end) {
      bits_.Fill(buffers, input_left_);
      if (bits_.count() < kMostCodeBits && !Ended(buffers)) return Status::NeedInput;
      const std::uint32_t value = ReadPrefixed(kMostLengthOnes, 0);
      if (value == 0) {
        const std::uint32_t literal = bits_.Read(8);
        if (bits_.overrun()) return Status::NeedInput;
        *op++ = static_cast<std::uint8_t>(literal);
        continue;
      }
      // Every distance lies in the ring, which holds spaces before the
      // first byte, as for the LHA family: no bit pattern is impossible.
      const std::uint32_t distance = ReadPrefixed(kMostDistanceOnes, kDistanceBits) + 1;
      if (bits_.overrun()) return Status::NeedInput;
      StartMatch(value + kMatchBias, distance, op, begin, end);
    }
    return Status::Ok;
  }
};

}  // namespace

std::unique_ptr<Decoder> MakeArjFastest(const MemberInfo& member) {
  return std::make_unique<ArjFastestDecoder>(member);
}

}  // namespace taloris::methods
