// SPDX-License-Identifier: BSD-2-Clause
// ZIP's shrink (method 1): LZW with codes of 9 to 13 bits, whose width the
// compressor sets (code 256 then 1: one bit wider) and whose table it
// clears in part (256 then 2: every code that no other code extends is
// freed, and freed codes are taken again lowest first).
#include <array>

#include "methods/lz_output.hpp"
#include "methods/makers.hpp"

namespace taloris::methods {
namespace {

constexpr unsigned kFirstWidth = 9;
constexpr unsigned kLastWidth = 13;
constexpr std::size_t kCodes = std::size_t{1} << kLastWidth;
constexpr std::uint32_t kControl = 256;
constexpr std::uint32_t kWider = 1;
constexpr std::uint32_t kPartialClear = 2;
constexpr std::uint32_t kFirstFree = 257;
constexpr std::uint16_t kUnused = 0xFFFF;

class ShrinkDecoder final : public StepDecoder {
 public:
  explicit ShrinkDecoder(const MemberInfo& member) : StepDecoder(1, member) {
    prefix_.fill(kUnused);
    for (std::uint32_t code = 0; code < 256; ++code) suffix_[code] = static_cast<std::uint8_t>(code);
  }

 private:
  unsigned StepBits() const override { return kLastWidth; }

  Status Step() override {
    const std::uint32_t code = bits_.Take(width_);
    if (afterControl_) return Control(code);
    if (code == kControl) {
      afterControl_ = true;
      return Status::Ok;
    }
    if (previous_ == kNone) {
      if (code > 255) return Fail("shrink: the first code is not a byte");
      previous_ = code;
      first_ = static_cast<std::uint8_t>(code);
      stack_[0] = first_;
      out_.String(stack_.data(), 1);
      return Status::Ok;
    }
    // The string of a code not yet in the table is the previous string and
    // its own first byte (the code the compressor is about to add).
    const bool pending = code >= kFirstFree && prefix_[code] == kUnused;
    if (pending && code != free_) return Fail("shrink: a code that is not in the table");
    std::size_t at = stack_.size();
    if (pending) stack_[--at] = first_;
    std::uint32_t walk = pending ? previous_ : code;
    while (walk > 255) {
      if (at == 0 || prefix_[walk] == kUnused) return Fail("shrink: a code chain that loops");
      stack_[--at] = suffix_[walk];
      walk = prefix_[walk];
    }
    if (at == 0) return Fail("shrink: a code chain that loops");
    stack_[--at] = static_cast<std::uint8_t>(walk);
    first_ = static_cast<std::uint8_t>(walk);
    Add(previous_, first_);
    previous_ = code;
    out_.String(stack_.data() + at, stack_.size() - at);
    return Status::Ok;
  }

  Status Control(std::uint32_t code) {
    afterControl_ = false;
    if (code == kWider) {
      if (width_ == kLastWidth) return Fail("shrink: codes wider than 13 bits");
      ++width_;
      return Status::Ok;
    }
    if (code == kPartialClear) {
      PartialClear();
      return Status::Ok;
    }
    return Fail("shrink: an unknown control code");
  }

  void Add(std::uint32_t prefix, std::uint8_t suffix) {
    if (free_ >= kCodes) return;  // the table is full until it is cleared
    prefix_[free_] = static_cast<std::uint16_t>(prefix);
    suffix_[free_] = suffix;
    NextFree(free_ + 1);
  }
  void NextFree(std::uint32_t from) {
    free_ = from;
    while (free_ < kCodes && prefix_[free_] != kUnused) ++free_;
  }

  // Frees every code that is no other code's prefix.
  void PartialClear() {
    std::array<bool, kCodes> extended{};
    for (std::uint32_t code = kFirstFree; code < kCodes; ++code) {
      if (prefix_[code] != kUnused && prefix_[code] >= kFirstFree) extended[prefix_[code]] = true;
    }
    for (std::uint32_t code = kFirstFree; code < kCodes; ++code) {
      if (!extended[code]) prefix_[code] = kUnused;
    }
    NextFree(kFirstFree);
  }

  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  std::array<std::uint16_t, kCodes> prefix_;
  std::array<std::uint8_t, kCodes> suffix_{};
  // A string is at most one byte per code of its chain.
  std::array<std::uint8_t, kCodes + 1> stack_{};
  unsigned width_ = kFirstWidth;
  std::uint32_t free_ = kFirstFree;
  std::uint32_t previous_ = kNone;
  std::uint8_t first_ = 0;
  bool afterControl_ = false;
};

}  // namespace

std::unique_ptr<Decoder> MakeShrink(const MemberInfo& member) { return std::make_unique<ShrinkDecoder>(member); }

}  // namespace taloris::methods
