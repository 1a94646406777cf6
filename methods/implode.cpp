// SPDX-License-Identifier: BSD-2-Clause
// ZIP's implode (method 6): a sliding dictionary of 4 or 8 KiB (general-
// purpose bit 1) whose output is coded by two or three Shannon-Fano trees
// (bit 2: a tree of the literal bytes besides those of the lengths and of
// the distances' upper bits). The trees stand in front of the data, each as
// a count and then bytes of (codes - 1) << 4 | (bit length - 1).
#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

#include "methods/lz_output.hpp"
#include "methods/makers.hpp"

namespace taloris::methods {
namespace {

constexpr std::uint16_t kLargeWindowFlag = 0x02;
constexpr std::uint16_t kThreeTreesFlag = 0x04;
constexpr unsigned kLongestCode = 16;
constexpr std::size_t kWindow = 8192;

// A tree's codes as a table indexed by the next kLongestCode bits of the
// stream (read from the low end): each slot holds the value and its length.
class ShannonFanoTable {
 public:
  // From the bit length of each value; false for lengths that make no code.
  bool Build(const std::uint8_t* lengths, std::size_t count) {
    // The codes are given out from the longest lengths down, each value in
    // its order among those of its length, counting down from the top of
    // 16 bits: the longest length takes the lowest codes.
    std::vector<std::uint16_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::uint16_t a, std::uint16_t b) { return lengths[a] < lengths[b]; });
    longest_ = lengths[order.back()];
    slots_.assign(std::size_t{1} << longest_, kEmpty);
    std::uint32_t code = 0;
    std::uint32_t step = 0;
    unsigned lastLength = 0;
    for (std::size_t i = count; i-- > 0;) {
      const unsigned length = lengths[order[i]];
      code += step;
      if (code > 0xFFFF) return false;  // more codes than the lengths allow
      if (length != lastLength) {
        lastLength = length;
        step = 1u << (kLongestCode - length);
      }
      // The code's bits, first bit first, are its top `length` bits; the
      // stream gives its first bit at the low end.
      const std::uint32_t bits = Reversed(code >> (kLongestCode - length), length);
      for (std::uint32_t slot = bits; slot < slots_.size(); slot += 1u << length) {
        slots_[slot] = static_cast<std::uint16_t>(order[i] | (length << 8));
      }
    }
    return true;
  }
  unsigned Longest() const { return longest_; }
  // The value the next bits begin with, or -1 for bits no code begins.
  int Decode(LsbBits& bits) const {
    const std::uint16_t slot = slots_[bits.Peek(longest_)];
    if (slot == kEmpty) return -1;
    bits.Drop(slot >> 8);
    return slot & 0xFF;
  }

 private:
  static std::uint32_t Reversed(std::uint32_t value, unsigned length) {
    std::uint32_t reversed = 0;
    for (unsigned i = 0; i < length; ++i) reversed = (reversed << 1) | ((value >> i) & 1);
    return reversed;
  }
  static constexpr std::uint16_t kEmpty = 0xFFFF;
  std::vector<std::uint16_t> slots_;
  unsigned longest_ = 0;
};

class ImplodeDecoder final : public StepDecoder {
 public:
  explicit ImplodeDecoder(const MemberInfo& member)
      : StepDecoder(kWindow, member),
        lowBits_((member.flags & kLargeWindowFlag) != 0 ? 7 : 6),
        literalTree_((member.flags & kThreeTreesFlag) != 0),
        minimumMatch_(literalTree_ ? 3 : 2),
        treeSizes_{literalTree_ ? 256u : 64u, 64u, 64u},
        trees_(literalTree_ ? 3 : 2) {}

 private:
  // A step: a byte of a tree, or a literal (1 + 16 bits), or a copy
  // (1 + 7 + 16 + 16 + 8 bits).
  unsigned StepBits() const override { return 48; }

  Status Step() override {
    if (treesRead_ < trees_) return ReadTreeByte();
    if (bits_.Take(1) == 1) {
      if (!literalTree_) {
        out_.Literal(static_cast<std::uint8_t>(bits_.Take(8)));
        return Status::Ok;
      }
      const int literal = tables_[0].Decode(bits_);
      if (literal < 0) return Fail("implode: a literal code that is not in its tree");
      out_.Literal(static_cast<std::uint8_t>(literal));
      return Status::Ok;
    }
    const std::uint32_t low = bits_.Take(lowBits_);
    const int high = DistanceTable().Decode(bits_);
    if (high < 0) return Fail("implode: a distance code that is not in its tree");
    int length = LengthTable().Decode(bits_);
    if (length < 0) return Fail("implode: a length code that is not in its tree");
    std::size_t total = static_cast<std::size_t>(length) + minimumMatch_;
    if (length == 63) total += bits_.Take(8);
    out_.Copy((std::size_t{static_cast<std::uint32_t>(high)} << lowBits_ | low) + 1, total);
    return Status::Ok;
  }

  // The trees in stored order: literals (when there are three), lengths,
  // distances.
  const ShannonFanoTable& LengthTable() const { return tables_[literalTree_ ? 1 : 0]; }
  const ShannonFanoTable& DistanceTable() const { return tables_[literalTree_ ? 2 : 1]; }

  Status ReadTreeByte() {
    const std::uint8_t byte = static_cast<std::uint8_t>(bits_.Take(8));
    if (treeBytesLeft_ < 0) {
      treeBytesLeft_ = byte + 1;
      lengthsMade_ = 0;
      return Status::Ok;
    }
    const std::size_t codes = (byte >> 4) + 1u;
    const std::uint8_t length = static_cast<std::uint8_t>((byte & 0x0F) + 1);
    const std::size_t size = treeSizes_[treesRead_];
    if (lengthsMade_ + codes > size) return Fail("implode: a tree with more codes than values");
    std::fill_n(lengths_.begin() + static_cast<std::ptrdiff_t>(lengthsMade_), codes, length);
    lengthsMade_ += codes;
    if (--treeBytesLeft_ > 0) return Status::Ok;
    if (lengthsMade_ != size) return Fail("implode: a tree with fewer codes than values");
    if (!tables_[treesRead_].Build(lengths_.data(), size)) return Fail("implode: a tree whose lengths make no code");
    ++treesRead_;
    treeBytesLeft_ = -1;
    return Status::Ok;
  }

  unsigned lowBits_;
  bool literalTree_;
  std::size_t minimumMatch_;
  std::array<std::size_t, 3> treeSizes_;
  std::size_t trees_;
  std::array<ShannonFanoTable, 3> tables_;
  std::array<std::uint8_t, 256> lengths_{};
  std::size_t treesRead_ = 0;
  int treeBytesLeft_ = -1;
  std::size_t lengthsMade_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> MakeImplode(const MemberInfo& member) { return std::make_unique<ImplodeDecoder>(member); }

}  // namespace taloris::methods
