// SPDX-License-Identifier: BSD-2-Clause
// ARC's packed data (method 3): bytes through the run-length stage alone;
// and its squeezed data (method 4): a Huffman tree in front (a 16-bit
// count of nodes, each two 16-bit children: a node's index, or a leaf as
// -1 - value), the codes behind it taken from the low end of each byte,
// value 256 the end, and the run-length stage after.
#include <array>

#include "methods/lz_output.hpp"
#include "methods/makers.hpp"

namespace taloris::methods {
namespace {

class PackedDecoder final : public StepDecoder {
 public:
  explicit PackedDecoder(const MemberInfo& member) : StepDecoder(2, member, true) {}

 private:
  unsigned StepBits() const override { return 8; }
  Status Step() override {
    out_.Literal(static_cast<std::uint8_t>(bits_.Take(8)));
    return Status::Ok;
  }
};

constexpr std::size_t kMostNodes = 256;
constexpr int kEndValue = 256;
// The most bits one step walks down the tree before it gives the loop back.
constexpr unsigned kWalkBits = 32;

class SqueezeDecoder final : public StepDecoder {
 public:
  explicit SqueezeDecoder(const MemberInfo& member) : StepDecoder(2, member, true) {}

 private:
  unsigned StepBits() const override { return kWalkBits; }

  Status Step() override {
    if (!countRead_) {
      nodes_ = bits_.Take(16);
      countRead_ = true;
      if (nodes_ > kMostNodes) return Fail("squeezed: more tree nodes than values");
      return Status::Ok;
    }
    if (childrenRead_ < 2 * nodes_) {
      const auto child = static_cast<std::int16_t>(bits_.Take(16));
      if (child >= static_cast<int>(nodes_) || child < -kEndValue - 1) return Fail("squeezed: a tree child out of range");
      children_[childrenRead_++] = child;
      return Status::Ok;
    }
    // An empty tree holds nothing but the end.
    if (nodes_ == 0) return Status::End;
    for (unsigned walked = 0; walked < kWalkBits; ++walked) {
      const int next = children_[2 * node_ + bits_.Take(1)];
      if (next >= 0) {
        node_ = static_cast<std::size_t>(next);
        continue;
      }
      node_ = 0;
      const int value = -1 - next;
      if (value == kEndValue) return Status::End;
      out_.Literal(static_cast<std::uint8_t>(value));
      return Status::Ok;
    }
    return Status::Ok;
  }

  bool countRead_ = false;
  std::size_t nodes_ = 0;
  std::size_t childrenRead_ = 0;
  std::array<std::int16_t, 2 * kMostNodes> children_{};
  std::size_t node_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> MakeArcPacked(const MemberInfo& member) { return std::make_unique<PackedDecoder>(member); }
std::unique_ptr<Decoder> MakeArcSqueezed(const MemberInfo& member) { return std::make_unique<SqueezeDecoder>(member); }

}  // namespace taloris::methods
