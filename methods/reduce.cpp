// SPDX-License-Identifier: BSD-2-Clause
// ZIP's reduce (methods 2 to 5, compression factors 1 to 4): bytes coded by
// the byte before them through its follower set, then a stage of repeats:
// 144 (DLE) and a byte V start a copy whose length and distance split V
// between them as the factor says; 144 and 0 is the byte 144 itself.
#include <array>

#include "methods/lz_output.hpp"
#include "methods/makers.hpp"

namespace taloris::methods {
namespace {

constexpr std::uint8_t kRepeatMark = 144;
constexpr std::size_t kSets = 256;
constexpr std::size_t kMostFollowers = 32;
// The longest distance back: 15 * 256 + 255 + 1 (factor 4).
constexpr std::size_t kWindow = 8192;

// The bits an index into a set of `size` followers takes.
constexpr unsigned IndexBits(std::size_t size) {
  unsigned bits = 1;
  while ((std::size_t{1} << bits) < size) ++bits;
  return bits;
}

class ReduceDecoder final : public StepDecoder {
 public:
  ReduceDecoder(const MemberInfo& member, unsigned factor)
      : StepDecoder(kWindow, member), lengthBits_(8 - factor) {}

 private:
  // A step: 6 bits of a set's size, or 8 of a follower; or one coded byte
  // (a flag bit and up to 8 bits).
  unsigned StepBits() const override { return 9; }

  Status Step() override {
    if (setsRead_ < kSets) {
      ReadSets();
      return Status::Ok;
    }
    const std::uint8_t byte = NextByte();
    last_ = byte;
    Repeat(byte);
    return Status::Ok;
  }

  // The follower sets, from the last byte's to the first's: a 6-bit size,
  // then that many bytes.
  void ReadSets() {
    const std::size_t set = kSets - 1 - setsRead_;
    if (!sizeRead_) {
      sizes_[set] = static_cast<std::uint8_t>(bits_.Take(6));
      if (sizes_[set] > kMostFollowers) sizes_[set] = kMostFollowers;  // a damaged size: 33 to 63
      sizeRead_ = true;
      followersRead_ = 0;
    } else {
      followers_[set][followersRead_++] = static_cast<std::uint8_t>(bits_.Take(8));
    }
    if (followersRead_ == sizes_[set]) {
      ++setsRead_;
      sizeRead_ = false;
    }
  }

  std::uint8_t NextByte() {
    const std::size_t size = sizes_[last_];
    if (size == 0) return static_cast<std::uint8_t>(bits_.Take(8));
    if (bits_.Take(1) == 1) return static_cast<std::uint8_t>(bits_.Take(8));
    const std::uint32_t index = bits_.Take(IndexBits(size));
    return followers_[last_][index < size ? index : size - 1];
  }

  // The repeat stage, one byte at a time.
  void Repeat(std::uint8_t byte) {
    switch (state_) {
      case State::Plain:
        if (byte == kRepeatMark) {
          state_ = State::AfterMark;
        } else {
          out_.Literal(byte);
        }
        return;
      case State::AfterMark:
        if (byte == 0) {
          out_.Literal(kRepeatMark);
          state_ = State::Plain;
          return;
        }
        value_ = byte;
        length_ = byte & LengthMask();
        state_ = length_ == LengthMask() ? State::LengthByte : State::Distance;
        return;
      case State::LengthByte:
        length_ += byte;
        state_ = State::Distance;
        return;
      case State::Distance: {
        const std::size_t distance = (std::size_t{value_} >> lengthBits_) * 256 + byte + 1;
        state_ = State::Plain;
        out_.Copy(distance, length_ + 3);
        return;
      }
    }
  }
  std::uint32_t LengthMask() const { return (1u << lengthBits_) - 1; }

  enum class State : std::uint8_t { Plain, AfterMark, LengthByte, Distance };

  unsigned lengthBits_;
  std::array<std::uint8_t, kSets> sizes_{};
  std::array<std::array<std::uint8_t, kMostFollowers>, kSets> followers_{};
  std::size_t setsRead_ = 0;
  bool sizeRead_ = false;
  std::size_t followersRead_ = 0;
  std::uint8_t last_ = 0;
  State state_ = State::Plain;
  std::uint8_t value_ = 0;
  std::size_t length_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> MakeReduce1(const MemberInfo& member) { return std::make_unique<ReduceDecoder>(member, 1); }
std::unique_ptr<Decoder> MakeReduce2(const MemberInfo& member) { return std::make_unique<ReduceDecoder>(member, 2); }
std::unique_ptr<Decoder> MakeReduce3(const MemberInfo& member) { return std::make_unique<ReduceDecoder>(member, 3); }
std::unique_ptr<Decoder> MakeReduce4(const MemberInfo& member) { return std::make_unique<ReduceDecoder>(member, 4); }

}  // namespace taloris::methods
