// SPDX-License-Identifier: BSD-2-Clause
// The dynamic LZW methods of ARC and ZOO: codes from 9 bits up to a most
// (12 or 13), taken from the low end of each byte; code 256 clears the
// table. ARC's crunched data (method 8) says its most bits in its first
// byte and passes its output through ARC's run-length stage; squashed data
// (method 9) goes to 13 bits without runs. Both read codes in groups of
// eight, as the Unix compressor they derive from: a group is as many bytes
// as the code width, and a width change or a clear skips the rest of the
// group. ZOO's method 1 goes to 13 bits, ends at code 257 and has no groups.
#include <array>

#include "methods/lz_output.hpp"
#include "methods/makers.hpp"

namespace taloris::methods {
namespace {

constexpr unsigned kFirstWidth = 9;
constexpr unsigned kMostWidth = 13;
constexpr std::size_t kCodes = std::size_t{1} << kMostWidth;
constexpr std::uint32_t kClear = 256;
constexpr std::uint32_t kZooEnd = 257;
constexpr unsigned kGroupCodes = 8;

struct LzwForm {
  unsigned mostWidth;      // 0: the first byte says it
  std::uint32_t firstFree;
  bool endCode;            // 257 ends the stream
  bool groups;             // codes are read in groups of eight
  bool runs;               // ARC's run-length stage follows
};

constexpr LzwForm kCrunched{0, 257, false, true, true};
constexpr LzwForm kSquashed{13, 257, false, true, false};
constexpr LzwForm kZooLzw{13, 258, true, false, false};

class LzwDecoder final : public StepDecoder {
 public:
  LzwDecoder(const MemberInfo& member, const LzwForm& form)
      : StepDecoder(2, member, form.runs), form_(form), mostWidth_(form.mostWidth) {
    for (std::uint32_t code = 0; code < 256; ++code) suffix_[code] = static_cast<std::uint8_t>(code);
    Reset();
  }

 private:
  unsigned StepBits() const override { return kMostWidth; }

  Status Step() override {
    if (mostWidth_ == 0) {
      mostWidth_ = bits_.Take(8);
      if (mostWidth_ < kFirstWidth || mostWidth_ > kMostWidth) return Fail("crunched: an impossible code width");
      return Status::Ok;
    }
    if (skip_ > 0) {
      // Nothing held: the input is out, and there is nothing left to skip.
      const unsigned drop = std::min(skip_, bits_.Held());
      bits_.Drop(drop);
      skip_ = drop == 0 ? 0 : skip_ - drop;
      return Status::Ok;
    }
    if (free_ >= (std::uint32_t{1} << width_) && width_ < mostWidth_) {
      EndGroup();
      ++width_;
      return Status::Ok;
    }
    const std::uint32_t code = bits_.Take(width_);
    ++groupCodes_;
    if (code == kClear) {
      EndGroup();
      Reset();
      return Status::Ok;
    }
    if (form_.endCode && code == kZooEnd) return Status::End;
    return Expand(code);
  }

  Status Expand(std::uint32_t code) {
    if (previous_ == kNone) {
      if (code > 255) return Fail("LZW: the first code is not a byte");
      previous_ = code;
      first_ = static_cast<std::uint8_t>(code);
      stack_[0] = first_;
      out_.String(stack_.data(), 1);
      return Status::Ok;
    }
    if (code > free_ || (code == free_ && free_ >= kCodes)) return Fail("LZW: a code that is not in the table");
    std::size_t at = stack_.size();
    // A code not yet in the table: the previous string and its first byte.
    if (code == free_) stack_[--at] = first_;
    std::uint32_t walk = code == free_ ? previous_ : code;
    while (walk > 255) {
      if (at == 1) return Fail("LZW: a code chain that loops");
      stack_[--at] = suffix_[walk];
      walk = prefix_[walk];
    }
    stack_[--at] = static_cast<std::uint8_t>(walk);
    first_ = static_cast<std::uint8_t>(walk);
    if (free_ < (std::uint32_t{1} << mostWidth_)) {
      prefix_[free_] = static_cast<std::uint16_t>(previous_);
      suffix_[free_] = first_;
      ++free_;
    }
    previous_ = code;
    out_.String(stack_.data() + at, stack_.size() - at);
    return Status::Ok;
  }

  // A width change or a clear skips the rest of the group of eight codes.
  void EndGroup() {
    if (form_.groups && groupCodes_ % kGroupCodes != 0) skip_ = (kGroupCodes - groupCodes_ % kGroupCodes) * width_;
    groupCodes_ = 0;
  }
  void Reset() {
    width_ = kFirstWidth;
    free_ = form_.firstFree;
    previous_ = kNone;
  }

  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  LzwForm form_;
  unsigned mostWidth_;
  unsigned width_ = kFirstWidth;
  std::uint32_t free_ = 0;
  std::uint32_t previous_ = kNone;
  std::uint8_t first_ = 0;
  unsigned groupCodes_ = 0;
  unsigned skip_ = 0;
  std::array<std::uint16_t, kCodes> prefix_{};
  std::array<std::uint8_t, kCodes> suffix_{};
  std::array<std::uint8_t, kCodes + 1> stack_{};
};

}  // namespace

std::unique_ptr<Decoder> MakeArcCrunched(const MemberInfo& member) {
  return std::make_unique<LzwDecoder>(member, kCrunched);
}
std::unique_ptr<Decoder> MakeArcSquashed(const MemberInfo& member) {
  return std::make_unique<LzwDecoder>(member, kSquashed);
}
std::unique_ptr<Decoder> MakeZooLzw(const MemberInfo& member) { return std::make_unique<LzwDecoder>(member, kZooLzw); }

}  // namespace taloris::methods
